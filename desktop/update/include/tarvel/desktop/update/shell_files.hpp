#pragma once
// The per-user files `update` writes: the session (open tabs), the saved token and the
// window size. They lie beside the session file; without one, nothing is written.
// Failures to create folders or write are ignored: the in-memory state is what counts.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "tarvel/desktop/state/app_state.hpp"

namespace tarvel::desktop {

// {"active": index, "boards": [{"id", "title"}...]}, the home tab left out.
void save_session(const std::vector<BoardTab>& tabs, std::size_t active_tab);

std::optional<std::filesystem::path> auth_token_path();
// The whole file is the token, readable and writable by the current user only.
void write_auth_token(std::string_view token);
void delete_auth_token();

std::optional<std::filesystem::path> window_state_path();
// {"width": w, "height": h}
void write_window_state(const WindowSize& size);

}  // namespace tarvel::desktop
