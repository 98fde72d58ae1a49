/*
 * Checks the lookup from emoji text to atlas entry names. Names are hyphen-separated hex code
 * points, and emoji_table_from_entries turns them into UTF-8 keys. world_emoji_table does the same
 * for the SystemEmojiNames resource of a world and keeps the result until another list is
 * published.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text/emoji_map.hpp"

namespace {

using namespace tarvel::plugin_text;

// U+FE0F in UTF-8, the variation selector that asks for the emoji form of the character before it.
const std::string kFe0f = "\xEF\xB8\x8F";

struct EntryCase {
  const char* name;  // atlas entry
  std::vector<std::string> keys;  // the texts it is found under; empty: skipped
};
class EmojiEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EmojiEntries, AreKeyedByTheirCodePoints) {
  const EntryCase k = GetParam();
  const EmojiTable table = emoji_table_from_entries(std::vector<std::string>{k.name});
  // The count also catches surplus keys: a name without the selector yields two, a name ending in
  // it yields one, and a rejected name yields none.
  EXPECT_EQ(table.entries.size(), k.keys.size());
  for (const auto& key : k.keys) {
    ASSERT_TRUE(table.entry(key)) << k.name;
    EXPECT_EQ(*table.entry(key), k.name);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, EmojiEntries,
    ::testing::Values(EntryCase{"1f600", {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80" + kFe0f}},
                      EntryCase{"2764-fe0f", {"\xE2\x9D\xA4" + kFe0f}},
                      EntryCase{"1f1fa-1f1e6", {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6", "\xF0\x9F\x87\xBA\xF0\x9F\x87\xA6" + kFe0f}},
                      EntryCase{"1F468-200D-1F469", {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
                                                     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9" + kFe0f}},
                      EntryCase{"d83d", {}},      // a surrogate
                      EntryCase{"110000", {}},    // beyond Unicode
                      EntryCase{"1f600-xyz", {}}, // does not parse
                      EntryCase{"1f600-", {}},    // an empty piece
                      EntryCase{"", {}}));

TEST(EmojiMap, AnEntrysOwnKeyWinsOverAnotherWithTheSelectorAdded) {
  // "2764" would also claim the text with the selector added, but that is the exact key of
  // "2764-fe0f", which must keep it.
  const EmojiTable table = emoji_table_from_entries(std::vector<std::string>{"2764", "2764-fe0f"});
  EXPECT_EQ(*table.entry("\xE2\x9D\xA4"), "2764");
  EXPECT_EQ(*table.entry("\xE2\x9D\xA4" + kFe0f), "2764-fe0f");
}

TEST(EmojiMap, IsBuiltOncePerPublishedList) {
  tarvel::core::World world;
  // Without a published list the result is null, not an empty table.
  EXPECT_EQ(world_emoji_table(world), nullptr);
  world.resources().insert(tarvel::plugin_svg::SystemEmojiNames{{"1f600"}});
  const EmojiTable* first = world_emoji_table(world);
  ASSERT_TRUE(first);
  const std::string* entry = first->entry("\xF0\x9F\x98\x80");
  ASSERT_TRUE(entry);
  // The same map, not a rebuilt one, on the next layout.
  EXPECT_EQ(world_emoji_table(world)->entry("\xF0\x9F\x98\x80"), entry);

  // A new list replaces the resource, and the next call has to pick up the added name. The
  // pointers taken from the earlier table are not used past this point.
  world.resources().insert(tarvel::plugin_svg::SystemEmojiNames{{"1f600", "1f601"}});
  EXPECT_TRUE(world_emoji_table(world)->entry("\xF0\x9F\x98\x81"));
}

}  // namespace
