// Connectors between a node and its parent: the plain curve and elbow, the
// manual map's axis choice and straightening, routing around nodes in the
// way, blocked ends, who counts as an obstacle, and no churn when still.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "mindmap_board.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/mind-map/renderer/connector.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;
using nlohmann::json;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;
using tarvel::plugin_mind_map::testing::MindMapBoard;

struct Pair : MindMapBoard {
  core::Entity parent, child;
  Pair(json root_extra, float cx, float cy, json child_extra = json::object()) {
    parent = root(0, 0, std::move(root_extra));
    child_extra.update({{"x", cx}, {"y", cy}, {"side", "right"}});
    child = MindMapBoard::child(parent, child_extra);
  }
  MindMapConnectorGeometry geometry() const { return *mindmap_connector_geometry(world, nullptr, child); }
};

TEST(MindMapConnector, PlainCurveAndElbow) {
  Pair p({}, 300, 40);
  const auto g = p.geometry();
  const auto& line = std::get<LineGeometry>(g.path);
  EXPECT_EQ(line.start(), (LinePoint{30, 0}));
  EXPECT_EQ(line.end(), (LinePoint{270, 40}));
  EXPECT_EQ(line.ctrl1, (LinePoint{150, 0}));
  EXPECT_EQ(line.ctrl2, (LinePoint{150, 40}));
  EXPECT_EQ(line.thickness, 3.0f);
  EXPECT_FLOAT_EQ(line.color[0], 0x7c / 255.0f);
  EXPECT_EQ(g.bounds, (core::BoundingBox{22, -8, 278, 48}));

  Pair e({{"connectorStyle", "elbow"}}, 300, 40);
  const auto eg = e.geometry();
  const auto& path = std::get<PolylineGeometry>(eg.path);
  EXPECT_EQ(path.points, (std::vector<LinePoint>{{30, 0}, {150, 0}, {150, 40}, {270, 40}}));
  EXPECT_TRUE(path.orthogonal);
  EXPECT_FALSE(path.joint_rounded);
  EXPECT_FALSE(path.handles);
  EXPECT_TRUE(path.round_caps);
  Pair flat({{"connectorStyle", "elbow"}}, 300, 0);
  EXPECT_EQ(std::get<PolylineGeometry>(flat.geometry().path).points, (std::vector<LinePoint>{{30, 0}, {270, 0}}));
  // A root, or an entity without a node, has none.
  EXPECT_FALSE(mindmap_connector_geometry(p.world, nullptr, p.parent));
  EXPECT_FALSE(mindmap_connector_geometry(p.world, nullptr, p.world.spawn_empty_entity()));
}

TEST(MindMapConnector, ManualMapsPickTheirAxisAndStraighten) {
  struct Case {
    float x, y;
    LinePoint start, end;
  };
  const std::vector<Case> cases{
      {300, 10, {30, 0}, {270, 0}},      // within 12, the parent line within the child: straight
      {300, 13, {30, 0}, {270, 13}},     // a curve
      {100, 200, {0, 21}, {100, 179}},   // 200 > 1.25 × 100: along y
      {100, -200, {0, -21}, {100, -179}},
      {-300, 0, {-30, 0}, {-270, 0}},
  };
  for (const auto& c : cases) {
    Pair p({{"auto", false}}, c.x, c.y);
    const auto g = p.geometry();
    const auto& line = std::get<LineGeometry>(g.path);
    EXPECT_EQ(line.start(), c.start) << c.x << ", " << c.y;
    EXPECT_EQ(line.end(), c.end) << c.x << ", " << c.y;
  }
  // On an automatic map the orientation decides, however far below.
  Pair a({}, 100, 200);
  EXPECT_EQ(std::get<LineGeometry>(a.geometry().path).start(), (LinePoint{30, 0}));
}

TEST(MindMapConnector, RoutesAroundANodeInTheWay) {
  for (const char* style : {"curved", "elbow"}) {
    Pair p({{"connectorStyle", style}}, 400, 0);
    const auto blocker = p.MindMapBoard::child(p.parent, {{"x", 200}, {"y", 0}, {"side", "left"}});
    const auto g = p.geometry();
    const auto& path = std::get<PolylineGeometry>(g.path);
    ASSERT_GE(path.points.size(), 4u) << style;
    EXPECT_EQ(path.points.front(), (LinePoint{30, 0}));
    EXPECT_EQ(path.points.back(), (LinePoint{370, 0}));
    const std::vector<RouteObstacle> obstacle{RouteObstacle{std::nullopt, {170, -21, 230, 21}}};
    if (std::string_view(style) == "curved") {
      ASSERT_TRUE(path.handles);
      EXPECT_TRUE(path.joint_rounded);
      EXPECT_FALSE(path_hits_obstacles(RoundedPath{path.points, *path.handles}, obstacle));
    } else {
      EXPECT_TRUE(path.orthogonal);
      EXPECT_FALSE(polyline_hits_obstacles(path.points, obstacle));
    }
    // Hidden, it is no obstacle.
    (void)p.world.insert(blocker, MindMapHidden{});
    EXPECT_EQ(p.geometry().path.index(), std::string_view(style) == "curved" ? 0u : 1u);
    if (std::string_view(style) == "elbow") {
      EXPECT_EQ(std::get<PolylineGeometry>(p.geometry().path).points.size(), 2u);
    }
  }
}

TEST(MindMapConnector, ARouteAroundANodeIsKeptWhileNoBoxMoves) {
  // A route that looked at every node stands while no node's box moves, anywhere on the board;
  // any box that moves, however far off, has it worked out again.
  Pair p({}, 400, 0);
  (void)p.MindMapBoard::child(p.parent, {{"x", 200}, {"y", 0}, {"side", "left"}});
  const auto other = p.root(5000, 5000);
  MindMapConnectorMemo memo;
  std::optional<MindMapObstacles> before;
  const auto pass = [&] {
    before = mindmap_obstacles(p.world, nullptr, before ? &*before : nullptr);
    return *mindmap_connector_geometry(p.world, nullptr, p.child, &*before, &memo);
  };
  const auto first = pass();
  ASSERT_TRUE(std::holds_alternative<PolylineGeometry>(first.path));
  ASSERT_TRUE(memo.saw_every);
  EXPECT_EQ(memo.worked_out, 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pass().path, first.path);
  EXPECT_EQ(memo.worked_out, 1u);
  p.t(other).x += 10;
  EXPECT_EQ(pass().path, first.path);
  EXPECT_EQ(memo.worked_out, 2u);
  EXPECT_EQ(pass().path, first.path);
  EXPECT_EQ(memo.worked_out, 2u);
}

TEST(MindMapConnector, ABlockedEndTakesAnotherEdge) {
  // Something sits just left of the child, over its end and the step beyond it.
  Pair p({{"connectorStyle", "elbow"}}, 300, 0);
  (void)p.MindMapBoard::child(p.parent, {{"x", 250}, {"y", 0}, {"width", 16}, {"height", 16}, {"side", "left"}});
  const auto g = p.geometry();
  const auto& path = std::get<PolylineGeometry>(g.path);
  const LinePoint end = path.points.back();
  EXPECT_TRUE(end == (LinePoint{300, 21}) || end == (LinePoint{300, -21})) << end.first << ", " << end.second;
  EXPECT_EQ(end, (LinePoint{300, 21}));  // +y and -y score the same: the earlier wins
}

TEST(MindMapConnector, UnchangedMapsWriteNothing) {
  Pair p({}, 300, 40);
  const auto connector = p.world.spawn_empty_entity();
  apply_mindmap_connector_geometry(p.world, connector, p.geometry());
  ASSERT_TRUE(p.world.has<LineGeometry>(connector));
  p.forget_changes();
  apply_mindmap_connector_geometry(p.world, connector, p.geometry());
  EXPECT_FALSE(p.changed<LineGeometry>(connector));
  // Switching style swaps the component.
  p.m(p.parent).connector_style = MindMapConnectorStyle::elbow;
  apply_mindmap_connector_geometry(p.world, connector, p.geometry());
  EXPECT_FALSE(p.world.has<LineGeometry>(connector));
  ASSERT_TRUE(p.world.has<PolylineGeometry>(connector));
  p.forget_changes();
  apply_mindmap_connector_geometry(p.world, connector, p.geometry());
  EXPECT_FALSE(p.changed<PolylineGeometry>(connector));
}

TEST(MindMapConnector, PathHelpers) {
  EXPECT_EQ(simplify_mindmap_route(std::vector<LinePoint>{{0, 0}, {0.2f, 0}, {10, 0}, {20, 0}, {20, 10}, {20, 20}}),
            (std::vector<LinePoint>{{0, 0}, {20, 0}, {20, 20}}));
  EXPECT_FLOAT_EQ(mindmap_route_score(std::vector<LinePoint>{{0, 0}, {0, 10}, {10, 10}}, {0, 0}, {10, 10}),
                  20 + 1.5f * 10 / std::sqrt(2.0f));
  const auto r = round_route_corners(std::vector<LinePoint>{{0, 0}, {100, 0}, {100, 100}}, 160);
  ASSERT_EQ(r.points.size(), 4u);
  EXPECT_EQ(r.points[1], (LinePoint{60, 0}));  // 0.4 of the leg
  EXPECT_EQ(r.points[2], (LinePoint{100, 40}));
  EXPECT_FLOAT_EQ(r.handles[1].out->first, 40 * 0.5522848f);
  EXPECT_FLOAT_EQ(r.handles[2].in->second, -40 * 0.5522848f);
  // Collinear and short legs are left out.
  EXPECT_EQ(round_route_corners(std::vector<LinePoint>{{0, 0}, {50, 0}, {100, 0}}, 10).points.size(), 2u);
  const std::vector<RouteObstacle> box{RouteObstacle{std::nullopt, {10, -1, 12, 1}}};
  EXPECT_TRUE(polyline_hits_obstacles(std::vector<LinePoint>{{0, 0}, {20, 0}}, box));
  EXPECT_FALSE(polyline_hits_obstacles(std::vector<LinePoint>{{0, 0}}, box));
  EXPECT_TRUE(point_or_step_hits_obstacle({-13, 0}, 1, box));
  EXPECT_FALSE(point_or_step_hits_obstacle({-13, 0}, 3, box));
}

TEST(MindMapConnector, TheObstacleIndexGivesTheSameAnswers) {
  // Crowded random maps in both styles, some nodes dragged: routes around nodes, blocked ends and
  // plain curves alike come out as with every node tested.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> at(-600.0f, 600.0f);
  int routed = 0;
  for (int round = 0; round < 2; ++round) {
    MindMapBoard b;
    const auto root = b.root(0, 0, {{"auto", false}, {"connectorStyle", round % 2 ? "elbow" : "curved"}});
    std::vector<core::Entity> nodes{root};
    for (int i = 0; i < 30; ++i) {
      const auto parent = nodes[rng() % nodes.size()];
      nodes.push_back(b.child(parent, {{"x", at(rng)}, {"y", at(rng)}, {"side", i % 2 ? "left" : "right"}}));
    }
    core::ToolState preview, other;
    preview.set_preview_transform(nodes[5], core::Transform{at(rng), at(rng), 1, 1, 0, 0});
    other.set_preview_transform(nodes[5], core::Transform{at(rng), at(rng), 1, 1, 0, 0});
    std::vector<const core::ToolState*> states{nullptr, &preview, &preview, &other, nullptr};
    // A drag in small steps across the crowd: boxes move into and out of kept connectors' paths.
    std::vector<core::ToolState> steps(12);
    const auto* start = b.world.get<core::Transform>(nodes[7]);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const float k = static_cast<float>(i) * 40.0f;
      steps[i].set_preview_transform(nodes[7], core::Transform{start->x + k, start->y - k / 2, 1, 1, 0, 0});
      states.push_back(&steps[i]);
      if (i % 4 == 3) states.push_back(&steps[i]);
    }
    // Kept results come back only while what they were made from stands; each pass is checked
    // against the one before.
    std::map<core::Entity, MindMapConnectorMemo> memos;
    std::optional<MindMapObstacles> before;
    for (const core::ToolState* state : states) {
      before = mindmap_obstacles(b.world, state, before ? &*before : nullptr);
      const MindMapObstacles& all = *before;
      for (const auto e : nodes) {
        const auto plain = mindmap_connector_geometry(b.world, state, e);
        const auto indexed = mindmap_connector_geometry(b.world, state, e, &all);
        const auto kept = mindmap_connector_geometry(b.world, state, e, &all, &memos[e]);
        ASSERT_EQ(plain.has_value(), indexed.has_value());
        ASSERT_EQ(plain.has_value(), kept.has_value());
        if (!plain) continue;
        EXPECT_EQ(plain->path, indexed->path) << round;
        EXPECT_EQ(plain->bounds, indexed->bounds) << round;
        EXPECT_EQ(plain->path, kept->path) << round;
        routed += std::holds_alternative<PolylineGeometry>(plain->path) && round % 2 == 0;
      }
    }
  }
  EXPECT_GT(routed, 3);  // the crowd does make curves route around nodes
}

}  // namespace
