// Edge resizing and collapsing, the scale bake of a corner drag, and the height fit.
#include <gtest/gtest.h>

#include "card_world.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/task-card/behavior.hpp"
#include "tarvel/plugins/task-card/metrics.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;
using testing::CardWorld;

// A titled card 340 × 200 with t = 17 and a title laid out 40 high in a box of padding 8.
constexpr float kContent = 40 + 16 + 23.8f;
// 2p + 2.4t with p = 8 and t = 17, which is 56.8. The content height above is 79.8. Neither has a
// meta or tag part, as the card has no rows.
constexpr float kSmallestCollapsed = 16 + 2.4f * 17;

// Centred on the origin, though the resize reads only the differences between its sides.
core::Rect rect(float w, float h) { return {-w / 2, -h / 2, w / 2, h / 2}; }

TEST(TaskCardBehavior, EdgesResizeTheCardAndCornersScaleIt) {
  const auto behavior = task_card_behavior();
  EXPECT_TRUE(behavior->resizes_box_for(core::kResizeLeftRight));
  EXPECT_TRUE(behavior->resizes_box_for(core::kResizeTopBottom));
  EXPECT_FALSE(behavior->resizes_box_for(core::kResizeCorner));
  EXPECT_TRUE(behavior->keeps_aspect_ratio());
  EXPECT_EQ(behavior->text_owner_key(), "task-card");
  // Kinds that do not ask per mode keep their one answer for every handle.
  const core::ElementBehavior plain;
  EXPECT_FALSE(plain.resizes_box_for(core::kResizeLeftRight));
}

// Each case starts from a fresh card, so no collapse or width carries over from the one before.
TEST(TaskCardBehavior, EdgeDragsSizeAndCollapse) {
  struct Case {
    const char* what;
    std::uint8_t mode;
    core::Rect to;
    float width, height;
    std::optional<float> collapsed;
  };
  // The first limit is 13.6 × 17 = 231.2. In the second case the dragged height of 10 is ignored,
  // because a side drag takes its height from the content.
  const Case cases[] = {
      {"the right edge stops at 13.6 u", core::kResizeLeftRight, rect(100, 200), 231.2f, kContent, std::nullopt},
      {"a wider card takes the content height", core::kResizeLeftRight, rect(500, 10), 500, kContent, std::nullopt},
      {"0.5 below the content stays open", core::kResizeTopBottom, rect(340, kContent - 0.5f), 340, kContent, std::nullopt},
      {"2 below collapses there", core::kResizeTopBottom, rect(340, kContent - 2), 340, kContent - 2, kContent - 2},
      {"far up stops at the smallest collapsed height", core::kResizeTopBottom, rect(340, 3), 340, kSmallestCollapsed,
       kSmallestCollapsed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Without fonts the resize neither syncs the box nor lays it out, so the padding of 8 and the
    // text height of 40 set by hand stay in force.
    CardWorld w(false);
    const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"width", 340}, {"height", 200}});
    plugin_text::TextBoxContent box = plugin_text::text_box_content_new(300);
    box.layout = plugin_text::TextLayout{{}, 40, 100};
    ASSERT_TRUE(w.world.insert(e, box));
    // Clears the changes made by the setup, so the check for a tracker that is not quiet sees only
    // those of the resize.
    w.forget_changes();
    ASSERT_TRUE(task_card_edge_resize(k.to, k.mode, w.world, e, w.segmenter));
    const TaskCard& c = w.card(e);
    EXPECT_NEAR(c.width, k.width, 1e-3);
    EXPECT_NEAR(c.height, k.height, 1e-3);
    EXPECT_EQ(c.collapsed_height.has_value(), k.collapsed.has_value());
    if (k.collapsed && c.collapsed_height) {
      EXPECT_NEAR(*c.collapsed_height, *k.collapsed, 1e-3);
    }
    // The size stays 17 even at width 500, where one taken from the width would be 25.
    EXPECT_EQ(c.title_font_size, 17.0f);
    EXPECT_FLOAT_EQ(w.world.get<core::BoundingBox>(e)->max_y, c.height / 2);
    // The corner radius follows the shorter side, which is the height in every case here.
    EXPECT_FLOAT_EQ(w.world.get<plugin_shape_element::Geometry>(e)->c, 0.05f * std::min(c.width, c.height));
    EXPECT_FALSE(w.quiet());
  }
  // An entity without a card is refused.
  CardWorld w(false);
  const core::Entity other = w.world.spawn_empty_entity();
  EXPECT_FALSE(task_card_edge_resize(rect(10, 10), 0, w.world, other, w.segmenter));
}

// The steps of a drag that a slow frame takes together, and the release with them, write the
// width with no card pass between: the height each step sets already fits the title wrapped at
// its width, and the pass after the drag has nothing left to fit.
TEST(TaskCardBehavior, AWiderCardTakesTheHeightOfItsTitleWrappedAtTheNewWidth) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "task-card"},
                                  {"title", "Report plan for the quarter with all the numbers and the long list of open "
                                            "items and owners and dates for each"},
                                  {"width", 340},
                                  {"height", 40}});
  // Creates the title box, lays it out with the real fonts and fits the height, which gives the
  // narrow state to compare with.
  w.frame();
  const float narrow = w.card(e).height;
  ASSERT_TRUE(w.box(e) && w.box(e)->layout);
  const std::size_t narrow_lines = w.box(e)->layout->lines.size();
  // The title must wrap to several lines first, or widening could not reduce their number.
  ASSERT_GE(narrow_lines, 3u);
  // Two steps with no frame between them: the second has to wrap at 640 by itself, without help
  // from the pass.
  for (const float width : {480.0f, 640.0f}) {
    ASSERT_TRUE(task_card_edge_resize(rect(width, narrow), core::kResizeLeftRight, w.world, e, w.segmenter));
  }
  const float wide = w.card(e).height;
  EXPECT_EQ(w.card(e).width, 640.0f);
  EXPECT_LT(w.box(e)->layout->lines.size(), narrow_lines);
  EXPECT_LT(wide, narrow);
  EXPECT_FLOAT_EQ(w.world.get<core::BoundingBox>(e)->max_y, wide / 2);
  w.frame();
  // 0.5 is the difference up to which the fit leaves a stored height alone.
  EXPECT_NEAR(w.card(e).height, wide, 0.5);
}

// Every length takes the factor 1.5: width 300 to 450, height 100 to 150, collapsed height 60 to
// 90, and the title from 15 (5% of the width) to 22.5.
TEST(TaskCardBehavior, TheEndOfAHandleDragBakesTheScale) {
  CardWorld w(false);
  const auto behavior = task_card_behavior();
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"width", 300}, {"height", 100},
                                  {"collapsedHeight", 60}, {"scale", {1.5, 1.5}}});
  behavior->finish_transform(w.world, e, false);  // no handle drag: the scale stays
  EXPECT_EQ(w.world.get<core::Transform>(e)->scale_x, 1.5f);
  behavior->finish_transform(w.world, e, true);
  const TaskCard& c = w.card(e);
  EXPECT_FLOAT_EQ(c.width, 450);
  EXPECT_FLOAT_EQ(c.height, 150);
  EXPECT_FLOAT_EQ(c.title_font_size, 22.5f);
  EXPECT_FLOAT_EQ(*c.collapsed_height, 90);
  EXPECT_EQ(w.world.get<core::Transform>(e)->scale_x, 1.0f);
  EXPECT_EQ(w.world.get<core::Transform>(e)->scale_y, 1.0f);
  // Half of the new width: the bounding box is rewritten together with the record.
  EXPECT_FLOAT_EQ(w.world.get<core::BoundingBox>(e)->max_x, 225);

  // Off by 0.0004, which squares to 1.6e-7 and lies under the 1e-6 threshold, so neither scale nor
  // width is touched.
  const core::Entity near = w.spawn({{"type", "task-card"}, {"title", "A"}, {"scale", {1.0004, 1}}});
  behavior->finish_transform(w.world, near, true);
  EXPECT_EQ(w.world.get<core::Transform>(near)->scale_x, 1.0004f);
  EXPECT_EQ(w.card(near).width, 340.0f);
}

TEST(TaskCardBehavior, TheHeightFitFollowsTheTitleAndTheCollapsedState) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"height", 300}});
  fit_task_card_height(w.world, e);
  // An empty text counts as one unit u = 17, which gives 56.8.
  EXPECT_NEAR(w.card(e).height, 17 + 16 + 23.8f, 1e-3);  // no box: p = 8, h = 0
  // 10 is too small to collapse to, so the fit raises it to the smallest collapsed height.
  w.card_mut(e).collapsed_height = 10.0f;
  fit_task_card_height(w.world, e);
  EXPECT_NEAR(w.card(e).height, kSmallestCollapsed, 1e-3);

  const core::Entity flat = w.spawn({{"type", "task-card"}, {"title", "A"}, {"width", 300}, {"height", 300}});
  // A card without width is skipped by the fit, so its height of 300 must survive.
  w.card_mut(flat).width = 0;
  fit_task_card_height(w.world, flat);
  EXPECT_EQ(w.card(flat).height, 300.0f);
}

// Runs the edit hooks in their real order, with no card pass between them: the hooks alone must
// keep title, layout and height together.
TEST(TaskCardBehavior, EditingTheTitleKeepsTheStoredTitleAndHeightInStep) {
  CardWorld w;
  // A clock fixed at 0 keeps the text behaviour independent of real time.
  const auto behavior = task_card_behavior([] { return 0.0; });
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", ""}, {"collapsedHeight", 45}});
  behavior->begin_text_edit(w.world, e, std::nullopt);
  ASSERT_TRUE(w.box(e));
  EXPECT_TRUE(w.box(e)->is_editing);
  // Taken after editing began, so it is the open height of an empty title and not the collapsed
  // 45.
  const float before = w.card(e).height;
  for (const char* ch : {"a", "b"}) behavior->text_key(w.world, e, ch, ch, {});
  // Enter brings no text of its own, yet it must reach the stored title as a line break.
  behavior->text_key(w.world, e, "Enter", "", {});
  behavior->text_key(w.world, e, "c", "c", {});
  EXPECT_EQ(w.card(e).title, "ab\nc");
  // Open while edited: two lines and more than the collapsed height.
  EXPECT_GT(w.card(e).height, before);
  behavior->end_text_edit(w.world, e);
  EXPECT_FALSE(w.box(e)->is_editing);
  // The sync set the padding to 0.08 × 17 = 1.36, so the smallest collapsed height is 2.72 + 40.8
  // = 43.52 and the stored 45 holds. With a padding of 8 the limit would be 56.8.
  EXPECT_NEAR(w.card(e).height, 45, 0.5);
}

}  // namespace
}  // namespace tarvel::plugin_task_card
