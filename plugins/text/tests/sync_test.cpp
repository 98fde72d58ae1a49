/*
 * Drives the sync of single text boxes and checks what it leaves in the world. Requests are fields
 * of the box's content, such as a needed layout, a wanted font family, a press, a drag or a line
 * move; a sync carries them out and clears them, so the tests look at both the outcome and the
 * cleared field. Many tests sync once to get a layout and child entities, change something, then
 * sync again to see what is reused and what is rebuilt. The last test places the caret through
 * place_pending_caret instead, which takes the fonts from the world's resources.
 */
#include <gtest/gtest.h>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/layout_signature.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "text_box_world.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using tarvel::core::Entity;
using tarvel::core::Transform;
using tarvel::plugin_line_element::LineGeometry;

// No stats resource in the world reads as no skipped layout.
std::uint64_t skipped(const TextBoxWorld& w) {
  const auto* stats = w.world.resources().get<TextSyncStats>();
  return stats ? stats->skipped_layouts : 0;
}

// The mode and the marker are the input; the four numbers are the values expected after the sync.
struct BakeCase {
  const char* name;
  ResizeMode mode;
  bool skip_bake;
  float font_size, width, height, scale;
};
class SyncBakesScale : public ::testing::TestWithParam<BakeCase> {};

TEST_P(SyncBakesScale, IntoTheBoxUnlessTheElementKeepsIt) {
  const BakeCase k = GetParam();
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(100);
  c.box_height = 50;
  c.resize_mode = k.mode;
  c.blocks = {para("scaled")};
  const Entity box = w.spawn(c);
  (void)w.world.insert(box, Transform{0, 0, 2, 2, 0, 0});
  // The marker component makes the sync leave the scale in the transform.
  if (k.skip_bake) (void)w.world.insert(box, tarvel::core::SkipTextScaleBake{});
  ASSERT_TRUE(w.sync(box));
  const TextBoxContent& live = w.content(box);
  EXPECT_FLOAT_EQ(live.base_font_size, k.font_size);
  // The authored size has to follow the baked one, or the two would disagree about the size the
  // box was given.
  EXPECT_FLOAT_EQ(live.authored_base_font_size, k.font_size);
  EXPECT_FLOAT_EQ(live.box_width, k.width);
  EXPECT_FLOAT_EQ(*live.box_height, k.height);
  EXPECT_FLOAT_EQ(w.world.get<Transform>(box)->scale_x, k.scale);
  EXPECT_FLOAT_EQ(w.world.get<Transform>(box)->scale_y, k.scale);
  EXPECT_TRUE(live.layout);
}

// Each box starts at 100 by 50 with a font size of 16 and a scale of 2. Baking doubles the box to
// 200 by 100 and sets the scale back to 1. ScaleFont doubles the font to 32 as well, FixedFont
// leaves it at 16, and the skipped case keeps its numbers and its scale.
INSTANTIATE_TEST_SUITE_P(Modes, SyncBakesScale,
                         ::testing::Values(BakeCase{"ScaleFont", ResizeMode::ScaleFont, false, 32, 200, 100, 1},
                                           BakeCase{"FixedFont", ResizeMode::FixedFont, false, 16, 200, 100, 1},
                                           BakeCase{"Skipped", ResizeMode::ScaleFont, true, 16, 100, 50, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyncTextbox, ANoOpLayoutRequestIsSkippedBySignature) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("steady")};
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks links = w.links(box);
  // Clears the change marks of the first sync, so that the check on the signature below sees only
  // what the second one does.
  w.forget_changes();
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  EXPECT_FALSE(w.content(box).needs_layout);
  EXPECT_EQ(skipped(w), 1u);
  // A skipped layout must not write the signature again, even with equal values, because the write
  // would mark it as changed.
  EXPECT_FALSE(w.changed<TextLayoutSignature>(box));
  EXPECT_EQ(w.links(box), links);
  EXPECT_TRUE(text_layout_is_current(w.world, box) == false);  // no font store in the world

  // The same box now counts as current: only the fonts were lacking, not a layout.
  w.world.resources().insert(w.fonts);
  EXPECT_TRUE(text_layout_is_current(w.world, box));
  // Changed without a sync, so the stored signature still describes the old text.
  w.content(box).blocks = {para("changed")};
  EXPECT_FALSE(text_layout_is_current(w.world, box));
}

// The content is the same as at the first layout, so the signature alone would allow a skip and
// leave the box without its text. The dead child has to force a real layout.
TEST(SyncTextbox, TheSkipChecksThatTheRunChildrenAreAlive) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("steady")};
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  const Entity run = w.links(box).runs.at(0);
  (void)w.world.world_despawn(run);  // removed by someone else
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  EXPECT_EQ(skipped(w), 0u);
  // The new list holds one living run and no trace of the despawned one.
  const auto runs = w.links(box).runs;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(w.world.alive(runs[0]));
}

// A sync answers false while the box waits for a font, so a caller can tell a deferred box from a
// finished one.
TEST(SyncTextbox, ARequestedFamilyDefersUntilItIsLoaded) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("family")};
  c.pending_font_id = "inter";
  const Entity box = w.spawn(c);
  EXPECT_FALSE(w.sync(box));
  EXPECT_FALSE(w.sync(box));  // still waiting
  // The family is noted once although two syncs asked for it, and no layout is made with another
  // font in the meantime.
  EXPECT_EQ(w.fonts->borrow()->pending_families, std::vector<std::string>{"inter"});
  EXPECT_FALSE(w.content(box).layout);

  // A family that is at hand is taken in the same sync: the pending id becomes the font id and is
  // cleared, and the layout follows.
  w.content(box).pending_font_id = "roboto";
  EXPECT_TRUE(w.sync(box));
  EXPECT_EQ(w.content(box).font_id, "roboto");
  EXPECT_FALSE(w.content(box).pending_font_id);
  EXPECT_TRUE(w.content(box).layout);
}

// Presses, line moves and drags are resolved against the layout the box already has. The copy
// taken after the first sync is compared at the end to show that it stayed the same.
TEST(SyncTextbox, TheFastPathMovesTheCaretWithoutALayout) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(300);
  c.blocks = {para("first line"), para("second line")};
  c.is_editing = true;
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  const TextLayout layout = *w.content(box).layout;
  const Entity old_caret = *w.links(box).caret;
  const auto old_caret_line = *w.world.get<LineGeometry>(old_caret);
  const auto runs = w.links(box).runs;

  // A press right of the second line, then a move up.
  w.content(box).pending_press_point = BoxPoint{290, layout.lines[1].baseline};
  ASSERT_TRUE(w.sync(box));
  // The position is not downstream, so the caret holds to the end of the line that was pressed. A
  // press also sets the anchor to the caret, which drops an earlier selection.
  EXPECT_EQ(w.content(box).caret, (TextPosition{layout.lines[1].end, false}));
  EXPECT_EQ(w.content(box).anchor, w.content(box).caret);
  EXPECT_FALSE(w.content(box).pending_press_point);
  // The caret child is taken again, moved to the end of the second line.
  EXPECT_EQ(w.links(box).caret, old_caret);
  const auto& caret_line = *w.world.get<LineGeometry>(old_caret);
  EXPECT_GT(caret_line.start_x, old_caret_line.start_x);
  EXPECT_GT(caret_line.start_y, old_caret_line.start_y);

  // -1 is one line up. Because the move extends, the anchor stays at the end of the second line
  // and only the caret goes to the end of the first.
  w.content(box).pending_line_move = -1;
  w.content(box).pending_line_move_extends = true;
  ASSERT_TRUE(w.sync(box));
  EXPECT_EQ(w.content(box).caret.offset, layout.lines[0].end);
  EXPECT_EQ(w.content(box).anchor.offset, layout.lines[1].end);
  EXPECT_FALSE(w.content(box).pending_line_move);
  EXPECT_EQ(w.links(box).selection.size(), 1u);  // the line feed and the second line

  // A drag from the start of the first line to the middle of the second.
  w.content(box).drag_start_point = BoxPoint{0, layout.lines[0].baseline};
  // One unit right of the fourth stop, a point still nearest to that stop, so the caret must snap
  // back to its byte.
  w.content(box).drag_point = BoxPoint{layout.lines[1].stops[3].x + 1, layout.lines[1].baseline};
  w.content(box).caret_needs_update = true;
  ASSERT_TRUE(w.sync(box));
  EXPECT_EQ(w.content(box).anchor.offset, 0u);
  EXPECT_EQ(w.content(box).caret.offset, layout.lines[1].stops[3].byte);
  EXPECT_FALSE(w.content(box).drag_point);
  EXPECT_FALSE(w.content(box).caret_needs_update);

  // The same run children also show that no text was laid out anew for these caret changes.
  EXPECT_EQ(*w.content(box).layout, layout);  // never moved or replaced
  EXPECT_EQ(w.links(box).runs, runs);
}

// Takes two syncs. The first moves the scroll offset to follow the caret and asks for a layout;
// the second lays the box out at the new offset.
TEST(SyncTextbox, AClickThatMustScrollSchedulesAFullLayout) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("one"), para("two"), para("three"), para("four")};
  c.box_height = 40;
  c.overflow_clip = true;
  c.is_editing = true;
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  const float first_scroll = w.content(box).scroll_offset;
  const std::uint64_t end = w.content(box).layout->lines[3].end;

  // Set directly, without a press, so `caret_needs_update` has to tell the sync that the caret
  // moved.
  w.content(box).caret = {end, false};  // the caret went to the last line
  w.content(box).anchor = {end, false};
  w.content(box).caret_needs_update = true;
  ASSERT_TRUE(w.sync(box));
  EXPECT_TRUE(w.content(box).needs_layout);
  EXPECT_FALSE(w.content(box).caret_needs_update);
  EXPECT_GT(w.content(box).scroll_offset, first_scroll + 19);  // at least a line on

  ASSERT_TRUE(w.sync(box));  // the full layout, scrolled
  EXPECT_FALSE(w.content(box).needs_layout);
  const auto& lines = w.content(box).layout->lines;
  // Relative to the scrolled top, the last baseline must lie inside the box, which is 40 high.
  EXPECT_GT(lines.back().baseline - w.content(box).scroll_offset, 0);
  EXPECT_LE(lines.back().baseline - w.content(box).scroll_offset, 40);
}

// Both boxes get the same three lines, which need more than 30. Only the one without the marker
// component may grow.
TEST(SyncTextbox, OwnerManagedHeightKeepsTheBoxFromGrowing) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("one"), para("two"), para("three")};
  c.box_height = 30;
  const Entity grows = w.spawn(c);
  const Entity kept = w.spawn(c);
  (void)w.world.insert(kept, OwnerManagedTextBoxHeight{});
  ASSERT_TRUE(w.sync(grows));
  ASSERT_TRUE(w.sync(kept));
  EXPECT_GT(*w.content(grows).box_height, 30);
  EXPECT_EQ(*w.content(kept).box_height, 30);
  // The bounds follow the height that was kept, not the taller text.
  EXPECT_EQ(w.world.get<tarvel::core::BoundingBox>(kept)->max_y, 30);
}

// True means that nothing is left waiting, so it is also the answer for an entity without text
// content and for a box that asks for no layout.
TEST(SyncTextbox, NothingToDoAnswersTrue) {
  TextBoxWorld w;
  const Entity bare = w.world.spawn_empty_entity();
  EXPECT_TRUE(w.sync(bare));
  TextBoxContent c = text_box_content_new(100);
  c.needs_layout = false;
  const Entity idle = w.spawn(c);
  EXPECT_TRUE(w.sync(idle));
  EXPECT_FALSE(w.content(idle).layout);
  (void)w.world.insert(idle, tarvel::core::FixedScreenSize{});
  EXPECT_TRUE(w.sync(idle));
  // The flag is copied from the component into the content even when no layout is due.
  EXPECT_TRUE(w.content(idle).fixed_screen_size);
}

}  // namespace

// What a key typed before the next frame meets: presses, drags and line moves given to the
// editor placed on the text as it stands, with the world's fonts; dropped while the box waits for
// a font family or the world has no fonts, so the key goes in at the caret it has.
TEST(PlacePendingCaret, PlacesWhatThePointerGaveBeforeAKeyOrDropsItWithoutALayout) {
  struct Case {
    const char* what;
    bool fonts_in_world;
    bool waiting_for_font;
    bool laid_out_first;
    std::uint64_t caret;  // offset afterwards, "first line" + "\n" + "second line"
  };
  // "first line" has 10 bytes, the line feed 1 and "second line" 11, so the end of the text is 22.
  // The caret starts at 3, and a case that expects 3 is one where the press was dropped.
  const Case cases[] = {
      {"a press on a box never laid out", true, false, false, 22},
      {"a press on a laid-out box", true, false, true, 22},
      {"a press while the box waits for a font", true, true, false, 3},
      {"a press in a world without fonts", false, false, false, 3},
  };
  for (const Case& c : cases) {
    TextBoxWorld w;
    if (c.fonts_in_world) w.world.resources().insert(w.fonts);
    TextBoxContent content = text_box_content_new(300);
    content.blocks = {para("first line"), para("second line")};
    content.is_editing = true;
    content.anchor = content.caret = TextPosition{3, true};
    const Entity box = w.spawn(content);
    if (c.laid_out_first) {
      ASSERT_TRUE(w.sync(box)) << c.what;
    }
    if (c.waiting_for_font) w.content(box).pending_font_id = "inter";
    // Right of the second line.
    w.content(box).pending_press_point = BoxPoint{295, 30};
    // Asks for a layout even where one exists, so the press is also tried on a box whose layout is
    // marked as out of date.
    w.content(box).needs_layout = true;
    place_pending_caret(w.world, box, w.segmenter);
    // Cleared in each case, also when the press is dropped. Left in place, it would move the caret
    // at a later sync, after the key had been typed.
    EXPECT_FALSE(w.content(box).pending_press_point) << c.what;
    EXPECT_EQ(w.content(box).caret.offset, c.caret) << c.what;
  }

  // A drag across both lines given to a box never laid out: the selection it made.
  TextBoxWorld w;
  w.world.resources().insert(w.fonts);
  TextBoxContent content = text_box_content_new(300);
  content.blocks = {para("first line"), para("second line")};
  content.is_editing = true;
  const Entity box = w.spawn(content);
  w.content(box).drag_start_point = BoxPoint{0, 5};
  w.content(box).pending_press_point = BoxPoint{0, 5};
  // The press at the same point as the drag's start would collapse the selection if it were
  // applied last; the drag has to win, with the anchor at 0 and the caret at 22.
  w.content(box).drag_point = BoxPoint{295, 30};
  place_pending_caret(w.world, box, w.segmenter);
  EXPECT_FALSE(w.content(box).drag_point);
  EXPECT_EQ(w.content(box).anchor.offset, 0u);
  EXPECT_EQ(w.content(box).caret.offset, 22u);
}
