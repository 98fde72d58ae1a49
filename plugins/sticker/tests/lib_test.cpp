// The toolbar's patch of notes and stacks, capabilities, and the press that
// pulls a note off a stack.
#include <cmath>
#include <string>
#include <vector>

#include "board.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/lib.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace sticker_test;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_text::TextBoxContent;

// The box is in the stack's own coordinates, 88 to each side of its centre, so a press has to be
// taken through the position and rotation (in radians) before it can be compared with it.
core::Entity stack(core::World& world, float x, float y, float rotation = 0.0f) {
  const auto e = world.spawn_empty_entity();
  (void)world.insert(e, core::Transform{x, y, 1, 1, rotation, 0});
  (void)world.insert(e, core::BoundingBox{-88, -88, 88, 88});
  (void)world.insert(e, plugin_sticker::StickerStackMarker{});
  (void)world.insert(e, plugin_sticker::StickerStack{"#ABCDEF", 176, 176});
  return e;
}

TEST(StickerPatch, SizeTypesResizeTheWidthOnly) {
  // `changes` is whether the patch may leave anything in the change tracker, which a width check
  // alone would not show.
  struct Case {
    const char* name;
    float w, h;
    json patch;
    float want_w;
    bool changes;
  };
  // The height sets the width: wide is twice it (2 × 225 = 450), normal is 8/9 of it (225 × 8/9 =
  // 200). At 449.95 the note is only 0.05 short of 450, so it is left as it is. The last row pairs
  // the colour the note already has with a size type that is not a string, and neither counts as a
  // change.
  const std::vector<Case> cases{
      {"wide", 200, 225, {{"stickerSizeType", "wide"}}, 450, true},
      {"normal", 450, 225, {{"stickerSizeType", "normal"}}, 200, true},
      {"auto", 200, 225, {{"stickerSizeType", "auto"}}, 200, false},
      {"case matters", 200, 225, {{"stickerSizeType", "Wide"}}, 200, false},
      {"below 0.1", 449.95f, 225, {{"stickerSizeType", "wide"}}, 449.95f, false},
      {"same colour", 200, 225, {{"fillColor", "#FFF7AE"}, {"stickerSizeType", 3}}, 200, false},
  };
  for (const auto& c : cases) {
    Board b;
    const auto e = b.spawn(json{{"width", c.w}, {"height", c.h}, {"color", "#FFF7AE"}});
    // Cleared after the spawn, so that whatever the tracker holds below comes from the patch.
    b.world.tracker() = {};
    plugin_sticker::sticker_apply_props(b.world, std::span(&e, 1), c.patch);
    EXPECT_FLOAT_EQ(b.get<Geometry>(e).a, c.want_w) << c.name;
    EXPECT_EQ(b.get<Geometry>(e).b, c.h) << c.name;
    EXPECT_EQ(!b.world.tracker().change_tracker_is_clean(), c.changes) << c.name;
  }
  // A new width has to reach everything derived from it: text box, shadow and bounding box.
  Board b;
  const auto e = b.spawn(json{{"width", 200}, {"height", 225}});
  plugin_sticker::sticker_apply_props(b.world, std::span(&e, 1), json{{"stickerSizeType", "wide"}});
  const auto& box = b.get<TextBoxContent>(e);
  EXPECT_FLOAT_EQ(box.box_width, 418.5f);  // inset 2 × max(0.07 × 225, 8) = 31.5
  EXPECT_FLOAT_EQ(*box.box_height, 193.5f);
  // The shadow goes by the shorter side, still 225 after widening: 0.01 × 225 = 2.25 and 0.15 ×
  // 225 = 33.75.
  EXPECT_FLOAT_EQ(b.get<plugin_shape_element::Shadow>(e).offset_y, 2.25f);
  EXPECT_FLOAT_EQ(b.get<plugin_shape_element::Shadow>(e).blur_radius, 33.75f);
  EXPECT_EQ(b.get<core::BoundingBox>(e), (core::BoundingBox{-225, -112.5f, 225, 112.5f}));
  // Here 0.07 × 80 = 5.6 falls below the minimum of 8, so the inset is 8 on each side.
  const auto small = b.spawn(json{{"width", 50}, {"height", 80}});
  plugin_sticker::sticker_apply_props(b.world, std::span(&small, 1), json{{"stickerSizeType", "wide"}});
  EXPECT_FLOAT_EQ(b.get<TextBoxContent>(small).box_width, 160.0f - 16.0f);  // 160 × 80: inset 16

  // Not a rectangle: no size change.
  (void)b.world.insert(e, Geometry::ellipse(10, 20));
  plugin_sticker::sticker_apply_props(b.world, std::span(&e, 1), json{{"stickerSizeType", "normal"}});
  EXPECT_EQ(b.get<Geometry>(e), Geometry::ellipse(10, 20));
}

TEST(StickerPatch, ColourOfNotesAndStacks) {
  Board b;
  // Starts with a linear fill type, yet the colour patch leaves a plain solid fill.
  const auto note = b.spawn(json{{"fillType", "linear"}});
  const auto s = stack(b.world, 0, 0);
  const core::Entity both[] = {note, s};
  plugin_sticker::sticker_apply_props(b.world, both, json{{"fillColor", "#112233"}});
  EXPECT_EQ(b.get<plugin_shape_element::Fill>(note),
            plugin_shape_element::Fill::solid({0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 1}));
  // The stack keeps the colour as its hex string, and its size is untouched.
  EXPECT_EQ(b.get<plugin_sticker::StickerStack>(s), (plugin_sticker::StickerStack{"#112233", 176, 176}));
}

TEST(StickerPress, PullsANoteOffAStack) {
  Board b;
  const auto s = stack(b.world, 0, 0);
  const auto el = plugin_sticker::stack_press_element(b.world, s, 10, 10, "u1", "Ann");
  ASSERT_TRUE(el);
  EXPECT_EQ((*el)["type"], "sticker");
  // With the stack at the origin these are fractions of its side of 176: 0.162 and -0.0516 for the
  // position, 0.9 and 0.86 for the size. The press point (10, 10) does not enter into them.
  EXPECT_NEAR((*el)["x"].get<double>(), 28.512, 1e-4);
  EXPECT_NEAR((*el)["y"].get<double>(), -9.0816, 1e-4);
  EXPECT_NEAR((*el)["width"].get<double>(), 158.4, 1e-4);
  EXPECT_NEAR((*el)["height"].get<double>(), 151.36, 1e-4);
  EXPECT_EQ((*el)["color"], "#ABCDEF");
  EXPECT_EQ((*el)["authorUserId"], "u1");
  EXPECT_EQ((*el)["authorDisplayName"], "Ann");

  // Turned by 45°: (80, 80) is outside the turned box, (0, 120) inside it.
  const auto turned = stack(b.world, 0, 0, 0.7853982f);
  // Turned back by 45°, (80, 80) lies about 113 along one axis, past the edge at 88, while (0,
  // 120) comes to about 85 on both axes. An unturned box would give the opposite answer for each.
  EXPECT_FALSE(plugin_sticker::stack_press_element(b.world, turned, 80, 80, "", ""));
  EXPECT_TRUE(plugin_sticker::point_in_sticker_stack(b.world, turned, 0, 120));
  // A press on an ordinary note yields no element, even at its centre.
  EXPECT_FALSE(plugin_sticker::stack_press_element(b.world, b.spawn(json::object()), 0, 0, "", ""));

  EXPECT_EQ(plugin_sticker::sticker_capabilities(b.world, s), (std::vector<std::string>{"text", "sticker"}));
  EXPECT_EQ(plugin_sticker::sticker_capabilities(b.world, b.spawn(json::object())),
            (std::vector<std::string>{"text", "sticker"}));
  // An entity with neither note nor stack components gets an empty list.
  EXPECT_TRUE(plugin_sticker::sticker_capabilities(b.world, b.world.spawn_empty_entity()).empty());
}

}  // namespace
