/*
 * Stores the board view in a small JSON file and reads it back as list or grid, with grid for a
 * missing file, broken text or another value.
 */
#include "tarvel/desktop/shell/prefs_file.hpp"

#include "file_text.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::desktop::shell {

std::string_view parse_board_view(std::string_view text) {
  const nlohmann::json prefs = parse_object(text);
  const nlohmann::json* mode = utils::json_member(prefs, "boardView");
  // Both results are literals, so the returned view outlives the parsed JSON.
  return mode && mode->is_string() && mode->get_ref<const std::string&>() == "list" ? "list" : "grid";
}

std::string_view read_board_view(const std::optional<std::filesystem::path>& prefs_file) {
  const auto text = read_text(prefs_file);
  return text ? parse_board_view(*text) : "grid";
}

void save_board_view(const std::optional<std::filesystem::path>& prefs_file, std::string_view mode) {
  write_text(prefs_file, compact({{"boardView", mode}}), kReadableByAll);
}

}  // namespace tarvel::desktop::shell
