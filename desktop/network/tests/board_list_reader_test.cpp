// The one-pass board list reader gives what reading the JSON tree gives, on texts that trip
// readers up: missing, null and mistyped fields, repeated keys, escapes, bad UTF-8, numbers
// out of range, nesting at the limit, and texts that are not JSON at all.
#include <gtest/gtest.h>

#include <string>

#include "json_text.hpp"
#include "tarvel/desktop/network/board_items.hpp"

namespace tarvel::desktop {
namespace {

// The reference result: parse the whole text, then pick the records out of the tree. A text that
// does not parse gives an empty list, so it compares equal to a valid answer without boards.
std::vector<BoardListItem> tree_read(std::string_view text) {
  const auto tree = client::parse_json_text(text);
  return tree ? board_items_from_answer(*tree) : std::vector<BoardListItem>{};
}

// The outer array and the element's object add two levels to the given count. So 125 arrays reach
// depth 127, which is still read, and 126 reach 128, where the whole text is refused.
std::string nested_in_element(int arrays) {
  return R"([{"id":"a","x":)" + std::string(static_cast<std::size_t>(arrays), '[') +
         std::string(static_cast<std::size_t>(arrays), ']') + "}]";
}

TEST(BoardListReader, GivesTheTreeReadersRecords) {
  struct Case {
    // A std::string, because one case holds a NUL byte. It is built with its explicit length of
    // 14, since a plain literal would end at the NUL.
    std::string text;
    // The expected count is given apart from the tree reader's result, so a case also fails when
    // both readers agree on a wrong answer.
    std::size_t items;
  };
  // The last of repeated keys wins, even when it has the wrong type: an id "a" followed by 5 drops
  // the element, and 5 followed by "a" keeps it. An error anywhere empties the list, even after a
  // complete element, as with the stray x after the closing bracket. Unused members count too:
  // 1e400 overflows and refuses the text, while 1e-400 and a 30-digit integer pass. A whole UTF-8
  // byte order mark is skipped, a cut one is an error.
  const Case cases[] = {
      {R"([{"id":"b1","title":"План","created_at":"2024-03-05T10:00:00Z","project_id":"p","owner_id":"u",
           "owner_username":"Аня","preview_url":"/p.png","is_favorite":true,"visibility":"private"}])", 1},
      {R"([{"id":"a"}])", 1},
      {R"([{"id":"a","created_at":"2024-03-05T10:00:00Z","updated_at":"2024-04-01T09:00:00Z"}])", 1},
      {R"([{"id":"a","updated_at":"2024-04-01T09:00:00Z","updated_at":null},{"id":"b","updated_at":7}])", 2},
      {R"([{"id":"a","title":null,"preview_url":null,"is_favorite":null,"created_at":null,"owner_id":null}])", 1},
      {R"([{"id":"a","title":5,"created_at":[1,2],"owner_id":{"x":1},"is_favorite":"true","preview_url":""}])", 1},
      {R"([{"id":null},{"id":7},{"title":"no id"},{"id":"b"}])", 1},
      {R"([{"id":"\u0062","title":"\u041f\u043b\u0430\u043d","owner_username":"\ud83d\ude00 \u00e4"}])", 1},
      {R"([{"\u0069d":"x","titl\u0065":"t"}])", 1},
      {R"([{"id":"a\"b\\c\/d\n\t\b\f\r"}])", 1},
      {R"([{"id":"a","title":"\u0000"}])", 1},
      {R"([{"id":"\ud800"}])", 0},
      {R"([{"id":"\ud800\u0041"}])", 0},
      {R"([{"id":"\udc00"}])", 0},
      {R"([{"id":"\u12G4"}])", 0},
      {R"([{"id":"\x"}])", 0},
      {R"([{"id":"a","id":5}])", 0},
      {R"([{"id":5,"id":"a"}])", 1},
      {R"([{"id":"a","title":"x","title":7,"preview_url":"/p","preview_url":false}])", 1},
      {R"([{"id":"a","is_favorite":true,"is_favorite":false},{"id":"b","is_favorite":0,"is_favorite":true}])", 2},
      {R"({"boards":[{"id":"a"}],"boards":3})", 0},
      {R"({"boards":3,"boards":[{"id":"a"},{"id":"b"}]})", 2},
      {R"({"boards":[{"id":"a"}],"boards":[{"id":"c"}]})", 1},
      {R"({"items":[{"id":"a"}]})", 0},
      {R"({"boards":{"id":"a"}})", 0},
      {R"({"id":"a"})", 0},
      {R"([1,"a",null,true,[{"id":"z"}],{"id":"b"},-0.5e-3])", 1},
      {R"([{"id":"a","n":1e400}])", 0},
      {R"([{"id":"a","n":-1E+308,"m":1e-400,"k":123456789012345678901234567890}])", 1},
      {"[{\"id\":\"a\",\"n\":1" + std::string(320, '0') + "}]", 0},
      {R"([{"id":"a","n":01}])", 0},
      {R"([{"id":"a","n":1.}])", 0},
      {R"([{"id":"a","n":.5}])", 0},
      {R"([{"id":"a","n":+1}])", 0},
      {R"([{"id":"a","is_favorite":True}])", 0},
      {R"([{"id":"a"},])", 0},
      {R"([{"id":"a",}])", 0},
      {R"([{"id":"a"}] x)", 0},
      {R"([{"id":"a"})", 0},
      {R"([{"id":"a"}]  )", 1},
      {"[{\"id\":\"a\tb\"}]", 0},
      {"[{\"id\":\"\xC3\"}]", 0},
      {"[{\"id\":\"\xC0\xAF\"}]", 0},
      {"[{\"id\":\"\xED\xA0\x80\"}]", 0},
      {"[{\"id\":\"\xF4\x90\x80\x80\"}]", 0},
      {"[{\"id\":\"\xF0\x9F\x98\x80\x7F\"}]", 1},
      {"\xEF\xBB\xBF[{\"id\":\"a\"}]", 1},
      {"\xEF\xBB[{\"id\":\"a\"}]", 0},
      {std::string("[{\"id\":\"a\0b\"}]", 14), 0},
      {nested_in_element(125), 1},
      {nested_in_element(126), 0},
      {"", 0},
      {"  ", 0},
      {"null", 0},
      {"[]", 0},
      {"{}", 0},
  };
  for (const Case& c : cases) {
    const std::vector<BoardListItem> streamed = board_items_from_text(c.text);
    EXPECT_EQ(streamed, tree_read(c.text)) << c.text;
    EXPECT_EQ(streamed.size(), c.items) << c.text;
  }
}

TEST(BoardListReader, FillsEveryFieldAsTheDashboardShowsIt) {
  const auto items = board_items_from_text(
      R"([{"id":"b","title":"","created_at":"2024-03-05T10:00:00Z","owner_username":"\u0410\u043d\u044f",
           "preview_url":"/p.png","is_favorite":true},{"id":"c","title":"\ud83d\ude00","preview_url":""}])");
  ASSERT_EQ(items.size(), 2u);
  // There is no updated_at, so the change time, the fifth value, falls back to the creation day.
  // The empty title gets the same default as a missing one.
  EXPECT_EQ(items[0], (BoardListItem{"b", "Без названия", "05.03.2024", "2024-03-05T10:00:00Z", "05.03.2024", "", "",
                                     "Аня", "/p.png", true}));
  // The two escapes are a surrogate pair for one code point, U+1F600, and must join into these
  // four UTF-8 bytes instead of being encoded one by one.
  EXPECT_EQ(items[1].title, "\xF0\x9F\x98\x80");
  EXPECT_EQ(items[1].preview_url, std::nullopt);
}

}  // namespace
}  // namespace tarvel::desktop
