/*
 * Turns JSON records from the service into the desktop's projects, boards, members and key-label
 * options, and formats their timestamps for display. The single-record readers return nothing when
 * the identifying field is missing or not a string, and read_all keeps only the records that came
 * back. Other fields have fallbacks, so an incomplete record still appears in the list. The date
 * formatters never reject input: text they cannot read is shown much as it came.
 */
#include "tarvel/desktop/network/record_readers.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/network/json_field_readers.hpp"

namespace tarvel::desktop::network {
namespace {

// The readers rely on this check before writing item["id"]: on a const json object, operator[]
// with a missing key is undefined behaviour.
bool has_string(const nlohmann::json& item, std::string_view key) {
  if (!item.is_object()) return false;
  const auto it = item.find(key);
  return it != item.end() && it->is_string();
}

// Folds an empty string into "absent", so callers never store an optional that holds "".
std::optional<std::string> non_empty_string(const nlohmann::json& item, std::string_view key) {
  std::string s = json_string_field_or_empty(&item, key);
  return s.empty() ? std::nullopt : std::optional<std::string>(std::move(s));
}

template <typename Reader>
auto read_all(const nlohmann::json& array, Reader reader) {
  // The reader call inside decltype is never evaluated; it only names the record type inside the
  // reader's optional.
  std::vector<typename decltype(reader(array))::value_type> out;
  // Without this test the loop would still run on other kinds of json: over an object it visits
  // the member values, over a scalar the scalar itself.
  if (!array.is_array()) return out;
  for (const nlohmann::json& item : array)
    if (auto record = reader(item)) out.push_back(std::move(*record));
  return out;
}

}  // namespace

// Reorders the date and drops the time: "2024-03-05T10:00:00Z" is cut at the T, split into 2024,
// 03 and 05, and returned as "05.03.2024". Text with fewer than three parts, or whose first part
// is not four characters long, comes back cut but otherwise unchanged. Digits are not checked, and
// parts after the third are dropped.
std::string format_iso_date_dmy(std::string_view text) {
  // With neither T nor blank, find_first_of gives npos and substr keeps the whole text.
  const std::string_view date = text.substr(0, text.find_first_of("T "));
  std::vector<std::string_view> parts;
  // Pushes the piece before testing for the end, so there is at least one part even for empty
  // text.
  for (std::size_t start = 0;;) {
    const std::size_t dash = date.find('-', start);
    parts.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() < 3 || parts[0].size() != 4) return std::string(date);
  return std::string(parts[2]) + "." + std::string(parts[1]) + "." + std::string(parts[0]);
}

namespace {

// The digits of text[at, at + n) as a number; none when any is not a digit.
std::optional<int> iso_digits(std::string_view text, std::size_t at, std::size_t n) {
  // The bounds check lets callers ask for fields before they know that the text is long enough.
  if (at + n > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

// Shows the moment in the machine's own time zone when the text names an offset, and the written
// clock time when it does not. For example "2024-03-05T12:00+03:00" is 09:00 UTC and prints as
// "05.03.2024 09:00" on a machine set to UTC.
std::string format_iso_date_time_dmy(std::string_view text) {
  // YYYY-MM-DD, then T or a blank, HH:MM, optional seconds and fraction, then Z, ±HH:MM or nothing.
  const auto year = iso_digits(text, 0, 4), month = iso_digits(text, 5, 2), day = iso_digits(text, 8, 2);
  const auto hour = iso_digits(text, 11, 2), minute = iso_digits(text, 14, 2);
  // The length test must stay first, as it keeps the subscripts after it in range. Sixteen
  // characters are exactly a date, a separator and HH:MM.
  const bool shaped = text.size() >= 16 && text[4] == '-' && text[7] == '-' && (text[10] == 'T' || text[10] == ' ') &&
                      text[13] == ':';
  // Any field out of shape or range falls back to the date-only form instead of printing a wrong
  // time.
  if (!shaped || !year || !month || !day || !hour || !minute || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59)
    return format_iso_date_dmy(text);
  // Position 16 is just past the minutes. Seconds are skipped unread, since the output has none
  // and a whole-minute offset cannot make them matter. The skip may run past the end, hence the
  // length test before each later read.
  std::size_t at = 16;
  if (at < text.size() && text[at] == ':') at += 3;
  if (at < text.size() && text[at] == '.')
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9';) ++at;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  std::optional<long> offset_minutes;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    offset_minutes = 0;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    // Hours sit one place after the sign and minutes four, past the colon: "-05:30" gives -(5 * 60
    // + 30) = -330. If either pair is unreadable the offset stays unset and the time is shown as
    // written.
    const auto oh = iso_digits(text, at + 1, 2), om = iso_digits(text, at + 4, 2);
    if (oh && om) offset_minutes = (text[at] == '-' ? -1 : 1) * (*oh * 60L + *om);
  }
  std::tm local = tm;
  if (offset_minutes) {
    // timegm reads the fields as UTC, so subtracting the offset gives the true instant: for +03:00
    // that is 180 * 60 = 10800 seconds earlier. If localtime_r fails, the unconverted fields are
    // printed.
    const std::time_t instant = timegm(&tm) - *offset_minutes * 60;
    if (!localtime_r(&instant, &local)) local = tm;
  }
  char out[80];  // room for any five ints, so the compiler sees no truncation
  std::snprintf(out, sizeof out, "%02d.%02d.%04d %02d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                local.tm_hour, local.tm_min);
  return out;
}

// An empty sessionId is still returned; only a missing or non-string one gives none.
std::optional<std::string> json_session_id(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find("sessionId");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Derives the colour from the id alone, so a member keeps it across loads without it being stored.
// For "u1" the hash is 117 * 31 + 49 = 3676, and 3676 % 8 = 4 picks "#A855F7". Reordering or
// resizing the palette changes the colours of existing members. The returned view points at static
// storage and stays valid.
std::string_view member_color(std::string_view user_id) {
  static constexpr std::array<std::string_view, 8> kPalette = {"#4C6FFF", "#22C55E", "#F59E0B", "#EF4444",
                                                              "#A855F7", "#EC4899", "#14B8A6", "#64748B"};
  std::uint32_t h = 0;
  // The cast makes bytes above 127 hash alike whether char is signed or not; the unsigned sum
  // wraps on long ids by definition.
  for (const char c : user_id) h = h * 31u + static_cast<unsigned char>(c);
  return kPalette[h % kPalette.size()];
}

std::optional<ProjectListItem> parse_project_item(const nlohmann::json& item) {
  if (!has_string(item, "id")) return std::nullopt;
  ProjectListItem p;
  p.id = item["id"].get<std::string>();
  p.name = json_string_field_or_string(&item, "name", std::string(kUntitled));
  p.created_at = json_string_field_or_empty(&item, "created_at");
  // The raw created_at is kept beside the display text, which has lost the time of day.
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
  // A board without updated_at shows its creation date, which has no time, while a changed one
  // shows date and time.
  b.changed_display = changed.empty() ? b.created_display : format_iso_date_time_dmy(changed);
  b.project_id = json_string_field_or_empty(&item, "project_id");
  b.owner_id = json_string_field_or_empty(&item, "owner_id");
  b.owner_name = json_string_field_or_empty(&item, "owner_username");
  if (auto preview = non_empty_string(item, "preview_url")) b.preview_url = std::move(*preview);
  b.favorite = json_bool_field(&item, "is_favorite");
  return b;
}

// Members are identified by "user_id", not "id". The colour comes from that id, so a new display
// name does not alter it.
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
  // The label falls back to the key and must be built first, because the next line moves the key
  // away.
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
