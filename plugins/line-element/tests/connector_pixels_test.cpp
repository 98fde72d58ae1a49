// Connectors read from their component JSON and drawn through the canvas
// host's render path (render_world, then the board pass) on Mesa's software
// GL: patterns, arrow heads, corners, the thin-line fade, instance buffers,
// draw merging, bound ends under a drag preview, label gaps and handles.

#include <gtest/gtest.h>

#include <functional>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/line-element/render_plugin.hpp"
#include "tarvel/renderer/host/render_targets.hpp"

namespace tarvel::plugin_line_element {
namespace {

using nlohmann::json;
using renderer::testing::BoardImage;

class ConnectorPixels : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kWidth = 400;
  static constexpr std::uint32_t kHeight = 300;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    register_line_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kWidth, kHeight);
    camera = core::Camera{float(kWidth), float(kHeight), kWidth / 2.0f, kHeight / 2.0f, 1.0f};
    lines = plugin<LineElementRenderPlugin>();
  }

  core::Entity polyline(json points, json style = json::object()) {
    style["points"] = std::move(points);
    const core::Entity e = host->world.spawn_empty_entity();
    const auto r = polyline_geometry_from_json(host->world, e, style);
    EXPECT_TRUE(r.has_value());
    return e;
  }
  core::Entity line(float x0, float y0, float x1, float y1, json style = json::object()) {
    style["startX"] = x0;
    style["startY"] = y0;
    style["endX"] = x1;
    style["endY"] = y1;
    const core::Entity e = host->world.spawn_empty_entity();
    const auto r = line_geometry_from_json(host->world, e, style);
    EXPECT_TRUE(r.has_value());
    return e;
  }
  core::Entity box(float x, float y, float w, float h) {
    const core::Entity e = host->world.spawn_empty_entity();
    (void)host->world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)host->world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    return e;
  }

  // How dark the pixel is: 0 white, 255 black.
  static int ink(const BoardImage& image, float x, float y) {
    const auto p = image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return 255 - (int(p.r) + int(p.g) + int(p.b)) / 3;
  }

  LineElementRenderPlugin* lines = nullptr;
};

TEST_F(ConnectorPixels, PatternsAndTheThinLineFade) {
  (void)polyline(json::array({{{"x", 20}, {"y", 20.5}}, {{"x", 380}, {"y", 20.5}}}), {{"thickness", 4}});
  (void)polyline(json::array({{{"x", 20}, {"y", 50.5}}, {{"x", 380}, {"y", 50.5}}}),
                 {{"thickness", 2}, {"pattern", "dashed"}});
  (void)polyline(json::array({{{"x", 20}, {"y", 80.5}}, {{"x", 380}, {"y", 80.5}}}),
                 {{"thickness", 4}, {"pattern", "dotted"}});
  (void)polyline(json::array({{{"x", 20}, {"y", 110.5}}, {{"x", 380}, {"y", 110.5}}}),
                 {{"thickness", 3}, {"pattern", "wavy"}});
  (void)polyline(json::array({{{"x", 20}, {"y", 140.5}}, {{"x", 380}, {"y", 140.5}}}), {{"thickness", 0.2}});
  (void)polyline(json::array({{{"x", 20}, {"y", 160.5}}, {{"x", 380}, {"y", 160.5}}}), {{"thickness", 1}});
  // Dashed segments 100 and 30 long: 4 dashes of period 25, then one of 30, centred on the ends.
  (void)polyline(json::array({{{"x", 20.5}, {"y", 200.5}}, {{"x", 120.5}, {"y", 200.5}}, {{"x", 120.5}, {"y", 230.5}}}),
                 {{"thickness", 2}, {"pattern", "dashed"}});
  const auto image = frame();
  renderer::testing::write_test_png("connector_patterns", image);

  EXPECT_GT(ink(image, 200, 20), 240);  // solid
  EXPECT_GT(ink(image, 26, 50), 200);   // the first dash, 12 on
  EXPECT_LT(ink(image, 38, 50), 10);    // then 12 off
  EXPECT_GT(ink(image, 50, 50), 200);
  EXPECT_GT(ink(image, 26, 80), 200);  // a dot every 12, radius 2
  EXPECT_LT(ink(image, 32, 80), 10);
  int wave_rows = 0;  // the wave leaves its centre line: ink above and below it along the line
  for (int y = 104; y <= 117; ++y) wave_rows += ink(image, 200, float(y)) > 100 ? 1 : 0;
  EXPECT_GT(wave_rows, 0);
  int wavy_columns_off_centre = 0;
  for (int x = 30; x < 370; ++x) wavy_columns_off_centre += ink(image, float(x), 108) > 100 ? 1 : 0;
  EXPECT_GT(wavy_columns_off_centre, 20);
  // A 0.2-unit stroke is drawn one pixel wide, as a 1-unit one is, at 30 % of its ink.
  const int thin = ink(image, 200, 140), pixel = ink(image, 200, 160);
  EXPECT_GT(pixel, 150);
  EXPECT_NEAR(double(thin) / pixel, 0.3, 0.03);
  EXPECT_LT(ink(image, 200, 138), 10);

  EXPECT_GT(ink(image, 45, 200), 200);  // dash centres at 20.5 + 25 k
  EXPECT_LT(ink(image, 57, 200), 10);
  EXPECT_GT(ink(image, 95, 200), 200);
  EXPECT_GT(ink(image, 120, 203), 200);  // the corner carries one dash
  EXPECT_LT(ink(image, 120, 215), 10);   // the 30-long segment: one period, dash halves at its ends
  EXPECT_GT(ink(image, 120, 228), 200);
}

TEST_F(ConnectorPixels, SixArrowHeadsRoundedAndClosedPaths) {
  const char* styles[] = {"triangle", "angle", "stealth", "diamond", "circle", "triangleThin"};
  for (int i = 0; i < 6; ++i) {
    const float y = 20.5f + 30.0f * float(i);
    (void)line(20, y, 180, y, {{"thickness", 3}, {"arrow", "end"}, {"arrowStyle", styles[i]}});
  }
  // A closed square and a rounded path.
  (void)polyline(json::array({{{"x", 240}, {"y", 30}}, {{"x", 340}, {"y", 30}}, {{"x", 340}, {"y", 110}},
                              {{"x", 240}, {"y", 110}}, {{"x", 240}, {"y", 30}}}),
                 {{"thickness", 6}, {"closed", true}});
  (void)polyline(json::array({{{"x", 240}, {"y", 160}}, {{"x", 340}, {"y", 160}}, {{"x", 340}, {"y", 260}}}),
                 {{"thickness", 6}, {"joint", "rounded"}});
  const auto image = frame();
  renderer::testing::write_test_png("connector_arrows_corners", image);

  // T 3: head length 12, half base 6, tip at x 180.
  for (int i = 0; i < 6; ++i) {
    const float y = 20.5f + 30.0f * float(i);
    EXPECT_GT(ink(image, 176, y), 150) << styles[i];  // near the tip on the axis
    EXPECT_LT(ink(image, 186, y), 10) << styles[i];   // nothing beyond the tip
  }
  EXPECT_GT(ink(image, 169, 20.5f + 4.5f), 150);   // the triangle is wide at its base
  EXPECT_LT(ink(image, 169, 140.5f + 4.5f), 60);  // the thin triangle is not
  EXPECT_GT(ink(image, 174, 110.5f + 5.0f), 150);  // the circle's belly (centre 174, radius 6)
  EXPECT_GT(ink(image, 169, 80.5f + 5.0f), 150);  // the stealth's barb
  EXPECT_LT(ink(image, 170, 80.5f), ink(image, 170, 20.5f) - 100);  // and its notch, where the triangle is full
  // The closed square has full miter corners; the rounded path's corner is cut.
  EXPECT_GT(ink(image, 238, 28), 200);
  EXPECT_GT(ink(image, 342, 112), 200);
  EXPECT_LT(ink(image, 342, 158), 30);
  EXPECT_GT(ink(image, 340, 210), 200);
}

TEST_F(ConnectorPixels, BuffersGrowUploadOnlyWhatChangedAndDrawsMerge) {
  std::vector<core::Entity> made;
  for (int i = 0; i < 64; ++i) made.push_back(line(10, 4.0f * float(i) + 2, 60, 4.0f * float(i) + 2));
  (void)frame();
  ASSERT_TRUE(lines->main_lines.has_value());
  LineRenderer& r = *lines->main_lines;
  EXPECT_EQ(r.instances.size(), 64u);
  EXPECT_EQ(r.line_capacity, 64u);
  ASSERT_TRUE(r.line_instance_buffer.has_value());
  EXPECT_EQ(r.line_instance_buffer->size(), 7424u);
  made.push_back(line(100, 100, 200, 100));
  (void)frame();
  EXPECT_EQ(r.line_capacity, 130u);
  EXPECT_EQ(r.line_instance_buffer->size(), 15080u);
  EXPECT_EQ(r.last_upload.kind, LineUploadReport::Kind::full);

  // An idle frame touches no record and uploads nothing.
  r.last_upload = {LineUploadReport::Kind::full, 1, 1, 1};
  const auto idle = frame();
  EXPECT_TRUE(r.last_upload.kind == LineUploadReport::Kind::none || r.last_upload.line_bytes == 1)
      << "the idle frame uploaded " << r.last_upload.line_bytes << " bytes";
  EXPECT_GT(ink(idle, 150, 100), 200);  // still drawn from the buffer

  // One entity owning the records of slots 7, 3, 4, 4, 5: two line draws.
  const core::Entity owner = made[0];
  lines->record_keys_by_connector[owner] = {r.records[7].sequence, r.records[3].sequence, r.records[4].sequence,
                                            r.records[4].sequence, r.records[5].sequence};
  scene::DrawItem item;
  item.entity = owner;
  item.plugin_id = kPluginId;
  const scene::DrawBatch batch = scene::single_item_batch(item);
  auto f = renderer::begin_texture_frame(host->backend()->target(), colour.create_view(), kWidth, kHeight,
                                         {1, 1, 1, 1});
  ASSERT_TRUE(f.has_value());
  const std::uint32_t draws = renderer::merged_board_pass(*host, *host->backend(), *f, std::span(&batch, 1), camera,
                                                          host->tool_state(), 1.0f, false);
  EXPECT_EQ(draws, 2u);
  EXPECT_TRUE(renderer::submit_frame(queue, std::move(*f)).has_value());
}

// A changed connector with as many records as before keeps its slots: the upload writes
// its instances only (one line, one line with its arrow head, a two-record polyline).
TEST_F(ConnectorPixels, OneChangedConnectorRewritesOnlyItsSlots) {
  std::vector<core::Entity> made;
  for (int i = 0; i < 20; ++i) made.push_back(line(10, 10.5f + 6.0f * float(i), 120, 10.5f + 6.0f * float(i)));
  const core::Entity arrowed = line(150, 40.5f, 380, 40.5f, {{"thickness", 3}, {"arrow", "end"}});
  const core::Entity bent = polyline(json::array({{{"x", 150}, {"y", 80.5}}, {{"x", 260}, {"y", 80.5}},
                                                  {{"x", 260}, {"y", 140.5}}}),
                                     {{"thickness", 3}});
  (void)frame();
  const LineRenderer& r = *lines->main_lines;
  const std::size_t records = r.records.size();
  struct Case {
    core::Entity e;
    std::uint64_t line_bytes, arrow_bytes;
    float x, y;
  };
  for (const Case& c : {Case{made[7], 116, 0, 60, 52.5f}, Case{arrowed, 116, 40, 200, 40.5f},
                        Case{bent, 232, 0, 260, 110.5f}}) {
    if (auto* g = host->world.get_mut<LineGeometry>(c.e)) {
      g->color = {1, 0, 0, 1};
      host->world.tracker().mark_changed<LineGeometry>(c.e);
    } else {
      host->world.get_mut<PolylineGeometry>(c.e)->color = {1, 0, 0, 1};
      host->world.tracker().mark_changed<PolylineGeometry>(c.e);
    }
    const auto image = frame();
    EXPECT_EQ(r.last_upload.kind, LineUploadReport::Kind::incremental) << c.x;
    EXPECT_EQ(r.last_upload.line_bytes, c.line_bytes) << c.x;
    EXPECT_EQ(r.last_upload.arrow_bytes, c.arrow_bytes) << c.x;
    EXPECT_EQ(r.records.size(), records);
    const auto p = image.at(std::uint32_t(c.x), std::uint32_t(c.y));
    EXPECT_GT(int(p.r), 200) << c.x;  // red now
    EXPECT_LT(int(p.g), 60) << c.x;
  }
  const auto image = frame();
  renderer::testing::write_test_png("connector_one_change", image);
  EXPECT_GT(ink(image, 60, 46.5f), 200);  // its neighbours stay black
  EXPECT_GT(ink(image, 376, 40.5f), 150);  // the end head, red now, still drawn
  EXPECT_GT(int(image.at(376, 40).r), 150);
}

// A curve is drawn one instance per sub-segment: its ink follows the cubic, and dots and
// dashes run on along it from one sub-segment to the next.
TEST_F(ConnectorPixels, CurvesDrawPerSubSegment) {
  (void)line(20, 60, 380, 60, {{"thickness", 4}, {"ctrl1X", 140}, {"ctrl1Y", -20}, {"ctrl2X", 260}, {"ctrl2Y", 140}});
  (void)line(20, 160, 380, 160,
             {{"thickness", 4}, {"pattern", "dotted"}, {"ctrl1X", 140}, {"ctrl1Y", 120}, {"ctrl2X", 260}, {"ctrl2Y", 200}});
  (void)line(20, 240, 380, 240,
             {{"thickness", 3}, {"pattern", "dashed"}, {"arrow", "end"}, {"ctrl1X", 140}, {"ctrl1Y", 200},
              {"ctrl2X", 260}, {"ctrl2Y", 280}});
  const auto image = frame();
  renderer::testing::write_test_png("connector_curves", image);
  const LineRenderer& r = *lines->main_lines;
  EXPECT_EQ(r.instances.size(), 3u * 60u);
  // The solid curve passes through its t = 0.5 point (200, 60) and its t = 0.25 point.
  EXPECT_GT(ink(image, 200, 60), 200);
  EXPECT_GT(ink(image, 110, 37.5f), 150);  // t = 0.25: (110, 37.5)
  EXPECT_LT(ink(image, 110, 60), 10);
  // The dotted and dashed curves alternate ink and paper along their length.
  for (const float y : {160.0f, 240.0f}) {
    int on = 0, off = 0, flips = 0;
    bool last = false;
    for (int x = 150; x <= 250; ++x) {
      int best = 0;
      for (int dy = -20; dy <= 20; ++dy) best = std::max(best, ink(image, float(x), y + float(dy)));
      const bool inked = best > 150;
      (inked ? on : off) += 1;
      if (x > 150 && inked != last) ++flips;
      last = inked;
    }
    EXPECT_GT(on, 10) << y;
    EXPECT_GT(flips, 3) << y;
  }
}

// The selected connector's highlight runs along its middle, half its width, in blue.
TEST_F(ConnectorPixels, SelectedConnectorShowsTheHighlightLine) {
  const core::Entity c = line(40, 100.5f, 360, 100.5f, {{"thickness", 8}});
  host->tool_state().selection = {c};
  const auto image = frame();
  renderer::testing::write_test_png("connector_highlight", image);
  EXPECT_TRUE(lines->overlay_drawn);
  for (const float x : {100.0f, 300.0f}) {
    const auto centre = image.at(std::uint32_t(x), 100);
    EXPECT_LT(int(centre.r), 100) << x;
    EXPECT_GT(int(centre.b), 230) << x;
    const auto rim = image.at(std::uint32_t(x), 103);  // inside the stroke, outside the highlight
    EXPECT_LT(int(rim.b), 60) << x;
  }
  host->tool_state().selection.clear();
  host->tool_state().changed = true;
  const auto plain = frame();
  EXPECT_LT(int(plain.at(100, 100).b), 60);
  EXPECT_FALSE(lines->overlay_drawn);
}

// A dragged handle ("handle_edit_preview") changes only the records: each case drags one
// handle, checks the records and pixels, and the released connector is drawn as stored again.
TEST_F(ConnectorPixels, HandleDragsShowInTheRecords) {
  using Records = std::vector<LineRenderRecord>;
  struct Case {
    const char* name;
    std::function<core::Entity()> make;
    EditHandleKind kind;
    std::uint32_t index;
    LinePoint at;
    std::function<void(const Records&, const BoardImage&)> check;
  };
  const auto elbow = [this](float x0) {
    return polyline(json::array({{{"x", x0}, {"y", 40}}, {{"x", x0 + 60}, {"y", 40}}, {{"x", x0 + 60}, {"y", 200}},
                                 {{"x", x0 + 120}, {"y", 200}}}),
                    {{"thickness", 4}, {"orthogonal", true}});
  };
  const Case cases[] = {
      {"straight middle splits", [this] { return line(40, 150.5f, 360, 150.5f, {{"thickness", 4}, {"arrow", "both"}}); },
       EditHandleKind::middle, 0, {200, 80.5f},
       [](const Records& r, const BoardImage& image) {
         ASSERT_EQ(r.size(), 2u);
         EXPECT_EQ(r[0].arrow, kArrowStart);
         EXPECT_EQ(r[1].arrow, kArrowEnd);
         EXPECT_EQ(r[0].p3, (LinePoint{200, 80.5f}));
         EXPECT_GT(ink(image, 120, 115.5f), 150);  // halfway from the start to the pointer
         EXPECT_LT(ink(image, 200, 150.5f), 10);   // the stored line is not drawn
       }},
      {"curve middle passes through the pointer",
       [this] { return line(40, 150, 360, 150, {{"thickness", 4}, {"ctrl1X", 140}, {"ctrl1Y", 150}, {"ctrl2X", 260}, {"ctrl2Y", 150}}); },
       EditHandleKind::middle, 0, {200, 60},
       [](const Records& r, const BoardImage& image) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].p0, (LinePoint{40, 150}));
         EXPECT_EQ(r[0].p3, (LinePoint{360, 150}));
         const LinePoint m = cubic_bezier_point(0.5f, r[0].p0, r[0].p1, r[0].p2, r[0].p3);
         EXPECT_NEAR(m.first, 200.0f, 1e-3);
         EXPECT_NEAR(m.second, 60.0f, 1e-3);
         EXPECT_GT(ink(image, 200, 60), 150);
       }},
      {"line end", [this] { return line(40, 150.5f, 200, 150.5f, {{"thickness", 4}}); }, EditHandleKind::end, 0,
       {300, 250.5f},
       [](const Records& r, const BoardImage& image) {
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].p3, (LinePoint{300, 250.5f}));
         EXPECT_GT(ink(image, 170, 200.5f), 150);
       }},
      {"elbow middle segment slides", [&] { return elbow(100); }, EditHandleKind::segment, 1, {230, 120},
       [](const Records& r, const BoardImage& image) {
         ASSERT_EQ(r.size(), 3u);
         EXPECT_EQ(r[0].p0, (LinePoint{100, 40}));
         EXPECT_EQ(r[2].p3, (LinePoint{220, 200}));
         EXPECT_EQ(r[1].p0.first, 230.0f);  // still vertical, moved to the pointer
         EXPECT_EQ(r[1].p3.first, 230.0f);
         EXPECT_GT(ink(image, 230, 120), 150);
         EXPECT_LT(ink(image, 160, 120), 10);
       }},
      {"elbow first segment adds a jog", [&] { return elbow(100); }, EditHandleKind::segment, 0, {130, 80},
       [](const Records& r, const BoardImage&) {
         ASSERT_EQ(r.size(), 4u);  // one point more: a jog from the start
         EXPECT_EQ(r[0].p0, (LinePoint{100, 40}));  // the start stays
         EXPECT_EQ(r[0].p3, (LinePoint{100, 80}));
         EXPECT_EQ(r[1].p3, (LinePoint{160, 80}));
         EXPECT_EQ(r[3].p3, (LinePoint{220, 200}));
       }},
      {"elbow end keeps the last segment's axis", [&] { return elbow(100); }, EditHandleKind::end, 0, {260, 230},
       [](const Records& r, const BoardImage&) {
         ASSERT_EQ(r.size(), 3u);
         EXPECT_EQ(r[2].p3, (LinePoint{260, 230}));
         EXPECT_EQ(r[2].p0.second, 230.0f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Entity e = c.make();
    (void)frame();
    const auto stored = lines->record_keys_by_connector.at(e).size();
    core::set_handle_edit_preview(host->tool_state(),
                                  core::HandleEditPreview{e.generation(), e.index(), encode_edit_handle(c.kind, c.index),
                                                          c.at.first, c.at.second});
    const auto image = frame();
    renderer::testing::write_test_png(std::string("connector_drag_") + std::to_string(&c - cases), image);
    const LineRenderer& r = *lines->main_lines;
    Records records;
    for (const std::uint64_t key : lines->record_keys_by_connector.at(e)) records.push_back(r.records[r.slots.at(key)]);
    c.check(records, image);
    host->tool_state().remove_named(core::kHandleEditPreviewKey);
    (void)frame();
    EXPECT_EQ(lines->record_keys_by_connector.at(e).size(), stored);
    EXPECT_FALSE(lines->handle_edit_shown.has_value());
    (void)host->world.world_despawn(e);
    (void)frame();
  }
}

TEST_F(ConnectorPixels, BoundEndsFollowADragPreview) {
  const core::Entity a = box(100, 150, 60, 40), b = box(300, 150, 60, 40);
  const core::Entity c = line(130, 150.5f, 270, 150.5f, {{"thickness", 4}});
  LineBinding binding;
  binding.start = BindingEnd{std::nullopt, BindingAnchor::auto_center(kSideRight), a};
  binding.end = BindingEnd{std::nullopt, BindingAnchor::auto_center(kSideLeft), b};
  (void)host->world.insert(c, binding);
  const auto before = frame();
  EXPECT_GT(ink(before, 200, 150), 200);

  // Both targets dragged together: the connector moves as a whole, its geometry stays.
  host->tool_state().set_preview_transform(a, core::Transform{130, 140, 1, 1, 0, 0});
  host->tool_state().set_preview_transform(b, core::Transform{330, 140, 1, 1, 0, 0});
  const auto moved = frame();
  renderer::testing::write_test_png("connector_bound_drag", moved);
  EXPECT_LT(ink(moved, 200, 150), 10);
  EXPECT_GT(ink(moved, 230, 140), 200);
  EXPECT_GT(ink(moved, 162, 140), 200);
  EXPECT_EQ(host->world.get<LineGeometry>(c)->start_x, 130.0f);

  // Only one target dragged, down by 60: the end slides with it.
  host->tool_state().clear_preview_transforms();
  host->tool_state().set_preview_transform(b, core::Transform{300, 210, 1, 1, 0, 0});
  (void)frame();
  const auto& recs = lines->main_lines->records;
  ASSERT_EQ(lines->record_keys_by_connector.at(c).size(), 1u);
  const LineRenderRecord& rec = recs[lines->main_lines->slots.at(lines->record_keys_by_connector.at(c)[0])];
  EXPECT_NEAR(rec.p3.first, 270.0f, 1e-3);
  EXPECT_NEAR(rec.p3.second, 210.0f, 1e-3);
  EXPECT_NEAR(rec.p0.second, 150.0f, 1e-3);
}

TEST_F(ConnectorPixels, CurvedBoundEndsAimTheirHandlesAlongTheSides) {
  const core::Entity a = box(100, 150, 60, 40), b = box(200, 150, 60, 40);
  const core::Entity c = line(130, 150, 170, 150, {{"ctrl1X", 140}, {"ctrl1Y", 150}, {"ctrl2X", 160}, {"ctrl2Y", 150}});
  LineBinding binding;
  binding.start = BindingEnd{std::nullopt, BindingAnchor::auto_center(kSideRight), a};
  binding.end = BindingEnd{std::nullopt, BindingAnchor::auto_center(kSideLeft), b};
  (void)host->world.insert(c, binding);
  (void)frame();
  // The end target moves right: short line, handles 48 long along the sides' normals.
  host->tool_state().set_preview_transform(b, core::Transform{210, 150, 1, 1, 0, 0});
  (void)frame();
  const LineRenderRecord* rec = &lines->main_lines->records[lines->main_lines->slots.at(
      lines->record_keys_by_connector.at(c)[0])];
  EXPECT_NEAR(rec->p1.first - rec->p0.first, 48.0f, 1e-3);
  EXPECT_NEAR(rec->p2.first - rec->p3.first, -48.0f, 1e-3);
  // Far apart: 0.35 × 700 is capped at 200.
  host->tool_state().set_preview_transform(b, core::Transform{860, 150, 1, 1, 0, 0});
  (void)frame();
  rec = &lines->main_lines->records[lines->main_lines->slots.at(lines->record_keys_by_connector.at(c)[0])];
  EXPECT_NEAR(rec->p3.first - rec->p0.first, 700.0f, 1e-3);
  EXPECT_NEAR(rec->p1.first - rec->p0.first, 200.0f, 1e-3);
  // 0.35 × 300 = 105 in between.
  host->tool_state().set_preview_transform(b, core::Transform{460, 150, 1, 1, 0, 0});
  (void)frame();
  rec = &lines->main_lines->records[lines->main_lines->slots.at(lines->record_keys_by_connector.at(c)[0])];
  EXPECT_NEAR(rec->p1.first - rec->p0.first, 105.0f, 1e-3);
}

TEST_F(ConnectorPixels, AnotherLabelSplitsAStraightRecord) {
  const core::Entity c =
      line(40, 150.5f, 360, 150.5f, {{"thickness", 3}, {"pattern", "dashed"}, {"arrow", "both"}});
  (void)host->world.insert(c, LineGapList{{LabelGap{200, 150, 30, 12, 0}}});
  const auto image = frame();
  renderer::testing::write_test_png("connector_gap_list", image);
  const auto& keys = lines->record_keys_by_connector.at(c);
  ASSERT_EQ(keys.size(), 2u);
  const LineRenderer& r = *lines->main_lines;
  const LineRenderRecord& first = r.records[r.slots.at(keys[0])];
  const LineRenderRecord& second = r.records[r.slots.at(keys[1])];
  EXPECT_EQ(first.arrow, kArrowStart);
  EXPECT_EQ(second.arrow, kArrowEnd);
  EXPECT_NEAR(first.p3.first, 170.0f, 1e-3);
  EXPECT_NEAR(second.p0.first, 230.0f, 1e-3);
  EXPECT_NEAR(second.pattern_offset, first.pattern_offset + 190.0f, 1e-3);  // the dashes run on
  for (float x = 172; x < 229; x += 4) EXPECT_LT(ink(image, x, 150), 10) << x;
  EXPECT_GT(ink(image, 44, 150), 150);   // start head
  EXPECT_GT(ink(image, 356, 150), 150);  // end head
}

TEST_F(ConnectorPixels, SelectedElbowShowsItsHandles) {
  const core::Entity c =
      polyline(json::array({{{"x", 40}, {"y", 60}}, {{"x", 120}, {"y", 60}}, {{"x", 120}, {"y", 160}},
                            {{"x", 260}, {"y", 160}}, {{"x", 260}, {"y", 240}}}),
               {{"thickness", 4}, {"orthogonal", true}});
  host->tool_state().selection = {c};
  const auto image = frame();
  renderer::testing::write_test_png("connector_elbow_handles", image);
  EXPECT_EQ(lines->handle_instances.size(), 6u);  // 2 ends, 4 segment middles
  EXPECT_TRUE(lines->overlay_drawn);
  const auto white = image.at(40, 60);  // the end handle's white fill over the line
  EXPECT_GT(int(white.r), 230);
  const auto blue = image.at(80, 60);  // a segment handle, blue
  EXPECT_LT(int(blue.r), 60);
  EXPECT_GT(int(blue.b), 200);

  const core::Entity a = box(20, 60, 40, 40), b = box(260, 260, 40, 40);
  LineBinding binding;
  binding.start = BindingEnd{std::nullopt, BindingAnchor::fixed_side(kSideRight, 0.5f), a};
  (void)host->world.insert(c, binding);
  host->world.tracker().mark_changed<PolylineGeometry>(c);
  (void)frame();
  EXPECT_EQ(lines->handle_instances.size(), 5u);
  binding.end = BindingEnd{std::nullopt, BindingAnchor::fixed_side(kSideBottom, 0.5f), b};
  (void)host->world.insert(c, binding);
  host->world.tracker().mark_changed<PolylineGeometry>(c);
  (void)frame();
  EXPECT_EQ(lines->handle_instances.size(), 4u);
}

}  // namespace
}  // namespace tarvel::plugin_line_element
