#pragma once
// Building a board session from a loaded board, and the main-thread and
// process-wide state that says which boards are open and which one is active.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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

// ---- main-thread state ------------------------------------------------------------------

// The active board's id; empty when no board is active.
std::string& active_board_id_tls();
std::optional<std::string> active_board_id();

// Board id → title.
std::unordered_map<std::string, std::string>& board_titles_tls();
// Board id → (linked board id → title), handed to a board's host when its session is built.
std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& linked_titles_tls();

}  // namespace tarvel::desktop::board
