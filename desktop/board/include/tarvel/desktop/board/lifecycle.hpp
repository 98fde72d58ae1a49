#pragma once
// Building a board session from a loaded board, and the main-thread and
// process-wide state that says which boards are open and which one is active.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/gpu/device.hpp"

namespace tarvel::desktop::board {

// ---- construction ----------------------------------------------------------------------

// Main thread only, never from inside a board runtime. Every failure leaves
// nothing behind: what was built so far (runtime, scene, channels, the realtime
// task) is dropped. Texts: "runtime build: {}", "dummy adapter: {}",
// "snapshot → commands: {}", "server does not provide canonical Yrs desktop
// authority", "canonical desktop bootstrap: {}", "canonical desktop catch-up: {}",
// "canonical desktop materialize: {}".
std::expected<std::unique_ptr<BoardSession>, std::string> build_board_session(const gpu::Device& device,
                                                                              const gpu::Queue& queue,
                                                                              LoadedBoard board);

// In [1, 2^52): the writer band of the document model.
std::uint64_t new_writer_client_id();

// "{}.json" with the board id percent-encoded, so that no id leaves its folder.
std::string board_file_name(std::string_view board_id);

// ---- process-wide values (each behind its own mutex) -------------------------------------

// The signed-in user's display name; empty until the profile arrives.
std::string current_user_display_name();
void set_current_user_display_name(std::string name);

// The per-user session file, handed in by the program (its rule is the shell's, a layer
// above); the pending-commit files lie in "pending" beside it.
void set_session_file_path(std::optional<std::filesystem::path> path);
std::optional<std::filesystem::path> session_file_path();
// None without a session file path or when it has no parent directory.
std::optional<std::filesystem::path> pending_commit_path(std::string_view board_id);

// The boards whose session is built (filled by the board frame, emptied by closing).
void insert_open_board(const std::string& board_id);
void remove_open_board(const std::string& board_id);
bool is_board_open(const std::string& board_id);

// The REST base and token that board tasks use (process-wide, behind a mutex).
struct SessionCredentials {
  std::string api_base;
  std::optional<std::string> token;
};
void set_session_credentials(std::string api_base, std::optional<std::string> token);
std::optional<SessionCredentials> session_credentials();
// Raised by every sign-out: a load that began with session credentials before the latest
// sign-out is dropped when it finishes.
std::uint64_t sign_out_generation();

// ---- lifecycle (main thread) ----------------------------------------------------------------

// The previous active board's view is saved by a detached task on its runtime; the
// remote presence, the remote cursors and the reported tool are emptied on every call.
void set_active_board(const std::optional<std::string>& board_id);
// Saves the board's view, waiting at most 2 s for the service; nothing without a session
// or its REST settings.
void save_board_view_blocking(const std::string& board_id);
inline constexpr std::chrono::milliseconds kViewSaveDeadline{2000};
// Saves the view, drops the session with everything it owns, forgets the board as open,
// and leaves no board active when it was the active one.
void close_board(const std::string& board_id);
// Sign-out: no credentials, no session, no open, loaded or loading board, none active, no titles.
void forget_all_boards();

void set_board_title(const std::string& board_id, std::string title);
void request_board_reload(std::string board_id);
std::vector<std::string> take_reload_requests();
// The reload's own part: the session dropped without a view save, and the board neither
// open, nor loaded, nor loading, so that the next open step fetches it again.
void drop_board_for_reload(const std::string& board_id);

std::optional<std::string> active_board_id();

// Runs `fn` on the active board's session with the registry borrowed; none without one.
template <class F>
auto with_active_board(F&& fn) -> std::optional<decltype(fn(std::declval<BoardSession&>()))> {
  const auto id = active_board_id();
  if (!id) return std::nullopt;
  auto registry = board_runtimes_tls();
  BoardSession* session = registry.find(*id);
  if (!session) return std::nullopt;
  return fn(*session);
}

// The element's box in screen pixels on the active board; none for another board or an
// id that resolves to no live entity.
struct ScreenRect {
  float x = 0, y = 0, width = 0, height = 0;
};
std::optional<ScreenRect> entity_screen_rect(const std::string& board_id, std::uint64_t stable_id);
bool board_has_entity(const std::string& board_id, std::uint64_t stable_id);
// Every realtime event queued for the active board, without waiting.
std::vector<client::RealtimeEvent> drain_board_inbox();

// ---- main-thread state ------------------------------------------------------------------

// The active board's id; empty when no board is active.
std::string& active_board_id_tls();
std::optional<std::string> active_board_id();

// Board id → title.
std::unordered_map<std::string, std::string>& board_titles_tls();
// Board id → (linked board id → title), handed to a board's host when its session is built.
std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& linked_titles_tls();

}  // namespace tarvel::desktop::board
