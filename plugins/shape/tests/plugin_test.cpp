// The shape descriptor's answers: the selection toolbar's properties, the
// capabilities and the style patches.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/shape/plugin.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_shape {
namespace {

using nlohmann::json;
using plugin_shape_element::DbStrokeStyle;
using plugin_shape_element::Fill;

// Runs shapes through the plugin's JSON entry points and checks what comes out. The shape helper
// reads a JSON map into a fresh entity, patch sends a style change for that one entity through
// shape_apply_props, and the tests then look either at the stored components or at the property
// map from shape_element_props. GoogleTest builds a new fixture for each test, so the world starts
// afresh every time. A failed read is reported but the entity is still returned, because ASSERT
// can't be used in a function that returns a value.
class ShapePlugin : public ::testing::Test {
 protected:
  core::Entity shape(const json& j) {
    const core::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(read_shape_component(world, e, j).has_value());
    return e;
  }
  void patch(core::Entity e, const json& p) {
    const core::Entity list[] = {e};
    shape_apply_props(world, list, p);
  }
  core::World world;
};

TEST_F(ShapePlugin, PropsOfABareShape) {
  // An empty map is a valid shape: it reads as a rect without fill or stroke, and the properties
  // then say "none" with zero opacity and width.
  const json props = *shape_element_props(world, shape(json::object()));
  EXPECT_EQ(props["shape"], (json{{"kind", "rect"},
                                  {"fillColor", "none"},
                                  {"fillOpacity", 0},
                                  {"fillType", "solid"},
                                  {"strokeColor", "none"},
                                  {"strokeOpacity", 0},
                                  {"strokeWidth", 0},
                                  {"strokeStyle", "solid"}}));
  EXPECT_FALSE(props["text"].contains("contentTop"));
  // An entity that holds no shape gives no value at all, which callers must tell apart from a bare
  // shape.
  EXPECT_FALSE(shape_element_props(world, world.spawn_empty_entity()).has_value());
}

TEST_F(ShapePlugin, PropsOfAStyledShape) {
  const auto e = shape(json{{"position", {100, 50}},
                            {"fill", {{"type", "radial"}, {"colorStart", "#FF0000"}, {"colorEnd", "#0000FF"}, {"opacity", 50}}},
                            {"stroke", {{"color", "#00FF0080"}, {"width", 3}, {"style", "dotted"}}}});
  const json props = *shape_element_props(world, e);
  EXPECT_EQ(props["shape"]["fillColor"], "#FF0000");
  EXPECT_EQ(props["shape"]["fillOpacity"], 50);
  EXPECT_EQ(props["shape"]["fillType"], "radial");
  EXPECT_EQ(props["shape"]["fillColorEnd"], "#0000FF");
  // The colour's alpha is split off into the opacity: 0x80 is 128, and 128 / 255 rounds to 50 %.
  EXPECT_EQ(props["shape"]["strokeColor"], "#00FF00");
  EXPECT_EQ(props["shape"]["strokeOpacity"], 50);
  EXPECT_EQ(props["shape"]["strokeStyle"], "dotted");
  // The rect's text box is 76 × 76 around the centre, moved to (100, 50).
  EXPECT_EQ(props["text"]["textWorldBounds"],
            (json{{"min", {{"x", 62.0}, {"y", 12.0}}}, {"max", {{"x", 138.0}, {"y", 88.0}}}}));
}

TEST_F(ShapePlugin, Capabilities) {
  const auto e = shape(json::object());
  EXPECT_EQ(shape_capabilities(world, e), (std::vector<std::string>{"shape", "text"}));
  (void)world.insert(e, core::SuppressInlineText{});
  EXPECT_EQ(shape_capabilities(world, e), (std::vector<std::string>{"shape"}));
  // The type name decides before anything else, so an entity that still has all its shape
  // components loses every capability.
  world.get_mut<core::EntityType>(e)->name = "sticker";
  EXPECT_TRUE(shape_capabilities(world, e).empty());
}

TEST_F(ShapePlugin, FillPatches) {
  struct Case {
    const char* name;
    json start;
    json patch;
    // No value means the entity must end up without a Fill component.
    std::optional<Fill> want;
  };
  // "none" removes the fill even when an opacity comes with it. Opacity is a whole percentage, so
  // 0.5 is ignored and 250 is capped at 100, while 50 on a shape without fill starts from white
  // and gives alpha 0.5. A gradient made without an end colour ends in opaque black.
  const Case cases[] = {
      {"none on no fill", json::object(), {{"fillColor", "none"}}, std::nullopt},
      {"none in capitals removes", {{"fill", "#FF0000"}}, {{"fillColor", "NONE"}, {"fillOpacity", 50}}, std::nullopt},
      {"opacity alone", json::object(), {{"fillOpacity", 50}}, Fill::solid({1, 1, 1, 0.5f})},
      {"not an integer", {{"fill", "#FF0000"}}, {{"fillOpacity", 0.5}}, Fill::solid({1, 0, 0, 1})},
      {"capped", {{"fill", "#FF0000"}}, {{"fillOpacity", 250}}, Fill::solid({1, 0, 0, 1})},
      {"to linear", {{"fill", "#FF0000"}}, {{"fillType", "linear"}}, Fill{{1, 0, 0, 1}, {0, 0, 0, 1}, 0, 0}},
      {"to linear with end", {{"fill", "#FF0000"}}, {{"fillType", "linear"}, {"fillColorEnd", "#00FF00"}},
       Fill{{1, 0, 0, 1}, {0, 1, 0, 1}, 0, 0}},
      {"colour with alpha", json::object(), {{"fillColor", "#0000FF80"}}, Fill::solid({0, 0, 1, 128 / 255.0f})},
      {"unreadable colour", json::object(), {{"fillColor", "zz"}, {"fillOpacity", 20}}, Fill::solid({1, 1, 1, 1})},
  };
  for (const auto& c : cases) {
    const auto e = shape(c.start);
    patch(e, c.patch);
    const Fill* f = world.get<Fill>(e);
    // Stops at the first mismatch, which also guarantees that want holds a value when it is
    // dereferenced below.
    ASSERT_EQ(f != nullptr, c.want.has_value()) << c.name;
    if (f) {
      EXPECT_EQ(f->kind, c.want->kind) << c.name;
      EXPECT_EQ(f->color, c.want->color) << c.name;
      // A solid fill has no meaningful end colour, so it is compared for gradients alone.
      if (f->kind != plugin_shape_element::kFillSolid) {
        EXPECT_EQ(f->end_color, c.want->end_color) << c.name;
      }
    }
  }
}

TEST_F(ShapePlugin, StrokePatches) {
  const auto e = shape(json::object());
  // A colour alone is enough to create a stroke, with a default width of 2; the rect's corner then
  // moves from -50 to -49.
  patch(e, json{{"strokeColor", "#FF0000"}});
  const auto* o = world.get<PolylineGeometry>(e);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->thickness, 2.0f);
  EXPECT_EQ(o->color, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(o->points.front(), (plugin_line_element::LinePoint{-49, -49}));

  // Removing the stroke keeps the component and its points, with zero thickness and alpha, so a
  // later colour has an outline to work on.
  patch(e, json{{"strokeColor", "None"}});
  o = world.get<PolylineGeometry>(e);
  EXPECT_EQ(o->thickness, 0.0f);
  EXPECT_EQ(o->color[3], 0.0f);
  EXPECT_FALSE(o->points.empty());
  EXPECT_EQ((*shape_element_props(world, e))["shape"]["strokeColor"], "none");

  // The width returns to the default of 2 because the removal left 0 behind.
  patch(e, json{{"strokeColor", "#0000FF"}});
  o = world.get<PolylineGeometry>(e);
  EXPECT_EQ(o->thickness, 2.0f);
  EXPECT_EQ(o->color, (std::array<float, 4>{0, 0, 1, 1}));

  // The nested form is accepted as well as the flat keys. The dash spacing follows the width, 12 ·
  // 6 = 72, and the inset grows to 3, so the corner sits at -47.
  patch(e, json{{"stroke", {{"width", 6}, {"style", "dashed"}}}});
  o = world.get<PolylineGeometry>(e);
  EXPECT_EQ(o->thickness, 6.0f);
  EXPECT_EQ(o->dash_spacing, 72.0f);
  EXPECT_EQ(o->points.front(), (plugin_line_element::LinePoint{-47, -47}));
}

TEST_F(ShapePlugin, DatabaseStrokePatchesKeepRingsAndStyle) {
  const auto e = shape(json{{"shape", "db"}, {"strokeWidth", 2}});
  patch(e, json{{"strokeStyle", "dotted"}});
  // The spacing is derived from the width here too: three times 2 gives 6.
  EXPECT_EQ(*world.get<DbStrokeStyle>(e), (DbStrokeStyle{kPatternDotted, 6}));
  EXPECT_EQ(world.children_of(e).size(), 3u);
  patch(e, json{{"strokeColor", "none"}});
  // Without a stroke the style falls back to the wavy pattern with no spacing, and the child
  // entities are removed with it.
  EXPECT_EQ(*world.get<DbStrokeStyle>(e), (DbStrokeStyle{kPatternWavy, 0}));
  EXPECT_TRUE(world.children_of(e).empty());
}

TEST_F(ShapePlugin, LockedShapesAreLeftAlone) {
  const auto e = shape(json{{"fill", "#FF0000"}});
  (void)world.insert(e, core::Locked{});
  // Fill and stroke are patched together to show that the lock stops both: the old colour stays
  // and no outline is created.
  patch(e, json{{"fillColor", "#00FF00"}, {"strokeColor", "#00FF00"}});
  EXPECT_EQ(world.get<Fill>(e)->color, (plugin_shape_element::Color{1, 0, 0, 1}));
  EXPECT_FALSE(world.has<PolylineGeometry>(e));
}

TEST(ShapePatchColour, Forms) {
  EXPECT_EQ(parse_patch_color("#FF8000"), (plugin_shape_element::Color{1, 128 / 255.0f, 0, 1}));
  // Repeated leading # signs are skipped, and eight digits carry the alpha in the last pair.
  EXPECT_EQ(parse_patch_color("##00000080"), (plugin_shape_element::Color{0, 0, 0, 128 / 255.0f}));
  // "none" gives the same empty result as unreadable digits, so this return value alone can't
  // separate them, though the fill patches above remove the fill for one and turn it white for the
  // other.
  EXPECT_FALSE(parse_patch_color("nOnE"));
  EXPECT_FALSE(parse_patch_color("#GG0000"));
  EXPECT_FALSE(parse_patch_color(""));
}

}  // namespace
}  // namespace tarvel::plugin_shape
