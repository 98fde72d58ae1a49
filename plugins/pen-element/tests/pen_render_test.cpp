// The pen's grid, uploads and pixels on the headless device, in storage and
// data-texture mode, through the canvas host's board pass.
#include <cmath>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/plugins/pen-element/render_plugin.hpp"
#include "tarvel/plugins/pen-element/sdf_stroke_gpu.hpp"

namespace tarvel::plugin_pen_element {
namespace {

using nlohmann::json;

SdfStrokeInfo info_of(float x0, float y0, float x1, float y1, float t) {
  SdfStrokeInfo i;
  i.bbox_min[0] = x0;
  i.bbox_min[1] = y0;
  i.bbox_max[0] = x1;
  i.bbox_max[1] = y1;
  i.thickness = t;
  return i;
}

TEST(PenGrid, Figures) {
  const std::vector<float> one{0, 0, 33, 0, 66, 0, 100, 0};
  const SdfGrid g = build_sdf_grid(one, 8, info_of(0, 0, 100, 0, 4));
  EXPECT_FLOAT_EQ(g.cell, 16);
  EXPECT_NEAR(g.origin_x, -3.6f, 1e-5f);
  EXPECT_NEAR(g.origin_y, -3.6f, 1e-5f);
  EXPECT_EQ(g.width, 7u);
  EXPECT_EQ(g.height, 1u);
  EXPECT_EQ(g.offsets, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

  std::vector<float> many;
  for (int i = 0; i < 25; ++i) many.insert(many.end(), {float(i) * 40, 0, float(i) * 40, 0, float(i) * 40, 500, float(i) * 40, 500});
  EXPECT_NEAR(build_sdf_grid(many, 8, info_of(0, 0, 1000, 500, 2)).cell, 447.2f, 0.1f);

  // A zero width over a point keeps a positive cell and a small grid.
  const std::vector<float> dot{5, 5, 5, 5, 5, 5, 5, 5};
  const SdfGrid d = build_sdf_grid(dot, 8, info_of(5, 5, 5, 5, 0));
  EXPECT_GT(d.cell, 0);
  EXPECT_EQ(d.width * d.height, 1u);
}

// A peer's stroke may pile its segments into one place or make each cross the whole box; the grid
// keeps its bounds either way, every kept entry names a segment and the cells stay in order.
TEST(PenGrid, HostileStrokesKeepTheGridBounded) {
  struct Case {
    const char* name;
    std::size_t segments;
    float (*x)(std::size_t, bool);  // a coordinate of segment i's start or end
    float thickness;
    bool reduced;
  };
  const Case cases[] = {
      // 100,000 points back and forth over 40 × 40: every segment in a handful of cells.
      {"scribble", 99999, [](std::size_t i, bool end) { return float((i + end) % 2) * 40.0f + float(i % 7); }, 2, true},
      // 4,000 segments from one side of a 1,000 wide box to the other: each in every cell of its row.
      {"crossing", 4000, [](std::size_t i, bool end) { return end ? 1000.0f : float(i % 3); }, 1, true},
      // An ordinary stroke: a line of short segments is left whole.
      {"line", 5000, [](std::size_t i, bool end) { return float(i + end) * 3.0f; }, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> segs;
    float lo = 1e30f, hi = -1e30f;
    for (std::size_t i = 0; i < c.segments; ++i) {
      const float a = c.x(i, false), b = c.x(i, true), y = c.segments == 5000 ? 0.0f : float(i % 40);
      segs.insert(segs.end(), {a, y, a + (b - a) / 3, y, b - (b - a) / 3, 40 - y, b, 40 - y});
      lo = std::min({lo, a, b});
      hi = std::max({hi, a, b});
    }
    const SdfGrid g = build_sdf_grid(segs, 8, info_of(lo, 0, hi, 40, c.thickness));
    EXPECT_EQ(g.reduced, c.reduced);
    ASSERT_EQ(g.offsets.size(), std::size_t{g.width} * g.height + 1);
    EXPECT_LE(g.offsets.back(), kMaxSdfGridEntries);
    EXPECT_EQ(g.cells.size(), std::max<std::size_t>(1, g.offsets.back()));
    for (std::size_t i = 0; i + 1 < g.offsets.size(); ++i) {
      ASSERT_LE(g.offsets[i], g.offsets[i + 1]);
      ASSERT_LE(g.offsets[i + 1] - g.offsets[i], kMaxSdfCellSegments);
    }
    for (std::uint32_t s : g.cells) ASSERT_LT(s, c.segments);
    if (!c.reduced) {
      // Whole: each segment sits in the cells around it.
      std::vector<bool> placed(c.segments);
      for (std::uint32_t s : g.cells) placed[s] = true;
      EXPECT_EQ(std::ranges::count(placed, true), std::ptrdiff_t(c.segments));
    }
  }
}

TEST(PenSegments, ControlsWithoutAndWithHandles) {
  const std::vector<LinePoint> q{{0, 0}, {3, 0}};
  const PenSegments plain = pen_segments(q, std::nullopt);
  ASSERT_EQ(plain.segments.size(), 8u);
  EXPECT_NEAR(plain.segments[2], 0.99f, 1e-6f);
  EXPECT_NEAR(plain.segments[4], 1.98f, 1e-6f);
  const PenSegments half = pen_segments(q, HandleList{{std::nullopt, LinePoint{1, 1}}, {}});
  EXPECT_EQ(half.segments[2], 1);
  EXPECT_EQ(half.segments[3], 1);
  EXPECT_NEAR(half.segments[4], 3 - 0.99f, 1e-6f);  // c2 = q1 - 0.33 (q1 - q0)
  EXPECT_EQ(half.max_y, 1);                      // the control point widens the bounds
}

struct PenPixels : renderer::testing::BoardPixelsTest, ::testing::WithParamInterface<std::uint8_t> {
  static constexpr std::uint32_t kSize = 100;
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    register_pen_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kSize, kSize, gpu::TextureFormat::Rgba8Unorm, GetParam());
    camera = core::Camera{float(kSize), float(kSize), kSize / 2.0f, kSize / 2.0f, 1.0f};
  }
  core::Entity spawn(json component) {
    const core::Entity e = host->world.spawn_empty_entity();
    component["type"] = "pen.element.geometry";
    const utils::JsonBox components[] = {component};
    auto r = core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return e;
  }
  PenElementRenderPlugin* pen() { return plugin<PenElementRenderPlugin>(); }
};

TEST_P(PenPixels, StrokeCoverageAndEdge) {
  spawn({{"points", {{10, 50}, {90, 50}}}, {"thickness", 10}, {"color", {0, 0, 1, 1}}});
  const auto image = frame();
  renderer::testing::write_test_png(GetParam() ? "pen_stroke_textures" : "pen_stroke_storage", image);
  EXPECT_EQ(image.at(50, 50), (renderer::testing::Pixel{0, 0, 255, 255}));
  EXPECT_EQ(image.at(50, 47), (renderer::testing::Pixel{0, 0, 255, 255}));
  // The round caps reach half the width past the ends; beyond, the board stays white.
  EXPECT_EQ(image.at(50, 60), (renderer::testing::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(image.at(3, 50), (renderer::testing::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(image.at(7, 50).r, 0);
  // The pixel centre 55.5 lies 0.5 past the edge at 55: partly covered.
  const auto edge = image.at(50, 55);
  EXPECT_GT(edge.r, 20);
  EXPECT_LT(edge.r, 240);
}

// A peer's scribble of 10,000 points back and forth over 40 × 40: its cells are split finer and
// keep only some of the segments near them, so a pixel looks through a bounded number; it still
// inks the whole square, and nothing past it.
TEST_P(PenPixels, AReducedScribbleStillInksTheSquareItCovers) {
  json pts = json::array();
  std::uint32_t seed = 1;
  for (int i = 0; i < 10000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pts.push_back({30 + (i % 2) * 40, 30 + 40 * double(seed >> 8) / double(1u << 24)});
  }
  const core::Entity e = spawn({{"points", pts}, {"thickness", 2}, {"color", {0, 0, 1, 1}}});
  const auto image = frame();
  renderer::testing::write_test_png(GetParam() ? "pen_scribble_textures" : "pen_scribble_storage", image);
  ASSERT_NE(pen()->record(e), nullptr);
  EXPECT_TRUE(pen()->record(e)->grid().reduced);
  for (std::uint32_t y = 32; y <= 68; y += 6)
    for (std::uint32_t x = 32; x <= 68; x += 6) {
      const auto p = image.at(x, y);
      EXPECT_TRUE(p.r <= 2 && p.g <= 2 && p.b == 255) << x << ", " << y << ": " << int(p.r);  // covered, to a unit
    }
  EXPECT_EQ(image.at(50, 80), (renderer::testing::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(image.at(20, 50), (renderer::testing::Pixel{255, 255, 255, 255}));
}

TEST_P(PenPixels, ScaledStrokeDrawsTheLargerFactorsWidth) {
  const core::Entity e = spawn({{"points", {{30, 50}, {70, 50}}}, {"thickness", 2}, {"scale", {2, 3}}});
  const auto image = frame();
  const auto* entry = pen()->cache_entry(e);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->info.thickness, 6);
  EXPECT_EQ(image.at(50, 51).r, 0);
  EXPECT_EQ(image.at(50, 55).r, 255);
}

TEST_P(PenPixels, PreviewAndLifecycle) {
  core::ToolState& state = host->tool_state();
  state.set_named(std::string(kPenPreviewName), PenStrokePreview{{{20, 20}}, std::nullopt, {1, 0, 0, 1}, 6});
  auto image = frame();
  EXPECT_EQ(image.at(20, 20), (renderer::testing::Pixel{255, 255, 255, 255}));  // one point draws nothing
  state.set_named(std::string(kPenPreviewName), PenStrokePreview{{{20, 20}, {80, 20}}, std::nullopt, {1, 0, 0, 1}, 6});
  image = frame();
  EXPECT_EQ(image.at(50, 20), (renderer::testing::Pixel{255, 0, 0, 255}));
  ASSERT_NE(pen()->preview_record(), nullptr);
  EXPECT_EQ(pen()->preview_record()->segment_count(), 1u);

  // A despawned stroke loses its records at the next prepare.
  const core::Entity e = spawn({{"points", {{10, 80}, {90, 80}}}});
  (void)frame();
  EXPECT_EQ(pen()->record_count(), 1u);
  (void)host->world.world_despawn(e);
  (void)frame();
  EXPECT_EQ(pen()->record_count(), 0u);
  EXPECT_EQ(pen()->cache_entry(e), nullptr);
}

TEST_P(PenPixels, UploadSizes) {
  const auto line = [](int n) {
    json pts = json::array();
    for (int i = 0; i <= n; ++i) pts.push_back({i * 0.05, 50});
    return json{{"type", "pen.element.geometry"}, {"points", pts}};
  };
  const auto* factory = host->plugin_set()->components.lookup("pen.element.geometry");
  const core::Entity e = spawn(line(GetParam() == 0 ? 300 : 1024));
  (void)frame();
  const SdfStrokeRecord* rec = pen()->record(e);
  ASSERT_NE(rec, nullptr);
  if (GetParam() == 0) {
    EXPECT_EQ(rec->segment_capacity(), 600u);
    EXPECT_EQ(rec->segments_buffer_size(), 19200u);
    ASSERT_TRUE(factory->set_from_json(host->world, e, line(500)));
    (void)frame();
    EXPECT_EQ(pen()->record(e)->segment_capacity(), 600u);
    EXPECT_EQ(pen()->record(e)->segment_count(), 500u);
  } else {
    EXPECT_EQ(rec->segments_texture_rows(), 1u);
    ASSERT_TRUE(factory->set_from_json(host->world, e, line(1025)));
    (void)frame();
    EXPECT_EQ(pen()->record(e)->segments_texture_rows(), 2u);
  }
}

TEST(PenRenderer, NoGpuInTheFrameGivesNoItems) {
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  (void)world.insert(e, PenGeometry{{{0, 0}, {10, 0}}, std::nullopt, {0, 0, 0, 1}, 2});
  (void)world.insert(e, core::Transform{});
  PenElementRenderPlugin renderer;
  scene::RenderContext ctx;
  std::vector<scene::DrawItem> items;
  const std::array<core::Entity, 1> list{e};
  renderer.prepare(world, list, ctx, items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(renderer.cache_entry(e), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, PenPixels, ::testing::Values(std::uint8_t{0}, std::uint8_t{1}));

}  // namespace
}  // namespace tarvel::plugin_pen_element
