/*
 * Checks which child entities a text box gets when it is synced: the fill, highlights, text runs,
 * decorations, selection, caret and emoji icons. The tests on a box build a TextBoxContent, spawn
 * it in a TextBoxWorld, sync it and read the children back through the box's TextBoxLinks. Where a
 * later change matters, a test keeps the links of the first sync, alters the content or the world,
 * syncs again, and tells a reused child from a new one by its entity and by the world's change
 * records. The PrivacyHides cases stand apart: they ask privacy_hides directly, on a bare world
 * without any text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/privacy_filter.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/editing.hpp"
#include "tarvel/plugins/text/layout_signature.hpp"
#include "text_box_world.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using tarvel::core::BoundingBox;
using tarvel::core::Entity;
using tarvel::core::Transform;
using tarvel::plugin_line_element::LineGeometry;
using tarvel::plugin_shape_element::Fill;
using tarvel::plugin_shape_element::Geometry;
using tarvel::plugin_shape_element::GeometryKind;
using tarvel::plugin_text_element::TextContent;

// Each of the three settings ends up somewhere else: the underline as a decoration line, bg_color
// as a highlight rectangle, and color on the text run itself. Tests that count highlights and
// decorations rely on this style carrying one of each.
TextStyle marked() {
  TextStyle s;
  s.underline = true;
  s.bg_color = Colour{1, 1, 0, 1};
  s.color = Colour{0.8f, 0, 0, 1};
  return s;
}

// Two paragraphs give three runs, because the style change splits the first line: runs[0] is
// "plain ", runs[1] is "marked" and runs[2] is "second line". Only "marked" has a background and
// an underline, so there is one highlight and one decoration. Tests below use these indexes and
// counts, so a change to the text here changes what they must expect.
TextBoxContent two_line_box() {
  TextBoxContent c = text_box_content_new(300);
  c.blocks = {para({plain("plain "), styled("marked", marked())}), para("second line")};
  c.fill_color = Colour{0.9f, 0.9f, 1, 1};
  return c;
}

// Ends each run with a bar, so the result shows where runs split and keeps trailing spaces
// visible, as in "plain |marked|". It dereferences TextContent unchecked, so it must not be called
// while privacy mode is hiding the box: links.runs then holds grey bars, which have no
// TextContent.
std::string run_text(const TextBoxWorld& w, const TextBoxLinks& links) {
  std::string all;
  for (const Entity e : links.runs) all += w.world.get<TextContent>(e)->text + "|";
  return all;
}

// Anchor 0 and caret 3 select "pla", which lies within one line and one run, so exactly one
// selection rectangle is due. Editing is switched on because the selection and the caret belong to
// an edited box.
TEST(TextBoxChildren, EveryPartOfTheLayoutBecomesAChild) {
  TextBoxWorld w;
  TextBoxContent c = two_line_box();
  c.is_editing = true;
  c.anchor = {0, true};
  c.caret = {3, true};
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks links = w.links(box);
  const TextBoxContent& live = w.content(box);
  ASSERT_TRUE(live.layout);
  // The box sets no height of its own here, so the fill is measured against the height the layout
  // came to.
  const float h = live.layout->content_height;

  EXPECT_EQ(run_text(w, links), "plain |marked|second line|");
  const auto* first = w.world.get<TextContent>(links.runs[0]);
  EXPECT_EQ(first->font_family, "roboto");
  EXPECT_FLOAT_EQ(first->font_size, 16);
  EXPECT_FLOAT_EQ(first->line_spacing, 0.2f * 16);
  EXPECT_EQ(first->color, (std::array<float, 4>{0.1f, 0.1f, 0.1f, 1}));
  EXPECT_EQ(w.world.get<TextContent>(links.runs[1])->color, (std::array<float, 4>{0.8f, 0, 0, 1}));
  const auto& line0 = live.layout->lines[0];
  // A run is placed by its baseline, not by the top of its line.
  EXPECT_EQ(*w.world.get<Transform>(links.runs[0]), (Transform{line0.x, line0.baseline, 1, 1, 0, 0}));

  ASSERT_TRUE(links.background);
  // The fill's rectangle is centred on its own origin, from -150 to 150 and from -h/2 to h/2. Its
  // transform therefore has to sit at h/2 for the fill to cover the box from 0 down to h.
  EXPECT_EQ(*w.world.get<Geometry>(*links.background), Geometry::sized(GeometryKind::Rect, 300, h));
  EXPECT_EQ(*w.world.get<Fill>(*links.background), Fill::solid({0.9f, 0.9f, 1, 1}));
  EXPECT_EQ(*w.world.get<BoundingBox>(*links.background), (BoundingBox{-150, -h / 2, 150, h / 2}));
  EXPECT_EQ(w.world.get<Transform>(*links.background)->y, h / 2);

  ASSERT_EQ(links.highlights.size(), 1u);
  EXPECT_EQ(w.world.get<Fill>(links.highlights[0])->color, (std::array<float, 4>{1, 1, 0, 1}));
  ASSERT_EQ(links.decorations.size(), 1u);  // the underline of "marked"
  const auto* underline = w.world.get<LineGeometry>(links.decorations[0]);
  // Y grows downwards, so a larger y puts the underline below the baseline.
  EXPECT_GT(underline->start_y, line0.baseline);
  EXPECT_EQ(underline->start_y, underline->end_y);

  ASSERT_EQ(links.selection.size(), 1u);
  EXPECT_EQ(w.world.get<Fill>(links.selection[0])->color, (std::array<float, 4>{0.26f, 0.52f, 0.96f, 0.3f}));
  ASSERT_TRUE(links.caret);
  const auto* caret = w.world.get<LineGeometry>(*links.caret);
  EXPECT_FLOAT_EQ(caret->thickness, 1.3f);
  // The caret is a vertical line: both ends share one x, and it runs from the smaller y down to
  // the larger.
  EXPECT_EQ(caret->start_x, caret->end_x);
  EXPECT_GT(caret->end_y, caret->start_y);

  for (const Entity child : links.runs) EXPECT_EQ(w.world.get<tarvel::core::Parent>(child)->entity, box);
  EXPECT_TRUE(w.world.has<TextLayoutSignature>(box));
}

// Stacking of each kind of child, with and without a shape fill on the box itself.
struct StackingCase {
  // The z columns are ZIndex values for a box at z 10, so 8 means two below the box and 12 two
  // above it.
  bool box_has_shape;
  std::int32_t fill_z, highlight_z, run_z, decoration_z, selection_z, caret_z;
};
class TextBoxChildStacking : public ::testing::TestWithParam<StackingCase> {};

TEST_P(TextBoxChildStacking, FollowsTheBox) {
  const StackingCase k = GetParam();
  TextBoxWorld w;
  TextBoxContent c = two_line_box();
  c.is_editing = true;
  c.caret = {2, true};
  const Entity box = w.spawn(c);
  (void)w.world.insert(box, tarvel::core::LocalZ{5});
  (void)w.world.insert(box, tarvel::core::ZIndex{10, 2});
  // These three components give the box a shape and fill of its own, drawn at the box's own z.
  if (k.box_has_shape) {
    (void)w.world.insert(box, Geometry::sized(GeometryKind::Rect, 300, 100));
    (void)w.world.insert(box, Fill::solid({1, 1, 1, 1}));
    (void)w.world.insert(box, BoundingBox{0, 0, 300, 100});
  }
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks links = w.links(box);
  // Returns the pair of LocalZ and ZIndex z, and checks on the way that the child took the box's
  // layer, 2. The box has LocalZ 5, so the expected 6 to 10 are steps of one to five above it;
  // they are the same in both cases, while the ZIndex values differ.
  auto z = [&](Entity e) {
    EXPECT_EQ(w.world.get<tarvel::core::ZIndex>(e)->layer, 2);
    return std::pair{w.world.get<tarvel::core::LocalZ>(e)->value, w.world.get<tarvel::core::ZIndex>(e)->z};
  };
  EXPECT_EQ(z(*links.background), (std::pair{6, k.fill_z}));
  EXPECT_EQ(z(links.highlights[0]), (std::pair{6, k.highlight_z}));
  EXPECT_EQ(z(links.runs[0]), (std::pair{7, k.run_z}));
  EXPECT_EQ(z(links.decorations[0]), (std::pair{8, k.decoration_z}));
  EXPECT_EQ(z(*links.caret), (std::pair{10, k.caret_z}));
  // The selection is read only after this second sync, because it needs an anchor away from the
  // caret: 0 against 2 selects "pl".
  w.content(box).anchor = {0, true};
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  EXPECT_EQ(z(w.links(box).selection[0]), (std::pair{9, k.selection_z}));
}

// The two cases differ only in the fill and the highlight. On a bare box they go below its z of
// 10, at 8 and 9. When the box has its own shape at 10, they would sort beneath that shape there,
// so both are raised to 10. Text, decorations, selection and caret stay at the same values in
// both.
INSTANTIATE_TEST_SUITE_P(Boxes, TextBoxChildStacking,
                         ::testing::Values(StackingCase{false, 8, 9, 11, 10, 11, 12},
                                           StackingCase{true, 10, 10, 11, 10, 11, 12}));

// Reuse is checked for each run on its own: a run whose text and style stay the same must keep its
// entity and must not be reported as changed, even though the whole box is synced again.
TEST(TextBoxChildren, AnUnchangedRunIsReusedAndNotMarked) {
  TextBoxWorld w;
  TextBoxContent c = two_line_box();
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  // A copy, not a reference, so it still holds the first sync's entities after the box is synced
  // again.
  const TextBoxLinks before = w.links(box);
  // Without this the components written by the first sync would still count as changed, and the
  // two EXPECT_FALSE checks below would fail.
  w.forget_changes();

  // An edit of the second paragraph only.
  std::get<Paragraph>(w.content(box).blocks[1]).spans[0].text = "second line, longer";
  // The text was altered in place, so the box has to be marked by hand before the next sync.
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks after = w.links(box);
  ASSERT_EQ(after.runs.size(), before.runs.size());
  EXPECT_EQ(after.runs, before.runs);
  EXPECT_FALSE(w.changed<TextContent>(after.runs[0]));
  EXPECT_FALSE(w.changed<TextContent>(after.runs[1]));
  EXPECT_TRUE(w.changed<TextContent>(after.runs[2]));
  EXPECT_EQ(w.world.get<TextContent>(after.runs[2])->text, "second line, longer");
  EXPECT_EQ(after.background, before.background);
}

// A key typed into an edited box, and a caret moved over the kept layout, take the caret,
// selection and decoration children again: nothing spawns or despawns and no child gets a new
// parent, so the rest of the board is not looked at again for it.
TEST(TextBoxChildren, AnEditTakesTheCaretSelectionAndDecorationsAgain) {
  TextBoxWorld w;
  TextBoxContent c = two_line_box();
  c.is_editing = true;
  c.anchor = {0, true};
  c.caret = {3, true};
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks before = w.links(box);
  ASSERT_TRUE(before.caret);
  ASSERT_EQ(before.selection.size(), 1u);
  ASSERT_FALSE(before.decorations.empty());
  // Covers only edits that keep the selection: it requires that nothing was despawned, so it
  // cannot serve the second half of the test, where the selection goes.
  const auto same_children = [&](const char* what) {
    const TextBoxLinks after = w.links(box);
    EXPECT_EQ(after.caret, before.caret) << what;
    EXPECT_EQ(after.selection, before.selection) << what;
    EXPECT_EQ(after.decorations, before.decorations) << what;
    EXPECT_TRUE(w.world.tracker().despawned.empty()) << what;
    EXPECT_FALSE(w.changed<tarvel::core::Parent>(*after.caret)) << what;
    EXPECT_FALSE(w.changed<tarvel::core::ZIndex>(*after.caret)) << what;
  };
  w.forget_changes();
  std::get<Paragraph>(w.content(box).blocks[1]).spans[0].text = "second linea";
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  same_children("typed");
  const float caret_x = w.world.get<LineGeometry>(*before.caret)->start_x;

  w.forget_changes();
  // Anchor and caret together at 1 leave nothing selected. The text is the same, so
  // caret_needs_update is set in place of a touch and the caret moves over the layout already
  // there. Its entity stays, now at stop 1 where it stood at 3, while the selection rectangle is
  // despawned.
  w.content(box).anchor = w.content(box).caret = {1, true};
  w.content(box).caret_needs_update = true;
  ASSERT_TRUE(w.sync(box));
  EXPECT_TRUE(w.links(box).selection.empty());
  EXPECT_FALSE(w.world.alive(before.selection[0]));
  EXPECT_EQ(w.links(box).caret, before.caret);
  EXPECT_LT(w.world.get<LineGeometry>(*before.caret)->start_x, caret_x) << "the caret moved left";
}

// The box is not being edited, so surplus runs are despawned at once; the editing test below shows
// the other case, where an emptied run is kept. The new text is one unstyled run, so the highlight
// and the underline have to go as well.
TEST(TextBoxChildren, FewerRunsDespawnTheLeftoversAndNoFillDropsTheFillChild) {
  TextBoxWorld w;
  const Entity box = w.spawn(two_line_box());
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks before = w.links(box);
  w.content(box).blocks = {para("one")};
  w.content(box).fill_color.reset();
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks after = w.links(box);
  EXPECT_EQ(after.runs, std::vector<Entity>{before.runs[0]});
  EXPECT_FALSE(w.world.alive(before.runs[1]));
  EXPECT_FALSE(w.world.alive(before.runs[2]));
  EXPECT_FALSE(after.background);
  EXPECT_FALSE(w.world.alive(*before.background));
  EXPECT_TRUE(after.highlights.empty());
  EXPECT_FALSE(w.world.alive(before.highlights[0]));
  EXPECT_FALSE(w.world.alive(before.decorations[0]));
}

// A key that wraps the edited box's text onto a new line and the next that takes it back
// neither spawn nor despawn: the emptied run waits for the line. The edit's end leaves what a
// fresh layout of the text makes.
TEST(TextBoxChildren, ALineThatComesAndGoesInEditingKeepsItsRunUntilTheEditEnds) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(120);
  c.blocks = {para("Notes")};
  c.is_editing = true;
  c.anchor = c.caret = {5, true};
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  ASSERT_EQ(w.links(box).runs.size(), 1u);
  const auto set_text = [&](std::string text) {
    // Cleared before each text change, so the tracker checks in the loop speak of that one change
    // alone.
    w.forget_changes();
    const auto end = text.size();
    // The length was taken before this line because text is moved from here, and its size could
    // not be relied on afterwards. It puts the caret at the end, as after typing: 5 for "Notes",
    // 19 for the longer text.
    w.content(box).blocks = {para(std::move(text))};
    w.content(box).anchor = w.content(box).caret = {end, true};
    w.touch(box);
    ASSERT_TRUE(w.sync(box));
  };
  set_text("Notes and some more");
  // At a width of 120 the longer text needs two lines, so a second run exists from here on. The
  // loop then follows that one entity.
  const TextBoxLinks wrapped = w.links(box);
  ASSERT_EQ(wrapped.runs.size(), 2u) << run_text(w, wrapped);
  const Entity line = wrapped.runs[1];
  // The second round shows that a run taken back from the spares can be set aside and taken again,
  // not just once.
  for (int round = 0; round < 2; ++round) {
    set_text("Notes");
    const TextBoxLinks back = w.links(box);
    EXPECT_EQ(back.runs, std::vector<Entity>{wrapped.runs[0]}) << round;
    EXPECT_EQ(back.spare_runs, std::vector<Entity>{line}) << round;
    // The spare run is still alive and still a child of the box, so its text has to be emptied or
    // the old second line would stay on the board.
    EXPECT_EQ(w.world.get<TextContent>(line)->text, "") << round;
    EXPECT_TRUE(w.world.tracker().despawned.empty()) << round;
    EXPECT_TRUE(w.world.tracker().fully_changed.empty()) << round;

    set_text("Notes and some more");
    EXPECT_EQ(w.links(box).runs, wrapped.runs) << round;
    EXPECT_TRUE(w.links(box).spare_runs.empty()) << round;
    EXPECT_EQ(run_text(w, w.links(box)), run_text(w, wrapped)) << round;
    EXPECT_TRUE(w.world.tracker().spawned.empty()) << round;
    EXPECT_TRUE(w.world.tracker().fully_changed.empty()) << round;
  }
  // Shortens the text once more, so that a spare run exists when the edit ends and the next sync
  // has something to despawn.
  set_text("Notes");
  ASSERT_TRUE(text_box_stop_editing(w.content(box)));
  ASSERT_TRUE(w.sync(box));
  EXPECT_FALSE(w.world.alive(line));
  EXPECT_TRUE(w.links(box).spare_runs.empty());

  // The reference is a box that was never edited, with the same width and text. Equal child counts
  // show that no spare run or caret is left behind, and equal transforms that the run sits where a
  // first layout puts it.
  TextBoxWorld fresh;
  TextBoxContent f = text_box_content_new(120);
  f.blocks = {para("Notes")};
  const Entity other = fresh.spawn(f);
  ASSERT_TRUE(fresh.sync(other));
  EXPECT_EQ(w.world.children_of(box).size(), fresh.world.children_of(other).size());
  EXPECT_EQ(run_text(w, w.links(box)), run_text(fresh, fresh.links(other)));
  EXPECT_EQ(*w.world.get<Transform>(w.links(box).runs[0]), *fresh.world.get<Transform>(fresh.links(other).runs[0]));
}

// js_editing outweighs is_editing here: is_editing alone gives a box its runs and a caret, but
// with both set only the background is left.
TEST(TextBoxChildren, AnOutsideEditorLeavesOnlyTheFill) {
  TextBoxWorld w;
  TextBoxContent c = two_line_box();
  c.is_editing = c.js_editing = true;
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks links = w.links(box);
  EXPECT_TRUE(links.background);
  EXPECT_TRUE(links.runs.empty());
  EXPECT_TRUE(links.highlights.empty());
  EXPECT_TRUE(links.decorations.empty());
  EXPECT_TRUE(links.selection.empty());
  EXPECT_FALSE(links.caret);
}

// Four lines at 19.2 come to 76.8, more than the height of 50, which clipping keeps as it is.
// Scrolled by 38.4, "one" has moved up two steps and gets no run, while "two", moved up one step,
// still gets one.
TEST(TextBoxChildren, AClippedBoxMakesOnlyTheRunsInsideIt) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("one"), para("two"), para("three"), para("four")};
  c.box_height = 50;  // room for two lines
  c.overflow_clip = true;
  c.scroll_offset = 38.4f;  // two line steps, the most it scrolls
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  EXPECT_EQ(run_text(w, w.links(box)), "two|three|four|");
  EXPECT_EQ(w.content(box).box_height, 50);  // never grows
}

TEST(TextBoxChildren, RotatedTextTurnsAboutTheBoxCentre) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(100);
  c.box_height = 200;
  c.blocks = {para("up")};
  c.text_rotation = static_cast<float>(-M_PI / 2);
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  EXPECT_EQ(*w.world.get<BoundingBox>(box), (BoundingBox{0, 0, 100, 200}));
  // A reference into the live layout, so the checks that use it come before the box is laid out
  // again below.
  const auto& line = w.content(box).layout->lines[0];
  // Laid out 200 wide and 100 high, then turned a quarter back about (50, 100).
  const Transform* t = w.world.get<Transform>(w.links(box).runs[0]);
  EXPECT_FLOAT_EQ(t->rotation, c.text_rotation);
  // The offset from the centre of the 200 by 100 layout, which is (100, 50). A quarter turn back
  // takes (lx, ly) to (ly, -lx), and adding the box's centre (50, 100) gives the two values below.
  // For example, layout point (0, 20) has the offset (-100, -30) and lands at (20, 200), the lower
  // left of the box.
  const float lx = line.x - 100, ly = line.baseline - 50;
  EXPECT_NEAR(t->x, ly + 50, 1e-3);
  EXPECT_NEAR(t->y, -lx + 100, 1e-3);

  // Edited, it is laid out upright with a caret.
  w.content(box).is_editing = true;
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  EXPECT_FLOAT_EQ(w.world.get<Transform>(w.links(box).runs[0])->rotation, 0);
  EXPECT_TRUE(w.links(box).caret);
}

TEST(TextBoxChildren, EmojiBecomeIconsOfTheSystemAtlas) {
  TextBoxWorld w;
  // Goes in before the sync, which needs these names to match emoji in the text to icons.
  w.world.resources().insert(tarvel::plugin_svg::SystemEmojiNames{{"1f600", "2764"}});
  TextBoxContent c = text_box_content_new(300);
  TextStyle big;
  big.font_size = 32;
  c.blocks = {para({plain("a"), styled("\xF0\x9F\x98\x80", big), plain("\xE2\x9D\xA4\xEF\xB8\x8F")})};
  const Entity box = w.spawn(c);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks links = w.links(box);
  ASSERT_EQ(links.emoji.size(), 2u);
  const auto* grin = w.world.get<tarvel::plugin_svg::SvgIconSource>(links.emoji[0]);
  EXPECT_EQ(*grin, (tarvel::plugin_svg::SvgIconSource{"1f600", "/assets/emoji/system_emoji.atlas", 32, 32, {}, 1}));
  EXPECT_EQ(w.world.get<tarvel::plugin_svg::SvgIconSource>(links.emoji[1])->icon, "2764");
  const auto& line = w.content(box).layout->lines[0];
  const Transform* t = w.world.get<Transform>(links.emoji[0]);
  // An icon is placed by its centre: it starts at the stop after "a" and is 32 wide, so its centre
  // lies 16 further right. The bounding box from -16 to 16 is measured from that same point.
  EXPECT_FLOAT_EQ(t->x, line.stops[1].x + 16);
  EXPECT_FLOAT_EQ(t->y, line.baseline - 0.35f * 16);
  EXPECT_EQ(*w.world.get<BoundingBox>(links.emoji[0]), (BoundingBox{-16, -16, 16, 16}));
  // The emoji leave the text runs altogether, so they are not drawn a second time as glyphs.
  EXPECT_EQ(run_text(w, links), "a|");
}

// Another user's box with privacy mode on shows grey bars; showing it again
// must lay the runs out again even though the text did not change.
TEST(TextBoxChildren, PrivacyOnThenOffRestoresTheRuns) {
  TextBoxWorld w;
  const Entity box = w.spawn(two_line_box());
  (void)w.world.insert(box, tarvel::core::EntityOwner{"alice"});
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks shown = w.links(box);

  // The filter is a resource of the world and alters nothing on the box, so the box is touched by
  // hand to be synced again.
  w.world.resources().insert(tarvel::core::PrivacyFilter{"bob", true});
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks hidden = w.links(box);
  // The bars take the place of the runs in links.runs. There were three runs but there are two
  // bars, since "plain " and "marked" share a line.
  ASSERT_EQ(hidden.runs.size(), 2u);  // one bar per non-empty line
  for (const Entity bar : hidden.runs) {
    EXPECT_EQ(w.world.get<Geometry>(bar)->kind, GeometryKind::RoundedRect);
    EXPECT_EQ(w.world.get<Fill>(bar)->color, (std::array<float, 4>{0.75f, 0.75f, 0.75f, 0.6f}));
    EXPECT_FALSE(w.world.has<TextContent>(bar));
  }
  for (const Entity run : shown.runs) EXPECT_FALSE(w.world.alive(run));
  EXPECT_TRUE(hidden.highlights.empty());
  EXPECT_TRUE(hidden.decorations.empty());
  // The rectangles kept in the content are emptied too, not only their child entities, so the
  // hidden text's highlights do not remain in the box's data.
  EXPECT_TRUE(w.content(box).highlight_rects.empty());
  EXPECT_TRUE(hidden.background);

  w.world.resources().insert(tarvel::core::PrivacyFilter{"bob", false});
  w.touch(box);
  ASSERT_TRUE(w.sync(box));
  const TextBoxLinks back = w.links(box);
  EXPECT_EQ(run_text(w, back), "plain |marked|second line|");
  // None of what makes an entity a bar may be left on a text run, or it would still have a grey
  // shape or could not be selected.
  for (const Entity run : back.runs) {
    EXPECT_FALSE(w.world.has<Geometry>(run));
    EXPECT_FALSE(w.world.has<Fill>(run));
    EXPECT_FALSE(w.world.has<tarvel::core::NonSelectable>(run));
  }
  EXPECT_EQ(back.highlights.size(), 1u);
}

// A box is hidden when the filter is on and the owner found on the box or its parent is someone
// other than filter_owner. So with the filter on, "bob" does not see a box of "alice", while
// "alice" sees her own.
struct OwnerCase {
  const char* filter_owner;
  bool enabled;
  const char* box_owner;  // nullptr: none
  bool parent_owner;      // the owner sits on the box's parent
  bool hidden;
};
class PrivacyHides : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(PrivacyHides, ByTheOwnerOfTheBoxOrItsParent) {
  const OwnerCase k = GetParam();
  tarvel::core::World world;
  world.resources().insert(tarvel::core::PrivacyFilter{k.filter_owner, k.enabled});
  const Entity parent = world.spawn_empty_entity();
  const Entity box = world.spawn_empty_entity();
  (void)world.insert(box, tarvel::core::Parent{parent});
  // With a null box_owner neither entity gets an EntityOwner, which is the case of a box that
  // belongs to nobody.
  if (k.box_owner) (void)world.insert(k.parent_owner ? parent : box, tarvel::core::EntityOwner{k.box_owner});
  EXPECT_EQ(tarvel::core::privacy_hides(world, box), k.hidden);
}

INSTANTIATE_TEST_SUITE_P(Owners, PrivacyHides,
                         ::testing::Values(OwnerCase{"bob", true, "alice", false, true},
                                           OwnerCase{"bob", true, "alice", true, true},
                                           OwnerCase{"alice", true, "alice", false, false},
                                           OwnerCase{"", true, "alice", false, true},
                                           OwnerCase{"bob", true, "", false, false},
                                           OwnerCase{"bob", true, nullptr, false, false},
                                           OwnerCase{"bob", false, "alice", false, false}));

// Owner and filter are both set before the first sync, so the bars are made directly and no text
// run comes first. Of the three lines only the first gets a bar, which shows that clipping applies
// to the bars as it does to the runs.
TEST(TextBoxChildren, APlaceholderBarOutsideTheBoxIsSkipped) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("one"), para("two"), para("three")};
  c.box_height = 40;  // only the first line's bar fits inside the padding
  c.overflow_clip = true;
  const Entity box = w.spawn(c);
  (void)w.world.insert(box, tarvel::core::EntityOwner{"alice"});
  w.world.resources().insert(tarvel::core::PrivacyFilter{"bob", true});
  ASSERT_TRUE(w.sync(box));
  EXPECT_EQ(w.links(box).runs.size(), 1u);
}

}  // namespace
