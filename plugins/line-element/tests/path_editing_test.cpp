// Path edits on point lists and connectors: the clean-up passes, elbow moves,
// insertions into segments, transform baking, the label preview of handle
// drags and the connector's small hooks.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/path_editing.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_line_element {
namespace {

using Points = std::vector<LinePoint>;

// The `elbow` flag picks the pass. An elbow route loses a point in the middle of a straight run
// and a point 3 away from the one before it, and the neighbours are not squared up again: (0, 0)
// to (100, 3) stays slanted. A free path loses a point 1 away from the line between its neighbours
// and keeps one 3 away. In the last case (100, 0) is about 2 from the line through its neighbours
// but about 50 from the stretch between them, and it stays.
TEST(PathPruning, ElbowAndFreePaths) {
  struct Case {
    const char* name;
    bool elbow;
    Points in, out;
  };
  const Case cases[] = {
      {"horizontal run", true, {{0, 0}, {50, 0}, {100, 0}, {100, 50}}, {{0, 0}, {100, 0}, {100, 50}}},
      {"near its predecessor", true, {{0, 0}, {0, 3}, {100, 3}, {100, 100}}, {{0, 0}, {100, 3}, {100, 100}}},
      {"two points", true, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
      {"1 from the chord", false, {{0, 0}, {50, 1}, {100, 0}}, {{0, 0}, {100, 0}}},
      {"3 from the chord", false, {{0, 0}, {50, 3}, {100, 0}}, {{0, 0}, {50, 3}, {100, 0}}},
      {"turns back near the chord", false, {{0, 0}, {100, 0}, {50, 1}}, {{0, 0}, {100, 0}, {50, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both passes edit the list in place, so each case works on a copy of its input.
    Points p = c.in;
    c.elbow ? prune_elbow_points(p) : prune_polyline_points(p);
    EXPECT_EQ(p, c.out);
  }
}

TEST(PathMoves, ElbowCornersEndsAndFreePoints) {
  Points p{{0, 0}, {100, 0}, {100, 100}};
  // A corner between fixed neighbours (0, 0) and (100, 100) can sit at (100, 0) or (0, 100). The
  // pointer at (30, 80) is about 36 from the second and about 106 from the first, so the corner
  // flips over.
  move_elbow_point(p, 1, {30, 80}, true, true);
  EXPECT_EQ(p, (Points{{0, 0}, {0, 100}, {100, 100}})) << "the nearer corner";
  p = {{0, 0}, {100, 0}, {100, 100}};
  // Moving an end drags its neighbour along one axis. The first segment was horizontal, so the
  // corner takes y 20 and keeps x 100, which leaves the second segment vertical.
  move_elbow_point(p, 0, {10, 20}, true, true);
  EXPECT_EQ(p, (Points{{10, 20}, {100, 20}, {100, 100}}));
  p = {{0, 0}, {0, 0}, {100, 100}};
  // With the first two points equal there is no direction that says which coordinate the neighbour
  // should take over.
  move_elbow_point(p, 0, {10, 20}, true, false);
  EXPECT_EQ(p[0], (LinePoint{0, 0})) << "a zero-length first segment does not move";
  p = {{0, 0}, {50, 1}, {100, 0}};
  // With the first flag off the point takes the pointer position as it is and the neighbours stay,
  // with no choice between corners.
  move_elbow_point(p, 1, {50, 1.5f}, false, false);
  EXPECT_EQ(p, (Points{{0, 0}, {50, 1.5f}, {100, 0}}));
}

class PathWorld : public ::testing::Test {
 protected:
  // The bounds must be inserted before the geometry is moved into the world; after the move `g` no
  // longer holds its points. The box therefore matches the points at the start of each test.
  core::Entity connector(PolylineGeometry g, core::Transform t = {}) {
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, polyline_bounds(g));
    (void)world.insert(e, std::move(g));
    (void)world.insert(e, t);
    return e;
  }
  static PolylineGeometry elbow(Points p) {
    PolylineGeometry g;
    g.points = std::move(p);
    g.orthogonal = true;
    return g;
  }
  // gtest builds a new fixture for each test, so entities and components never carry over from one
  // test to the next.
  core::World world;
};

// The index names the point at which the segment starts. On an elbow route the segment shifts
// sideways to the pointer and new corners keep the outer ends in place; on a free path one point
// is added after the index.
TEST_F(PathWorld, InsertionsIntoSegments) {
  struct Case {
    const char* name;
    Points points;
    std::size_t i;
    LinePoint at;
    Points out;
  };
  // Only the coordinate across the segment counts. In the first case the run at y 0 moves to y 30,
  // the pointer's x 50 is ignored, and the corner (0, 30) is added so that the start can stay at
  // (0, 0). The second case does the same at the far end with x 130, and a lone segment needs a
  // new corner at both ends.
  const Case cases[] = {
      {"first elbow segment", {{0, 0}, {100, 0}, {100, 100}}, 0, {50, 30}, {{0, 0}, {0, 30}, {100, 30}, {100, 100}}},
      {"last elbow segment", {{0, 0}, {100, 0}, {100, 100}}, 1, {130, 50}, {{0, 0}, {130, 0}, {130, 100}, {100, 100}}},
      {"a lone elbow segment keeps both ends", {{0, 0}, {100, 0}}, 0, {50, 30}, {{0, 0}, {0, 30}, {100, 30}, {100, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Entity e = connector(elbow(c.points));
    EXPECT_TRUE(polyline_insert_point(world, e, c.i, c.at));
    EXPECT_EQ(world.get<PolylineGeometry>(e)->points, c.out);
    EXPECT_TRUE(world.get<PolylineGeometry>(e)->user_routed);
  }
  PolylineGeometry curve;
  curve.points = {{0, 0}, {100, 0}};
  // Handles are offsets from their own point, so the curve's control points are (0, 50) and (100,
  // 50), and its middle lies at y 0.75 × 50 = 37.5.
  curve.handles = HandleList{{std::nullopt, LinePoint{0, 50}}, {LinePoint{0, 50}, std::nullopt}};
  const core::Entity c = connector(curve);
  ASSERT_TRUE(polyline_insert_point(world, c, 0, {50, 45}));
  const auto& g = *world.get<PolylineGeometry>(c);
  EXPECT_EQ(g.points, (Points{{0, 0}, {50, 45}, {100, 0}}));
  // The new point lies at y 45, above the old middle's 37.5. Outer handles of 60 would give 0.75 ×
  // 60 = 45, and splitting that curve in the middle halves them to 30 and gives the new point
  // level handles of 25 on both sides.
  EXPECT_EQ((*g.handles)[0].out, (LinePoint{0, 30}));
  EXPECT_EQ((*g.handles)[1], (PointHandles{LinePoint{-25, 0}, LinePoint{25, 0}}));
  EXPECT_EQ((*g.handles)[2].in, (LinePoint{0, 30}));

  PolylineGeometry free;
  free.points = {{0, 0}, {100, 0}};
  const core::Entity f = connector(free, core::Transform{0, 0, 2, 2, 0, 0});
  // Index 2 is past the last of two points, so the insertion is refused, yet the entity is not
  // untouched: the flag checked next is already set.
  EXPECT_FALSE(polyline_insert_point(world, f, 2, {0, 0}));
  EXPECT_TRUE(world.get<PolylineGeometry>(f)->user_routed) << "set before the index check";
  const core::BoundingBox before = *world.get<core::BoundingBox>(f);
  ASSERT_TRUE(polyline_insert_point(world, f, 1, {100, 40}));  // appended below: the centre moves down
  const core::BoundingBox after = *world.get<core::BoundingBox>(f);
  EXPECT_EQ(after, polyline_bounds(*world.get<PolylineGeometry>(f)));
  // The y range grows from a flat line at 0 to 0..40, so the box centre shifts by about 20.
  // Scaling by 2 about a centre c puts p at 2p − c + position; when c grows by 20, the position
  // has to grow by 20 too or the old points would jump.
  const float shift = (after.min_y + after.max_y) / 2 - (before.min_y + before.max_y) / 2;
  EXPECT_GT(shift, 15);
  EXPECT_NEAR(world.get<core::Transform>(f)->y, shift, 1e-4) << "scale 2 moves the position by the centre's shift";
}

// Baking writes the transform into the coordinates and resets it to identity. The parent here has
// no transform of its own, and the child's local transform is still baked.
TEST_F(PathWorld, BakingMapsAboutTheBoxCentreAlsoUnderAParent) {
  const core::Entity parent = world.spawn_empty_entity();
  LineGeometry line;
  line.start_x = 0;
  line.end_x = 100;
  const core::Entity e = world.spawn_empty_entity();
  (void)world.insert(e, core::BoundingBox{-1, -1, 101, 1});
  (void)world.insert(e, line);
  const float r = std::numbers::pi_v<float> / 2;
  (void)world.insert(e, core::Transform{10, 20, 1, 1, r, 0});
  (void)world.insert(e, core::Parent{parent});
  bake_line_transform(world, e);
  const auto& g = *world.get<LineGeometry>(e);
  // (I − R)(c × scale) + position: about (50, 0), not about the origin.
  EXPECT_NEAR(g.start_x, 60, 1e-4);
  // Start (0, 0) is (−50, 0) from the box centre (50, 0). A quarter turn makes that (0, −50), and
  // adding the centre and the position (10, 20) gives (60, −30). The end goes the same way to (60,
  // 70).
  EXPECT_NEAR(g.start_y, -30, 1e-4);
  EXPECT_NEAR(g.end_x, 60, 1e-4);
  EXPECT_NEAR(g.end_y, 70, 1e-4);
  EXPECT_EQ(*world.get<core::Transform>(e), core::Transform{});

  PolylineGeometry path;
  path.points = {{0, 0}, {100, 0}};
  // Three handle entries for two points: the list may be longer than the points, and baking must
  // neither drop the extra entry nor read a point for it.
  path.handles = HandleList{{std::nullopt, LinePoint{10, 0}}, {}, {LinePoint{5, 5}, std::nullopt}};
  const core::Entity p = connector(path, core::Transform{10, 20, 1, 1, 0, 0});
  bake_line_transform(world, p);
  const auto& q = *world.get<PolylineGeometry>(p);
  EXPECT_EQ(q.points, (Points{{10, 20}, {110, 20}}));
  // Handles are offsets, so a pure move shifts the points by (10, 20) and leaves the handles
  // alone.
  EXPECT_EQ((*q.handles)[0].out, (LinePoint{10, 0}));
  EXPECT_EQ((*q.handles)[2].in, (LinePoint{5, 5})) << "entries past the points stay";

  // An identity transform leaves nothing to bake, so the call returns without recomputing the box.
  // The wrong box put in here makes that visible.
  const core::Entity same = connector(path);
  (void)world.insert(same, core::BoundingBox{0, 0, 1, 1});  // stale, and left so
  bake_line_transform(world, same);
  EXPECT_EQ(*world.get<core::BoundingBox>(same), (core::BoundingBox{0, 0, 1, 1}));
}

TEST_F(PathWorld, LabelPreviewFollowsTheDraggedPath) {
  const core::Entity text = world.spawn_empty_entity();
  LineGeometry straight;
  straight.start_x = 0;
  straight.end_x = 100;
  const core::Entity e = world.spawn_empty_entity();
  (void)world.insert(e, line_geometry_bounds(straight));
  (void)world.insert(e, straight);
  (void)world.insert(e, core::Transform{});
  (void)world.insert(e, LineGap{10, 10, text, 0.5f, 0.3f});
  // Handle 1 is the end. With the end at (100, 100) the label, halfway along the line, belongs at
  // (50, 50).
  const auto end = handle_drag_followers(world, e, 1, {100, 100});
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].first, text);
  EXPECT_NEAR(end[0].second.x, 50, 1e-4);
  EXPECT_NEAR(end[0].second.y, 50, 1e-4);
  EXPECT_EQ(end[0].second.rotation, 0.0f) << "the preview never turns";
  // Handle 2 bends the line through the pointer, so the label in the middle goes where the pointer
  // is.
  const auto middle = handle_drag_followers(world, e, 2, {50, 50});
  ASSERT_EQ(middle.size(), 1u);
  EXPECT_NEAR(middle[0].second.x, 50, 1e-3);
  EXPECT_NEAR(middle[0].second.y, 50, 1e-3);
  // Dragging the label slides it along the line: the pointer at (80, 30) lands near (80, 0). The y
  // of 0 also shows that the two previews before it left the stored line straight.
  const auto label = handle_drag_followers(world, e, kLabelHandleCode, {80, 30});
  EXPECT_NEAR(label[0].second.x, 80, 1.0);
  EXPECT_NEAR(label[0].second.y, 0, 1e-4);
  // A point handle has no meaning on a two-ended line, so nothing follows it.
  EXPECT_TRUE(handle_drag_followers(world, e, encode_edit_handle(EditHandleKind::point, 1), {0, 0}).empty());
  world.get_mut<LineGap>(e)->text_entity.reset();
  EXPECT_TRUE(handle_drag_followers(world, e, 1, {100, 100}).empty());
}

TEST_F(PathWorld, HooksFramesAndMarks) {
  PolylineGeometry g;
  g.points = {{0, 0}, {100, 0}};
  const core::Entity e = connector(g, core::Transform{10, 0, 1, 1, std::numbers::pi_v<float> / 2, 0});
  const core::BoundingBox box = *world.get<core::BoundingBox>(e);
  const ConnectorFrame sel = connector_selection_frame(*world.get<core::Transform>(e), box, world, e);
  // A quarter turn swaps the sides: the frame is as wide as the box is high. The rotation is still
  // reported beside the rectangle.
  EXPECT_NEAR(sel.rect.max_x - sel.rect.min_x, box.max_y - box.min_y, 1e-3) << "the turned corners' box";
  EXPECT_NEAR(sel.rotation, std::numbers::pi_v<float> / 2, 1e-6);
  // A negative scale is carried into the rectangle without reordering its edges, so users of this
  // frame must accept min_x above max_x.
  const ConnectorFrame flipped = connector_scaled_frame(core::Transform{0, 0, -1, 1, 0, 0}, box);
  EXPECT_GT(flipped.rect.min_x, flipped.rect.max_x);
  // The centre (5, 5) is scaled to (10, 10) and moved to (15, 15). The rotation of 1 has no
  // effect, since the turn is about this centre.
  EXPECT_EQ(connector_world_center(core::Transform{5, 5, 2, 2, 1, 0}, {0, 0, 10, 10}), (LinePoint{15, 15}));

  // Unbound covers both a missing binding component and one with neither end set; a single set end
  // is enough to change the answer.
  EXPECT_TRUE(connector_is_unbound(world, e));
  LineBinding binding;
  (void)world.insert(e, binding);
  EXPECT_TRUE(connector_is_unbound(world, e));
  binding.start = BindingEnd{std::nullopt, BindingAnchor::auto_center(0), e};
  (void)world.insert(e, binding);
  EXPECT_FALSE(connector_is_unbound(world, e));

  const core::Entity bare = world.spawn_empty_entity();
  (void)world.insert(bare, g);
  record_double_click(world, bare, {3, 4});
  EXPECT_EQ(*world.get<LineDoubleClickMarker>(bare), (LineDoubleClickMarker{3, 4})) << "no box: the world point";
}

// Runs the snapping with its filter and the pass over every element on the same pointers, and
// demands equal points, overlays and proposals. The fixed seed makes a failing index repeatable.
TEST_F(PathWorld, TheNearPointerFilterAnswersAsThePassOverEveryElement) {
  std::mt19937 rng(56);
  std::uniform_real_distribution<float> pos(0, 2000), size(2, 200), unit(0, 1);
  using plugin_shape_element::GeometryKind;
  const GeometryKind kinds[] = {GeometryKind::Rect, GeometryKind::Circle, GeometryKind::Ellipse, GeometryKind::Cloud,
                                GeometryKind::Star, GeometryKind::Triangle, GeometryKind::Diamond};
  std::vector<core::Entity> placed;
  for (int i = 0; i < 400; ++i) {
    const core::Entity e = world.spawn_empty_entity();
    const float w = size(rng), h = size(rng);
    // About a fifth of the elements are scaled, by 0.3 to 3.3, and some are mirrored in y below,
    // so reach in world units differs from the box size.
    const float s = unit(rng) < 0.2f ? 0.3f + 3 * unit(rng) : 1.0f;
    (void)world.insert(e, core::Transform{pos(rng), pos(rng), s, unit(rng) < 0.1f ? -s : s,
                                          unit(rng) < 0.3f ? 6.28f * unit(rng) : 0.0f, 0});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(e, core::Connectable{});
    (void)world.insert(e, core::ZIndex{static_cast<std::int32_t>(rng() % 50), core::kNormalLayer});
    if (unit(rng) < 0.6f) {
      const GeometryKind k = kinds[rng() % std::size(kinds)];
      // A circle's first dimension is its radius, hence half the width; the other kinds take the
      // full width.
      const bool round = k == GeometryKind::Circle;
      (void)world.insert(e, plugin_shape_element::Geometry{k, round ? w / 2 : w, h, 0});
    }
    // The parent is drawn from elements placed earlier, before this one joins the list, so no
    // element can become its own ancestor.
    if (!placed.empty() && unit(rng) < 0.1f) (void)world.insert(e, core::Parent{placed[rng() % placed.size()]});
    placed.push_back(e);
  }
  LineGeometry line;
  const core::Entity c = world.spawn_empty_entity();
  (void)world.insert(c, line_geometry_bounds(line));
  (void)world.insert(c, line);
  int snapped = 0;
  for (int i = 0; i < 3000; ++i) {
    const LinePoint p{pos(rng), pos(rng)};
    const float zoom = i % 3 == 0 ? 0.25f : i % 3 == 1 ? 1.0f : 4.0f;
    // Each call gets its own tool state, because both write their proposal and overlays there and
    // would otherwise overwrite each other.
    core::ToolState a, b;
    const LinePoint pa = connector_adjust_point(i % 2, p, world, c, a, zoom);
    const LinePoint pb = connector_snap_end_every_element(i % 2, p, world, c, b, zoom);
    ASSERT_EQ(pa, pb) << i;
    ASSERT_EQ(a.overlays, b.overlays) << i;
    const auto* sa = a.named<LineSnapState>(kLineSnapKey);
    const auto* sb = b.named<LineSnapState>(kLineSnapKey);
    // The state must exist after each call even when nothing was near; a miss is shown by an empty
    // proposal, not by a missing state.
    ASSERT_TRUE(sa && sb);
    ASSERT_EQ(sa->has_proposal(), sb->has_proposal()) << i;
    if (sa->has_proposal()) {
      ++snapped;
      ASSERT_EQ(sa->target, sb->target) << i;
      ASSERT_EQ(sa->anchor, sb->anchor) << i;
    }
  }
  // Two searches that never snap would agree as well. More than a tenth of the 3000 pointers must
  // give a proposal for the comparison to mean something.
  EXPECT_GT(snapped, 300) << "the boards are dense enough to snap often";
}

}  // namespace
}  // namespace tarvel::plugin_line_element
