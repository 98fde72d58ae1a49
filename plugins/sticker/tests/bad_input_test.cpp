// Outside input that is wrong or huge: each stack or note is defaulted or
// bounded, and the frame and the reaction pass go on over the whole board.
#include <string>
#include <vector>

#include "board.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/stack_factory.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace sticker_test;
using plugin_sticker::StickerStack;

// Runs the render plugin before the reactions, twice, so the second round works on the world as
// the first left it. The clock is fixed at 0.
void run_frames(Board& b) {
  plugin_sticker::StickerRenderPlugin plugin([] { return 0.0; });
  plugin_sticker::StickerReactionSystem reactions;
  core::ToolState state;
  for (int i = 0; i < 2; ++i) {
    plugin.update_world(b.world, {});
    reactions.run(b.world, state);
  }
}

// Two outcomes are told apart: a value that cannot be used, by type or by float range, gives the
// default 176, while a finite width that is too small is clamped, so -5 becomes 1.
TEST(BadInput, StacksAreDefaultedOrBounded) {
  struct Case {
    const char* name;
    json map;
    float width;
    std::string color;
  };
  // 1e39 fits a double but exceeds the largest float, about 3.4e38, so it counts as unusable
  // instead of being clamped.
  const std::vector<Case> cases{
      {"width as text", {{"width", "big"}}, 176, "#FFF7AE"},
      {"negative width", {{"width", -5}}, 1, "#FFF7AE"},
      {"width beyond a float", {{"width", 1e39}}, 176, "#FFF7AE"},
      {"colour as a number", {{"color", 42}}, 176, "#FFF7AE"},
      {"a 1 MB colour", {{"color", std::string(1 << 20, 'a')}}, 176, "#FFF7AE"},
      {"font size beyond a float and junk blocks",
       {{"fontSize", 1e39}, {"blocks", json::array({5, json{{"spans", "x"}}, nullptr})}},
       176,
       "#FFF7AE"},
  };
  Board b;
  std::vector<core::Entity> stacks;
  for (const auto& c : cases) {
    json m = c.map;
    m["type"] = "sticker-stack";
    stacks.push_back(b.spawn(m));
  }
  // A valid note in the same world shows that its bad neighbours do not stop the frames or take it
  // down.
  const auto good = b.spawn(json{{"type", "sticker"}, {"width", 300}, {"height", 300}});
  run_frames(b);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& s = b.get<StickerStack>(stacks[i]);
    EXPECT_FLOAT_EQ(s.width, cases[i].width);
    EXPECT_EQ(s.color, cases[i].color);
    // Junk blocks must still leave the stack with a title entity, checked after the frames have
    // run.
    EXPECT_TRUE(plugin_sticker::find_stack_title(b.world, stacks[i]).has_value());
  }
  EXPECT_TRUE(b.world.alive(good));
}

// A stack's title is read as a note's text is: at most 100,000 bytes and 10,000 lines, its
// size within 1–4000.
TEST(BadInput, AStackTitleIsBoundedAsANotesTextIs) {
  struct Case {
    const char* name;
    json map;
    std::size_t bytes;
    // 0 means the case does not check the size.
    float font;
  };
  // The second title is 99,999 letters and two Cyrillic letters of two bytes each. The
  // 100,000-byte limit falls inside the first of them, so the whole character goes and 99,999
  // bytes stay. In the third, the kept blocks are joined by one newline fewer than there are
  // blocks, hence the minus one.
  const std::vector<Case> cases{
      {"a 1 MB title", {{"text", std::string(1 << 20, 't')}, {"fontSize", 20}}, plugin_text::kMaxTextBytes, 20},
      {"a title cut inside a character", {{"text", std::string(99999, 't') + "яя"}}, 99999, 0},
      {"100,000 lines", {{"text", std::string(100000, '\n')}}, plugin_text::kMaxTextBlocks - 1, 0},
      {"a negative size", {{"text", "T"}, {"fontSize", -50}}, 1, 1},
      {"a size past the note's", {{"text", "T"}, {"fontSize", 1e9}}, 1, 4000},
  };
  Board b;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json m = c.map;
    m["type"] = "sticker-stack";
    const auto s = b.spawn(m);
    const auto title = plugin_sticker::find_stack_title(b.world, s);
    ASSERT_TRUE(title.has_value());
    const auto& content = b.get<plugin_text::TextBoxContent>(*title);
    // Counts bytes of the joined plain text, so the newlines between blocks are included.
    EXPECT_EQ(plugin_text::blocks_to_plain_text(content.blocks).size(), c.bytes);
    if (c.font > 0) {
      EXPECT_FLOAT_EQ(content.authored_base_font_size, c.font);
    }
  }
  const auto good = b.spawn(json{{"type", "sticker"}, {"text", "still here"}});
  run_frames(b);
  EXPECT_TRUE(b.world.alive(good));
}

TEST(BadInput, ADeadTitleInTheLinkIsReplaced) {
  Board b;
  const auto s = b.spawn(json{{"type", "sticker-stack"}});
  // Spawning alone already makes the title, so the optional can be dereferenced here.
  const auto title = *plugin_sticker::find_stack_title(b.world, s);
  (void)b.world.world_despawn(title);
  // The title was despawned directly, so the stack was not told. Reading new text into the stack
  // has to cope with a link whose entity is gone.
  ASSERT_TRUE(b.set.components.lookup("sticker-stack")->set_from_json(b.world, s, json{{"text", "again"}}));
  run_frames(b);
  const auto now = plugin_sticker::find_stack_title(b.world, s);
  ASSERT_TRUE(now.has_value());
  // Life is checked as well as presence, because an entity id can outlast its entity.
  EXPECT_TRUE(b.world.alive(*now));
}

TEST(BadInput, HugeReactionsAndExtremeZStayBounded) {
  Board b;
  json many = json::array();
  // A thousand distinct emoji from one user: each would be a group of its own, which is the worst
  // case for the badge row.
  for (int i = 0; i < 1000; ++i) many.push_back(json{{"emoji", "e" + std::to_string(i)}, {"userId", "u"}});
  const auto wide = b.spawn(json{{"width", 300}, {"height", 300}, {"reactions", many}});
  const auto long_emoji =
      b.spawn(json{{"reactions", json::array({json{{"emoji", std::string(100000, 'x')}, {"userId", "u"}}})}});
  // The two z values are the lowest 32-bit integer and one more than the highest, 2147483647.
  // Their reactions have no userId, and an emoji alone is enough for a badge.
  const auto low = b.spawn(json{{"zIndex", -2147483648.0}, {"reactions", json::array({json{{"emoji", "a"}}})}});
  const auto high = b.spawn(json{{"zIndex", 2147483648.0}, {"reactions", json::array({json{{"emoji", "a"}}})}});
  run_frames(b);
  // The first emoji get badges, in their order; the rest of a thousand are not laid out.
  const auto& shown = b.get<plugin_sticker::StickerReactionLink>(wide).badges;
  ASSERT_EQ(shown.size(), plugin_sticker::kMaxReactionBadges);
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].first, "e" + std::to_string(i));
  const auto& entries = b.get<plugin_sticker::StickerReactions>(long_emoji).entries;
  ASSERT_EQ(entries.size(), 1u);
  // An overlong emoji is shortened and its entry kept, not dropped.
  EXPECT_LE(entries[0].emoji.size(), plugin_sticker::kMaxReactionFieldBytes);
  for (auto e : {low, high}) {
    const auto& badges = b.get<plugin_sticker::StickerReactionLink>(e).badges;
    ASSERT_EQ(badges.size(), 1u);
    const auto z = plugin_sticker::sticker_z_index(b.world, e);
    // A badge may not sort under its note. At the upper end a wrapped sum would turn negative and
    // fail this.
    EXPECT_GE(b.get<core::ZIndex>(badges[0].second).z, z.first);  // no wrap past the end
  }
}

}  // namespace
