// Per-frame placement: connectors follow their nodes and lose their box
// while hidden, badges sit beside their nodes at the toggle's scale, and
// hidden labels drop their link decorations.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "mindmap_board.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/mind-map/hover/placement.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/connector.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using tarvel::plugin_mind_map::testing::MindMapBoard;

// The tag is passed only for its type. With several matches the last one visited is returned, with
// none a default Entity, so the board should hold exactly one.
core::Entity only(core::World& w, auto tag) {
  core::Entity out;
  w.view<decltype(tag)>().each([&](core::Entity e, const auto&) { out = e; });
  return out;
}

core::Entity only_connector_of(core::World& w, core::Entity node) {
  core::Entity out;
  w.view<MindMapConnector>().each([&](core::Entity e, const MindMapConnector& c) {
    if (c.node == node) out = e;
  });
  return out;
}

TEST(MindMapPlacement, ZoomAndToggleSize) {
  core::World w;
  // Without a CameraZoom resource the zoom is 1, as it is for a zoom of zero, below zero or NaN.
  EXPECT_EQ(mindmap_zoom(w), 1.0f);
  for (const float bad : {0.0f, NAN, -2.0f}) {
    w.resources().insert(core::CameraZoom{bad});
    EXPECT_EQ(mindmap_zoom(w), 1.0f) << bad;
  }
  w.resources().insert(core::CameraZoom{4.0f});
  EXPECT_EQ(mindmap_zoom(w), 4.0f);
  // The size is in board units, so the pixel size is divided by the zoom: the cap gives 18 / 4 =
  // 4.5. At zoom 0.1 the formula gives about 4.6 pixels, the floor raises that to 7, and 7 / 0.1 =
  // 70.
  EXPECT_FLOAT_EQ(mindmap_toggle_size(4.0f), 4.5f);  // 13 × 4^0.45 is above 18
  EXPECT_FLOAT_EQ(mindmap_toggle_size(1.0f), 13.0f);
  EXPECT_FLOAT_EQ(mindmap_toggle_size(0.1f), 70.0f);  // 7 pixels at least
}

TEST(MindMapPlacement, ConnectorsFollowAndHide) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto child = b.child(root, {{"side", "right"}, {"x", 300}});
  // Creates the connector entity; the update calls below only move what is already there.
  reconcile_mindmap_connectors(b.world);
  const core::Entity c = only(b.world, MindMapConnector{});
  b.t(child).y = 40;
  update_mindmap_connectors(b.world, nullptr);
  EXPECT_EQ(b.world.get<plugin_line_element::LineGeometry>(c)->end_y, 40);
  // The box reaches 8 past the end of the line.
  EXPECT_EQ(b.world.get<core::BoundingBox>(c)->max_y, 48);
  // With nothing moved since, a second update must not write the line or its box, or they would
  // show up as changed each frame.
  b.forget_changes();
  update_mindmap_connectors(b.world, nullptr);
  EXPECT_FALSE(b.changed<plugin_line_element::LineGeometry>(c));
  EXPECT_FALSE(b.changed<core::BoundingBox>(c));
  // A drag preview moves it too.
  core::ToolState state;
  // The preview lives in the tool state only; the child's own Transform still says 40.
  state.set_preview_transform(child, core::Transform{300, -60, 1, 1, 0, 0});
  update_mindmap_connectors(b.world, &state);
  EXPECT_EQ(b.world.get<plugin_line_element::LineGeometry>(c)->end_y, -60);
  (void)b.world.insert(child, MindMapHidden{});
  update_mindmap_connectors(b.world, nullptr);
  EXPECT_FALSE(b.world.has<core::BoundingBox>(c));
}

TEST(MindMapPlacement, ConnectorsAreWorkedOutOnlyWhereABoxMoved) {
  // Two maps, one with a connector routed around a node in its way: a frame that changes
  // something else on the board makes no pass over them; one node moved, only the connectors of
  // its own map and the route, which looks at every node, are worked out again.
  MindMapBoard b;
  const auto a = b.root(0, 0);
  // The left child below is put at x 200, between the root and this one at 400, so that this
  // connector has to route around it.
  const auto far_child = b.child(a, {{"side", "right"}, {"x", 400}});
  (void)b.child(a, {{"side", "left"}, {"x", 200}, {"y", 0}});
  const auto m = b.root(3000, 0);
  const auto moved = b.child(m, {{"side", "right"}, {"x", 3300}});
  (void)b.child(m, {{"side", "left"}, {"x", 2700}});
  reconcile_mindmap_connectors(b.world);
  // A first update fills the memos, so that the counts taken next are a settled starting point.
  update_mindmap_connectors(b.world, nullptr);
  // Keyed by the node a connector belongs to, which is the child end, so the map can be compared
  // between frames.
  const auto worked = [&] {
    std::map<core::Entity, std::uint64_t> out;
    b.world.view<MindMapConnector, MindMapConnectorMemo>().each(
        [&](core::Entity, const MindMapConnector& c, const MindMapConnectorMemo& memo) { out[c.node] = memo.worked_out; });
    return out;
  };
  // The passes each connector was looked at in.
  const auto passes = [&] {
    std::map<core::Entity, std::uint64_t> out;
    b.world.view<MindMapConnector, MindMapConnectorMemo>().each(
        [&](core::Entity, const MindMapConnector& c, const MindMapConnectorMemo& memo) { out[c.node] = memo.pass; });
    return out;
  };
  const auto before = worked();
  // One connector for each node with a parent: two in each map.
  ASSERT_EQ(before.size(), 4u);
  ASSERT_TRUE(b.world.get<MindMapConnectorMemo>(only_connector_of(b.world, far_child))->saw_every);
  b.forget_changes();
  const auto looked_at = passes();
  const auto shape = b.world.spawn_empty_entity();
  (void)b.world.insert(shape, core::Transform{50, 50, 1, 1, 0, 0});
  (void)b.world.insert(shape, core::BoundingBox{-10, -10, 10, 10});
  b.world.tracker().mark_changed<core::Transform>(shape);
  update_mindmap_connectors(b.world, nullptr);
  EXPECT_EQ(worked(), before);
  EXPECT_EQ(passes(), looked_at) << "a change off the maps makes no pass over them";
  (void)b.world.world_despawn(shape);
  // Removing the shape is no reason for a pass either.
  update_mindmap_connectors(b.world, nullptr);
  EXPECT_EQ(passes(), looked_at);
  b.forget_changes();
  b.t(moved).y = 30;
  b.world.tracker().mark_changed<core::Transform>(moved);
  update_mindmap_connectors(b.world, nullptr);
  auto expected = before;
  // The other child of this map, at 2700, keeps its count because neither of its ends moved. The
  // routed connector is in the other map but depends on the boxes of all nodes, so it counts one
  // more as well.
  expected[moved] += 1;
  expected[far_child] += 1;
  EXPECT_EQ(worked(), expected);
}

TEST(MindMapPlacement, BadgesSitBesideTheirNodes) {
  struct Case {
    const char* direction;
    const char* side;
    float zoom, scale;
    float x, y;
  };
  // S = 13 at zoom 1; the badge scale is S / 22.
  const std::vector<Case> cases{
      {"horizontal", "right", 1, 1, 100 + 30 + 7 + 6.5f, 50},
      {"horizontal", "left", 1, 1, 100 - 30 - 7 - 6.5f, 50},
      {"horizontal", "right", 1, 2, 100 + 60 + 7 + 6.5f, 50},
      {"vertical", "down", 1, 1, 100, 50 + 21 + 7 + 6.5f},
      {"horizontal", "right", 4, 1, 100 + 30 + 7 + 2.25f, 50},
  };
  for (const auto& c : cases) {
    // A new board for each case, so that only() finds a single badge.
    MindMapBoard b;
    b.world.resources().insert(core::CameraZoom{c.zoom});
    const auto root = b.root(-500, 0, {{"direction", c.direction}});
    const auto node = b.child(root, {{"side", c.side}, {"x", 100}, {"y", 50}, {"collapsed", true}});
    (void)b.child(node);
    b.t(node).scale_x = c.scale;
    reconcile_mindmap_badges(b.world);
    place_collapse_badges(b.world, nullptr);
    const core::Entity badge = only(b.world, MindMapCollapseBadge{});
    const auto& t = *b.world.get<core::Transform>(badge);
    SCOPED_TRACE(std::string(c.direction) + " " + c.side);
    EXPECT_FLOAT_EQ(t.x, c.x);
    EXPECT_FLOAT_EQ(t.y, c.y);
    EXPECT_FLOAT_EQ(t.scale_x, mindmap_toggle_size(c.zoom) / 22);
    // Placing the badge again at the same spot must not mark its Transform as changed.
    b.forget_changes();
    place_collapse_badges(b.world, nullptr);
    EXPECT_FALSE(b.changed<core::Transform>(badge));
    // Its node gone, the badge goes.
    (void)b.world.world_despawn(node);
    // Placement alone removes the badge of a node that is gone; no reconcile call is needed in
    // between.
    place_collapse_badges(b.world, nullptr);
    EXPECT_FALSE(b.world.alive(badge));
  }
}

TEST(MindMapPlacement, HiddenLabelsDropTheirLinks) {
  MindMapBoard b;
  const auto root = b.root(0, 0);
  const auto node = b.child(root);
  const auto run = b.world.spawn_empty_entity();
  const auto caret = b.world.spawn_empty_entity();
  plugin_text::TextBoxLinks links;
  // The links name other entities, so dropping them means despawning those and not just clearing
  // the lists.
  links.runs = {run};
  links.caret = caret;
  (void)b.world.insert(node, links);
  // The node is still visible, so its decorations must survive this call.
  drop_hidden_label_links(b.world);
  EXPECT_TRUE(b.world.alive(run));
  (void)b.world.insert(node, MindMapHidden{});
  drop_hidden_label_links(b.world);
  EXPECT_FALSE(b.world.alive(run));
  EXPECT_FALSE(b.world.alive(caret));
  // The component stays on the node but is reset, so it no longer names despawned entities.
  EXPECT_EQ(*b.world.get<plugin_text::TextBoxLinks>(node), plugin_text::TextBoxLinks{});
}

}  // namespace
