// New nodes next to an existing one, the node JSON of commands, the
// toolbar's property patch and the element property map.
#include <gtest/gtest.h>

#include "mindmap_board.hpp"
#include "tarvel/plugins/mind-map/actions.hpp"
#include "tarvel/plugins/mind-map/lib.hpp"
#include "tarvel/plugins/mind-map/renderer/label_box.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using nlohmann::json;
using tarvel::plugin_mind_map::testing::MindMapBoard;

// The "mindmap.node" object of the one spawn, or null.
json spawned(const std::vector<core::WorldCommand>& commands) {
  // An unexpected number or kind of commands becomes a null json, which a caller can test with
  // is_object. The node comes first in components and the entity type second, the reverse of the
  // order in a new root's paste.
  if (commands.size() != 1) return nullptr;
  const auto* spawn = commands[0].as<core::WorldCommand::Spawn>();
  if (spawn == nullptr || spawn->components.size() != 2) return nullptr;
  EXPECT_EQ(spawn->components[1].get(), (json{{"type", "entity_type"}, {"entity_type", "mindmap-node"}}));
  return spawn->components[0].get();
}

// Each row adds a node to a root at 100, 100 and leaves the side open. The side with fewer
// children wins, and a tie goes right, or down on a vertical map; order is the number of children
// already on that side. A manual map steps 230 along the branch and 90 per order across it: with
// one child on the left, x is 100 - 230 = -130 and y is 100 + 90 = 190. The automatic row steps
// 210.
TEST(MindMapActions, NewNodesPickSideColourOrderAndPlace) {
  struct Case {
    std::string name;
    json root;
    std::vector<std::string> sides;  // the root's children
    std::string side;
    // Goes by the root's total child count, not by side or order: the rows with two and three
    // children share order 1 yet differ in colour.
    std::string color;
    int order;
    float x, y, width;
  };
  const std::vector<Case> cases{
      {"alone", {{"auto", false}}, {}, "right", "#7C5CFF", 0, 330, 100, 60},
      {"two right one left", {{"auto", false}}, {"right", "right", "left"}, "left", "#EF4444", 1, -130, 190, 60},
      {"equal", {{"auto", false}}, {"right", "left"}, "right", "#F59E0B", 1, 330, 190, 60},
      {"equal vertical", {{"auto", false}, {"direction", "vertical"}}, {"up", "down"}, "down", "#F59E0B", 1, 190, 330, 60},
      {"large", {{"auto", false}, {"fontSize", 36}}, {}, "right", "#7C5CFF", 0, 330, 100, 120},
      {"laid out", {}, {}, "right", "#7C5CFF", 0, 310, 100, 60},
  };
  for (const auto& c : cases) {
    MindMapBoard b;
    const auto root = b.root(100, 100, c.root);
    for (const auto& s : c.sides) b.child(root, {{"side", s}});
    const json n = spawned(add_mindmap_node(b.world, root, kNoSide, false, 0));
    SCOPED_TRACE(c.name);
    // Ends the test on a null result, since indexing a null const json throws.
    ASSERT_TRUE(n.is_object());
    EXPECT_EQ(n["side"], c.side);
    EXPECT_EQ(n["branchColor"], c.color);
    EXPECT_EQ(n["order"], c.order);
    EXPECT_EQ(n["x"], c.x);
    EXPECT_EQ(n["y"], c.y);
    EXPECT_EQ(n["width"], c.width);
    // Size follows the root's font: size 36 gives width 120, hence height 84 and font 36 again,
    // while the usual 60 gives 42 and 18.
    EXPECT_EQ(n["height"], c.width * 0.7f);
    EXPECT_EQ(n["fontSize"], c.width * 0.3f);
    EXPECT_EQ(n["parent"], root.to_bits());
    EXPECT_EQ(n["root"], root.to_bits());
    EXPECT_EQ(n["zIndex"], 1);
    EXPECT_EQ(n["title"], "");
  }
}

// Below the root a new node takes side and colour from its anchor, whatever side the call asks
// for.
TEST(MindMapActions, ChildrenOfBranchesAndCollapsedAnchors) {
  MindMapBoard b;
  const auto root = b.root(0, 0, {{"auto", false}});
  const auto up = b.child(root, {{"side", "up"}, {"branchColor", "#123456"}, {"x", -200}});
  const json n = spawned(add_mindmap_node(b.world, up, kSideRight, false, 0));
  EXPECT_EQ(n["side"], "up");
  EXPECT_EQ(n["branchColor"], "#123456");
  // On a horizontal map up counts as left, so the step runs along x: -200 - 230 = -430.
  EXPECT_EQ(n["x"], -430);  // offset toward its side

  MindMapBoard a;
  const auto r = a.root(0, 0);
  const auto folded = a.child(r, {{"side", "right"}, {"collapsed", true}});
  const json under = spawned(add_mindmap_node(a.world, folded, kNoSide, false, 0));
  // A collapsed anchor gives no step outward; an open one would put the new node a couple of
  // hundred units away.
  EXPECT_EQ(under["x"], 0);
  EXPECT_EQ(under["y"], 0);
  // A requested side counts on a root; "sibling" takes an order and raises nothing itself.
  const json left = spawned(add_mindmap_node(a.world, r, kSideLeft, true, 5));
  EXPECT_EQ(left["side"], "left");
  EXPECT_EQ(left["order"], 5);
  // An entity that is no mind-map node gives an empty list, not an error.
  EXPECT_TRUE(add_mindmap_node(a.world, a.world.spawn_empty_entity(), kNoSide, false, 0).empty());
}

TEST(MindMapActions, CommandJsonKeepsTheNodesZ) {
  // A collapse or sibling command is read back into our world: z 1 must stay 1, as in the document.
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto child = b.child(root, {{"zIndex", 1}, {"title", "kept"}});
  // The label box has to exist before its blocks can be cleared, as the pointer from get_mut is
  // used unchecked.
  sync_mindmap_label_box(b.world, child);
  auto* box = b.world.get_mut<plugin_text::TextBoxContent>(child);
  box->blocks.clear();  // the label says something else; the command carries the stored title
  json j = *mindmap_node_to_json(b.world, child);
  EXPECT_EQ(j["zIndex"], 1);
  EXPECT_EQ(j["title"], "kept");
  j["collapsed"] = true;
  // Reading writes the JSON back onto the same entity, so a z shifted on the way out would show up
  // in its ZIndex.
  ASSERT_TRUE(read_mindmap_node(b.world, child, j));
  EXPECT_EQ(b.world.get<core::ZIndex>(child)->z, 1);
  EXPECT_TRUE(b.n(child).collapsed);
  // Without a Transform the command still has a place.
  b.world.remove<core::Transform>(child);
  EXPECT_EQ((*mindmap_node_to_json(b.world, child))["x"], 0.0);
  EXPECT_FALSE(mindmap_node_to_json(b.world, b.world.spawn_empty_entity()));
}

// Direction, auto and connectorStyle belong to the whole map: a patch sets them on the root and
// skips them on a child. Shape and branchColor reach children too. A value that cannot be used
// leaves its field as it was.
TEST(MindMapActions, PatchesTouchWhatTheyMay) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto child = b.child(root, {{"side", "right"}});
  utils::text::Segmenter seg;
  const std::vector<core::Entity> both{root, child};
  const std::vector<core::Entity> only_child{child};

  // Drops the change marks left by building the board, so that changed reports only what the
  // patches write.
  b.forget_changes();
  apply_mindmap_props(b.world, only_child, {{"direction", "vertical"}}, seg);
  EXPECT_EQ(b.n(child).orientation, MindMapOrientation::horizontal);
  EXPECT_FALSE(b.changed<MindMapNode>(child));
  // The child may have no bounding box yet, so its presence is tested first.
  EXPECT_FALSE(b.world.has<core::BoundingBox>(child) && b.changed<core::BoundingBox>(child));
  // None of the three values is usable: rounded is a node shape but no connector style, circle is
  // no shape, and auto wants a boolean, not a string. The root must then not even be marked as
  // changed.
  apply_mindmap_props(b.world, both, {{"connectorStyle", "rounded"}, {"shape", "circle"}, {"auto", "no"}}, seg);
  EXPECT_FALSE(b.changed<MindMapNode>(root));
  EXPECT_EQ(b.n(root).connector_style, MindMapConnectorStyle::curved);

  apply_mindmap_props(b.world, both,
                      {{"direction", "vertical"}, {"auto", false}, {"connectorStyle", "elbow"}, {"shape", "rect"},
                       {"branchColor", "#000"}, {"title", ""}},
                      seg);
  EXPECT_EQ(b.n(root).orientation, MindMapOrientation::vertical);
  EXPECT_FALSE(b.n(root).auto_layout);
  EXPECT_EQ(b.n(root).connector_style, MindMapConnectorStyle::elbow);
  EXPECT_EQ(b.n(child).orientation, MindMapOrientation::horizontal);
  EXPECT_TRUE(b.n(child).auto_layout);
  EXPECT_EQ(b.n(child).shape, MindMapNodeShape::rect);
  EXPECT_EQ(b.n(child).branch_color, "#000");
  EXPECT_TRUE(b.changed<MindMapNode>(child));
  // The refresh drew the frame.
  EXPECT_TRUE(b.world.has<plugin_shape_element::Geometry>(child));
  // An empty colour counts as no value, so the earlier one stays.
  apply_mindmap_props(b.world, both, {{"branchColor", ""}}, seg);
  EXPECT_EQ(b.n(child).branch_color, "#000");
}

TEST(MindMapActions, ElementProps) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto child = b.child(root, {{"side", "right"}, {"x", 200}});
  // Without a label box the map has just the mindmap part; comparing the whole object also proves
  // that no text part is present. The text part appears after sync_mindmap_label_box.
  const json bare = *mindmap_element_props(b.world, root);
  EXPECT_EQ(bare, (json{{"mindmap",
                         {{"shape", "rounded"}, {"branchColor", "#7C5CFF"}, {"side", nullptr}, {"isRoot", true},
                          {"direction", "horizontal"}, {"auto", true}, {"connectorStyle", "curved"}}}}));
  sync_mindmap_label_box(b.world, child);
  const json p = *mindmap_element_props(b.world, child);
  EXPECT_EQ(p["mindmap"]["isRoot"], false);
  EXPECT_EQ(p["mindmap"]["side"], "right");
  // A node on the right holds its left edge, the one facing the parent, while its text grows.
  EXPECT_EQ(p["text"]["autoGrow"]["anchor"], "start");
  // At font size 18 a node is at most 360 wide and its label box 44 narrower: 360 - 44 = 316.
  EXPECT_EQ(p["text"]["autoGrow"]["maxBoxWidth"], 316.0);
  EXPECT_EQ(p["text"]["chrome"]["kind"], "tinted-shape");
  EXPECT_EQ(p["text"]["editingLayout"]["nativeCaret"], true);
  EXPECT_EQ(p["text"]["controls"]["fontSize"], false);
  // The label box is the 60 by 42 node less 44 and 20, centred on the node: 200 - 16 / 2 = 192 and
  // 22 / 2 = 11.
  EXPECT_EQ(p["text"]["textWorldBounds"]["min"]["x"], 192.0);  // box 16 wide around x 200
  EXPECT_EQ(p["text"]["textWorldBounds"]["max"]["y"], 11.0);   // box 22 tall
  EXPECT_FALSE(mindmap_element_props(b.world, b.world.spawn_empty_entity()));
  EXPECT_EQ(mindmap_capabilities(b.world, child), std::vector<std::string>{"text"});
}

}  // namespace

namespace {

// Each command as "kind:entity" with the node fields a case looks at.
std::vector<std::string> described(const std::vector<core::WorldCommand>& commands) {
  // Gives texts such as "set order 2 collapsed 0" or "spawn left order 1", in the order of the
  // commands; the entity is not part of them.
  std::vector<std::string> out;
  for (const auto& c : commands) {
    if (const auto* set = c.as<core::WorldCommand::SetComponent>()) {
      const json& j = set->component.get();
      out.push_back("set order " + std::to_string(j["order"].get<int>()) + " collapsed " +
                    (j["collapsed"].get<bool>() ? "1" : "0"));
    } else if (const auto* spawn = c.as<core::WorldCommand::Spawn>()) {
      // The node is the first component of the spawn, which spawned relies on too.
      const json& j = spawn->components[0].get();
      out.push_back("spawn " + j["side"].get<std::string>() + " order " + std::to_string(j["order"].get<int>()));
    }
  }
  return out;
}

// The root starts with three children on the right and one on the left. A new child's order is the
// count on its side, hence 3 on the right and 1 on the left.
TEST(MindMapActions, HoverActionsBuildTheirCommands) {
  MindMapBoard b;
  const auto root = b.root(0, 0, {{"auto", false}});
  const auto a = b.child(root, {{"side", "right"}, {"order", 0}});
  const auto c = b.child(root, {{"side", "right"}, {"order", 1}});
  const auto d = b.child(root, {{"side", "right"}, {"order", 2}});
  const auto l = b.child(root, {{"side", "left"}, {"order", 1}});
  const auto grandchild = b.child(a, {{"side", "right"}});
  const auto shape = b.world.spawn_empty_entity();
  (void)b.world.insert(shape, core::Transform{});
  // Despawned at once, so that the handle outlives its entity; an action on it must give an empty
  // list.
  const auto dead = b.world.spawn_empty_entity();
  (void)b.world.world_despawn(dead);
  (void)c;
  (void)d;
  (void)l;
  struct Case {
    const char* name;
    core::Entity node;
    MindMapActionKind kind;
    MindMapDirection side;
    std::vector<std::string> want;
  };
  // On a root, child ignores the side passed in and picks the emptier one, while branch honours it
  // unless it is kNoSide. Command order counts as well: for the sibling of a, orders 1 and 2
  // become 2 and 3 before the spawn takes the freed 1.
  const Case cases[] = {
      {"a root's child goes to the emptier side", root, MindMapActionKind::child, kSideRight, {"spawn left order 1"}},
      {"a branch takes its side", root, MindMapActionKind::branch, kSideRight, {"spawn right order 3"}},
      {"a branch without a side chooses", root, MindMapActionKind::branch, kNoSide, {"spawn left order 1"}},
      {"a child's child", a, MindMapActionKind::child, kSideLeft, {"spawn right order 1"}},
      // The siblings after the node move one place down; the left one stays.
      {"a sibling", a, MindMapActionKind::sibling, kNoSide, {"set order 2 collapsed 0", "set order 3 collapsed 0", "spawn right order 1"}},
      {"a root's sibling is a child", root, MindMapActionKind::sibling, kNoSide, {"spawn left order 1"}},
      {"collapse", a, MindMapActionKind::collapse, kNoSide, {"set order 0 collapsed 1"}},
      {"a leaf does not collapse", grandchild, MindMapActionKind::collapse, kNoSide, {}},
      {"a shape", shape, MindMapActionKind::child, kNoSide, {}},
      {"a dead entity", dead, MindMapActionKind::sibling, kNoSide, {}},
      {"no entity", core::Entity{}, MindMapActionKind::collapse, kNoSide, {}},
  };
  // The calls only build commands and leave the board as it is, so the cases can share it: the
  // left side still counts one child each time.
  for (const Case& k : cases) EXPECT_EQ(described(mindmap_action_commands(b.world, k.node, k.kind, k.side)), k.want) << k.name;
  // Collapse is a toggle. The case above did not apply its command, so the state is set by hand to
  // see the way back.
  b.m(a).collapsed = true;
  EXPECT_EQ(described(mindmap_action_commands(b.world, a, MindMapActionKind::collapse, kNoSide)),
            std::vector<std::string>{"set order 0 collapsed 0"});
  EXPECT_EQ(parse_mindmap_action("collapse"), MindMapActionKind::collapse);
  EXPECT_FALSE(parse_mindmap_action("west"));
}

}  // namespace
