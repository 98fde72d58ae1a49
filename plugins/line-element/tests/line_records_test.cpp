// Render records, GPU instances and the upload rule of the connector line
// renderer, on renderer state without GPU objects.

#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/line_diag.hpp"
#include "tarvel/plugins/line-element/line_renderer.hpp"

namespace tarvel::plugin_line_element {
namespace {

// Checks how a path becomes line records, how records become GPU instances, and how much of the
// instance list is sent again after a change. Record tests run a render input through a fresh
// LineRenderer; upload tests keep one renderer over several uploads, since what is sent depends on
// what the last upload left. A straight record yields one instance and a curve many, so slot
// numbers and instance numbers must be kept apart.
LineRenderInput sharp(std::vector<LinePoint> points, LinePattern pattern = kPatternSolid, ArrowMode arrow = kArrowNone) {
  PolylineGeometry g;
  g.points = std::move(points);
  g.pattern = pattern;
  g.arrow = arrow;
  return polyline_render_input(g);
}

// Takes the input by value, so a test can change its own copy and build again.
std::vector<LineRenderRecord> built(LineRenderInput in) {
  LineRenderer r;
  (void)build_line_records(r, std::move(in));
  return r.records;
}

TEST(LineRecords, SegmentsTakeArrowsAndCapsByPlace) {
  // A lone segment is both first and last, so it carries both caps and both heads, and no group is
  // marked.
  const auto single = built(sharp({{0, 0}, {100, 0}}, kPatternSolid, kArrowBoth));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].cap_mode, kCapBoth);
  EXPECT_EQ(single[0].arrow, kArrowBoth);
  EXPECT_EQ(single[0].group_present, 0u);
  EXPECT_NEAR(single[0].p1.first, 33.0f, 1e-4);
  EXPECT_NEAR(single[0].p2.first, 66.0f, 1e-4);

  const auto open = built(sharp({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, kPatternSolid, kArrowBoth));
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0].cap_mode, kCapStart);
  EXPECT_EQ(open[1].cap_mode, kCapNeither);
  EXPECT_EQ(open[2].cap_mode, kCapEnd);
  EXPECT_EQ(open[0].arrow, kArrowStart);
  EXPECT_EQ(open[1].arrow, kArrowNone);
  EXPECT_EQ(open[2].arrow, kArrowEnd);
  EXPECT_EQ(open[0].group_present, 1u);
  EXPECT_EQ(open[0].group, open[2].group);

  // Repeating the first point as the last closes the path: no caps remain, but the heads do.
  const auto closed = built(sharp({{0, 0}, {100, 0}, {100, 100}, {0, 0}}, kPatternSolid, kArrowBoth));
  ASSERT_EQ(closed.size(), 3u);
  for (const auto& r : closed) EXPECT_EQ(r.cap_mode, kCapNeither);
  // The joint at the first point clips the last and the first segment.
  EXPECT_TRUE(vec2_is_nonzero(closed[0].start_clip));
  EXPECT_TRUE(vec2_is_nonzero(closed[2].end_clip));
  EXPECT_EQ(closed[0].arrow, kArrowStart);
  EXPECT_EQ(closed[2].arrow, kArrowEnd);
}

TEST(LineRecords, DashesFitWholePeriodsPerSegmentAndDotsRunOn) {
  auto dashed = sharp({{0, 0}, {100, 0}, {100, 30}}, kPatternDashed);
  EXPECT_FLOAT_EQ(dashed.spacing, 24.0f);
  const auto d = built(dashed);
  ASSERT_EQ(d.size(), 2u);
  // 100 / 24 holds 4 whole periods, stretched to 25 so that they fill the segment; 30 / 24 holds
  // 1, giving 30. The offset is a quarter period: 6.25 and 7.5.
  EXPECT_FLOAT_EQ(d[0].spacing, 25.0f);  // k 4
  EXPECT_FLOAT_EQ(d[0].pattern_offset, 6.25f);
  EXPECT_FLOAT_EQ(d[1].spacing, 30.0f);  // k 1
  EXPECT_FLOAT_EQ(d[1].pattern_offset, 7.5f);
  EXPECT_TRUE(vec2_is_nonzero(d[0].end_clip));

  const auto dots = built(sharp({{0, 0}, {100, 0}, {100, 30}}, kPatternDotted));
  for (const auto& r : dots) {
    // Dots are not refitted per segment: the spacing comes out negative and no end is clipped.
    EXPECT_LT(r.spacing, 0.0f);
    EXPECT_FALSE(vec2_is_nonzero(r.start_clip));
    EXPECT_FALSE(vec2_is_nonzero(r.end_clip));
  }
}

TEST(LineRecords, RoundedCornersTrimShortSegments) {
  auto in = sharp({{0, 0}, {10, 0}, {10, 10}});
  in.joint_rounded = true;
  const auto r = built(in);
  ASSERT_EQ(r.size(), 3u);  // straight, corner, straight
  EXPECT_EQ(r[1].kind, RecordKind::curve);
  EXPECT_NEAR(r[0].p3.first, 6.0f, 1e-4);  // 0.4 × 10, not 8
  EXPECT_NEAR(r[2].p0.second, 4.0f, 1e-4);
  EXPECT_EQ(r[1].cap_mode, kCapNeither);
}

TEST(LineRecords, CurvedPathsGetMiterCornersOnlyAtSharpBends) {
  LineRenderInput in;
  in.has_handles = true;
  // Handles are offsets from the third member, the point itself. At (100, 0) the path arrives
  // along (1, 0) and leaves along (0, 1), a right angle.
  in.points = {{std::nullopt, LinePoint{30, 0}, {0, 0}},
               {LinePoint{-30, 0}, LinePoint{0, 30}, {100, 0}},
               {LinePoint{0, -30}, std::nullopt, {100, 100}}};
  const auto bent = built(in);
  ASSERT_EQ(bent.size(), 3u);
  EXPECT_EQ(bent[1].kind, RecordKind::miter);
  // In a miter record p1 and p2 hold directions, not positions.
  EXPECT_NEAR(bent[1].p1.first, 1.0f, 1e-5);  // incoming (1, 0)
  EXPECT_NEAR(bent[1].p2.second, 1.0f, 1e-5);  // outgoing (0, 1)
  // The corner adds no length of its own, so the next curve continues at the same offset.
  EXPECT_NEAR(bent[2].pattern_offset, bent[1].pattern_offset, 1e-4);
  // The outgoing tangent now turns by about 0.1 / 30 = 0.003 rad, too little for a corner record.
  in.points[1].out = LinePoint{30, 0.1f};
  in.points[2].in = LinePoint{-30, 0};
  EXPECT_EQ(built(in).size(), 2u);
}

TEST(LineRecords, RemovalReindexesLaterSlots) {
  LineRenderer r;
  const auto slots = build_line_records(r, sharp({{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  ASSERT_EQ(slots.size(), 3u);
  const std::uint64_t first = r.records[0].sequence, last = r.records[2].sequence;
  // Cleared so that the check below shows removal setting it.
  r.full_rebuild = false;
  remove_line_records(r, first);
  EXPECT_EQ(r.records.size(), 2u);
  // Removing slot 0 moves the last record from slot 2 to 1; a stale map entry would point past the
  // end.
  EXPECT_EQ(r.slots.at(last), 1u);
  EXPECT_FALSE(r.slots.contains(first));
  EXPECT_TRUE(r.full_rebuild);
  remove_line_records(r, 999999999);
  EXPECT_EQ(r.records.size(), 2u);
}

TEST(LineRecords, CurveSegmentCountFollowsZoom) {
  // The figures fit 50 × √zoom held between 60 and 300: zoom 4 gives 100, 36 gives 300, and 100
  // would give 500. Negative and NaN zoom give 60.
  const std::pair<float, std::uint32_t> cases[] = {{0.02f, 60}, {1.0f, 60}, {4.0f, 100}, {36.0f, 300}, {100.0f, 300},
                                                   {-1.0f, 60}, {NAN, 60}};
  for (const auto& [zoom, count] : cases) EXPECT_EQ(curve_segment_count(zoom), count) << zoom;
}

TEST(LineInstances, RecordsBecomeInstancesAndArrows) {
  LineRenderRecord both = straight_line_record({0, 0}, {100, 0}, {1, 0, 0, 1}, 2);
  both.arrow = kArrowBoth;
  const auto heads = record_arrows(both);
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].tip, (std::array<float, 2>{100, 0}));  // the end arrow first
  EXPECT_NEAR(heads[0].direction[0], 1.0f, 1e-5);
  EXPECT_NEAR(heads[1].direction[0], -1.0f, 1e-5);
  EXPECT_FLOAT_EQ(line_record_to_gpu_instance(both, 1).caps_stroke[0], 6.0f);

  LineRenderRecord angle = both;
  angle.arrow = kArrowEnd;
  angle.arrow_style = 1;
  const LineInstance i = line_record_to_gpu_instance(angle, 1);
  // With this style the instance carries no end direction, while record_arrows still returns a
  // real one.
  EXPECT_EQ(i.arrow_dir_end, (std::array<float, 2>{0, 0}));
  EXPECT_NEAR(record_arrows(angle)[0].direction[0], 1.0f, 1e-5);

  LineRenderRecord curve = both;
  curve.kind = RecordKind::curve;
  EXPECT_FLOAT_EQ(line_record_to_gpu_instance(curve, 60).pattern_spacing, -1.0f);
  EXPECT_FLOAT_EQ(line_record_to_gpu_instance(both, 1).pattern_spacing, 0.0f);
  // Four equal points have no tangent; the result is zero and not NaN.
  EXPECT_EQ(arrow_direction_on_cubic({5, 5}, {5, 5}, {5, 5}, {5, 5}, 8), (LinePoint{0, 0}));
}

TEST(LineInstances, UploadRuleIncrementalBelowAFifth) {
  // One change among ten records goes up alone; among nine it is a large enough share to send
  // everything.
  for (const auto& [count, kind] : {std::pair{10, LineUploadReport::Kind::incremental},
                                    std::pair{9, LineUploadReport::Kind::full}}) {
    LineRenderer r;
    for (int i = 0; i < count; ++i) {
      (void)queue_line_record(r, straight_line_record({0, float(i)}, {10, float(i)}, {0, 0, 0, 1}, 2));
    }
    // The first upload has nothing to build on and is full; the second finds no change.
    upload_line_instances(r, {}, {});
    EXPECT_EQ(r.last_upload.kind, LineUploadReport::Kind::full);
    upload_line_instances(r, {}, {});
    EXPECT_EQ(r.last_upload.kind, LineUploadReport::Kind::none);  // nothing changed
    r.records[3].gap = {5, 3, 1, 1};
    r.records[3].changed = true;
    r.changed_slots.push_back(3);
    upload_line_instances(r, {}, {});
    EXPECT_EQ(r.last_upload.kind, kind) << count;
    if (kind == LineUploadReport::Kind::incremental) {
      EXPECT_EQ(r.last_upload.line_bytes, sizeof(LineInstance));
      EXPECT_EQ(r.last_upload.runs, 1u);
    }
    EXPECT_EQ(r.instances[3].gap_data, (std::array<float, 4>{5, 3, 1, 1}));
  }
}

// A cubic is one instance per sub-segment, each a single quad: the index packed above the
// count, the arc length before it in the pattern offset; a count change is a full upload.
TEST(LineInstances, CurvesExpandIntoSubSegmentInstances) {
  LineRenderRecord curve = straight_line_record({0, 0}, {300, 0}, {0, 0, 0, 1}, 2);
  curve.kind = RecordKind::curve;
  curve.p1 = {100, 80};
  curve.p2 = {200, -80};
  curve.pattern_offset = 7.0f;
  std::vector<LineInstance> out;
  append_record_instances(curve, 60, out);
  ASSERT_EQ(out.size(), 60u);
  for (std::uint32_t i = 0; i < 60; ++i) {
    EXPECT_EQ(out[i].line_params[1], float(60 + kSubSegmentStride * i)) << i;
    EXPECT_EQ(out[i].p1, out[0].p1);
  }
  EXPECT_FLOAT_EQ(out[0].pattern_offset, 7.0f);
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_GT(out[i].pattern_offset, out[i - 1].pattern_offset);
  const float whole = cubic_arc_length(curve.p0, curve.p1, curve.p2, curve.p3);
  // The last sub-segment starts at 59/60 of the parameter, not exactly of the length, since speed
  // along a cubic varies; hence the 5% slack.
  EXPECT_NEAR(out.back().pattern_offset - 7.0f, whole * 59.0f / 60.0f, 0.05f * whole);
  out.clear();
  append_record_instances(straight_line_record({0, 0}, {5, 0}, {0, 0, 0, 1}, 2), 60, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].line_params[1], 1.0f);

  LineRenderer r;
  for (int i = 0; i < 10; ++i) (void)queue_line_record(r, straight_line_record({0, float(i)}, {10, float(i)}, {0, 0, 0, 1}, 2));
  (void)queue_line_record(r, curve);
  upload_line_instances(r, {}, {});
  // Ten straight records give one instance each and the curve 60, so slot 10 covers instances 10
  // to 69.
  EXPECT_EQ(r.instances.size(), 70u);
  EXPECT_EQ(r.instance_index[10], 10u);
  EXPECT_EQ(r.instance_counts[10], 60u);
  // The curve's colour changes in place: its 60 instances are one run.
  r.records[10].color = {1, 0, 0, 1};
  r.records[10].changed = true;
  r.changed_slots.push_back(10);
  upload_line_instances(r, {}, {});
  EXPECT_EQ(r.last_upload.kind, LineUploadReport::Kind::incremental);
  EXPECT_EQ(r.last_upload.line_bytes, 60 * sizeof(LineInstance));
  EXPECT_EQ(r.instances[69].color, (std::array<float, 4>{1, 0, 0, 1}));
  // A straight slot turned into a curve shifts the later instances: a full upload.
  r.records[2] = curve;
  r.records[2].changed = true;
  r.changed_slots.push_back(2);
  upload_line_instances(r, {}, {});
  EXPECT_EQ(r.last_upload.kind, LineUploadReport::Kind::full);
  // Slot 2 grows from 1 instance to 60: 70 + 59 = 129, and slot 10 now starts at 10 + 59 = 69.
  EXPECT_EQ(r.instances.size(), 129u);
  EXPECT_EQ(r.instance_index[10], 69u);
}

TEST(LineInstances, RunsAndRangesMerge) {
  using Runs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Runs are start and count: once sorted and rid of the repeated 4, 3 to 5 form one run.
  EXPECT_EQ(index_runs({7, 3, 4, 4, 5}), (Runs{{3, 3}, {7, 1}}));
  EXPECT_EQ(merge_ranges({{0, 2}, {2, 3}, {10, 1}}), (Runs{{0, 5}, {10, 1}}));
  EXPECT_EQ(merge_ranges({{4, 1}}), (Runs{{4, 1}}));
}

TEST(LineDiagnostics, OneSecondWindowsCloseAtTheFirstPrepareAfterThem) {
  line_diag_window() = {};
  reset_line_diag_accumulators();
  // The window starts at the end of the first prepare, 5003, so the prepare ending at 6003 closes
  // it.
  record_line_diag_timings_at(5000.0, 5003.0);
  EXPECT_EQ(line_diag_window().prepare_count, 1u);
  EXPECT_DOUBLE_EQ(line_diag_window().total_ms, 3.0);
  EXPECT_DOUBLE_EQ(line_diag_window().window_start, 5003.0);
  record_line_diag_timings_at(5500.0, 5501.0);
  EXPECT_EQ(line_diag_window().prepare_count, 2u);
  record_line_diag_timings_at(6002.0, 6003.0);  // exactly 1000 ms after the start: written and reset
  EXPECT_EQ(line_diag_window().prepare_count, 0u);
  EXPECT_DOUBLE_EQ(line_diag_window().window_start, 0.0);
  // 1.005 has no exact double and is stored slightly below, so it rounds down; 12.75 is exact and
  // gives 12.8.
  EXPECT_EQ(fixed_decimals(1.005, 2), "1.00");
  EXPECT_EQ(fixed_decimals(12.75, 1), "12.8");
}

}  // namespace
}  // namespace tarvel::plugin_line_element
