/*
 * Manages which board is active, takes sessions down and measures elements on screen. Both ways of
 * closing first move the sessions out of the registry inside a short scope, then remove the boards
 * from the open list, and destroy the sessions last, when the registry is no longer held.
 */
#include "board_links.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/commits.hpp"

namespace tarvel::desktop {

std::optional<std::string> copy_active_board_id() { return board::active_board_id(); }

void set_active_board(const std::optional<std::string>& board_id) {
  // No board is stored as an empty string.
  board::active_board_id_tls() = board_id.value_or(std::string());
}

void close_board(const std::string& board_id) {
  std::unique_ptr<board::BoardSession> session;
  {
    auto registry = board::board_runtimes_tls();
    session = registry.remove(board_id);
  }
  board::remove_open_board(board_id);
  session.reset();  // dropped outside the registry borrow: its teardown may reach the registry
}

void close_all_boards() {
  board::BoardMap sessions;
  {
    auto registry = board::board_runtimes_tls();
    // Leaves an empty map in the registry, so teardown that looks there finds none of these
    // sessions.
    sessions = std::exchange(registry.map(), {});
  }
  for (const auto& [id, session] : sessions) board::remove_open_board(id);
  sessions.clear();
}

// Gives nothing unless the board is the active one, its scene is built, and the element is alive
// and has a selection frame.
std::optional<ScreenRect> element_screen_rect(const std::string& board_id, std::uint64_t element_id) {
  if (copy_active_board_id() != board_id) return std::nullopt;
  auto registry = board::board_runtimes_tls();
  board::BoardSession* session = registry.find(board_id);
  if (session == nullptr || !session->scene) return std::nullopt;
  renderer::CanvasHost& host = *session->scene;
  const auto entity = host.world.resolve_entity(element_id);
  if (!entity || !host.world.alive(*entity)) return std::nullopt;
  const auto frame = renderer::entity_selection_frame(host, *entity);
  if (!frame) return std::nullopt;
  const auto [x0, y0] = renderer::world_to_screen(host.render_camera, frame->min_x, frame->min_y);
  const auto [x1, y1] = renderer::world_to_screen(host.render_camera, frame->max_x, frame->max_y);
  // Orders the corners, so the size is never negative: (300, 200) and (100, 50) give x 100, y 50,
  // width 200, height 150.
  return ScreenRect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

}  // namespace tarvel::desktop
