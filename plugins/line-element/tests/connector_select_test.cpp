// Connectors under the real select tool and host: hits at the tolerance's
// edge, handle priority, handle drags committed at the release (ends, the
// middle conversions, elbow segments), end snapping with its proposal and
// markers, binding at the release, and double clicks.

#include <gtest/gtest.h>

#include <cmath>

#include "connector_select_fixture.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/factories.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_line_element {
namespace {

using nlohmann::json;
using testing::ConnectorSelect;

// Null when no snap state is stored. Tests ask again after each move instead of holding on to the
// pointer.
const LineSnapState* snap_state(core::ToolState& s) { return s.named<LineSnapState>(kLineSnapKey); }

// Keeps the order of the overlays, which the snapping test relies on when it picks a marker by
// index.
std::vector<core::HandleMarker> markers(const core::ToolState& s) {
  std::vector<core::HandleMarker> out;
  for (const auto& o : s.overlays) {
    if (const auto* m = std::get_if<core::HandleMarker>(&o)) out.push_back(*m);
  }
  return out;
}

TEST_F(ConnectorSelect, HitsAtTheToleranceEdgeAndClicksSelect) {
  // Thickness 2 adds a half stroke of 1 to a tolerance of 8 screen pixels. At zoom 1 the reach is
  // 8 + 1 = 9, with the edge itself included; at zoom 0.5 it is 8 / 0.5 + 1 = 17.
  const core::Entity e = line(0, 0, 100, 0, {{"thickness", 2}});
  const auto b = host().behaviors();
  EXPECT_TRUE(core::element_hit_test(b, world(), e, 50, 9, 1.0f));
  EXPECT_FALSE(core::element_hit_test(b, world(), e, 50, 9.5f, 1.0f));
  EXPECT_TRUE(core::element_hit_test(b, world(), e, 50, 17, 0.5f)) << "16 at zoom 0.5, plus the half stroke";
  EXPECT_FALSE(core::element_hit_test(b, world(), e, 50, 17.5f, 0.5f));

  pointer(renderer::kPhaseDown, 50, 9);
  pointer(renderer::kPhaseUp, 50, 9);
  ASSERT_EQ(host().tool_state().selection, std::vector<core::Entity>{e});
  now += 1000;
  // 30 is well beyond the reach of 9, so this click lands on empty canvas and clears the
  // selection.
  pointer(renderer::kPhaseDown, 50, 30);
  pointer(renderer::kPhaseUp, 50, 30);
  EXPECT_TRUE(host().tool_state().selection.empty());
}

// A plain line answers with id 0 at its start, 1 at its end and 2 at its middle. Once a LineGap is
// present, the label takes over the point where the middle handle was, while the ends still win at
// their own positions.
TEST_F(ConnectorSelect, HandlePriorityEndsThenLabelThenMiddle) {
  const core::Entity e = line(0, 0, 100, 0);
  const core::Entity text = world().spawn_empty_entity();
  (void)world().insert(text, core::Transform{50, 0, 1, 1, 0, 0});
  const auto b = host().behaviors();
  const auto at = [&](float x, float y) { return core::element_handle_at_point(b, world(), e, x, y, 1.0f); };
  EXPECT_EQ(at(50, 0)->id, 2u) << "no label yet";
  (void)world().insert(e, LineGap{60, 10, text, 0.5f, 0});
  EXPECT_EQ(at(50, 0), (core::HandleHit{50, 0, kLabelHandleCode, kLabelHandleFlags}));
  EXPECT_EQ(at(0, 0), (core::HandleHit{0, 0, 0, kPathHandleFlags})) << "an end inside the label box";
  // About 5.8 units from the end at (100, 0), so the point need not be exact.
  EXPECT_EQ(at(95, 3)->id, 1u);
  EXPECT_EQ(at(50, 40), std::nullopt);

  // Segment codes count up from 0x8000, so index 16384 (0x4000) lands on 0xC000, which decodes as
  // the label. The next one, 0xC001, is read as a segment again: 0xC001 - 0x8000 = 16385.
  EXPECT_EQ(encode_edit_handle(EditHandleKind::segment, 16384), 0xC000u);
  EXPECT_EQ(decode_edit_handle(0xC000).kind, EditHandleKind::label);
  EXPECT_EQ(decode_edit_handle(0xC001), (EditHandleCode{EditHandleKind::segment, 16385}));
}

TEST_F(ConnectorSelect, EndDragCommitsTheMovedEnd) {
  const core::Entity e = line(0, 0, 100, 0);
  drag_handle(e, 100, 0, 120, 40);
  release(120, 40);
  const auto* g = world().get<LineGeometry>(e);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->end(), (LinePoint{120, 40}));
  // The stored box must follow the geometry, so the commit has to refresh both.
  EXPECT_EQ(*world().get<core::BoundingBox>(e), line_geometry_bounds(*g));
  const auto commits = delivered_named("world_commit");
  ASSERT_FALSE(commits.empty());
  // The text search accepts 120 and 120.0 alike, so it does not depend on how the number is
  // written out.
  EXPECT_NE(commits.back().dump().find("\"endX\":120"), std::string::npos) << commits.back().dump();
  ASSERT_TRUE(undo());
  EXPECT_EQ(world().get<LineGeometry>(e)->end(), (LinePoint{100, 0}));
}

TEST_F(ConnectorSelect, MiddleDragsConvertToPolylines) {
  // The curve's middle is at (50, 60); dragged to (50, 90) the cubic moves by (0, 40).
  const core::Entity e = line(0, 0, 100, 0, {{"ctrl1X", 0}, {"ctrl1Y", 80}, {"ctrl2X", 100}, {"ctrl2Y", 80}});
  // The middle of a cubic takes 3/4 of a shift shared by both controls, so moving it by 30 takes
  // 30 / 0.75 = 40. The controls become (0, 120) and (100, 120).
  drag_handle(e, 50, 60, 50, 90);
  release(50, 90);
  EXPECT_FALSE(world().has<LineGeometry>(e));
  const auto* p = world().get<PolylineGeometry>(e);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->points, (std::vector<LinePoint>{{0, 0}, {50, 90}, {100, 0}}));
  ASSERT_TRUE(p->handles);
  // Handles are offsets from their own point. Halving the moved cubic gives controls (0, 60) and
  // (25, 90) on the left, (75, 90) and (100, 60) on the right. Around the new point (50, 90) that
  // is (-25, 0) and (25, 0); at the last point (100, 0) it is (0, 60). The outer sides of both
  // ends have no handle.
  const HandleList& h = *p->handles;
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].in, std::nullopt);
  EXPECT_EQ(h[0].out, (LinePoint{0, 60}));
  EXPECT_EQ(h[1].in, (LinePoint{-25, 0}));
  EXPECT_EQ(h[1].out, (LinePoint{25, 0}));
  EXPECT_EQ(h[2].in, (LinePoint{0, 60}));
  EXPECT_EQ(h[2].out, std::nullopt);
  EXPECT_TRUE(p->auto_smooth);
  EXPECT_TRUE(p->user_routed);
  // A copy, because the undo below removes the component that `p` points to.
  const PolylineGeometry converted = *p;
  const auto commits = delivered_named("world_commit");
  ASSERT_FALSE(commits.empty());
  // What the document gets reads back as the same path (a reload).
  const json& action = commits.back()["actions"][0];
  // The conversion swaps component types, so the new path arrives as an add_component command
  // among the forward ones.
  json stored;
  for (const json& command : action["forward"]) {
    if (command["type"] == "add_component") stored = command["component"];
  }
  ASSERT_EQ(stored["type"], "line.element.polyline");
  core::World reloaded;
  const core::Entity r = reloaded.spawn_empty_entity();
  ASSERT_TRUE(polyline_geometry_from_json(reloaded, r, stored).has_value());
  EXPECT_EQ(reloaded.get<PolylineGeometry>(r)->points, converted.points);
  EXPECT_EQ(reloaded.get<PolylineGeometry>(r)->handles, converted.handles);
  // undo() pops the entry, so it is saved here to be replayed forwards as the redo.
  const json entry = host().undo_stack.back().get();
  ASSERT_TRUE(undo());
  EXPECT_TRUE(world().has<LineGeometry>(e));
  EXPECT_FALSE(world().has<PolylineGeometry>(e));
  EXPECT_TRUE(world().has<core::BoundingBox>(e));
  ASSERT_TRUE(renderer::apply_history_step(host(), entry, false)) << "redo";
  EXPECT_FALSE(world().has<LineGeometry>(e));
  ASSERT_TRUE(world().has<PolylineGeometry>(e));
  EXPECT_EQ(world().get<PolylineGeometry>(e)->points, converted.points);

  // A straight line has no curve to keep: its middle simply becomes a corner, with neither handles
  // nor smoothing.
  const core::Entity s = line(0, 200, 100, 200);
  drag_handle(s, 50, 200, 50, 230);
  release(50, 230);
  const auto* q = world().get<PolylineGeometry>(s);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->points, (std::vector<LinePoint>{{0, 200}, {50, 230}, {100, 200}}));
  EXPECT_FALSE(q->handles);
  EXPECT_FALSE(q->auto_smooth);
}

TEST_F(ConnectorSelect, ElbowSegmentDragsKeepBothEndsOfALoneSegment) {
  const core::Entity e = polyline(json::array({{{"x", 0}, {"y", 0}}, {{"x", 100}, {"y", 0}}}), {{"orthogonal", true}});
  const core::Entity text = world().spawn_empty_entity();
  (void)world().insert(text, core::Transform{50, 0, 1, 1, 0, 0});
  (void)world().insert(text, core::Parent{e});
  (void)world().insert(e, LineGap{10, 10, text, 0.25f, 0});
  // The only segment touches both ends, which must stay put. Moving it by 30 therefore adds two
  // corners, (0, 30) and (100, 30), joined to the old ends by vertical pieces.
  drag_handle(e, 50, 0, 50, 30);
  // Taken while the drag is still running, to compare with where the label text really ends up
  // after the release.
  const auto preview = host().tool_state().preview_transform(text);
  ASSERT_TRUE(preview);
  release(50, 30);
  EXPECT_EQ(world().get<PolylineGeometry>(e)->points, (std::vector<LinePoint>{{0, 0}, {0, 30}, {100, 30}, {100, 0}}));
  const auto* placed = world().get<core::Transform>(text);
  EXPECT_NEAR(placed->x, preview->x, 1e-4) << "the preview is the committed edit";
  EXPECT_NEAR(placed->y, preview->y, 1e-4);

  // An inner elbow segment slides; the tidy-up keeps all five points.
  const core::Entity f = polyline(json::array({{{"x", 0}, {"y", 300}}, {{"x", 0}, {"y", 350}}, {{"x", 100}, {"y", 350}},
                                               {{"x", 100}, {"y", 400}}, {{"x", 200}, {"y", 400}}}),
                                  {{"orthogonal", true}});
  // The segment is horizontal, so only the change in y counts: 350 becomes 380 at both its points
  // and the sideways 10 is ignored. The vertical neighbours stretch or shrink to match, and the
  // outer points stay.
  drag_handle(f, 50, 350, 40, 380);
  release(40, 380);
  EXPECT_EQ(world().get<PolylineGeometry>(f)->points,
            (std::vector<LinePoint>{{0, 300}, {0, 380}, {100, 380}, {100, 400}, {200, 400}}));
}

TEST_F(ConnectorSelect, EndSnappingModesMarkersAndBindingAtTheRelease) {
  const core::Entity box = target(300, 0, 100, 100);  // x 250..350, y -50..50
  const core::Entity e = line(0, 0, 100, 0);
  core::ToolState& ts = host().tool_state();

  drag_handle(e, 100, 0, 230, -20);  // 20 px from the left edge, 28 from its centre
  ASSERT_NE(snap_state(ts), nullptr);
  // The snapped point is (250, -20). Along the left side, measured from y = -50, that is (-20 +
  // 50) / 100 = 0.3.
  EXPECT_EQ(snap_state(ts)->anchor, BindingAnchor::fixed_side(kSideLeft, 0.3f));
  EXPECT_EQ(snap_state(ts)->target, box);
  auto preview = core::get_handle_edit_preview(ts);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->x, 250);
  EXPECT_EQ(preview->y, -20);

  // The connector end now follows the pointer itself. The four markers are the side centres, all
  // white since none is proposed; the last one is the left side.
  move(227, -20);  // 23 px: nothing, but the box is within 60 px
  EXPECT_FALSE(snap_state(ts)->has_proposal());
  EXPECT_EQ(core::get_handle_edit_preview(ts)->x, 227);
  auto m = markers(ts);
  ASSERT_EQ(m.size(), 4u);
  for (const auto& marker : m) EXPECT_EQ(marker.fill, (core::OverlayColor{1, 1, 1, 1}));
  EXPECT_EQ(m[3].x, 250);

  // World y points up here, so the top side is at y = 50. From (300, 10) its centre is 40 away,
  // the bottom one 60 and the left and right ones about 51, so top wins and its marker, the first,
  // is coloured.
  move(300, 10);  // deep inside: the nearest side centre
  EXPECT_EQ(snap_state(ts)->anchor.mode, BindingAnchorMode::auto_center);
  EXPECT_EQ(snap_state(ts)->anchor.side, kSideTop);
  m = markers(ts);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].fill, (core::OverlayColor{0.231f, 0.51f, 0.965f, 1}));
  EXPECT_EQ(m[1].fill, (core::OverlayColor{1, 1, 1, 1}));
  // Forgets what the earlier moves delivered, so the count below is about the release.
  delivered.clear();
  release(300, 10);
  EXPECT_FALSE(ts.has_named(kLineSnapKey));
  const auto* binding = world().get<LineBinding>(e);
  ASSERT_NE(binding, nullptr);
  ASSERT_TRUE(binding->end);
  EXPECT_EQ(binding->end->target, box);
  // The end sits on the chosen side centre and not at the release point (300, 10).
  EXPECT_EQ(world().get<LineGeometry>(e)->end(), (LinePoint{300, 50}));
  // One bound end is enough to make the connector neither selectable nor draggable as a whole.
  EXPECT_FALSE(core::element_is_selectable(host().behaviors(), world(), e));
  EXPECT_FALSE(core::element_is_draggable(host().behaviors(), world(), e));
  const auto commits = delivered_named("world_commit");
  std::size_t binding_pairs = 0;
  // Adds one for each commit that mentions the binding, so the binding must not be spread over
  // several commits.
  for (const auto& c : commits) binding_pairs += c.dump().find("line.binding") != std::string::npos;
  EXPECT_EQ(binding_pairs, 1u);
  while (undo()) {
  }
  // Either outcome of the undo is accepted: no binding component at all, or one without an end.
  EXPECT_FALSE(world().has<LineBinding>(e) && world().get<LineBinding>(e)->end);
  EXPECT_EQ(world().get<LineGeometry>(e)->end(), (LinePoint{100, 0}));
}

TEST_F(ConnectorSelect, AShapeGeometrySnapsToAFixedPoint) {
  const core::Entity shape = target(300, 0, 100, 100);
  (void)world().insert(shape, plugin_shape_element::Geometry{plugin_shape_element::GeometryKind::Rect, 100, 100, 0});
  const core::Entity e = line(0, 0, 100, 0);
  // The same drag as against the plain box, but the shape geometry turns the anchor into a fixed
  // point. Its a and b are the snapped point relative to the centre: (250 - 300, -20 - 0) = (-50,
  // -20).
  drag_handle(e, 100, 0, 230, -20);
  const auto* s = snap_state(host().tool_state());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->anchor.mode, BindingAnchorMode::fixed_point);
  EXPECT_EQ(s->anchor.side, kSideLeft);
  EXPECT_NEAR(s->anchor.a, -50, 1e-3);
  EXPECT_NEAR(s->anchor.b, -20, 1e-3);
}

TEST_F(ConnectorSelect, EqualSnapsGoToTheTopmostElement) {
  // Both boxes cover the same area, so the distances tie and the z-index, 9 against 5, has to
  // decide.
  const core::Entity low = target(300, 0, 100, 100);
  const core::Entity high = target(300, 0, 100, 100);
  (void)world().insert(low, core::ZIndex{5, core::kNormalLayer});
  (void)world().insert(high, core::ZIndex{9, core::kNormalLayer});
  const core::Entity e = line(0, 0, 100, 0);
  drag_handle(e, 100, 0, 230, -20);
  EXPECT_EQ(snap_state(host().tool_state())->target, high);
}

TEST_F(ConnectorSelect, ADoubleClickLeavesTheLocalPoint) {
  const core::Entity e = line(0, 0, 100, 0);
  (void)world().insert(e, core::Transform{10, 20, 1, 1, 0, 0});
  // The line is shifted by (10, 20), so world (70, 21) is local (60, 1), close enough to the
  // stroke to hit. The marker must hold the local point.
  pointer(renderer::kPhaseDown, 70, 21);
  pointer(renderer::kPhaseUp, 70, 21);
  now += 100;
  pointer(renderer::kPhaseDown, 70, 21, true, 2);
  pointer(renderer::kPhaseUp, 70, 21, true, 2);
  const auto* m = world().get<LineDoubleClickMarker>(e);
  ASSERT_NE(m, nullptr);
  EXPECT_NEAR(m->x, 60, 1e-4);
  EXPECT_NEAR(m->y, 1, 1e-4);
}

}  // namespace
}  // namespace tarvel::plugin_line_element
