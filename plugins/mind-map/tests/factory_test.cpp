// The "mindmap.node" component: defaults, lenient fields, the markers that
// follow the parent link, and the document form written back.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using nlohmann::json;

// Holds one entity for the whole test, so a second read in the same test goes onto the node left
// by the first. The entity is spawned from the world in its initializer, so the world must stay
// declared above it.
struct Board {
  core::World world;
  core::Entity e = world.spawn_empty_entity();

  // Reads the JSON onto the entity and hands back the component the world stores rather than the
  // parsed value, so the tests check what was really inserted.
  const MindMapNode& read(const json& j) {
    auto r = read_mindmap_node(world, e, j);
    // The error text is asked for only when the read failed, since a successful result has no
    // error to give.
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return *world.get<MindMapNode>(e);
  }
};

TEST(MindMapNodeFactory, EmptyObjectGivesADefaultRoot) {
  Board b;
  const MindMapNode& n = b.read(json::object());
  EXPECT_EQ(n.width, 60.0f);
  EXPECT_EQ(n.height, 42.0f);
  EXPECT_EQ(n.font_size, 18.0f);
  EXPECT_EQ(n.branch_color, "#7C5CFF");
  EXPECT_EQ(n.shape, MindMapNodeShape::rounded);
  EXPECT_EQ(n.orientation, MindMapOrientation::horizontal);
  EXPECT_TRUE(n.auto_layout);
  EXPECT_EQ(n.connector_style, MindMapConnectorStyle::curved);
  EXPECT_EQ(n.side, kNoSide);
  EXPECT_EQ(n.order, 0);
  // With no root in the input, the node is the root of its own map.
  EXPECT_EQ(n.root, b.e);
  EXPECT_FALSE(n.parent);
  EXPECT_EQ(*b.world.get<core::Transform>(b.e), (core::Transform{0, 0, 1, 1, 0, 0}));
  // The box is local to the node and centred on it: half of 60 and half of 42 either side of 0.
  EXPECT_EQ(*b.world.get<core::BoundingBox>(b.e), (core::BoundingBox{-30, -21, 30, 21}));
  EXPECT_EQ(*b.world.get<core::ZIndex>(b.e), (core::ZIndex{0, core::kNormalLayer}));
  EXPECT_TRUE(b.world.has<core::ElementMarker>(b.e));
  EXPECT_EQ(b.world.get<core::EntityType>(b.e)->name, "mindmap-node");
  EXPECT_TRUE(b.world.has<core::SkipTextScaleBake>(b.e));
  EXPECT_TRUE(b.world.has<core::NoRotation>(b.e));
}

// Each row sets one field and spells out the values of the others too, so a bad field is also
// shown to leave its neighbours at their defaults.
TEST(MindMapNodeFactory, LenientFieldsTakeTheirDefaults) {
  struct Case {
    json in;
    float font_size;
    float width;
    std::string color;
    MindMapNodeShape shape;
    MindMapConnectorStyle style;
    bool automatic;
    std::int32_t order;
  };
  const auto R = MindMapNodeShape::rounded;
  const auto C = MindMapConnectorStyle::curved;
  // A positive font size is clamped (3 gives 6, 5000 gives 4096), while 0, -4 or a string counts
  // as not given and becomes 18. Width is taken as it comes, even 0 or -5.5, and only a non-number
  // falls back to 60. An order of 4294967297 is 2^32 + 1 and keeps its low 32 bits, 1;
  // 18446744073709551615 gives 0, not the -1 its low 32 bits would make. A colour is replaced only
  // when empty.
  const std::vector<Case> cases{
      {{{"fontSize", 3}}, 6, 60, "#7C5CFF", R, C, true, 0},
      {{{"fontSize", 5000}}, 4096, 60, "#7C5CFF", R, C, true, 0},
      {{{"fontSize", 0}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"fontSize", -4}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"fontSize", "big"}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"width", 0}}, 18, 0, "#7C5CFF", R, C, true, 0},
      {{{"width", -5.5}}, 18, -5.5f, "#7C5CFF", R, C, true, 0},
      {{{"width", "wide"}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"branchColor", ""}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"branchColor", "#ÿ"}}, 18, 60, "#ÿ", R, C, true, 0},
      {{{"shape", "circle"}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"shape", "square"}}, 18, 60, "#7C5CFF", MindMapNodeShape::square, C, true, 0},
      {{{"connectorStyle", "rounded"}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"connectorStyle", "elbow"}}, 18, 60, "#7C5CFF", R, MindMapConnectorStyle::elbow, true, 0},
      {{{"auto", "yes"}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"auto", false}}, 18, 60, "#7C5CFF", R, C, false, 0},
      {{{"order", 2.5}}, 18, 60, "#7C5CFF", R, C, true, 0},
      {{{"order", -1}}, 18, 60, "#7C5CFF", R, C, true, -1},
      {{{"order", 4294967297LL}}, 18, 60, "#7C5CFF", R, C, true, 1},
      {{{"order", 18446744073709551615ULL}}, 18, 60, "#7C5CFF", R, C, true, 0},
  };
  for (const auto& c : cases) {
    // A fresh board for each row, so no transform or node from the row before can affect the
    // result.
    Board b;
    const MindMapNode& n = b.read(c.in);
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(n.font_size, c.font_size);
    EXPECT_EQ(n.width, c.width);
    EXPECT_EQ(n.branch_color, c.color);
    EXPECT_EQ(n.shape, c.shape);
    EXPECT_EQ(n.connector_style, c.style);
    EXPECT_EQ(n.auto_layout, c.automatic);
    EXPECT_EQ(n.order, c.order);
  }
}

TEST(MindMapNodeFactory, PositionsAndAnExistingTransform) {
  // A position array wins over x and y even when it is short or partly wrong: a missing or
  // non-numeric slot becomes 0, so [1, "a"] with x 7 gives (1, 0). Only a position that is no
  // array lets x and y through.
  const std::vector<std::pair<json, std::pair<float, float>>> cases{
      {{{"position", {10}}}, {10, 0}},
      {{{"position", json::array()}}, {0, 0}},
      {{{"position", {1, "a"}}, {"x", 7}}, {1, 0}},
      {{{"position", "far"}, {"x", 7}, {"y", 8}}, {7, 8}},
      {{{"x", 3.5}, {"y", -2}}, {3.5f, -2}},
  };
  for (const auto& [in, want] : cases) {
    Board b;
    b.read(in);
    const auto& t = *b.world.get<core::Transform>(b.e);
    EXPECT_EQ(std::make_pair(t.x, t.y), want) << in.dump();
  }
  Board b;
  b.read({{"x", 5}, {"y", 6}});
  // The entity has a transform by now, so the new x and y are ignored and it stays at (5, 6). The
  // box is still made anew: a width of 10 puts max_x at 5.
  b.read({{"x", 50}, {"y", 60}, {"width", 10}});
  const auto& t = *b.world.get<core::Transform>(b.e);
  EXPECT_EQ(std::make_pair(t.x, t.y), std::make_pair(5.0f, 6.0f));
  EXPECT_EQ(b.world.get<core::BoundingBox>(b.e)->max_x, 5.0f);
}

// The element marker is there just while the node has no parent. The same entity is read again and
// again, so the marker has to be taken off and put back, not only set once.
TEST(MindMapNodeFactory, ParentLinkMovesTheElementMarker) {
  Board b;
  const core::Entity root = b.world.spawn_empty_entity();
  b.read(json::object());
  ASSERT_TRUE(b.world.has<core::ElementMarker>(b.e));
  const MindMapNode& child = b.read({{"parent", root.to_bits()}, {"root", root.to_bits()}, {"side", "left"}});
  EXPECT_EQ(child.parent, root);
  EXPECT_EQ(child.root, root);
  EXPECT_EQ(child.side, kSideLeft);
  EXPECT_FALSE(b.world.has<core::ElementMarker>(b.e));
  // A parent left out clears the link from the read before, even though a root is still named.
  b.read({{"root", root.to_bits()}});
  EXPECT_TRUE(b.world.has<core::ElementMarker>(b.e));
  // A value with no generation names no entity.
  const MindMapNode& n = b.read({{"parent", 5}, {"root", 7}, {"side", "Left"}});
  // With both ids refused, the node is a root again and its own root. The side is matched by exact
  // case, so "Left" counts as none.
  EXPECT_FALSE(n.parent);
  EXPECT_EQ(n.root, b.e);
  EXPECT_EQ(n.side, kNoSide);
}

TEST(MindMapNodeFactory, WritesTheDocumentForm) {
  Board b;
  const core::Entity root = b.world.spawn_empty_entity();
  // No text box is on the entity yet, so the title written below comes from the node's own field.
  b.read({{"parent", root.to_bits()}, {"root", root.to_bits()}, {"side", "right"}, {"title", "old"},
          {"x", 4}, {"y", 5}, {"order", 3}});
  json out = *write_mindmap_node(b.world, b.e);
  EXPECT_FALSE(out.contains("zIndex"));
  // The whole object is compared, so an extra key fails the test just as a missing one does.
  const json want{{"type", "mindmap.node"}, {"title", "old"}, {"root", root.to_bits()}, {"parent", root.to_bits()},
                  {"side", "right"}, {"order", 3}, {"collapsed", false}, {"branchColor", "#7C5CFF"},
                  {"shape", "rounded"}, {"width", 60.0}, {"height", 42.0}, {"fontSize", 18.0}, {"x", 4.0},
                  {"y", 5.0}, {"direction", "horizontal"}, {"auto", true}, {"connectorStyle", "curved"}};
  EXPECT_EQ(out, want) << out.dump();

  // The label's text goes out as the title; z when it is not 0.
  auto label = plugin_text::text_box_content_new(10);
  label.blocks = {plugin_text::Paragraph{{plugin_text::TextSpan{"new", {}}}}};
  (void)b.world.insert(b.e, std::move(label));
  (void)b.world.insert(b.e, core::ZIndex{7, core::kNormalLayer});
  out = *write_mindmap_node(b.world, b.e);
  EXPECT_EQ(out["title"], "new");
  EXPECT_EQ(out["zIndex"], 7);

  // Read back, the node is the same.
  Board again;
  (void)again.world.spawn_empty_entity();
  // Both worlds spawn the node first and one more entity second, so the ids in the document can
  // name a live entity here too.
  const MindMapNode& n = again.read(out);
  EXPECT_EQ(n.title, "new");
  EXPECT_EQ(n.order, 3);
  EXPECT_EQ(again.world.get<core::ZIndex>(again.e)->z, 7);

  // Writing needs both the transform, which holds the position, and the node itself; without
  // either it gives nothing.
  b.world.remove<core::Transform>(b.e);
  EXPECT_FALSE(write_mindmap_node(b.world, b.e));
  EXPECT_FALSE(write_mindmap_node(b.world, root));
}

TEST(MindMapNodeFactory, ColourHashAndDeadEntities) {
  EXPECT_EQ(mindmap_color_hash(""), 0u);
  EXPECT_EQ(mindmap_color_hash("a"), 97u);
  // The hash starts at 0 and, for each byte, multiplies and then xors the byte in. So "a" is just
  // its code, 97, and the empty string stays 0. The arithmetic is unsigned and wraps at 32 bits.
  EXPECT_EQ(mindmap_color_hash("ab"), (97u * 16777619u) ^ 98u);

  core::World world;
  const core::Entity dead = world.spawn_empty_entity();
  (void)world.world_despawn(dead);
  // The transform is the insert that fails on a dead entity, hence the prefix of the message.
  auto r = read_mindmap_node(world, dead, json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Failed to insert transform: ")) << r.error().text;
  // Removing from an entity that is already gone counts as success.
  EXPECT_TRUE(remove_mindmap_node(world, dead));
}

TEST(MindMapNodeFactory, FactoryAnswers) {
  auto f = make_mindmap_node_factory();
  EXPECT_EQ(f->component_key(), "mindmap.node");
  EXPECT_EQ(f->element_type(), "mindmap-node");
  // Asserted, not expected, because the next lines index into the list.
  ASSERT_EQ(f->entity_ref_fields().size(), 2u);
  EXPECT_EQ(f->entity_ref_fields()[0], "root");
  EXPECT_EQ(f->entity_ref_fields()[1], "parent");

  core::World world;
  const core::Entity root = world.spawn_empty_entity();
  const core::Entity child = world.spawn_empty_entity();
  ASSERT_TRUE(f->insert_from_json(world, root, json::object()));
  ASSERT_TRUE(f->insert_from_json(world, child, {{"root", root.to_bits()}, {"parent", root.to_bits()}}));
  EXPECT_TRUE(f->is_standalone_element(world, root));
  EXPECT_FALSE(f->is_standalone_element(world, child));
  EXPECT_EQ(f->child_entities(world, root), std::vector<core::Entity>{child});
  EXPECT_TRUE(f->child_entities(world, child).empty());

  json j{{"root", 5u}, {"parent", 6u}};
  // The ids are rewritten inside the given JSON, in both reference fields: 5 becomes 105 and 6
  // becomes 106.
  EXPECT_TRUE(f->remap_entity_refs(j, [](std::uint64_t v) { return v + 100; }));
  EXPECT_EQ(j, (json{{"root", 105u}, {"parent", 106u}}));

  ASSERT_TRUE(f->remove(world, child));
  EXPECT_FALSE(world.has<MindMapNode>(child));
  EXPECT_FALSE(world.has<core::Transform>(child));
  // Removal takes the node and its transform but leaves the entity alive with its type.
  EXPECT_TRUE(world.has<core::EntityType>(child));
}

}  // namespace
