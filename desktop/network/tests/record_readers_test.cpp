// The record readers against the JSON the service sends, fields missing and mistyped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/network/json_field_readers.hpp"
#include "tarvel/desktop/network/record_readers.hpp"

namespace tarvel::desktop::network {
namespace {

using nlohmann::json;

TEST(RecordReaders, DatesDisplayAsDayMonthYear) {
  struct Case { const char* in; const char* out; };
  // The text is cut at T or a space, then rearranged if it has a four-digit year, a month and a
  // day. Extra parts after the day are dropped. Anything else comes back as the date part alone:
  // "2024-03T10:00" gives "2024-03".
  const Case cases[] = {{"2024-03-05T10:00:00Z", "05.03.2024"}, {"2024-03-05", "05.03.2024"},
                        {"20240305", "20240305"},               {"24-03-05", "24-03-05"},
                        {"2024-03T10:00", "2024-03"},           {"2024-03-05 10:00", "05.03.2024"},
                        {"2024-03-05-x", "05.03.2024"},         {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(format_iso_date_dmy(c.in), c.out) << c.in;
}

TEST(RecordReaders, ChangeTimesDisplayInLocalTimeToTheMinute) {
  const char* saved = std::getenv("TZ");
  // Copied now, because the setenv below may invalidate the pointer that getenv returned.
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "MSK-3", 1);  // UTC+3, no summer time
  ::tzset();
  struct Case { const char* in; const char* out; };
  // The sign in a POSIX TZ is reversed, so MSK-3 is ahead of UTC. 10:07+01:00 is 09:07 UTC and
  // shows as 12:07. 23:59:59-02:30 is 02:29:59 UTC on the next day and shows as 05:29, since
  // seconds are cut and not rounded. A time without a zone is taken as local, and an impossible or
  // unreadable time leaves just the date.
  const Case cases[] = {{"2024-03-05T10:07:00Z", "05.03.2024 13:07"},      {"2024-03-05T22:30:15.123Z", "06.03.2024 01:30"},
                        {"2024-03-05T10:07:00+01:00", "05.03.2024 12:07"}, {"2024-03-05 10:07", "05.03.2024 10:07"},
                        {"2024-12-31T23:59:59-02:30", "01.01.2025 05:29"}, {"2024-03-05", "05.03.2024"},
                        {"2024-03-05T25:00:00Z", "05.03.2024"},            {"2024-03-05Tab:cdZ", "05.03.2024"},
                        {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(format_iso_date_time_dmy(c.in), c.out) << c.in;
  // TZ is shared by the whole process, so it is put back for later tests, with an unset variable
  // kept apart from an empty one. The C library picks the change up through tzset.
  if (saved) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(RecordReaders, TheSessionIdIsReadOnlyAsAString) {
  // An empty string still counts as an id. A number, the snake_case key, an array and null give
  // nullopt, and none of them throws.
  const std::vector<std::pair<json, std::optional<std::string>>> cases{
      {json{{"sessionId", "s1"}}, "s1"}, {json{{"sessionId", ""}}, ""}, {json{{"sessionId", 5}}, std::nullopt},
      {json{{"session_id", "s1"}}, std::nullopt}, {json::array({"sessionId"}), std::nullopt}, {json(), std::nullopt}};
  for (const auto& [object, id] : cases) EXPECT_EQ(json_session_id(object), id) << object.dump();
}

TEST(RecordReaders, BoardItemsTakeDefaultsAndSkipItemsWithoutId) {
  const json list = json::parse(R"([
    {"id": "b1", "title": "План", "created_at": "2024-03-05T10:00:00Z", "project_id": "p1", "owner_id": "u1",
     "owner_username": "anna", "preview_url": "https://x/p.png", "is_favorite": true},
    {"id": "b2", "title": "", "is_favorite": "true", "preview_url": 5},
    {"title": "без id"},
    {"id": 7},
    {"id": "b3", "is_favorite": 1}
  ])");
  const std::vector<BoardListItem> boards = parse_board_items(list);
  ASSERT_EQ(boards.size(), 3u);
  // Only created_at is given, yet its display form fills the date fields on both sides of the raw
  // text.
  EXPECT_EQ(boards[0], (BoardListItem{"b1", "План", "05.03.2024", "2024-03-05T10:00:00Z", "05.03.2024", "p1", "u1",
                                      "anna", "https://x/p.png", true}));
  EXPECT_EQ(boards[1].title, "Без названия");
  EXPECT_FALSE(boards[1].favorite);  // only the JSON value true is true
  EXPECT_FALSE(boards[1].preview_url);
  EXPECT_EQ(boards[1].created_display, "");
  EXPECT_FALSE(boards[2].favorite);
  // An object in place of the array gives no items and no error.
  EXPECT_TRUE(parse_board_items(json::object()).empty());
}

TEST(RecordReaders, ProjectItemsNameTheUntitled) {
  const std::vector<ProjectListItem> projects = parse_project_items(json::parse(
      R"([{"id": "p1", "name": "", "created_at": "2023-12-31"}, {"id": "p2", "name": "Маркетинг", "is_favorite": true}, {"name": "x"}])"));
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects[0], (ProjectListItem{"p1", "Без названия", "31.12.2023", "2023-12-31", false}));
  EXPECT_EQ(projects[1].name, "Маркетинг");
  EXPECT_TRUE(projects[1].favorite);
}

TEST(RecordReaders, MembersGetTheirColourFromTheirId) {
  EXPECT_EQ(member_color("abc"), "#F59E0B");
  // An empty id has a colour too, so the function needs no check by its caller.
  EXPECT_EQ(member_color(""), "#4C6FFF");
  const std::vector<BoardMember> members = parse_members_with_color(json::parse(
      R"([{"user_id": "abc", "username": "Анна", "profile_picture_url": ""}, {"user_id": "u2", "profile_picture_url": "https://x/a.png"}, {"username": "нет id"}])"));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0], (BoardMember{"abc", "Анна", "#F59E0B", std::nullopt}));
  EXPECT_EQ(members[1].display_name, "");
  EXPECT_EQ(members[1].picture_url, "https://x/a.png");
  // The colour depends on the id alone, so reading the list gives the same one as a direct call.
  EXPECT_EQ(members[1].color, member_color("u2"));
}

TEST(RecordReaders, KeyLabelOptionsNeedAKey) {
  const std::vector<KeyLabelOption> options = parse_key_label_options(
      json::parse(R"([{"key": "manual", "label": "Manual"}, {"key": ""}, {"key": "added"}, {"label": "x"}, {"key": "k", "label": ""}])"));
  // A missing label falls back to the key, as for "added", but an empty label is kept, as for "k".
  // Entries with an empty or missing key are dropped.
  EXPECT_EQ(options, (std::vector<KeyLabelOption>{{"manual", "Manual"}, {"added", "added"}, {"k", ""}}));
}

TEST(JsonFieldReaders, NumbersTruncateRoundAndSaturate) {
  const json o = json::parse(R"({"a": 3.9, "b": -3.9, "c": 2.5, "d": -2.5, "e": 1e12, "f": -1e12, "s": "7", "i": 4})");
  struct Case { const char* key; std::int32_t truncated; std::int32_t rounded; };
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, while truncation gives 2 and -2.
  // 1e12 does not fit 32 bits and stops at the limit. The lowest value is written as a subtraction
  // because 2147483648 is not an int literal. The string "7" isn't converted: it gives 0, or the
  // default 11.
  const Case cases[] = {{"a", 3, 4},   {"b", -3, -4}, {"c", 2, 3}, {"d", -2, -3}, {"e", 2147483647, 2147483647},
                        {"f", -2147483647 - 1, -2147483647 - 1}, {"s", 0, 11}, {"i", 4, 4}, {"none", 0, 11}};
  for (const Case& c : cases) {
    EXPECT_EQ(json_i32_field(&o, c.key), c.truncated) << c.key;
    EXPECT_EQ(json_rounded_i32_field_or(&o, c.key, 11), c.rounded) << c.key;
  }
  EXPECT_EQ(json_i32_field(nullptr, "a"), 0);
  EXPECT_FLOAT_EQ(json_f32_field(o, "a"), 3.9f);
  EXPECT_FLOAT_EQ(json_f32_field(o, "s"), 0.0f);
}

TEST(JsonFieldReaders, StringsAndBools) {
  const json o = json::parse(R"({"empty": "", "text": "x", "num": 1, "yes": true, "one": 1})");
  EXPECT_EQ(json_string_field_or_empty(&o, "text"), "x");
  EXPECT_EQ(json_string_field_or_empty(&o, "num"), "");
  // The two readers differ on an empty string: this one returns it, since the field is present,
  // while json_string_field_or_string below replaces it with the default.
  EXPECT_EQ(json_string_field_or(&o, "empty", "d"), "");
  EXPECT_EQ(json_string_field_or(&o, "num", "d"), "d");
  EXPECT_EQ(json_string_field_or_string(&o, "empty", "d"), "d");
  EXPECT_EQ(json_string_field_or_string(&o, "text", "d"), "x");
  EXPECT_EQ(json_string_field_or(nullptr, "text", "d"), "d");
  EXPECT_TRUE(json_bool_field(&o, "yes"));
  EXPECT_FALSE(json_bool_field(&o, "one"));
  EXPECT_FALSE(json_bool_field(nullptr, "yes"));
}

TEST(JsonFieldReaders, ArrayWalkers) {
  // Strings are collected from the top level only; the "c" in the inner array is left out.
  EXPECT_EQ(next_json_string_element(json::parse(R"(["a", 1, null, "b", ["c"]])")), (std::vector<std::string>{"a", "b"}));
  // Finds the first element stored as a non-negative integer. 3.0 and 1e2 are whole numbers but
  // parse as floating point, so the search passes them and stops at 4.
  EXPECT_EQ(json_array_find(json::parse(R"(["1", -2, 3.0, 1e2, 4, 5])")), 4u);
  EXPECT_EQ(json_array_find(json::parse(R"(["1", -2])")), std::nullopt);
  EXPECT_EQ(json_array_find(json::object()), std::nullopt);
}

}  // namespace
}  // namespace tarvel::desktop::network
