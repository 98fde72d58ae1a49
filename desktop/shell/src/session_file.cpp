/*
 * Turns the open board tabs and the active index into the session file's JSON and back. Reading
 * skips entries that do not fit, and text that is no JSON object gives an empty session.
 */
#include "tarvel/desktop/shell/session_file.hpp"

#include "file_text.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::desktop::shell {

using nlohmann::json;

std::optional<BoardTab> parse_session_tab(const json& item) {
  const json* id = utils::json_member(item, "id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const json* title = utils::json_member(item, "title");
  // A missing or non-text title is replaced, but an empty one is kept.
  return BoardTab{id->get<std::string>(),
                  title && title->is_string() ? title->get<std::string>() : std::string(kUntitledBoard)};
}

json session_tab_to_json(std::span<const BoardTab> tabs) {
  json boards = json::array();
  for (const auto& tab : tabs) {
    // Tabs without a board id are left out, yet the active index still counts them: with home, A
    // and B open, 2 means B, the second stored board.
    if (tab.id) boards.push_back({{"id", *tab.id}, {"title", tab.title}});
  }
  return boards;
}

std::string session_text(std::span<const BoardTab> tabs, std::size_t active) {
  return compact({{"active", active}, {"boards", session_tab_to_json(tabs)}});
}

StoredSession parse_session(std::string_view text) {
  const json value = parse_object(text);
  StoredSession session;
  if (const json* boards = utils::json_member(value, "boards"); boards && boards->is_array()) {
    for (const auto& board : *boards)
      if (auto tab = parse_session_tab(board)) session.boards.push_back(std::move(*tab));
  }
  if (const json* active = utils::json_member(value, "active")) {
    // A negative, fractional or text index becomes 0. It is not compared with the number of boards
    // here.
    session.active = static_cast<std::size_t>(utils::json_unsigned(*active).value_or(0));
  }
  return session;
}

void save_session(const std::optional<std::filesystem::path>& session_file, std::span<const BoardTab> tabs,
                  std::size_t active) {
  write_text(session_file, session_text(tabs, active), kReadableByAll);
}

StoredSession read_session(const std::optional<std::filesystem::path>& session_file) {
  const auto text = read_text(session_file);
  return text ? parse_session(*text) : StoredSession{};
}

}  // namespace tarvel::desktop::shell
