/*
 * Tests how a text box answers hit tests, size changes and the editing hooks of its behaviour. The
 * first tests call the free functions directly on a bare World. The rest reach the box through its
 * behaviour entry, as the tools do, with TextBoxWorld holding the box and running sync, which
 * turns changed content into child entities. Time comes from a variable of the fixture, so caret
 * blink times can be checked exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/plugins/text/bounds.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/register.hpp"
#include "text_box_world.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using tarvel::core::BoundingBox;
using tarvel::core::Entity;
using tarvel::core::Transform;
using tarvel::core::Vec2;

// A world point, the transform of the box and the expected answer. The box itself is the same in
// each case, 100 by 20 from the origin.
struct HitCase {
  Vec2 p;
  Transform t;
  bool inside;
};
class PointInRotatedRect : public ::testing::TestWithParam<HitCase> {};

TEST_P(PointInRotatedRect, TurnsThePointBackAboutTheBoxCentre) {
  const HitCase k = GetParam();
  EXPECT_EQ(point_in_rotated_rect(k.p, k.t, BoundingBox{0, 0, 100, 20}), k.inside);
}

const float kQuarter = static_cast<float>(M_PI / 2);
// Traced through: (210, 45) less the offset (10, 5) and divided by the scale 2 is the corner (100,
// 20). With the quarter turn, (50, 50) lies 40 below the centre (50, 10) and turns back to 40
// beside it, which is inside. (90, 10) lies 40 beside the centre and turns to 40 above it, which
// is outside. Under the scale of -1, (-50, -10) becomes (50, 10).
INSTANTIATE_TEST_SUITE_P(
    Points, PointInRotatedRect,
    ::testing::Values(HitCase{{100, 20}, {}, true},                        // the corner is inside
                      HitCase{{100.01f, 10}, {}, false},
                      HitCase{{210, 45}, {10, 5, 2, 2, 0, 0}, true},     // scaled and moved
                      HitCase{{50, 50}, {0, 0, 1, 1, kQuarter, 0}, true},  // upright now, about (50, 10)
                      HitCase{{90, 10}, {0, 0, 1, 1, kQuarter, 0}, false},
                      HitCase{{-50, -10}, {0, 0, -1, -1, 0, 0}, true}));  // a mirrored box

// height is the fixed height before the call, if there is one, and kept is the one expected
// afterwards.
struct SizeCase {
  std::optional<float> height;
  float asked;
  bool force;
  AutoFitMode fit;
  std::optional<float> kept;
};
class TextBoxApplySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TextBoxApplySize, SetsTheHeightOnlyWhenItReallyChanges) {
  const SizeCase k = GetParam();
  tarvel::core::World world;
  const Entity e = world.spawn_empty_entity();
  TextBoxContent c = text_box_content_new(50);
  c.box_height = k.height;
  c.auto_fit = k.fit;
  // Cleared so that the check further down proves the call itself asks for a new layout.
  c.needs_layout = false;
  (void)world.insert(e, c);
  ASSERT_TRUE(text_box_apply_size(world, e, 120, k.asked, k.force));
  // Read back from the world, since the local c is only the copy that was inserted.
  const TextBoxContent& live = *world.get<TextBoxContent>(e);
  EXPECT_EQ(live.box_width, 120);
  EXPECT_EQ(live.box_height, k.kept);
  EXPECT_TRUE(live.needs_layout);
  // The bounds take the asked height even when the box stores none, so a box whose height follows
  // its text still gets usable bounds.
  EXPECT_EQ(*world.get<BoundingBox>(e), (BoundingBox{0, 0, 120, k.kept.value_or(k.asked)}));
}

// A box without a height keeps none unless the call is forced or the box shrinks its text, which
// needs a height to fit into. For a box with a height, a change of 0.005 is ignored and one of
// 0.02 is taken over exactly.
INSTANTIATE_TEST_SUITE_P(Heights, TextBoxApplySize,
                         ::testing::Values(SizeCase{std::nullopt, 70, false, AutoFitMode::None, std::nullopt},
                                           SizeCase{std::nullopt, 70, true, AutoFitMode::None, 70.0f},
                                           SizeCase{std::nullopt, 70, false, AutoFitMode::ShrinkToFit, 70.0f},
                                           SizeCase{100.0f, 100.005f, false, AutoFitMode::None, 100.0f},
                                           SizeCase{100.0f, 100.02f, false, AutoFitMode::None, 100.02f}));

TEST(TextBoxApplySize, BoundsKeepAtLeastOneUnitAndAShapeKeepsItsOwnBox) {
  tarvel::core::World world;
  const Entity e = world.spawn_empty_entity();
  TextBoxContent c = text_box_content_new(50);
  c.centered = true;
  c.center = {10, 10};
  (void)world.insert(e, c);
  // The asked width of 0.2 is raised to 1.
  ASSERT_TRUE(text_box_apply_resize(world, e, {0, 0, 0.2f, 30}, 2));
  EXPECT_EQ(world.get<TextBoxContent>(e)->box_width, 1);
  EXPECT_EQ(world.get<TextBoxContent>(e)->box_height, 30);
  // The box is centred on (10, 10), so width 1 gives 9.5 to 10.5 and height 30 gives -5 to 25.
  EXPECT_EQ(*world.get<BoundingBox>(e), (BoundingBox{9.5f, -5, 10.5f, 25}));

  (void)world.insert(e, tarvel::plugin_shape_element::Geometry::sized(tarvel::plugin_shape_element::GeometryKind::Rect, 50, 50));
  (void)world.insert(e, BoundingBox{-25, -25, 25, 25});
  ASSERT_TRUE(text_box_apply_bounds(world, e, {0, 0, 80, 80}, false));
  // With a shape on the same entity the bounds belong to the shape: asking for 80 by 80 leaves
  // them at 50 by 50.
  EXPECT_EQ(*world.get<BoundingBox>(e), (BoundingBox{-25, -25, 25, 25}));
  EXPECT_FALSE(text_box_apply_size(world, world.spawn_empty_entity(), 1, 1, false));
}

class TextBoxBehaviorTest : public ::testing::Test {
 protected:
  TextBoxWorld w;
  // Read through the lambda below at each call, so a test moves the clock by assigning to it.
  double now = 1000;
  std::vector<tarvel::core::ElementBehaviorEntry> entries{text_box_behavior_entry([this] { return now; })};
  // Initialised through w, so it has to stay declared after it. The lambda is called on the spot
  // to build the content.
  Entity box = w.spawn([] {
    TextBoxContent c = text_box_content_new(200);
    c.blocks = {para("hello")};
    return c;
  }());
  // Looks the behaviour up anew for each call. The result is dereferenced unchecked, so use it
  // only while the box still has its content.
  const tarvel::core::ElementBehavior& behavior() { return *tarvel::core::find_element_behavior(entries, w.world, box); }
};

TEST_F(TextBoxBehaviorTest, EditsTheBoxThroughItsHooks) {
  ASSERT_EQ(tarvel::core::find_element_behavior(entries, w.world, w.world.spawn_empty_entity()), nullptr);
  EXPECT_TRUE(behavior().has_text());
  EXPECT_EQ(behavior().text_owner_key(), "text.content");

  behavior().begin_text_edit(w.world, box, tarvel::core::Vec2{5, 5});
  EXPECT_TRUE(w.content(box).is_editing);
  // The press is only noted here. Turning it into a caret position needs the layout, which is why
  // the test syncs before it looks for the caret entity.
  EXPECT_EQ(w.content(box).pending_press_point, (BoxPoint{5, 5}));
  EXPECT_EQ(w.content(box).caret_blink_start_ms, 1000);
  ASSERT_TRUE(w.sync(box));
  EXPECT_TRUE(w.links(box).caret);

  now = 2000;
  // Moves the caret behind "hello", so the next key appends instead of inserting at the press
  // point.
  EXPECT_TRUE(behavior().text_key(w.world, box, "End", "", {}));
  // The character to insert comes from the key text "!", not from the key code.
  EXPECT_TRUE(behavior().text_key(w.world, box, "KeyX", "!", {}));
  // With Ctrl held the key is not taken as typing, and the text stays at "hello!".
  EXPECT_FALSE(behavior().text_key(w.world, box, "KeyX", "x", {.ctrl = true}));
  EXPECT_EQ(blocks_to_plain_text(w.content(box).blocks), "hello!");
  // Typing restarts the blink at the current time.
  EXPECT_EQ(w.content(box).caret_blink_start_ms, 2000);
  ASSERT_TRUE(w.sync(box));
  const auto snapshot = behavior().text_edit_state(w.world, box);
  ASSERT_TRUE(snapshot);
  // Block 0, offset 6: the caret is behind the six characters of "hello!".
  EXPECT_EQ(snapshot->caret, (tarvel::core::yrs_map::TextPosition{0, 6, true}));
  EXPECT_EQ(snapshot->anchor, snapshot->caret);

  // Moves only the anchor to the start while the caret stays at 6, which selects the whole text.
  // The flag set next makes sync build the selection children.
  w.content(box).anchor = {0, true};
  w.content(box).caret_needs_update = true;
  ASSERT_TRUE(w.sync(box));
  ASSERT_FALSE(w.links(box).selection.empty());
  // Both handles are kept now because ending the edit empties the links, and the test must still
  // ask whether the entities are alive.
  const Entity rect = w.links(box).selection[0];
  const Entity caret = *w.links(box).caret;
  // No sync follows: the hook itself must despawn selection and caret at once.
  behavior().end_text_edit(w.world, box);
  EXPECT_FALSE(w.content(box).is_editing);
  EXPECT_FALSE(w.world.alive(rect));
  EXPECT_FALSE(w.world.alive(caret));
  EXPECT_TRUE(w.links(box).selection.empty());
}

TEST_F(TextBoxBehaviorTest, TheFirstKeystrokeOnASelectedBoxIsOneChange) {
  // Forgets the changes from setting up the box, so that the check at the end sees only those made
  // by insert_text.
  w.forget_changes();
  EXPECT_TRUE(behavior().insert_text(w.world, box, "Z"));
  // The box was not in editing, so the text replaces "hello" as a whole instead of joining it.
  EXPECT_EQ(blocks_to_plain_text(w.content(box).blocks), "Z");
  EXPECT_EQ(w.content(box).caret, (TextPosition{1, true}));
  EXPECT_TRUE(w.content(box).is_editing);
  EXPECT_TRUE(w.changed<TextBoxContent>(box));
}

// The hooks the select tool and the host reach through the behaviour, with
// the box edited on the canvas and the text "hello".
TEST_F(TextBoxBehaviorTest, SelectionPasteDragAndEdgeHooksReachTheBox) {
  behavior().begin_text_edit(w.world, box, std::nullopt);
  // No press point was given, so the caret sits at the start: at the edge for ArrowLeft but not
  // for ArrowRight.
  EXPECT_TRUE(behavior().caret_at_edge(w.world, box, "ArrowLeft"));
  EXPECT_FALSE(behavior().caret_at_edge(w.world, box, "ArrowRight"));
  EXPECT_FALSE(behavior().selected_text(w.world, box));

  now = 3000;
  // Both positions are in block 0. Offsets 1 to 4 of "hello" cover "ell".
  ASSERT_TRUE(behavior().set_text_selection(w.world, box, {0, 1}, {0, 4}));
  EXPECT_EQ(w.content(box).anchor, (TextPosition{1, true}));
  EXPECT_EQ(w.content(box).caret, (TextPosition{4, true}));
  EXPECT_EQ(w.content(box).caret_blink_start_ms, 3000);
  EXPECT_EQ(behavior().selected_text(w.world, box), "ell");
  EXPECT_FALSE(behavior().caret_at_edge(w.world, box, "ArrowLeft"));  // not collapsed

  w.forget_changes();
  EXPECT_TRUE(behavior().text_command(w.world, box, "ipp"));  // paste over the selection
  EXPECT_EQ(blocks_to_plain_text(w.content(box).blocks), "hippo");
  EXPECT_TRUE(w.changed<TextBoxContent>(box));
  EXPECT_FALSE(behavior().text_command(w.world, box, ""));  // nothing selected to cut

  behavior().text_drag_start(w.world, box, 1, 2);
  behavior().text_drag_move(w.world, box, 30, 4);
  // Holds the latest pointer position of the drag, not the point where it began.
  EXPECT_EQ(w.content(box).drag_point, (BoxPoint{30, 4}));
  behavior().text_drag_end(w.world, box);
  EXPECT_FALSE(w.content(box).drag_start_point);
  EXPECT_FALSE(w.content(box).drag_point);

  EXPECT_TRUE(behavior().apply_resize({0, 0, 80, 40}, 2, w.world, box));
  EXPECT_EQ(w.content(box).box_width, 80);
  EXPECT_EQ(w.content(box).box_height, 40);
  EXPECT_TRUE(behavior().apply_bounds({10, 10, 70, 50}, false, w.world, box));
  // The width follows from the asked bounds: 70 - 10 = 60.
  EXPECT_EQ(w.content(box).box_width, 60);
}

// The same hooks as above on a box that is not being edited: queries give nothing, and changes are
// refused without touching the text.
TEST_F(TextBoxBehaviorTest, OutsideEditingTheEditingHooksLeaveTheBoxAlone) {
  EXPECT_FALSE(behavior().caret_at_edge(w.world, box, "ArrowLeft"));
  EXPECT_FALSE(behavior().selected_text(w.world, box));
  EXPECT_FALSE(behavior().set_text_selection(w.world, box, {0, 1}, {0, 2}));
  EXPECT_FALSE(behavior().text_command(w.world, box, "x"));
  behavior().text_drag_start(w.world, box, 1, 2);
  behavior().text_drag_move(w.world, box, 3, 4);
  // The drag hooks return nothing, so the content is checked instead: neither call may leave a
  // drag point behind.
  EXPECT_FALSE(w.content(box).drag_point);
  EXPECT_EQ(blocks_to_plain_text(w.content(box).blocks), "hello");
  // An entity without a box answers the defaults.
  const Entity other = w.world.spawn_empty_entity();
  EXPECT_FALSE(behavior().selected_text(w.world, other));
  EXPECT_FALSE(behavior().text_edit_state(w.world, other));
  EXPECT_FALSE(behavior().text_command(w.world, other, "x"));
}

TEST(TextPlugin, RegistersTheTextBoxBehaviour) {
  tarvel::scene::PluginSet set;
  make_descriptor()->register_behaviors(set);
  ASSERT_EQ(set.element_behaviors.size(), 1u);
  tarvel::core::World world;
  const Entity e = world.spawn_empty_entity();
  // The same entity is asked before and after the content is added, so the answer can only depend
  // on that component.
  EXPECT_FALSE(set.element_behaviors[0].matcher(world, e));
  (void)world.insert(e, text_box_content_new(10));
  EXPECT_TRUE(set.element_behaviors[0].matcher(world, e));
}

}  // namespace
