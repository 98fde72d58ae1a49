/*
 * Calls layout_text_box on a bare world and checks what it writes back: the layout and caret in
 * TextBoxContent, the size in BoundingBox, and the change mark of the component. When the box's
 * family is missing, the call returns false, notes the family as pending in the font store and
 * leaves the box without a layout. The content is passed next to the entity, so the tests insert
 * the same value that they pass.
 */
#include <gtest/gtest.h>

#include "roboto_fonts.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/plugins/text/layout_text_box.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using tarvel::core::BoundingBox;
using tarvel::core::World;

TEST(LayoutTextBox, WritesTheLayoutIntoTheEntity) {
  World world;
  const auto e = world.spawn_empty_entity();
  TextBoxContent c = text_box_content_new(120);
  c.blocks = {para("alpha beta gamma delta")};
  c.is_editing = true;
  c.pending_press_point = BoxPoint{200, 5};  // right of the first line
  ASSERT_TRUE(world.insert(e, c));
  auto fonts = tarvel::plugin_text_element::make_font_store();
  *fonts->borrow_mut() = roboto_store();
  tarvel::utils::text::Segmenter segmenter;

  ASSERT_TRUE(layout_text_box(world, e, fonts, c, segmenter));
  const TextBoxContent* live = world.get<TextBoxContent>(e);
  ASSERT_TRUE(live && live->layout);
  EXPECT_FALSE(live->needs_layout);
  EXPECT_GE(live->layout->lines.size(), 2u);
  // The layout uses the press up: it becomes a caret at the end of the first line, and the point
  // is cleared.
  EXPECT_FALSE(live->pending_press_point);
  EXPECT_EQ(live->caret, (TextPosition{live->layout->lines[0].end, false}));
  const BoundingBox* box = world.get<BoundingBox>(e);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (BoundingBox{0, 0, 120, live->layout->content_height}));
  EXPECT_TRUE(world.tracker().tracker_set_for_type(tarvel::ecs::component_id<TextBoxContent>())->contains(e));
}

TEST(LayoutTextBox, WaitsForItsFamilyAndFitsFixedBoxes) {
  World world;
  const auto e = world.spawn_empty_entity();
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("Fit me")};
  c.font_id = "inter";
  ASSERT_TRUE(world.insert(e, c));
  auto fonts = tarvel::plugin_text_element::make_font_store();
  *fonts->borrow_mut() = roboto_store();
  tarvel::utils::text::Segmenter segmenter;
  EXPECT_FALSE(layout_text_box(world, e, fonts, c, segmenter));
  EXPECT_EQ(fonts->borrow()->pending_families, std::vector<std::string>{"inter"});
  EXPECT_FALSE(world.get<TextBoxContent>(e)->layout);

  c.font_id = "roboto";
  c.auto_fit = AutoFitMode::ShrinkToFit;
  c.box_height = 100;
  // The entity must receive the new family and height too, as it still holds the inter version.
  ASSERT_TRUE(world.insert(e, c));
  ASSERT_TRUE(layout_text_box(world, e, fonts, c, segmenter));
  const TextBoxContent* live = world.get<TextBoxContent>(e);
  // Despite its name, ShrinkToFit also enlarges: this short text in a box of 200 by 100 ends above
  // 16.
  EXPECT_GT(live->base_font_size, 16);
  EXPECT_EQ(live->box_height, 100);  // a fitted box never grows
}

}  // namespace
