#pragma once
// prefs.json, the layout of the dashboard's board list: "list" or "grid". Best effort: a
// missing or invalid file gives "grid", a failed write is silent.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarvel::desktop::shell {

// "list" only when "boardView" is exactly "list", else "grid".
std::string_view parse_board_view(std::string_view text);
std::string_view read_board_view(const std::optional<std::filesystem::path>& prefs_file);
// Replaces the file with {"boardView":mode}.
void save_board_view(const std::optional<std::filesystem::path>& prefs_file, std::string_view mode);

}  // namespace tarvel::desktop::shell
