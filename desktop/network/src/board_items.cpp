#include "tarvel/desktop/network/board_items.hpp"

#include <nlohmann/json.hpp>

namespace tarvel::desktop {
namespace {

std::string string_or_empty(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string format_iso_date_dmy(std::string_view text) {
  const std::string_view date = text.substr(0, text.find_first_of("T "));
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dash = date.find('-', start);
    parts.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() < 3 || parts[0].size() != 4) return std::string(date);
  return std::string(parts[2]) + "." + std::string(parts[1]) + "." + std::string(parts[0]);
}

std::optional<BoardListItem> parse_board_item(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return std::nullopt;
  BoardListItem item;
  item.id = id->get<std::string>();
  item.title = string_or_empty(value, "title");
  if (item.title.empty()) item.title = "Без названия";
  item.created_at = string_or_empty(value, "created_at");
  item.created_display = format_iso_date_dmy(item.created_at);
  item.project_id = string_or_empty(value, "project_id");
  item.owner_id = string_or_empty(value, "owner_id");
  item.owner_name = string_or_empty(value, "owner_username");
  if (std::string preview = string_or_empty(value, "preview_url"); !preview.empty()) item.preview_url = std::move(preview);
  const auto favorite = value.find("is_favorite");
  item.favorite = favorite != value.end() && favorite->is_boolean() && favorite->get<bool>();
  return item;
}

std::vector<BoardListItem> board_items_from_answer(const nlohmann::json& answer) {
  const nlohmann::json* list = &answer;
  if (!answer.is_array()) {
    const auto boards = answer.is_object() ? answer.find("boards") : answer.end();
    if (!answer.is_object() || boards == answer.end() || !boards->is_array()) return {};
    list = &*boards;
  }
  std::vector<BoardListItem> items;
  items.reserve(list->size());
  for (const nlohmann::json& element : *list)
    if (auto item = parse_board_item(element)) items.push_back(std::move(*item));
  return items;
}

}  // namespace tarvel::desktop
