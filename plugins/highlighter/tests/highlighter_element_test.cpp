// Marker strokes through the real registry: reading, writing back, a set
// that keeps the placement, toolbar properties and patches.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/highlighter/highlighter_element.hpp"
#include "tarvel/plugins/highlighter/register.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_highlighter::HighlighterGeometry;
using plugin_highlighter::LinePoint;

// One entity in a fresh world, with the highlighter's factories registered. The world is declared
// before e because e is spawned from it during initialisation.
struct MarkerBoard {
  core::ComponentRegistry registry = core::component_registry_new();
  core::World world;
  core::Entity e = world.spawn_empty_entity();
  MarkerBoard() { plugin_highlighter::make_descriptor()->register_factories(registry); }
  const core::ComponentFactory& factory() const { return *registry.lookup("highlighter.element.geometry"); }
  // Takes the JSON by value so that adding the type leaves the caller's case unchanged.
  core::ApplyResult read(json j) {
    j["type"] = "highlighter.element.geometry";
    return factory().insert_from_json(world, e, j);
  }
  // Dereferences the component directly, so a read must have succeeded first.
  const HighlighterGeometry& g() const { return *world.get<HighlighterGeometry>(e); }
};

// Malformed input is repaired rather than refused: each read must succeed and fill the gaps with
// defaults.
TEST(HighlighterReader, ValuesAndDefaults) {
  struct Case {
    json input;
    std::vector<LinePoint> points;
    std::array<float, 4> color;
    float thickness;
    std::int32_t z;
  };
  // The text entry and the one-number point are dropped, and [4,5,6] loses its third number. A
  // partial colour replaces just the channels it names, while a hex string is not read here and
  // gives the default colour. A zIndex of 3e9 stops at the largest 32-bit integer.
  const std::vector<Case> cases{
      {{{"points", json::parse(R"([[1,2],"x",[3],[4,5,6]])")}}, {{1, 2}, {4, 5}}, {1, 1, 0, 0.4f}, 20, 50},
      {{{"color", {0.2}}}, {}, {0.2f, 1, 0, 0.4f}, 20, 50},
      {{{"color", {{"b", 0.5}}}}, {}, {1, 1, 0.5f, 0.4f}, 20, 50},
      {{{"color", "#ff0000"}}, {}, {1, 1, 0, 0.4f}, 20, 50},
      {{{"zIndex", 3e9}, {"thickness", 4}}, {}, {1, 1, 0, 0.4f}, 4, 2147483647},
  };
  for (const Case& c : cases) {
    MarkerBoard b;
    ASSERT_TRUE(b.read(c.input)) << c.input.dump();
    EXPECT_EQ(b.g().points, c.points) << c.input.dump();
    EXPECT_EQ(b.g().color, c.color) << c.input.dump();
    EXPECT_EQ(b.g().thickness, c.thickness) << c.input.dump();
    // Reading the geometry also sets the entity's stacking value, its type name and the marker for
    // a serialized transform.
    EXPECT_EQ(b.world.get<core::ZIndex>(b.e)->z, c.z) << c.input.dump();
    EXPECT_EQ(b.world.get<core::EntityType>(b.e)->name, "highlighter");
    EXPECT_TRUE(b.world.has<core::SerializeTransform>(b.e));
  }
}

// A peer's or an undo's change of the stroke keeps a moved stroke where it is;
// the written "zIndex" makes the stacking value travel with the geometry.
TEST(HighlighterFactory, SetKeepsPlacementAndWritesZ) {
  MarkerBoard b;
  ASSERT_TRUE(b.read({{"points", {{0, 0}, {10, 0}}}}));
  *b.world.get_mut<core::Transform>(b.e) = core::Transform{30, 40, 1, 1, 0, 0};
  *b.world.get_mut<core::ZIndex>(b.e) = core::ZIndex{77, core::kNormalLayer};
  // The 77 comes from the ZIndex component, so the JSON reflects a stacking change made after the
  // read.
  json written = *b.factory().to_json(b.world, b.e);
  EXPECT_EQ(written["zIndex"], 77);
  written["color"] = {0, 0, 1, 0.4};
  ASSERT_TRUE(b.factory().set_from_json(b.world, b.e, written));
  EXPECT_EQ(*b.world.get<core::Transform>(b.e), (core::Transform{30, 40, 1, 1, 0, 0}));
  EXPECT_EQ(b.world.get<core::ZIndex>(b.e)->z, 77);
  EXPECT_EQ(b.g().color, (std::array<float, 4>{0, 0, 1, 0.4f}));
  // An undo of a bring-to-front sets the old value back.
  written["zIndex"] = 5;
  ASSERT_TRUE(b.factory().set_from_json(b.world, b.e, written));
  EXPECT_EQ(b.world.get<core::ZIndex>(b.e)->z, 5);
  EXPECT_EQ(*b.factory().element_component_keys(), (std::vector<std::string_view>{"highlighter.element.geometry", "transform"}));
  // The remover keeps the type.
  ASSERT_TRUE(b.factory().remove(b.world, b.e));
  // Removal takes the transform along with the geometry.
  EXPECT_FALSE(b.world.has<core::Transform>(b.e));
  EXPECT_TRUE(b.world.has<core::EntityType>(b.e));
}

TEST(HighlighterDescriptor, PropsAndPatches) {
  MarkerBoard b;
  ASSERT_TRUE(b.read({{"points", {{0, 0}, {10, 0}}}, {"color", {1.2, -0.1, 0.5, 0.7}}}));
  auto d = plugin_highlighter::make_descriptor();
  // Out-of-range channels come out as FF and 00, and 0.5 × 255 = 127.5 rounds up to 80 in hex. The
  // opacity is the float 0.7 widened to double. Comparing dumps also tells 20.0 from 20, which
  // JSON equality would not.
  EXPECT_EQ(d->element_props(b.world, b.e)->dump(),
            (json{{"highlighter", {{"color", "#FF0080"}, {"thickness", 20.0}, {"opacity", 0.699999988079071}}}}).dump());
  struct Case {
    json patch;
    std::array<float, 4> color;
  };
  // Four different values, so a patch that touches the wrong channel shows up.
  const std::array<float, 4> start{0.1f, 0.2f, 0.3f, 0.4f};
  // An opacity above 1 is a percentage, so 50 gives 0.5 and 150 is capped at 1, while 1 itself
  // means fully opaque. A non-numeric opacity does not fall back to alpha. Colour text is trimmed,
  // three digits are doubled, and the last pair of eight digits leaves alpha as it was; yet a bad
  // digit in that pair, or a wrong length, rejects the whole colour.
  const std::vector<Case> cases{
      {{{"opacity", 50}}, {0.1f, 0.2f, 0.3f, 0.5f}},
      {{{"opacity", 1}}, {0.1f, 0.2f, 0.3f, 1}},
      {{{"opacity", 150}}, {0.1f, 0.2f, 0.3f, 1}},
      {{{"alpha", 0.3}}, {0.1f, 0.2f, 0.3f, 0.3f}},
      {{{"opacity", "x"}, {"alpha", 0.3}}, start},
      {{{"color", " abc "}}, {0xAA / 255.f, 0xBB / 255.f, 0xCC / 255.f, 0.4f}},
      {{{"color", "#12345678"}}, {0x12 / 255.f, 0x34 / 255.f, 0x56 / 255.f, 0.4f}},
      {{{"color", "#1234567G"}}, start},
      {{{"color", "#12345"}}, start},
  };
  const std::array<core::Entity, 1> list{b.e};
  for (const Case& c : cases) {
    // The entity is shared by all cases, so the colour is put back before each patch.
    b.world.get_mut<HighlighterGeometry>(b.e)->color = start;
    d->apply_props(b.world, list, c.patch);
    EXPECT_EQ(b.g().color, c.color) << c.patch.dump();
  }
}

}  // namespace
