/*
 * Keeps two process-wide tables, each behind its own mutex: boards whose load has finished and ids
 * of loads still running. The fetch task claims an id, stores the board, then releases the id, so
 * for a moment a board can be in both.
 */
#include "tarvel/desktop/board/loading.hpp"

#include <cmath>
#include <mutex>

namespace tarvel::desktop::board {

std::optional<SavedView> finite_saved_view(float x, float y, float zoom) {
  // One NaN or infinity drops the whole view, and place_camera then fits the content instead.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(zoom)) return std::nullopt;
  return SavedView{x, y, zoom};
}

namespace {

struct LoadedBoards {
  std::mutex mutex;
  std::unordered_map<std::string, LoadedBoard> boards;
};
LoadedBoards& loaded_boards() {
  static LoadedBoards value;
  return value;
}

struct BoardsInFlight {
  std::mutex mutex;
  std::set<std::string> ids;
};
BoardsInFlight& boards_in_flight() {
  static BoardsInFlight value;
  return value;
}

}  // namespace

void put_loaded_board(LoadedBoard board) {
  auto& slot = loaded_boards();
  // Copied out first, because the board, board_id included, is moved in the same call.
  std::string id = board.board_id;
  std::lock_guard lock(slot.mutex);
  slot.boards.insert_or_assign(std::move(id), std::move(board));
}

std::optional<LoadedBoard> take_loaded_board(const std::string& board_id) {
  auto& slot = loaded_boards();
  std::lock_guard lock(slot.mutex);
  // Unlinks the entry, so a second take of the same id gives nullopt.
  auto node = slot.boards.extract(board_id);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

bool has_loaded_board(const std::string& board_id) {
  auto& slot = loaded_boards();
  std::lock_guard lock(slot.mutex);
  return slot.boards.contains(board_id);
}

bool insert_board_in_flight(const std::string& board_id) {
  auto& slot = boards_in_flight();
  std::lock_guard lock(slot.mutex);
  // False for an id already present: of several concurrent callers, one gets true.
  return slot.ids.insert(board_id).second;
}

void remove_board_in_flight(const std::string& board_id) {
  auto& slot = boards_in_flight();
  std::lock_guard lock(slot.mutex);
  slot.ids.erase(board_id);
}

bool board_in_flight(const std::string& board_id) {
  auto& slot = boards_in_flight();
  std::lock_guard lock(slot.mutex);
  return slot.ids.contains(board_id);
}

void clear_loaded_boards() {
  // Outlives the locked block, so the boards are destroyed after the mutex is released.
  std::unordered_map<std::string, LoadedBoard> dropped;
  {
    auto& slot = loaded_boards();
    std::lock_guard lock(slot.mutex);
    dropped = std::exchange(slot.boards, {});
  }
}

void clear_boards_in_flight() {
  auto& slot = boards_in_flight();
  std::lock_guard lock(slot.mutex);
  slot.ids.clear();
}

}  // namespace tarvel::desktop::board
