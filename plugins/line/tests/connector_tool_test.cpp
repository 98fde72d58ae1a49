// The connector tool through the real host: axis snapping, the shortest
// connector, Escape, elbow previews (free, facing sides, routed around an
// element with its cached route), and the commit equal to the last preview.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tarvel/utils/json.hpp"

#include "connector_select_fixture.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/segment_rect.hpp"
#include "tarvel/plugins/line/line_component.hpp"
#include "tarvel/plugins/line/line_tool.hpp"
#include "tarvel/plugins/line/register.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/register.hpp"

namespace tarvel::plugin_line {
namespace {

using nlohmann::json;
using plugin_line_element::LineBinding;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;
using Points = std::vector<LinePoint>;

// Draws and drags connectors with pointer and key input through a host, so that tool, world
// system, commits and undo act together, then checks the option parsing and the search for a bind
// target without one. A gesture runs in a fixed order: activate() sets options and makes the tool
// active, draw_to() presses and moves, the test reads the preview, and up() commits. The host goes
// back to the select tool after a gesture, so the next drawing needs activate() again. The clock
// comes from the base fixture and is advanced by hand between events.
class ConnectorTool : public plugin_line_element::testing::ConnectorSelect {
 protected:
  ConnectorTool()
      : ConnectorSelect([](scene::PluginSet& set) {
          // Both plugins are registered, but only the line plugin brings its tools.
          register_line(set, scene::Tools::with);
          plugin_text::register_text(set, scene::Tools::without);
          // The targets stand for shapes: plain boxes the select tool picks and moves.
          set.element_behaviors.push_back(core::ElementBehaviorEntry{
              [](const core::World& world, core::Entity e) { return world.has<core::Connectable>(e); },
              std::make_shared<const core::ElementBehavior>()});
        }) {}

  // The reference cast throws if the tool registered as "line" is of another type, so a wrong
  // setup fails at once.
  LineTool& tool() { return dynamic_cast<LineTool&>(host().tool_manager.tool("line")->as_any_mut()); }
  // Options left out keep the value they had before, so a test that depends on one has to pass it.
  void activate(const json& options = json::object()) {
    tool().apply_options(options);
    host().tool_manager.set_active_tool("line", world(), host().behaviors(), host().component_registry,
                                        &host().plugin_descriptors());
  }
  // Null while nothing is previewed. The pointer leads into the tool state, so points needed after
  // a release have to be copied.
  const core::PolylinePreview* preview() {
    return host().tool_state().named<core::PolylinePreview>(core::kPolylinePreviewState);
  }
  // Gathers both geometry forms into a list of its own, so callers can despawn the entities while
  // looping over it.
  std::vector<core::Entity> connectors() {
    std::vector<core::Entity> out;
    world().view<LineGeometry>().each([&](core::Entity e, const LineGeometry&) { out.push_back(e); });
    world().view<PolylineGeometry>().each([&](core::Entity e, const PolylineGeometry&) { out.push_back(e); });
    return out;
  }
  // Leaves the button down, so the test can look at the preview before it calls up(). The stop at
  // the midpoint gives the tool two moves, as in a real drag.
  void draw_to(LinePoint from, LinePoint to) {
    down(from.first, from.second);
    now += 20;
    move((from.first + to.first) / 2, (from.second + to.second) / 2);
    now += 20;
    move(to.first, to.second);
  }
};

void expect_points(const Points& got, const Points& want) {
  // Fatal, so the loop below cannot index past the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-3) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-3) << i;
  }
}

TEST_F(ConnectorTool, AxisSnappingAndTheShortestConnector) {
  struct Case {
    const char* name;
    LinePoint end;
    std::size_t made;
    float end_y;
  };
  const float deg = std::numbers::pi_v<float> / 180.0f;
  // At 10 degrees the end is about (98.5, 17.4) and its y drops to 0; at 13 degrees it is about
  // (97.4, 22.5) and stays. The length must exceed 5, so exactly 5 makes nothing.
  const Case cases[] = {
      {"10 degrees snaps level", {100 * std::cos(10 * deg), 100 * std::sin(10 * deg)}, 1, 0.0f},
      {"13 degrees stays slanted", {100 * std::cos(13 * deg), 100 * std::sin(13 * deg)}, 1, 100 * std::sin(13 * deg)},
      {"5.0 units makes nothing", {5.0f, 0.0f}, 0, 0.0f},
      {"5.01 units makes one", {5.01f, 0.0f}, 1, 0.0f},
  };
  for (const Case& c : cases) {
    // Clears what the previous case drew, since the count below covers the whole world.
    for (const core::Entity e : connectors()) (void)world().world_despawn(e);
    activate();
    draw_to({0, 0}, c.end);
    up(c.end.first, c.end.second);
    const auto made = connectors();
    ASSERT_EQ(made.size(), c.made) << c.name;
    // The tool gives way to select even when the drag was too short to make a connector.
    EXPECT_EQ(host().tool_manager.active(), "select") << c.name;
    if (made.empty()) continue;
    const auto* g = world().get<LineGeometry>(made[0]);
    ASSERT_NE(g, nullptr) << c.name;
    EXPECT_NEAR(g->end_y, c.end_y, 1e-3) << c.name;
    EXPECT_EQ(g->arrow, plugin_line_element::kArrowEnd) << "the tool's default arrow";
  }
}

TEST_F(ConnectorTool, EscapeClearsEverything) {
  // Spans x 150 to 250, so the drag's end at 160 lies inside it and its anchors are shown.
  const core::Entity shape = target(200, 0, 100, 100);
  (void)shape;
  activate();
  draw_to({0, 0}, {160, 0});
  ASSERT_NE(preview(), nullptr);
  ASSERT_FALSE(host().tool_state().overlays.empty()) << "the anchors of the element under the pointer";
  // Sent while the button is still down and with no up() after it, so the cancelled gesture must
  // leave nothing to commit.
  renderer::host_handle_input(host(), renderer::KeyInput{"Escape", "Escape"});
  EXPECT_TRUE(connectors().empty());
  EXPECT_EQ(preview(), nullptr);
  EXPECT_TRUE(host().tool_state().overlays.empty());
  EXPECT_EQ(host().tool_manager.active(), "select");
  // The tool's own state has to be cleared too, or the next press would start with an old binding
  // or hover.
  EXPECT_FALSE(tool().state().pressed);
  EXPECT_FALSE(tool().state().start_binding.bound());
  EXPECT_FALSE(tool().state().hovered);
}

TEST_F(ConnectorTool, FreeElbowPreviewsAndTheirCommit) {
  struct Case {
    const char* line_type;
    Points want;
  };
  // For the tool, "elbow" leaves vertically with its corner at (0, 50), and "elbowV" leaves
  // horizontally with its corner at (100, 0).
  const Case cases[] = {{"elbow", {{0, 0}, {0, 50}, {100, 50}}}, {"elbowV", {{0, 0}, {100, 0}, {100, 50}}}};
  for (const Case& c : cases) {
    for (const core::Entity e : connectors()) (void)world().world_despawn(e);
    activate({{"lineType", c.line_type}});
    draw_to({0, 0}, {100, 50});
    ASSERT_NE(preview(), nullptr) << c.line_type;
    expect_points(preview()->points, c.want);
    // Copied before the release, because the preview need not outlive it.
    const Points shown = preview()->points;
    up(100, 50);
    const auto made = connectors();
    ASSERT_EQ(made.size(), 1u);
    const auto* path = world().get<PolylineGeometry>(made[0]);
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->orthogonal);
    // The stored path must be the one last shown, not a route worked out anew with another result.
    expect_points(path->points, shown);
  }
}

TEST_F(ConnectorTool, FacingSidesBindBothEndsAndMeetHalfway) {
  const core::Entity a = target(-50, 0, 100, 40);  // its right side's middle is (0, 0)
  const core::Entity b = target(150, 40, 100, 40);  // its left side's middle is (100, 40)
  activate({{"lineType", "elbow"}});
  draw_to({0, 0}, {100, 40});
  ASSERT_NE(preview(), nullptr);
  // The right side of one box faces the left side of the other, so the vertical leg sits midway
  // between x 0 and 100, at 50.
  expect_points(preview()->points, {{0, 0}, {50, 0}, {50, 40}, {100, 40}});
  // One marker for each side of the hovered element; index 3 is the left one.
  ASSERT_EQ(host().tool_state().overlays.size(), 4u);
  const auto* marker = std::get_if<core::HandleMarker>(&host().tool_state().overlays[3]);
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker->fill, plugin_line_element::kAnchorMarkerBlue) << "the left anchor the end snapped to";
  up(100, 40);
  const auto made = connectors();
  ASSERT_EQ(made.size(), 1u);
  expect_points(world().get<PolylineGeometry>(made[0])->points, {{0, 0}, {50, 0}, {50, 40}, {100, 40}});
  const auto* binding = world().get<LineBinding>(made[0]);
  ASSERT_NE(binding, nullptr);
  ASSERT_TRUE(binding->start && binding->end);
  EXPECT_EQ(binding->start->target, a);
  // The end is bound to the side as such and not to a fixed point, which lets a later fit place it
  // again.
  EXPECT_EQ(binding->start->anchor, plugin_line_element::BindingAnchor::auto_center(plugin_line_element::kSideRight));
  EXPECT_EQ(binding->end->target, b);
  EXPECT_EQ(binding->end->anchor, plugin_line_element::BindingAnchor::auto_center(plugin_line_element::kSideLeft));
}

TEST_F(ConnectorTool, ARouteAroundAnElementIsReusedWithin20Units) {
  (void)target(0, 100, 40, 40);  // on the first, vertical leg
  // A free elbow to (100, 200) would go down x 0 first and pass through the box, which covers x
  // -20 to 20 and y 80 to 120.
  activate({{"lineType", "elbow"}});
  down(0, 0);
  now += 20;
  move(100, 0);  // the first preview collects the obstacles, none of them bound
  now += 20;
  move(100, 200);
  // Fatal, because the optional is read on the next line.
  ASSERT_TRUE(tool().state().route_end);
  EXPECT_EQ(*tool().state().route_end, (LinePoint{100, 200}));
  ASSERT_NE(preview(), nullptr);
  EXPECT_FALSE(path_hits_any_rect(preview()->points, *tool().state().obstacle_rects)) << "routed around";
  now += 20;
  move(115, 200);
  EXPECT_EQ(*tool().state().route_end, (LinePoint{100, 200})) << "15 units: the cached route";
  now += 20;
  // The distance counts from the cached route's end at (100, 200), not from the last pointer
  // position: 125 is only 10 past 115 but 25 past 100.
  move(125, 200);
  EXPECT_EQ(*tool().state().route_end, (LinePoint{125, 200})) << "25 units: routed again";
  const Points shown = preview()->points;
  // Released where the last preview was made, so the commit can be compared with it point by
  // point.
  up(125, 200);
  const auto made = connectors();
  ASSERT_EQ(made.size(), 1u);
  expect_points(world().get<PolylineGeometry>(made[0])->points, shown);
}

TEST_F(ConnectorTool, MovingABoundShapeRefitsTheConnectorInTheSameUndoStep) {
  (void)target(-50, 0, 100, 40);
  // Its left side's middle is (200, 0), where the drawn line ends and binds.
  const core::Entity b = target(250, 0, 100, 40);
  (void)world().insert(b, core::EntityType{"box"});
  (void)world().insert(b, core::SerializeTransform{});
  activate();
  draw_to({0, 0}, {200, 0});
  up(200, 0);
  frame();
  const auto made = connectors();
  ASSERT_EQ(made.size(), 1u);
  const core::Entity c = made[0];
  ASSERT_TRUE(world().has<LineBinding>(c));
  // The whole export is kept, so the undo check covers the binding's effect on every exported
  // property and not just the end point.
  const json before = *line_to_json(world(), c);
  // Drawing the line left its own undo step and deliveries; they are dropped so that the counts
  // below cover the drag alone.
  host().undo_stack.clear();
  delivered.clear();
  now += 1000;

  renderer::select_entity(host(), b);
  ASSERT_EQ(host().tool_manager.active(), "select");
  ASSERT_EQ(host().tool_state().selection, std::vector<core::Entity>{b});
  down(250, 0);
  now += 20;
  // This first move gets the drag going; the next one carries the shape to its place.
  move(270, 0);
  EXPECT_TRUE(state().drag_started) << "the move started";
  frame();
  now += 20;
  move(250, 100);
  EXPECT_TRUE(host().tool_state().preview_transform(b)) << "the move previews";
  frame();
  now += 20;
  // Pressed at (250, 0) and released at (250, 100), so the shape shifts by (0, 100) and its left
  // middle ends at (200, 100).
  up(250, 100);
  EXPECT_EQ(world().get<core::Transform>(b)->y, 100.0f) << "the move is stored";
  // The connector is refitted by the world system in a frame after the release, so the geometry is
  // read only after these frames.
  frame();
  frame();
  const auto* g = world().get<LineGeometry>(c);
  EXPECT_NEAR(g->end_x, 200, 1e-3);
  EXPECT_NEAR(g->end_y, 100, 1e-3) << "the connector follows the stored move";
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 2u) << "the move, then the connector's records";
  // The follow-up names the move's event as its group, which is what joins both commits into one
  // undo step.
  EXPECT_EQ(commits[1]["history_group_id"], commits[0]["client_event_id"]);
  ASSERT_EQ(host().undo_stack.size(), 1u) << "one undo step";

  ASSERT_TRUE(undo());
  frame();
  EXPECT_EQ(world().get<core::Transform>(b)->y, 0.0f);
  // Comparing with the export from before the drag shows that the connector's records were undone
  // along with the move.
  EXPECT_EQ(*line_to_json(world(), c), before) << "one undo reverts both";
}

TEST_F(ConnectorTool, AShapeDraggedOntoAnElbowReroutesItInTheReleaseFrame) {
  (void)target(-100, 0, 100, 50);
  (void)target(300, 0, 100, 50);
  activate({{"lineType", "elbow"}});
  // Runs from the first box's right middle to the second's left middle, so both ends bind and the
  // path crosses x 100 at y 0.
  draw_to({-50, 0}, {250, 0});
  up(250, 0);
  frame();
  const auto made = connectors();
  ASSERT_EQ(made.size(), 1u);
  const core::Entity c = made[0];
  // A copy, since the re-route replaces the stored points and the undo check needs the old ones.
  const Points drawn = world().get<PolylineGeometry>(c)->points;
  const core::Entity blocker = target(100, 300, 60, 60);  // a shape: routes go around it
  (void)world().insert(blocker, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 60, 60));
  (void)world().insert(blocker, core::EntityType{"box"});
  (void)world().insert(blocker, core::SerializeTransform{});
  // Lets the system take in the new shape before the history is cleared, so the counts below
  // belong to the drag.
  frame();
  host().undo_stack.clear();
  delivered.clear();
  now += 1000;

  renderer::select_entity(host(), blocker);
  down(100, 300);
  now += 20;
  move(110, 300);
  frame();
  now += 20;
  // Puts the 60 by 60 shape over x 70 to 130 and y -30 to 30, on top of the elbow.
  move(100, 0);
  frame();
  now += 20;
  up(100, 0);
  // A single frame after the release: the re-route has to be there already, not one frame later.
  frame();
  ASSERT_EQ(world().get<core::Transform>(blocker)->y, 0.0f) << "the move is stored";
  const Points& routed = world().get<PolylineGeometry>(c)->points;
  const core::Rect covered{70, -30, 130, 30};
  for (std::size_t i = 0; i + 1 < routed.size(); ++i) {
    // Only the interior counts, so a leg along the shape's edge passes.
    EXPECT_FALSE(plugin_line_element::segment_hits_rect_interior(routed[i], routed[i + 1], covered)) << i;
  }
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 2u) << "the move, then the re-route";
  EXPECT_EQ(commits[1]["history_group_id"], commits[0]["client_event_id"]);
  ASSERT_EQ(host().undo_stack.size(), 1u) << "one undo step";
  ASSERT_TRUE(undo());
  frame();
  EXPECT_EQ(world().get<PolylineGeometry>(c)->points, drawn) << "one undo puts the elbow back";
}

TEST(ConnectorToolOptions, ValuesAndTheirFallbacks) {
  LineTool tool;
  tool.apply_options({{"lineType", "curved"}, {"color", "#ff8800"}, {"arrow", "none"}, {"thickness", 4}});
  // None of these values is accepted: an unknown type, a malformed colour and a number for the
  // pattern. Each leaves its setting as it was, so the checks below still find the values of the
  // first call.
  tool.apply_options({{"lineType", "orthogonal"}, {"color", "#zz"}, {"pattern", 3}});
  LineTool toggled;
  // The arrow may also come as a boolean: false gives 0 and true gives 1.
  toggled.apply_options({{"arrow", false}});
  EXPECT_EQ(toggled.state().arrow, 0u) << "the options bar's arrow switch";
  toggled.apply_options({{"arrow", true}});
  EXPECT_EQ(toggled.state().arrow, 1u);
  const LineToolState& s = tool.state();
  EXPECT_EQ(s.line_type, kLineTypeCurved);
  // Hex 88 is 136, and 136 / 255 is about 0.533.
  EXPECT_NEAR(s.color[1], 0.533f, 1e-3);
  EXPECT_EQ(s.color[0], 1.0f);
  EXPECT_EQ(s.arrow, 0u);
  EXPECT_EQ(s.thickness, 4.0f);
  EXPECT_EQ(s.pattern, 0u);
}

TEST(BindTargets, TheElementTestByPointer) {
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  (void)world.insert(e, core::Transform{});
  (void)world.insert(e, core::BoundingBox{-200, -100, 200, 100});
  (void)world.insert(e, core::Connectable{});
  // One pointer position with its button state and zoom, and the binding it must give.
  struct Case {
    const char* name;
    LinePoint p;
    bool pressed;
    float zoom;
    std::uint8_t kind;
    BindingSide side;
  };
  // The box spans x -200 to 200 and y -100 to 100. The reach outside it is wider while dragging:
  // 30 units bind then, but not while hovering. An element can be near enough to be a candidate
  // without binding, which differs from finding none. The zoom case lies 2800 units outside, far
  // enough to tell the floor of 0.01 from a plain 0.001.
  const Case cases[] = {
      {"the centre: autoCenter on the top", {0, 0}, false, 1, kToolAutoCenter, plugin_line_element::kSideTop},
      {"10 outside while hovering: on the edge", {100, 110}, false, 1, kToolFixedSide, plugin_line_element::kSideTop},
      {"30 outside while hovering: no binding", {100, 130}, false, 1, kToolNotBound, plugin_line_element::kSideTop},
      {"30 outside while dragging: on the edge", {100, 130}, true, 1, kToolFixedSide, plugin_line_element::kSideTop},
      {"zoom 0.001 counts as 0.01", {3000, 0}, false, 0.001f, kToolNotBound, plugin_line_element::kSideTop},
      {"far away: nothing", {1000, 1000}, false, 1, kToolNoCandidate, plugin_line_element::kSideTop},
  };
  for (const Case& c : cases) {
    const BindCandidate got = find_bind_target_under_pointer(world, c.pressed, c.zoom, c.p);
    EXPECT_EQ(got.binding.kind, c.kind) << c.name;
    // An unbound result has no side worth comparing, so the side in those rows is just a filler.
    if (got.binding.bound()) {
      EXPECT_EQ(got.binding.side, c.side) << c.name;
    }
  }
  const BindCandidate centre = find_bind_target_under_pointer(world, false, 1, {0, 0});
  EXPECT_EQ(centre.highlight, plugin_line_element::kSideTop);
  // The top is the side with the larger y, so its middle is (0, 100).
  EXPECT_EQ(centre.snap, (LinePoint{0, 100}));
  const BindCandidate edge = find_bind_target_under_pointer(world, false, 1, {100, 110});
  // Measured from the left end: x 100 is 300 along a side 400 long, and 300 / 400 is 0.75.
  EXPECT_NEAR(edge.binding.a, 0.75f, 1e-6) << "t along the top";
}

TEST(BindTargets, EqualScoresGoToTheTopmostElement) {
  // Both boxes hold the pointer (score -1); the one found last would win without the stacking order.
  struct Case {
    const char* name;
    core::ZIndex first;
    core::ZIndex second;
    bool first_wins;
  };
  // The second number is the layer and outranks z, so {1, 2} beats {9, 1}. The winner is once the
  // first box and once the second, so the order of finding alone cannot pass.
  const Case cases[] = {
      {"the higher z, found first", {5, 1}, {2, 1}, true},
      {"the higher z, found last", {2, 1}, {5, 1}, false},
      {"the overlay layer over a higher z", {1, 2}, {9, 1}, true},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, so that just these two boxes compete.
    core::World world;
    const auto box = [&](core::ZIndex z) {
      const core::Entity e = world.spawn_empty_entity();
      (void)world.insert(e, core::Transform{});
      (void)world.insert(e, core::BoundingBox{-200, -100, 200, 100});
      (void)world.insert(e, core::Connectable{});
      (void)world.insert(e, z);
      return e;
    };
    // The boxes are alike except for their stacking, so the pointer at the centre scores the same
    // for both.
    const core::Entity first = box(c.first);
    const core::Entity second = box(c.second);
    const BindCandidate got = find_bind_target_under_pointer(world, false, 1, {0, 0});
    EXPECT_EQ(got.element, c.first_wins ? first : second) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::plugin_line
