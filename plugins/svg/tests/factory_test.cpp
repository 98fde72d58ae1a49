// The "svg.icon" reader, writer and removal, through the registry as the document uses them.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/factory.hpp"

namespace tarvel::plugin_svg {
namespace {

using nlohmann::json;

// The world must be declared before the entity, whose initializer spawns from it. source()
// dereferences the component at once, so call it only after a read that succeeded.
struct Icon {
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  core::ApplyResult read(const json& j) { return svg_icon_insert_from_json(world, e, j); }
  const SvgIconSource& source() { return *world.get<SvgIconSource>(e); }
};

// Keys in extra replace the base ones of the same name, so a case can change any part of the
// component.
json star(json extra = json::object()) {
  json j{{"type", "svg.icon"}, {"icon", "star"}, {"atlas", "/assets/svg/icons.atlas"}};
  j.update(extra);
  return j;
}

TEST(SvgIconCodec, TheSmallestComponentMakesAWholeElementAndWritesBackTheSameKeys) {
  Icon icon;
  ASSERT_TRUE(icon.read(star()));
  // The defaults: 24 x 24, no colour and opacity 1.
  EXPECT_EQ(icon.source(), (SvgIconSource{"star", "/assets/svg/icons.atlas", 24, 24, std::nullopt, 1}));
  EXPECT_EQ(*icon.world.get<core::Transform>(icon.e), (core::Transform{0, 0, 1, 1, 0, 0}));
  // The box is local and centred on the origin, so a width of 24 runs from -12 to 12.
  EXPECT_EQ(*icon.world.get<core::BoundingBox>(icon.e), (core::BoundingBox{-12, -12, 12, 12}));
  EXPECT_EQ(icon.world.get<core::ZIndex>(icon.e)->z, 0);
  EXPECT_TRUE(icon.world.has<core::ElementMarker>(icon.e));
  EXPECT_EQ(icon.world.get<core::EntityType>(icon.e)->name, "svg");
  // Rotation, scale, zIndex, opacity and colour are left out at their defaults. The JSON library
  // compares integers and floats by value, so 24 here equals a written 24.0.
  EXPECT_EQ(*svg_icon_to_json(icon.world, icon.e),
            (json{{"type", "svg.icon"}, {"icon", "star"}, {"atlas", "/assets/svg/icons.atlas"}, {"width", 24},
                  {"height", 24}, {"x", 0}, {"y", 0}}));

  // The other names of the two texts, written under the usual ones.
  Icon named;
  // The input keys are name and atlas_url, but only icon and atlas are written back.
  ASSERT_TRUE(named.read({{"type", "svg.icon"}, {"name", "moon"}, {"atlas_url", "/a.atlas"}}));
  const json back = *svg_icon_to_json(named.world, named.e);
  EXPECT_EQ(back["icon"], "moon");
  EXPECT_EQ(back["atlas"], "/a.atlas");
  EXPECT_FALSE(back.contains("name") || back.contains("atlas_url"));
}

TEST(SvgIconCodec, SizesColoursAndOpacity) {
  struct Case {
    const char* name;
    json extra;
    float width, height;
    std::optional<std::array<float, 4>> color;
    const char* written;  // the "color" written back; null for none
  };
  const std::array<float, 4> red{1, 0, 0, 1};
  // A width counts only together with a height; otherwise size is tried, and a bare number there
  // is ignored. An array may be short: [32] sets the width and leaves the height at 24. Colour
  // arrays fill absent channels with 1, and 0.5 is written as 80, since 127.5 rounds to 128. The
  // eighth-digit alpha is kept in the source, 128 / 255, but the written colour has six digits.
  const Case cases[] = {
      {"width alone", {{"width", 40}}, 24, 24, std::nullopt, nullptr},
      {"size [32]", {{"size", {32}}}, 32, 24, std::nullopt, nullptr},
      {"size object", {{"size", {{"width", 10}, {"height", 20}}}}, 10, 20, std::nullopt, nullptr},
      {"size 32", {{"size", 32}}, 24, 24, std::nullopt, nullptr},
      {"width and height win", {{"width", 5}, {"height", 6}, {"size", {32, 32}}}, 5, 6, std::nullopt, nullptr},
      {"blanks and hashes", {{"color", "  ##F00 "}}, 24, 24, red, "#FF0000"},
      {"eight digits", {{"color", "ff000080"}}, 24, 24, std::array<float, 4>{1, 0, 0, 128 / 255.0f}, "#FF0000"},
      {"a colour name", {{"color", "red"}}, 24, 24, std::nullopt, nullptr},
      {"not hexadecimal", {{"color", "#GG0000"}}, 24, 24, std::nullopt, nullptr},
      {"an array", {{"color", {0.5}}}, 24, 24, std::array<float, 4>{0.5f, 1, 1, 1}, "#80FFFF"},
      {"an empty array", {{"color", json::array()}}, 24, 24, std::array<float, 4>{1, 1, 1, 1}, "#FFFFFF"},
      {"a number", {{"color", 7}}, 24, 24, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, because a second read on the same entity keeps its place and
    // would mix the cases.
    Icon icon;
    ASSERT_TRUE(icon.read(star(c.extra))) << c.name;
    EXPECT_EQ(icon.source().width, c.width) << c.name;
    EXPECT_EQ(icon.source().height, c.height) << c.name;
    EXPECT_EQ(icon.source().color, c.color) << c.name;
    const json back = *svg_icon_to_json(icon.world, icon.e);
    EXPECT_EQ(back.contains("color"), c.written != nullptr) << c.name;
    if (c.written) {
      EXPECT_EQ(back["color"], c.written) << c.name;
    }
  }
  Icon bright;
  // An opacity above 1 is stored as given, without clamping, but is not written back.
  ASSERT_TRUE(bright.read(star({{"opacity", 1.5}})));
  EXPECT_EQ(bright.source().opacity, 1.5f);
  EXPECT_FALSE(svg_icon_to_json(bright.world, bright.e)->contains("opacity"));
  Icon half;
  ASSERT_TRUE(half.read(star({{"opacity", 0.5}})));
  // 0.5 is exact in binary, so the stored float equals the double in the comparison.
  EXPECT_EQ((*svg_icon_to_json(half.world, half.e))["opacity"], 0.5);
}

TEST(SvgIconCodec, ASecondReadKeepsThePlaceAndReplacesTheRest) {
  Icon icon;
  // Sets each optional part away from its default, so the second read below shows which are kept
  // and which are reset.
  ASSERT_TRUE(icon.read(star({{"x", 10}, {"y", 20}, {"rotation", 0.5}, {"scale", {2, 3}}, {"zIndex", 4},
                               {"color", "#00FF00"}})));
  EXPECT_EQ(*icon.world.get<core::Transform>(icon.e), (core::Transform{10, 20, 2, 3, 0.5f, 0}));
  const json written = *svg_icon_to_json(icon.world, icon.e);
  EXPECT_EQ(written["rotation"], 0.5);
  EXPECT_EQ(written["scale"], json({2, 3}));
  EXPECT_EQ(written["zIndex"], 4);
  // x is 99 here but the entity already has a Transform, so the old place of 10 stays. Size and
  // box follow the new values, while the colour and zIndex that this JSON leaves out go back to
  // none and 0.
  ASSERT_TRUE(icon.read(star({{"x", 99}, {"width", 30}, {"height", 40}})));
  EXPECT_EQ(icon.world.get<core::Transform>(icon.e)->x, 10);
  EXPECT_EQ(*icon.world.get<core::BoundingBox>(icon.e), (core::BoundingBox{-15, -20, 15, 20}));
  EXPECT_EQ(icon.source().color, std::nullopt);
  EXPECT_EQ(icon.world.get<core::ZIndex>(icon.e)->z, 0);
}

TEST(SvgIconCodec, FailuresAndRemoval) {
  Icon no_icon;
  // A number under icon counts as no name at all.
  auto r = no_icon.read({{"type", "svg.icon"}, {"icon", 3}, {"atlas", "/a"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Missing icon name");
  // A refused read must not leave a half-built element behind.
  EXPECT_FALSE(no_icon.world.has<core::Transform>(no_icon.e));
  Icon no_atlas;
  r = no_atlas.read({{"type", "svg.icon"}, {"icon", "star"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Missing atlas url");

  // A peer's non-finite numbers read as missing.
  Icon odd;
  // 1e39 is a finite double but beyond the largest float, about 3.4e38, so it turns infinite when
  // narrowed. With the width gone the height of 5 does not count alone, and the width is the
  // default 24.
  ASSERT_TRUE(odd.read(star({{"width", 1e39}, {"height", 5}, {"x", 1e39}, {"opacity", -1e39}})));
  EXPECT_EQ(odd.source().width, 24);
  EXPECT_EQ(odd.source().opacity, 1);
  EXPECT_EQ(odd.world.get<core::Transform>(odd.e)->x, 0);

  Icon icon;
  ASSERT_TRUE(icon.read(star()));
  ASSERT_TRUE(svg_icon_remove(icon.world, icon.e));
  EXPECT_FALSE(icon.world.has<SvgIconSource>(icon.e) || icon.world.has<core::Transform>(icon.e) ||
               icon.world.has<core::BoundingBox>(icon.e) || icon.world.has<core::ElementMarker>(icon.e) ||
               icon.world.has<core::ZIndex>(icon.e));
  // Removal takes off the parts the reader added except EntityType. Without the source there is
  // nothing to write, so the writer returns nullopt.
  EXPECT_TRUE(icon.world.has<core::EntityType>(icon.e));
  EXPECT_EQ(svg_icon_to_json(icon.world, icon.e), std::nullopt);
}

TEST(SvgIconCodec, TheRegistryKnowsTheKeyAsAnOpaqueElementComponent) {
  core::ComponentRegistry registry;
  registry.register_component_factory(make_svg_icon_factory());
  const auto* f = registry.lookup("svg.icon");
  // Stops the test here on a failed lookup, as the checks below dereference the pointer.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->storage_mode(), std::uint8_t(core::StorageMode::opaque));
  EXPECT_EQ(f->element_type(), "svg");
  EXPECT_TRUE(f->has_z_index());
}

}  // namespace
}  // namespace tarvel::plugin_svg
