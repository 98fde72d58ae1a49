#include "tarvel/desktop/network/record_readers.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "tarvel/desktop/network/json_field_readers.hpp"

namespace tarvel::desktop::network {
namespace {

bool has_string(const nlohmann::json& item, std::string_view key) {
  if (!item.is_object()) return false;
  const auto it = item.find(key);
  return it != item.end() && it->is_string();
}

std::optional<std::string> non_empty_string(const nlohmann::json& item, std::string_view key) {
  std::string s = json_string_field_or_empty(&item, key);
  return s.empty() ? std::nullopt : std::optional<std::string>(std::move(s));
}

template <typename Reader>
auto read_all(const nlohmann::json& array, Reader reader) {
  std::vector<typename decltype(reader(array))::value_type> out;
  if (!array.is_array()) return out;
  for (const nlohmann::json& item : array)
    if (auto record = reader(item)) out.push_back(std::move(*record));
  return out;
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

std::optional<std::string> json_session_id(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("sessionId");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string_view member_color(std::string_view user_id) {
  static constexpr std::array<std::string_view, 8> kPalette = {"#4C6FFF", "#22C55E", "#F59E0B", "#EF4444",
                                                              "#A855F7", "#EC4899", "#14B8A6", "#64748B"};
  std::uint32_t h = 0;
  for (const char c : user_id) h = h * 31u + static_cast<unsigned char>(c);
  return kPalette[h % kPalette.size()];
}

std::optional<ProjectListItem> parse_project_item(const nlohmann::json& item) {
  if (!has_string(item, "id")) return std::nullopt;
  ProjectListItem p;
  p.id = item["id"].get<std::string>();
  p.name = json_string_field_or_string(&item, "name", std::string(kUntitled));
  p.created_at = json_string_field_or_empty(&item, "created_at");
  p.created_display = format_iso_date_dmy(p.created_at);
  p.favorite = json_bool_field(&item, "is_favorite");
  return p;
}

std::optional<BoardListItem> parse_board_item(const nlohmann::json& item) {
  if (!has_string(item, "id")) return std::nullopt;
  BoardListItem b;
  b.id = item["id"].get<std::string>();
  b.title = json_string_field_or_string(&item, "title", std::string(kUntitled));
  b.created_at = json_string_field_or_empty(&item, "created_at");
  b.created_display = format_iso_date_dmy(b.created_at);
  const std::string changed = json_string_field_or_empty(&item, "updated_at");
  b.changed_display = changed.empty() ? b.created_display : format_iso_date_dmy(changed);
  b.project_id = json_string_field_or_empty(&item, "project_id");
  b.owner_id = json_string_field_or_empty(&item, "owner_id");
  b.owner_name = json_string_field_or_empty(&item, "owner_username");
  if (auto preview = non_empty_string(item, "preview_url")) b.preview_url = std::move(*preview);
  b.favorite = json_bool_field(&item, "is_favorite");
  return b;
}

std::optional<BoardMember> parse_member_with_color(const nlohmann::json& item) {
  if (!has_string(item, "user_id")) return std::nullopt;
  BoardMember m;
  m.user_id = item["user_id"].get<std::string>();
  m.display_name = json_string_field_or_empty(&item, "username");
  m.color = std::string(member_color(m.user_id));
  m.picture_url = non_empty_string(item, "profile_picture_url");
  return m;
}

std::optional<KeyLabelOption> parse_key_label_option(const nlohmann::json& item) {
  std::optional<std::string> key = item.is_object() ? non_empty_string(item, "key") : std::nullopt;
  if (!key) return std::nullopt;
  std::string label = json_string_field_or(&item, "label", *key);
  return KeyLabelOption{std::move(*key), std::move(label)};
}

std::vector<ProjectListItem> parse_project_items(const nlohmann::json& array) { return read_all(array, parse_project_item); }
std::vector<BoardListItem> parse_board_items(const nlohmann::json& array) { return read_all(array, parse_board_item); }
std::vector<BoardMember> parse_members_with_color(const nlohmann::json& array) {
  return read_all(array, parse_member_with_color);
}
std::vector<KeyLabelOption> parse_key_label_options(const nlohmann::json& array) {
  return read_all(array, parse_key_label_option);
}

}  // namespace tarvel::desktop::network
