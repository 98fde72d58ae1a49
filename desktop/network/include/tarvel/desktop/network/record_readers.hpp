#pragma once
// Readers of the records the views show, from the service's JSON: project and board list
// items, board members with their colours and the key/label options of a property. They never
// fail: an item without its required key is skipped, other fields take defaults.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/desktop/state/records.hpp"

namespace tarvel::desktop::network {

// The title of anything that has none.
inline constexpr std::string_view kUntitled = "Без названия";

struct KeyLabelOption {
  std::string key;
  std::string label;
  friend bool operator==(const KeyLabelOption&, const KeyLabelOption&) = default;
};

// "2024-03-05T10:00:00Z" → "05.03.2024"; a date without three dash-separated parts whose first
// is four bytes long is returned as the part before the first "T" or blank.
std::string format_iso_date_dmy(std::string_view text);
// "2024-03-05T10:07:00Z" → "05.03.2024 13:07" in the machine's time zone (UTC+3 there): the
// instant in local time, to the minute; a time without a zone is taken as local. Text without
// a time of the form HH:MM reads as format_iso_date_dmy does.
std::string format_iso_date_time_dmy(std::string_view text);

// The object's "sessionId" when it is a string.
std::optional<std::string> json_session_id(const nlohmann::json& object);

// The member colour of a user id, the same on every machine: "#RRGGBB" from an eight-colour palette.
std::string_view member_color(std::string_view user_id);

std::optional<ProjectListItem> parse_project_item(const nlohmann::json& item);
std::optional<BoardListItem> parse_board_item(const nlohmann::json& item);
std::optional<BoardMember> parse_member_with_color(const nlohmann::json& item);
std::optional<KeyLabelOption> parse_key_label_option(const nlohmann::json& item);

// The records of every qualifying item of a JSON array, in order (nothing for a non-array).
std::vector<ProjectListItem> parse_project_items(const nlohmann::json& array);
std::vector<BoardListItem> parse_board_items(const nlohmann::json& array);
std::vector<BoardMember> parse_members_with_color(const nlohmann::json& array);
std::vector<KeyLabelOption> parse_key_label_options(const nlohmann::json& array);

}  // namespace tarvel::desktop::network
