// The hover system's toggles and add buttons: which map and node get them, where
// they sit at a zoom, and when they stay, go and come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "mindmap_board.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/hover_suppress.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/mind-map/hover/hover_system.hpp"
#include "tarvel/plugins/mind-map/hover/placement.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using tarvel::plugin_mind_map::testing::MindMapBoard;

struct Button {
  float x, y, width, hit;
  std::string side;
};

// The live buttons by action id, each with its place, drawn width and hit half-width.
std::map<std::string, std::vector<Button>> buttons(const core::World& w) {
  std::map<std::string, std::vector<Button>> out;
  w.view<core::ClickAction, core::Transform>().each([&](core::Entity e, const core::ClickAction& a, const core::Transform& t) {
    if (w.has<MindMapCollapseBadge>(e)) return;
    const auto* g = w.get<plugin_shape_element::Geometry>(e);
    const auto* box = w.get<core::BoundingBox>(e);
    const auto& p = a.payload->get();
    out[a.action].push_back({t.x, t.y, g ? g->a : 0.0f, box ? box->max_x : 0.0f,
                             p.contains("side") ? p["side"].get<std::string>() : ""});
  });
  return out;
}

struct HoverBoard : MindMapBoard {
  MindMapHoverSystem system;
  core::ToolState state;
  core::Entity root, right, left;

  HoverBoard() {
    root = MindMapBoard::root(0, 0, {{"width", 100}, {"height", 40}});
    right = child(root, {{"side", "right"}, {"x", 230}, {"y", 0}, {"width", 80}, {"height", 40}});
    left = child(root, {{"side", "left"}, {"x", -230}, {"y", 0}, {"width", 80}, {"height", 40}});
    reconcile_mindmap_connectors(world);
    zoom(1.0f);
    point(core::Entity{}, 5000, 5000);
  }
  void zoom(float z) { world.resources().insert(core::CameraZoom{z}); }
  void point(core::Entity target, float x, float y) {
    world.resources().insert(core::PointerTargetState{target, x, y, 1.0f});
  }
  std::map<std::string, std::vector<Button>> run() {
    system.run(world, state);
    return buttons(world);
  }
};

TEST(MindMapHover, ZoomSizeAndCollapseDecideWhichButtonsShow) {
  struct Case {
    const char* name;
    float zoom;
    float root_width;  // the root's drawn size decides its add buttons
    bool collapse_right;
    bool hover_right;  // else the root
    std::size_t toggles, branches, children, siblings;
  };
  const Case cases[] = {
      {"below the zoom floor", 0.34f, 100, false, false, 0, 0, 0, 0},
      {"at the zoom floor", 0.35f, 100, false, false, 2, 2, 0, 0},
      {"a node under 30 pixels keeps its map's toggles", 1.0f, 29, false, false, 2, 0, 0, 0},
      {"a leaf child", 1.0f, 100, false, true, 2, 0, 1, 1},
      {"a collapsed child", 1.0f, 100, true, true, 2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    HoverBoard b;
    b.zoom(c.zoom);
    b.m(b.root).width = c.root_width;
    b.m(b.root).height = c.root_width;
    b.m(b.right).collapsed = c.collapse_right;
    b.point(c.hover_right ? b.right : b.root, 0, 0);
    auto got = b.run();
    EXPECT_EQ(got["mindmap_toggle_collapse"].size(), c.toggles) << c.name;
    EXPECT_EQ(got["mindmap_add_branch"].size(), c.branches) << c.name;
    EXPECT_EQ(got["mindmap_add_child"].size(), c.children) << c.name;
    EXPECT_EQ(got["mindmap_add_sibling"].size(), c.siblings) << c.name;
  }
  // A collapsed root offers a branch only on its side without children.
  HoverBoard b;
  (void)b.world.world_despawn(b.left);
  b.m(b.root).collapsed = true;
  b.point(b.root, 0, 0);
  auto got = b.run();
  ASSERT_EQ(got["mindmap_add_branch"].size(), 1u);
  EXPECT_EQ(got["mindmap_add_branch"][0].side, "left");
  EXPECT_TRUE(got["mindmap_toggle_collapse"].empty());
}

TEST(MindMapHover, ButtonsSitAtTheirOffsets) {
  for (const float z : {1.0f, 2.0f, 4.0f}) {
    HoverBoard b;
    b.zoom(z);
    b.point(b.root, 0, 0);
    auto got = b.run();
    const float s = mindmap_toggle_size(z);
    const float toggle = 50 + 3.6f / z + s / 2;
    const float far = 50 + 3.6f / z + s + 3.6f / z + 11 / z;
    std::vector<float> toggles, branches;
    for (const auto& t : got["mindmap_toggle_collapse"]) {
      if (t.y == 0 && std::abs(t.x) < 100) toggles.push_back(t.x);  // the root's, not the children's
    }
    for (const auto& t : got["mindmap_add_branch"]) branches.push_back(t.x);
    std::ranges::sort(toggles);
    ASSERT_EQ(toggles.size(), 2u) << z;
    EXPECT_NEAR(toggles[1], toggle, 1e-4) << z;
    EXPECT_NEAR(toggles[0], -toggle, 1e-4) << z;
    ASSERT_EQ(branches.size(), 2u) << z;
    EXPECT_NEAR(branches[0], far, 1e-4) << z;  // right first
    EXPECT_NEAR(branches[1], -far, 1e-4) << z;
    EXPECT_FLOAT_EQ(got["mindmap_add_branch"][0].width, 22 / z);
    if (z == 4.0f) {
      EXPECT_FLOAT_EQ(got["mindmap_toggle_collapse"][0].width, 4.5f);
      EXPECT_FLOAT_EQ(got["mindmap_toggle_collapse"][0].hit, 5.5f / 2);
    }
  }
  // A leaf child's add-child sits at the near offset toward its side, its sibling button below.
  HoverBoard b;
  b.point(b.left, -230, 0);
  auto got = b.run();
  ASSERT_EQ(got["mindmap_add_child"].size(), 1u);
  EXPECT_NEAR(got["mindmap_add_child"][0].x, -230 - (40 + 3.6f + 11), 1e-4);
  EXPECT_EQ(got["mindmap_add_child"][0].side, "left");
  ASSERT_EQ(got["mindmap_add_sibling"].size(), 1u);
  EXPECT_NEAR(got["mindmap_add_sibling"][0].y, 20 + 3.6f + 11, 1e-4);
}

TEST(MindMapHover, TheMapAndNodeFollowThePointerAndTheSelection) {
  HoverBoard b;
  const auto other = b.MindMapBoard::root(0, 2000);
  const auto other_child = b.child(other, {{"side", "right"}, {"x", 230}, {"y", 2000}});
  reconcile_mindmap_connectors(b.world);
  auto toggle_ys = [](auto& got) {
    std::vector<float> ys;
    for (const auto& t : got["mindmap_toggle_collapse"]) ys.push_back(t.y);
    return ys;
  };
  // Hovering the root, then moving off it toward its button keeps the buttons; far away drops them.
  b.point(b.root, 0, 0);
  EXPECT_EQ(b.run()["mindmap_add_branch"].size(), 2u);
  b.point(core::Entity{}, 50 + 111, 0);
  EXPECT_EQ(b.run()["mindmap_add_branch"].size(), 2u);
  // Over the button just clicked, despawned since the pick, they stay too.
  const core::Entity clicked = b.system.add_buttons.front();
  (void)b.world.world_despawn(clicked);
  b.system.add_buttons.erase(b.system.add_buttons.begin());
  b.point(clicked, 50 + 64, 0);
  EXPECT_EQ(b.run()["mindmap_add_branch"].size(), 1u);
  b.point(core::Entity{}, 50 + 113, 0);
  EXPECT_TRUE(b.run()["mindmap_add_branch"].empty());
  // Empty canvas near the other map's node shows that map's toggles; further away, none.
  b.point(core::Entity{}, 0, 2000 + 21 + 55);
  auto got = b.run();
  ASSERT_FALSE(got["mindmap_toggle_collapse"].empty());
  EXPECT_EQ(toggle_ys(got)[0], 2000);
  b.point(core::Entity{}, -400, 2000 + 21 + 57);
  EXPECT_TRUE(b.run()["mindmap_toggle_collapse"].empty());
  // Hovering a connector shows its map's toggles.
  core::Entity connector;
  b.world.view<MindMapConnector>().each([&](core::Entity c, const MindMapConnector& m) {
    if (m.node == other_child) connector = c;
  });
  b.point(connector, 115, 2000);
  got = b.run();
  ASSERT_FALSE(got["mindmap_toggle_collapse"].empty());
  EXPECT_EQ(toggle_ys(got)[0], 2000);
  // A selected node far from the pointer keeps its map's toggles and its add buttons.
  b.point(core::Entity{}, 9000, 9000);
  b.state.selection = {b.right};
  got = b.run();
  EXPECT_EQ(toggle_ys(got)[0], 0);
  EXPECT_EQ(got["mindmap_add_child"].size(), 1u);
  // The pointer over another element drops the add buttons but the selection keeps the toggles.
  const auto shape = b.world.spawn_empty_entity();
  b.point(shape, 9000, 9000);
  got = b.run();
  EXPECT_TRUE(got["mindmap_add_child"].empty());
  EXPECT_FALSE(got["mindmap_toggle_collapse"].empty());
}

TEST(MindMapHover, SettledButtonsStayAndDragsOrSuppressionRemoveThem) {
  HoverBoard b;
  b.point(b.root, 0, 0);
  const auto first = b.run();
  const auto kept = b.system.add_buttons;
  b.forget_changes();
  b.t(b.root).x = 0.2f;  // under half a pixel: the same key
  b.run();
  EXPECT_EQ(b.system.add_buttons, kept);
  EXPECT_TRUE(b.world.tracker().despawned.empty());
  b.t(b.root).x = 10.0f;
  auto moved = b.run();
  EXPECT_NE(b.system.add_buttons, kept);
  EXPECT_NEAR(moved["mindmap_add_branch"][0].x, first.at("mindmap_add_branch")[0].x + 10, 1e-4);
  for (const auto& drop : {"drag", "suppress"}) {
    if (std::string(drop) == "drag") core::set_select_dragging(b.state, true);
    else b.world.resources().insert(core::HoverSuppress{true});
    EXPECT_TRUE(b.run().empty()) << drop;
    if (std::string(drop) == "drag") core::set_select_dragging(b.state, false);
    else b.world.resources().insert(core::HoverSuppress{false});
    auto back = b.run();
    EXPECT_EQ(back["mindmap_add_branch"].size(), 2u) << drop;
    EXPECT_FALSE(back["mindmap_toggle_collapse"].empty()) << drop;
  }
  // The glyph bars go with their buttons.
  b.zoom(0.2f);
  b.run();
  std::size_t left = 0;
  b.world.view<core::Parent>().each([&](core::Entity, const core::Parent&) { ++left; });
  EXPECT_EQ(left, 0u);
}

TEST(MindMapHover, RoundingSaturates) {
  EXPECT_EQ(mindmap_round_key(2.5), 3);
  EXPECT_EQ(mindmap_round_key(-2.5), -3);
  EXPECT_EQ(mindmap_round_key(NAN), 0);
  EXPECT_EQ(mindmap_round_key(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(mindmap_round_key(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
