// The connector world system on a world: bound connectors follow their
// targets (and record it only for this client's own edits), a common move
// touches only the fit snapshots, stacking above targets, the transform bake,
// covered elbows re-routed, the incremental filter, drag snapshots, and the
// "line" property model with its export and import.

#include <gtest/gtest.h>

#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/segment_rect.hpp"
#include "tarvel/plugins/line/line_component.hpp"
#include "tarvel/plugins/line/line_props.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_line {
namespace {

using nlohmann::json;
using plugin_line_element::LineBinding;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;

// Runs the connector world system, and the import and export of line properties, on a bare world
// with no host. A typical test spawns target boxes, imports a connector from JSON, binds it, calls
// run() once to settle, then changes something and calls run() again to compare geometry, binding
// and pending records. The world, tool state and system state live for one whole test, so the
// second run sees what the first left behind. Each run() stands for a frame and ends with an empty
// change tracker, so the next one sees just what changed in between.
class ConnectorSystem : public ::testing::Test {
 protected:
  // The box is centred on (x, y): shape(-100, 0) spans x -150 to -50, so its right side's middle
  // is (-50, 0), and shape(200, 0) has its left side's middle at (150, 0).
  core::Entity shape(float x, float y, float w = 100, float h = 50, std::optional<core::ZIndex> z = std::nullopt) {
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(e, core::Connectable{});
    // Without a z the shape carries no ZIndex at all, which is how the stacking test leaves a
    // single target to rank above.
    if (z) (void)world.insert(e, *z);
    return e;
  }
  core::Entity connector(const json& props) {
    const core::Entity e = world.spawn_empty_entity();
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void; the entity
    // is returned even when the import failed.
    EXPECT_TRUE(line_from_json(world, e, props).has_value()) << props.dump();
    return e;
  }
  // An end given as nullopt is left out of the JSON and stays free; its side argument is then
  // unused.
  void bind(core::Entity c, std::optional<core::Entity> start, const char* start_side,
            std::optional<core::Entity> end, const char* end_side) {
    json b{{"type", "line.binding"}};
    if (start) b["start"] = {{"target", start->to_bits()}, {"anchor", "autoCenter"}, {"side", start_side}};
    if (end) b["end"] = {{"target", end->to_bits()}, {"anchor", "autoCenter"}, {"side", end_side}};
    // A failure returns from this helper only, so the calling test goes on with an unbound
    // connector.
    ASSERT_TRUE(plugin_line_element::line_binding_from_json(world, c, b).has_value());
  }
  void move_to(core::Entity e, float x, float y) {
    auto* t = world.get_mut<core::Transform>(e);
    t->x = x;
    t->y = y;
    // The fields are written through a plain pointer, so the mark is set by hand for the next
    // run's filter to find the moved target.
    world.tracker().mark_changed<core::Transform>(e);
  }
  // Returns how many connectors the follow pass visited, which the filter test counts.
  std::size_t run(std::optional<std::string> local_edit = std::nullopt) {
    // The mark makes this run count as following the client's own edit. It is taken out again
    // below, so a later run without an argument counts as following a remote change.
    if (local_edit) world.resources().insert(core::LocalEditMark{*local_edit});
    const std::size_t followed = line_world_system_run(state, world, &tools);
    (void)world.resources().take<core::LocalEditMark>();
    // Drops the marks of the system's own writes as well, or the next run would visit those
    // connectors again.
    world.tracker() = core::ChangeTracker{};
    return followed;
  }
  std::vector<json>& pending() {
    // Creates the empty list on first use, so a test can check for "nothing recorded" before
    // anything was.
    return world.resources().get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; }).items;
  }
  std::vector<std::string> recorded_types() {
    std::vector<std::string> out;
    for (const json& item : pending()) out.push_back(item["forward"][0]["component"]["type"].get<std::string>());
    return out;
  }
  // Two targets side by side and a straight connector from the first's right to the second's left.
  core::Entity straight_between(core::Entity a, core::Entity b) {
    // For boxes at x -100 and 200 on y 0 these ends already are the bound side middles, so the
    // first fit has nothing to move.
    const core::Entity c = connector({{"startX", -50}, {"startY", 0}, {"endX", 150}, {"endY", 0}});
    bind(c, a, "right", b, "left");
    return c;
  }

  core::World world;
  core::ToolState tools;
  LineWorldSystemState state;
};

TEST_F(ConnectorSystem, AMovedTargetIsFollowedAndOnlyAnOwnEditIsRecorded) {
  for (const bool own : {true, false}) {
    // Both passes share one world, and the first leaves its record behind.
    pending().clear();
    const core::Entity a = shape(-100, 0), b = shape(200, 0);
    const core::Entity c = straight_between(a, b);
    run();
    ASSERT_TRUE(pending().empty()) << "fitting as loaded records nothing";
    // The left side's middle goes from (150, 0) to (150, 100), so just endY has to change.
    move_to(b, 200, 100);
    run(own ? std::optional<std::string>("edit-1") : std::nullopt);
    const auto* g = world.get<LineGeometry>(c);
    EXPECT_NEAR(g->end_x, 150, 1e-3);
    EXPECT_NEAR(g->end_y, 100, 1e-3);
    if (!own) {
      EXPECT_TRUE(pending().empty()) << "a remote move is refitted here and recorded by its author";
      continue;
    }
    EXPECT_EQ(recorded_types(), (std::vector<std::string>{"line"})) << "the binding's sides stayed";
    for (const json& item : pending()) EXPECT_EQ(item[core::kFollowUpOfKey], "edit-1");
    EXPECT_EQ(pending()[0]["inverse"][0]["component"]["endY"], 0.0);
    EXPECT_EQ(pending()[0]["forward"][0]["component"]["endY"], 100.0);
  }
}

// Both targets shift by (40, 0). The line's own numbers must stay exactly equal, while the target
// transforms remembered in the binding move on to x -60 and 240.
TEST_F(ConnectorSystem, ACommonMoveOfBothTargetsTouchesOnlyTheSnapshots) {
  const core::Entity a = shape(-100, 0), b = shape(200, 0);
  const core::Entity c = straight_between(a, b);
  run();
  const LineGeometry before = *world.get<LineGeometry>(c);
  move_to(a, -60, 0);
  move_to(b, 240, 0);
  // The system is called directly below, because run() would empty the tracker before the test can
  // read the marks.
  world.resources().insert(core::LocalEditMark{"edit-2"});
  (void)line_world_system_run(state, world, &tools);
  EXPECT_EQ(*world.get<LineGeometry>(c), before);
  const auto& by_type = world.tracker().changed_by_type;
  const auto binding_marks = by_type.find(ecs::component_id<LineBinding>());
  // No entry for the component type at all is as good as an entry without this connector.
  EXPECT_TRUE(binding_marks == by_type.end() || !binding_marks->second.contains(c)) << "no change mark";
  const auto* binding = world.get<LineBinding>(c);
  ASSERT_TRUE(binding->start->last_target_transform && binding->end->last_target_transform);
  EXPECT_EQ(binding->start->last_target_transform->x, -60);
  EXPECT_EQ(binding->end->last_target_transform->x, 240);
  EXPECT_TRUE(pending().empty());
}

TEST_F(ConnectorSystem, TheFitWritesEveryPointInOneFrame) {
  // The connector sits at (10, 5) through its Transform; its free end must not jump when that is reset.
  const core::Entity a = shape(-40, 5);  // right side's middle at (10, 5)
  // Local (0, 0) to (100, 0) under a transform at (10, 5) is (10, 5) to (110, 5) in the world.
  const core::Entity c = connector({{"startX", 0}, {"startY", 0}, {"endX", 100}, {"endY", 0}});
  world.get_mut<core::Transform>(c)->x = 10;
  world.get_mut<core::Transform>(c)->y = 5;
  bind(c, a, "right", std::nullopt, "");
  run();
  // Moves the bound side's middle from (10, 5) to (10, 25), which forces a refit.
  move_to(a, -40, 25);
  run();
  const auto* g = world.get<LineGeometry>(c);
  EXPECT_NEAR(g->start_x, 10, 1e-3);
  EXPECT_NEAR(g->start_y, 25, 1e-3);
  EXPECT_NEAR(g->end_x, 110, 1e-3) << "the free end keeps its world point";
  EXPECT_NEAR(g->end_y, 5, 1e-3);
  // The points now hold world coordinates, so a transform left at (10, 5) would shift them a
  // second time.
  EXPECT_EQ(world.get<core::Transform>(c)->x, 0);
  EXPECT_EQ(world.get<core::Transform>(c)->y, 0);
}

TEST_F(ConnectorSystem, BoundConnectorsStayOneAboveTheirTargets) {
  struct Case {
    const char* name;
    core::ZIndex first;
    std::optional<core::ZIndex> second;
    core::ZIndex want;
  };
  // One above this z would overflow the integer, so the last case expects the value to stay.
  const std::int32_t top = std::numeric_limits<std::int32_t>::max();
  // The layer, the second number, is compared before z: {3, 2} beats {7, 1} and gives {4, 2},
  // although 7 is the larger z.
  const Case cases[] = {
      {"one target", {7, 1}, std::nullopt, {8, 1}},
      {"the higher layer wins", {7, 1}, core::ZIndex{3, 2}, {4, 2}},
      {"same layer: the larger z", {7, 1}, core::ZIndex{9, 1}, {10, 1}},
      {"saturates at the top", {top, 1}, std::nullopt, {top, 1}},
  };
  for (const Case& k : cases) {
    const core::Entity a = shape(-100, 0, 100, 50, k.first);
    const core::Entity b = shape(200, 0, 100, 50, k.second);
    const core::Entity c = straight_between(a, b);
    run();
    EXPECT_EQ(*world.get<core::ZIndex>(c), k.want) << k.name;
  }
}

TEST_F(ConnectorSystem, TransformsAreBakedPastTheirThresholds) {
  struct Case {
    const char* name;
    core::Transform t;
    bool baked;
  };
  // Scale and rotation have different tolerances: a scale off by 0.005 is kept, while a rotation
  // of just 0.0002 is baked.
  const Case cases[] = {
      {"scale 1.005 stays", {0, 0, 1.005f, 1.005f, 0, 0}, false},
      {"rotation 0.0002 is baked", {0, 0, 1, 1, 0.0002f, 0}, true},
      {"scale (2, 1) is baked", {0, 0, 2, 1, 0, 0}, true},
  };
  for (const Case& k : cases) {
    const core::Entity c = connector({{"startX", 0}, {"startY", 0}, {"endX", 100}, {"endY", 0}, {"thickness", 2}});
    *world.get_mut<core::Transform>(c) = k.t;
    run();
    // True in both directions: an unbaked transform must equal the one set, and a baked one must
    // differ from it.
    EXPECT_EQ(*world.get<core::Transform>(c) == k.t, !k.baked) << k.name;
    if (k.baked) {
      EXPECT_EQ(*world.get<core::Transform>(c), core::Transform{}) << k.name;
    }
  }
  // Scaling acts about the entity's origin, so x 100 becomes 200. About the box's middle at x 50
  // the ends would land on -50 and 150.
  const core::Entity c = connector({{"startX", 0}, {"startY", 0}, {"endX", 100}, {"endY", 0}});
  *world.get_mut<core::Transform>(c) = core::Transform{0, 0, 2, 1, 0, 0};
  *world.get_mut<core::BoundingBox>(c) = core::BoundingBox{0, -2, 100, 2};
  run();
  const auto* g = world.get<LineGeometry>(c);
  EXPECT_NEAR(g->start_x, 0, 1e-3) << "where the old transform put it";
  EXPECT_NEAR(g->end_x, 200, 1e-3);
}

TEST_F(ConnectorSystem, AShapeMovedOntoAnElbowReroutesItInTheSameFrame) {
  const core::Entity a = shape(-100, 0), b = shape(300, 0);
  const core::Entity c = connector({{"points", {{-50, 0}, {250, 0}}}, {"orthogonal", true}});
  bind(c, a, "right", b, "left");
  // Starts 400 away from the elbow, so the first run leaves it alone; moved to (100, 0) it covers
  // x 70 to 130 right across the straight path.
  const core::Entity blocker = shape(100, 400, 60, 60);
  (void)world.insert(blocker, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 60, 60));
  run();
  move_to(blocker, 100, 0);
  run();
  const auto& points = world.get<PolylineGeometry>(c)->points;
  const core::Rect rect{70, -30, 130, 30};
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    // Tests the interior only, so a route may run along the blocker's edge.
    EXPECT_FALSE(plugin_line_element::segment_hits_rect_interior(points[i], points[i + 1], rect)) << i;
  }
  // Two points cannot bend around anything, so a real detour needs more.
  EXPECT_GT(points.size(), 2u);
}

TEST_F(ConnectorSystem, TheFollowPassVisitsOnlyWhatTheFilterLetsThrough) {
  std::vector<core::Entity> targets;
  // Ten separate pairs, 200 apart, so a change to one target concerns one connector.
  for (int i = 0; i < 10; ++i) {
    const core::Entity a = shape(-100, 200.0f * i), b = shape(200, 200.0f * i);
    (void)straight_between(a, b);
    targets.push_back(b);
  }
  EXPECT_EQ(run(), 10u) << "every connector is new";
  EXPECT_EQ(run(), 0u) << "nothing changed";
  // The fourth target stood at y 600, so this is a real move of 20.
  move_to(targets[3], 200, 620);
  EXPECT_EQ(run(), 1u) << "only the connector of the moved target";
  (void)world.world_despawn(targets[9]);
  // Ten and not nine: the connector whose target has just gone is still visited.
  EXPECT_EQ(run(), 10u) << "a despawn visits every bound connector";
}

TEST_F(ConnectorSystem, ADragIsSnapshottedAndCommittedAtItsEnd) {
  const core::Entity a = shape(-100, 0), b = shape(200, 0);
  const core::Entity c = straight_between(a, b);
  run();
  // The drag flag with a preview transform stands for a drag in progress; the stored Transform is
  // not touched until the drag has ended.
  core::set_select_dragging(tools, true);
  tools.set_preview_transform(b, core::Transform{200, 60, 1, 1, 0, 0});
  run();
  EXPECT_TRUE(state.drag_snapshots.contains(c));
  EXPECT_TRUE(pending().empty()) << "nothing is committed during the drag";
  // The order matters: flag off, previews dropped, then the move stored, so that the next run sees
  // a finished drag with an edit to attach its record to.
  core::set_select_dragging(tools, false);
  tools.clear_preview_transforms();
  move_to(b, 200, 60);
  run("move-b");
  EXPECT_TRUE(state.drag_snapshots.empty());
  ASSERT_EQ(recorded_types(), (std::vector<std::string>{"line"}));
  EXPECT_EQ(pending()[0][core::kFollowUpOfKey], "move-b");
  // The inverse must hold the value from before the drag, or undo would stop at a previewed
  // position.
  EXPECT_EQ(pending()[0]["inverse"][0]["component"]["endY"], 0.0) << "from the drag's start";
  EXPECT_EQ(pending()[0]["forward"][0]["component"]["endY"], 60.0);
}

// One import case: the properties, which geometry component they must give, and its points.
struct ModelCase {
  const char* name;
  json props;
  bool polyline;
  std::vector<LinePoint> points;  // the polyline's, or start and end
};

TEST_F(ConnectorSystem, ThePropertyMapSelectsTheGeometryForm) {
  // The default end depends on the form: (100, 0) for a straight line, (100, 100) for a polyline.
  // "elbowV" leaves vertically with its corner at (10, 80), "elbowH" horizontally with its corner
  // at (50, 20). In a point list "x" and [3] are skipped, and [4,5,6] counts by its first two
  // numbers.
  const ModelCase cases[] = {
      {"empty: straight", json::object(), false, {{0, 0}, {100, 0}}},
      {"a style: polyline", {{"style", "straight"}}, true, {{0, 0}, {100, 100}}},
      {"elbowV", {{"style", "elbowV"}, {"startX", 10}, {"startY", 20}, {"endX", 50}, {"endY", 80}}, true,
       {{10, 20}, {10, 80}, {50, 80}}},
      {"elbowH", {{"style", "elbowH"}, {"startX", 10}, {"startY", 20}, {"endX", 50}, {"endY", 80}}, true,
       {{10, 20}, {50, 20}, {50, 80}}},
      {"valid items only", {{"points", json::parse(R"([[1,2],"x",[3],[4,5,6]])")}}, true, {{1, 2}, {4, 5}}},
      {"points not a list", {{"points", "x"}}, true, {{0, 0}, {100, 100}}},
  };
  for (const ModelCase& k : cases) {
    const core::Entity e = connector(k.props);
    // Fatal, because the branches below read the expected component without a null check.
    ASSERT_EQ(world.has<PolylineGeometry>(e), k.polyline) << k.name;
    if (k.polyline) {
      EXPECT_EQ(world.get<PolylineGeometry>(e)->points, k.points) << k.name;
    } else {
      const auto* g = world.get<LineGeometry>(e);
      EXPECT_EQ(g->start(), k.points[0]) << k.name;
      EXPECT_EQ(g->end(), k.points[1]) << k.name;
      EXPECT_EQ(g->thickness, 2);
      EXPECT_EQ(g->arrow, 0u);
    }
    EXPECT_TRUE(world.has<core::SerializeTransform>(e));
    EXPECT_TRUE(world.has<core::ElementMarker>(e));
  }
  // Null counts as absent. Otherwise the "points" and "orthogonal" keys would select the polyline
  // form.
  const core::Entity reset = connector({{"points", nullptr}, {"orthogonal", nullptr}, {"ctrl1X", nullptr}});
  ASSERT_TRUE(world.has<LineGeometry>(reset)) << "removed fields come back from the document as null";
  EXPECT_FALSE(world.get<LineGeometry>(reset)->ctrl1);
  // The key alone selects the polyline form, even when its value is false; on the next line an
  // elbow style overrides that false.
  EXPECT_FALSE(world.get<PolylineGeometry>(connector({{"orthogonal", false}}))->orthogonal);
  EXPECT_TRUE(world.get<PolylineGeometry>(connector({{"style", "elbow"}, {"orthogonal", false}}))->orthogonal);
  // Imports three points with the given handles and returns how many handles were kept.
  const auto handles = [&](json list) {
    return world.get<PolylineGeometry>(connector({{"points", {{0, 0}, {1, 1}, {2, 2}}}, {"handles", std::move(list)}}))
        ->handles->size();
  };
  // One handle per point: five are cut to three, and the single one below is filled up to three.
  EXPECT_EQ(handles(json::array({json::object(), json::object(), json::object(), json::object(), json::object()})), 3u);
  EXPECT_EQ(handles(json::array({{{"in", {1, 1}}}})), 3u);
  EXPECT_FALSE(world.get<PolylineGeometry>(connector({{"points", {{0, 0}, {1, 1}}}, {"joint", "Rounded"}}))->joint_rounded);
  EXPECT_FALSE(world.get<PolylineGeometry>(connector({{"points", {{0, 0}, {1, 1}}}, {"fill", nullptr}}))->fill);
  const core::Entity bad = world.spawn_empty_entity();
  // An unreadable fill rejects the whole import and leaves no geometry behind, whereas a null fill
  // just means none.
  EXPECT_FALSE(line_from_json(world, bad, {{"points", {{0, 0}, {1, 1}}}, {"fill", "not a colour"}}).has_value());
  EXPECT_FALSE(world.has<PolylineGeometry>(bad));
  EXPECT_EQ(world.get<core::ZIndex>(connector({{"z", 3}}))->z, 3);
  // The stacking value is read from "z" or "zIndex", and 1e12 is held at the largest 32-bit
  // integer.
  EXPECT_EQ(world.get<core::ZIndex>(connector({{"zIndex", 1e12}}))->z, std::numeric_limits<std::int32_t>::max());
  const auto written = line_to_json(world, connector({{"pattern", "dashed"}, {"endX", 40}}));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["type"], "line");
  EXPECT_EQ((*written)["pattern"], "dashed");
  EXPECT_EQ((*written)["endX"], 40.0);
}

TEST_F(ConnectorSystem, PropertiesGoOutAndComeBack) {
  const core::Entity c = connector({{"color", "#FF0000"}, {"pattern", "dashed"}, {"arrow", "end"},
                                    {"arrowStyle", "stealth"}, {"thickness", 2}});
  // Compares the whole map, so the defaults that were never set, such as the sharp joint, are
  // checked too.
  EXPECT_EQ(*line_element_props(world, c), json::parse(R"({"line":{"lineType":"straight","pattern":"dashed",
      "thickness":2.0,"color":"#FF0000","arrow":"end","arrowStyle":"stealth","joint":"sharp"}})"));

  const core::Entity e[] = {c};
  line_apply_props(world, e, {{"thickness", 4}});
  EXPECT_EQ(world.get<LineGeometry>(c)->dash_spacing, 48.0f) << "dashed: 12 thicknesses";
  // Dotted takes 3 thicknesses, so 5 gives 15. Two properties in one call still make one record.
  line_apply_props(world, e, {{"pattern", "dotted"}, {"thickness", 5}});
  EXPECT_EQ(world.get<LineGeometry>(c)->dash_spacing, 15.0f);
  ASSERT_EQ(pending().size(), 2u) << "one record per change";
  EXPECT_EQ(pending()[0]["forward"][0]["component"]["thickness"], 4.0);

  const core::Entity d = connector({{"startX", 0}, {"startY", 0}, {"endX", 100}, {"endY", 50}});
  const core::Entity f[] = {d};
  // The control points take the other two corners of the box around (0, 0) and (100, 50).
  line_apply_props(world, f, {{"lineType", "curved"}});
  EXPECT_EQ(world.get<LineGeometry>(d)->ctrl1, (LinePoint{100, 0}));
  EXPECT_EQ(world.get<LineGeometry>(d)->ctrl2, (LinePoint{0, 50}));
  // The form change swaps the components, so exactly one geometry is left; the corner comes at
  // (100, 0), horizontal leg first.
  line_apply_props(world, f, {{"lineType", "elbow"}, {"joint", "rounded"}});
  ASSERT_TRUE(world.has<PolylineGeometry>(d));
  EXPECT_FALSE(world.has<LineGeometry>(d));
  EXPECT_EQ(world.get<PolylineGeometry>(d)->points, (std::vector<LinePoint>{{0, 0}, {100, 0}, {100, 50}}));
  EXPECT_FALSE(world.get<PolylineGeometry>(d)->joint_rounded) << "a form change comes with sharp joints";
  // Neither the capitalised type nor the five-digit colour is accepted, so the elbow stays.
  line_apply_props(world, f, {{"lineType", "Curved"}, {"color", "#12345"}});
  EXPECT_TRUE(world.has<PolylineGeometry>(d)) << "names are exact";
  line_apply_props(world, f, {{"lineType", "straight"}});
  ASSERT_TRUE(world.has<LineGeometry>(d));
  EXPECT_EQ(world.get<LineGeometry>(d)->end(), (LinePoint{100, 50}));
  // The leading # is optional; hex 80 is 128, hence 128/255, and alpha is 1. Anything but six hex
  // digits is refused below.
  EXPECT_EQ(parse_hex_rgb("ff8000"), (plugin_line_element::LineColor{1.0f, 128.0f / 255.0f, 0.0f, 1.0f}));
  EXPECT_FALSE(parse_hex_rgb("#ff80"));
  EXPECT_FALSE(parse_hex_rgb("#ff800g"));
}

}  // namespace
}  // namespace tarvel::plugin_line
