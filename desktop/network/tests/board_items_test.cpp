/*
 * Checks how board records are read from an already parsed JSON answer. One test gives single
 * elements to parse_board_item and compares whole records; the other gives complete answers to
 * board_items_from_answer and compares only the ids that survive, in order.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/network/board_items.hpp"
#include "tarvel/desktop/network/record_readers.hpp"

namespace tarvel::desktop {
namespace {

TEST(BoardItems, ReadsOnlyWellTypedMembers) {
  using network::parse_board_item;
  const auto item = parse_board_item(nlohmann::json::parse(
      R"({"id":"b","title":"План","created_at":"2024-03-05T10:00:00Z","updated_at":"2024-04-01T09:00:00Z",
          "project_id":"p","owner_id":"u","owner_username":"Аня","preview_url":"/p.png","is_favorite":true})"));
  ASSERT_TRUE(item);
  // The change time as the machine's clock shows it (its own test sets the zone).
  EXPECT_EQ(*item, (BoardListItem{"b", "План", "05.03.2024", "2024-03-05T10:00:00Z",
                                  network::format_iso_date_time_dmy("2024-04-01T09:00:00Z"), "p", "u", "Аня",
                                  "/p.png", true}));
  // Only the id is required. The number as title gives the default title, the string "true" does
  // not count as a favourite, and the empty preview_url becomes nullopt, not an empty string.
  const auto bare = parse_board_item(
      nlohmann::json::parse(R"({"id":"c","title":5,"preview_url":"","is_favorite":"true","project_id":null,"updated_at":1})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (BoardListItem{"c", "Без названия", "", "", "", "", "", "", std::nullopt, false}));
  EXPECT_FALSE(parse_board_item(nlohmann::json::parse(R"({"id":7})")));
  EXPECT_FALSE(parse_board_item(nlohmann::json::parse(R"("b")")));
}

TEST(BoardItems, TheListIsTheArrayOrItsBoardsMember) {
  const auto ids = [](const char* text) {
    std::vector<std::string> out;
    for (const auto& item : board_items_from_answer(nlohmann::json::parse(text))) out.push_back(item.id);
    return out;
  };
  // An element with a numeric id is dropped without spoiling its neighbours.
  EXPECT_EQ(ids(R"([{"id":"a"},{"id":1},{"id":"b"}])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ids(R"({"boards":[{"id":"c"}]})"), (std::vector<std::string>{"c"}));
  // One object under boards is not taken as a list of one.
  EXPECT_TRUE(ids(R"({"boards":{"id":"c"}})").empty());
  EXPECT_TRUE(ids(R"({"items":[]})").empty());
  EXPECT_TRUE(ids("null").empty());
}

}  // namespace
}  // namespace tarvel::desktop
