// The marker's chunks, uploads and pixels on the headless device: one paint
// per pixel per stroke, whatever other strokes, batches and the shapes under
// it left in the stencil, in storage and data-texture mode.
#include <cmath>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/plugins/highlighter/render_plugin.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"

namespace tarvel::plugin_highlighter {
namespace {

using nlohmann::json;
using renderer::testing::Pixel;

TEST(MarkerChunks, SplittingAndChunking) {
  const std::vector<float> long_line = marker_segments(std::vector<LinePoint>{{0, 0}, {1000, 0}}, std::nullopt);
  // Width 20: Q = 60, ceil(1000 / 60) = 17 pieces, clamped to 16; chunks of at most one piece here.
  const auto wide = chunk_marker_segments(long_line, 20, {1, 1, 0, 0.4f});
  std::size_t own = 0;
  for (const auto& c : wide) own += c.info.bbox_max[0] - c.info.bbox_min[0] > 0 ? 1 : 0;
  EXPECT_EQ(own, 16u);
  EXPECT_NEAR(wide[0].info.bbox_max[0], 62.5f, 1e-3f);
  EXPECT_EQ(wide[0].segments[8], 1.0f);                  // the stroke's start keeps its cap
  EXPECT_EQ(wide.back().segments[9], 1.0f);              // and its end
  EXPECT_EQ(wide[0].segments.size(), 2 * kMarkerStride);  // its neighbour's piece is near enough to join
  // Width 2: Q = 48; a short stroke stays one chunk of its pieces.
  const std::vector<float> bent = marker_segments(std::vector<LinePoint>{{0, 0}, {10, 0}, {10, 10}}, std::nullopt);
  const auto narrow = chunk_marker_segments(bent, 2, {1, 1, 0, 0.4f});
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0].info.segment_count, 2u);
}

// A stroke going back and forth over a small area used to put every piece into each of n / 8
// chunks; chunks are tiles now, each bounded, and an ordinary long stroke keeps every piece.
TEST(MarkerChunks, BoundedWhateverTheStroke) {
  struct Case {
    const char* name;
    std::size_t points;
    LinePoint (*at)(std::size_t);
    bool reduced;
  };
  const Case cases[] = {
      {"back and forth over 40 × 40", 100000, [](std::size_t i) { return LinePoint{float(i % 2) * 40, float(i % 41)}; }, true},
      {"8,001 points back and forth", 8001, [](std::size_t i) { return LinePoint{float(i % 2) * 40, float(i % 41)}; }, true},
      {"a long wave", 20000,
       [](std::size_t i) { return LinePoint{float(i) * 5, 30 * std::sin(float(i) / 10)}; }, false},
      {"far apart", 1000, [](std::size_t i) { return LinePoint{float(i % 2) * 3e37f, float(i) * -1e34f}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LinePoint> points;
    for (std::size_t i = 0; i < c.points; ++i) points.push_back(c.at(i));
    const std::vector<float> segments = marker_segments(points, std::nullopt);
    bool reduced = false;
    const auto chunks = chunk_marker_segments(segments, 20, {1, 1, 0, 0.4f}, &reduced);
    EXPECT_EQ(reduced, c.reduced);
    ASSERT_FALSE(chunks.empty());
    EXPECT_LE(chunks.size(), kMaxMarkerChunks);
    std::size_t held = 0;
    for (const StrokeChunk& chunk : chunks) {
      ASSERT_LE(chunk.info.segment_count, kMaxChunkPieces);
      ASSERT_EQ(chunk.segments.size(), chunk.info.segment_count * kMarkerStride);
      held += chunk.info.segment_count;
    }
    // Every piece is held by its own tile and the few around it.
    EXPECT_LE(held, 9 * std::min(kMaxMarkerPieces, 16 * (c.points - 1)));
    if (!c.reduced) {
      EXPECT_GE(held, c.points - 1);
    }
  }
}

struct MarkerPixels : renderer::testing::BoardPixelsTest, ::testing::WithParamInterface<std::uint8_t> {
  static constexpr std::uint32_t kSize = 100;
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    register_highlighter(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kSize, kSize, gpu::TextureFormat::Rgba8Unorm, GetParam());
    camera = core::Camera{float(kSize), float(kSize), kSize / 2.0f, kSize / 2.0f, 1.0f};
  }
  core::Entity spawn(json component) {
    const core::Entity e = host->world.spawn_empty_entity();
    component["type"] = "highlighter.element.geometry";
    if (!component.contains("color")) component["color"] = {1, 1, 0, 0.4};
    const utils::JsonBox components[] = {component};
    auto r = core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return e;
  }
  void shape(float x, float y, float size, std::int32_t z) {
    const core::Entity s = host->world.spawn_empty_entity();
    (void)host->world.insert(s, core::Transform{x, y, 1, 1, 0, 0});
    (void)host->world.insert(s, core::BoundingBox{-size / 2, -size / 2, size / 2, size / 2});
    (void)host->world.insert(s, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, size, size));
    (void)host->world.insert(s, plugin_shape_element::Fill::solid({0.9f, 0.1f, 0.1f, 1.0f}));
    (void)host->world.insert(s, core::ZIndex{z, core::kNormalLayer});
    (void)host->world.insert(s, core::ElementMarker{});
  }
  HighlighterRenderer* marker() { return plugin<HighlighterRenderer>(); }
  static bool near(Pixel p, Pixel want) {
    return std::abs(p.r - want.r) <= 2 && std::abs(p.g - want.g) <= 2 && std::abs(p.b - want.b) <= 2;
  }
  static constexpr Pixel kOnce{255, 255, 153, 255};   // 40 % yellow over white
  static constexpr Pixel kTwice{255, 255, 92, 255};   // two strokes over each other
};

TEST_P(MarkerPixels, PaintedOverAShapeAndStencilLeftAsFound) {
  shape(50, 50, 40, 1);
  spawn({{"points", {{10, 50}, {90, 50}}}, {"thickness", 20}, {"zIndex", 5}});
  const auto image = frame();
  renderer::testing::write_test_png(GetParam() ? "marker_over_shape_textures" : "marker_over_shape", image);
  EXPECT_TRUE(near(image.at(50, 50), Pixel{240, 117, 15, 255})) << image.at(50, 50);
  EXPECT_TRUE(near(image.at(15, 50), kOnce)) << image.at(15, 50);
  // The shape's stencil 1 stays for clipped text drawn after; the marker's bit is gone.
  EXPECT_EQ(image.stencil(50, 50), 1);
  EXPECT_EQ(image.stencil(15, 50), 0);
}

TEST_P(MarkerPixels, ARepaintPaintsTheStrokeWithinItsRectangleOnly) {
  // The frame drawn, then a repaint of its left half over it: the half is cleared and painted
  // again, the right half, outside the pass's scissor, is not painted a second time.
  spawn({{"points", {{10, 50}, {90, 50}}}});
  const auto whole = frame();
  ASSERT_TRUE(near(whole.at(70, 50), kOnce)) << whole.at(70, 50);
  ASSERT_TRUE(renderer::prepare_repaint(*host, *host->backend()->target(), {1.0, 1.0, 1.0, 1.0}));
  auto f = renderer::begin_kept_texture_frame(*host, host->backend()->target(), colour.create_view(), kSize, kSize);
  ASSERT_TRUE(f.has_value());
  const renderer::PixelRect left{0, 0, 50, kSize};
  (void)renderer::merged_board_pass(*host, *host->backend(), *f, whole.batches, camera, host->tool_state(), 1.0f,
                                    true, std::span(&left, 1));
  ASSERT_TRUE(renderer::submit_frame(queue, std::move(*f)).has_value());
  renderer::testing::BoardImage kept = whole;
  kept.color = read(colour);
  for (const std::uint32_t x : {20u, 45u, 55u, 70u}) EXPECT_TRUE(near(kept.at(x, 50), kOnce)) << x << ": " << kept.at(x, 50);
  EXPECT_EQ(kept.at(30, 20), (Pixel{255, 255, 255, 255}));
}

TEST_P(MarkerPixels, StrokesOfOtherBatchesAndFarItemsBothPaint) {
  // A shape between them in z splits the two crossing strokes into two batches.
  spawn({{"points", {{10, 30}, {90, 30}}}, {"zIndex", 1}});
  shape(5, 95, 4, 2);
  spawn({{"points", {{30, 10}, {30, 90}}}, {"zIndex", 3}});
  // Items 1 and 256 of one batch cross at (70, 70).
  spawn({{"points", {{50, 70}, {90, 70}}}, {"zIndex", 10}});
  for (int i = 0; i < 254; ++i) spawn({{"points", {{80, 95}, {81, 95}}}, {"thickness", 2}, {"zIndex", 11 + i}});
  spawn({{"points", {{70, 50}, {70, 90}}}, {"zIndex", 300}});
  const auto image = frame();
  renderer::testing::write_test_png(GetParam() ? "marker_batches_textures" : "marker_batches", image);
  EXPECT_TRUE(near(image.at(30, 30), kTwice)) << image.at(30, 30);
  EXPECT_TRUE(near(image.at(70, 70), kTwice)) << image.at(70, 70);
  EXPECT_TRUE(near(image.at(60, 30), kOnce)) << image.at(60, 30);
}

TEST_P(MarkerPixels, SelfCrossingStrokeIsNoDarkerWhereItCrosses) {
  spawn({{"points", {{10, 50}, {90, 50}, {90, 20}, {50, 20}, {50, 90}}}, {"thickness", 12}});
  const auto image = frame();
  renderer::testing::write_test_png(GetParam() ? "marker_self_crossing_textures" : "marker_self_crossing", image);
  EXPECT_TRUE(near(image.at(50, 50), kOnce)) << image.at(50, 50);
  EXPECT_TRUE(near(image.at(70, 50), kOnce)) << image.at(70, 50);
}

TEST_P(MarkerPixels, AChangeThatKeepsThePointCountRedraws) {
  const core::Entity e = spawn({{"points", {{10, 20}, {90, 20}}}});
  (void)frame();
  const auto* factory = host->plugin_set()->components.lookup("highlighter.element.geometry");
  ASSERT_TRUE(factory->set_from_json(host->world, e,
                                     json{{"type", "highlighter.element.geometry"}, {"points", {{10, 80}, {90, 80}}},
                                          {"color", {1, 1, 0, 0.4}}}));
  const auto image = frame();
  EXPECT_TRUE(near(image.at(50, 80), kOnce)) << image.at(50, 80);
  EXPECT_EQ(image.at(50, 20), (Pixel{255, 255, 255, 255}));
}

TEST_P(MarkerPixels, RecordsAndLiveStroke) {
  // 65 segments in one chunk-sized knot: storage capacity 128; 700 segments: two texture rows.
  json pts = json::array();
  const int n = GetParam() == 0 ? 65 : 700;
  for (int i = 0; i <= n; ++i) pts.push_back({50 + (i % 2) * 0.01, 50 + (i % 3) * 0.01});
  const core::Entity knot = spawn({{"points", pts}, {"thickness", 4}});
  (void)frame();
  const auto* recs = marker()->records(knot);
  ASSERT_NE(recs, nullptr);
  std::size_t most = 0;
  const SdfStrokeRecord* big = nullptr;
  for (const auto& r : *recs) {
    if (r.segment_count() > most) {
      most = r.segment_count();
      big = &r;
    }
  }
  ASSERT_NE(big, nullptr);
  if (GetParam() == 0) {
    EXPECT_EQ(big->segment_capacity(), 128u);
    EXPECT_EQ(big->segments_buffer_size(), 6144u);
  } else {
    EXPECT_EQ(big->segment_count(), 700u);
    EXPECT_EQ(big->segments_texture_rows(), 2u);  // ceil(3 · 700 / 2048)
  }
  // A one-point stroke gets no chunks and draws nothing; one far outside the view no scissor.
  const core::Entity dot = spawn({{"points", {{20, 20}}}});
  (void)spawn({{"points", {{5000, 5000}, {5100, 5000}}}});
  const auto image = frame();
  EXPECT_TRUE(marker()->cache_entry(dot)->chunks.empty());
  EXPECT_EQ(image.at(20, 20), (Pixel{255, 255, 255, 255}));
  host->tool_state().set_named(std::string(kHighlighterPreviewName),
                               HighlighterStrokePreview{{{10, 10}, {90, 10}}, std::nullopt, {0, 0, 1, 0.5f}, 8});
  const auto live = frame();
  EXPECT_TRUE(near(live.at(50, 10), Pixel{128, 128, 255, 255})) << live.at(50, 10);
  EXPECT_EQ(live.stencil(50, 10), 0);
}

// A peer's stroke of a width or reach past the reader's bounds is clamped or skipped, and draws
// nothing outside its clamped bounds: the view beside it stays white.
TEST_P(MarkerPixels, AStrokePastTheBoundsDrawsOnlyWithinItsClampedBounds) {
  const auto far_apart = [](int n, double reach) {
    json pts = json::array();
    for (int i = 0; i < n; ++i) pts.push_back({(i % 2 ? 1 : -1) * reach, (i % 3 - 1) * reach});
    return pts;
  };
  struct Case {
    const char* name;
    json stroke;
  };
  const Case cases[] = {
      // Clamped to the widest stroke: half of it reaches from x = -1600 to -100, left of the view.
      {"a width of 3e38 left of the view", {{"points", {{-1200, 50}, {-900, 50}, {-600, 50}}}, {"thickness", 3e38}}},
      {"a width past f32 left of the view", {{"points", {{-1200, 50}, {-600, 50}}}, {"thickness", 1e300}}},
      // Every point past the coordinates a stroke may have: nothing is left to draw.
      {"100,000 points over a huge area", {{"points", far_apart(100000, 1e30)}, {"thickness", 20}}},
      {"three points far off, wide", {{"points", far_apart(3, 3e20)}, {"thickness", 3e38}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Entity e = spawn(c.stroke);
    const auto* g = host->world.get<HighlighterGeometry>(e);
    ASSERT_NE(g, nullptr);
    EXPECT_LE(g->thickness, plugin_pen_element::kMaxStrokeThickness);
    const auto image = frame();
    renderer::testing::write_test_png(std::string(GetParam() ? "marker_bounded_textures_" : "marker_bounded_") +
                                          std::to_string(&c - cases),
                                      image);
    for (const std::uint32_t x : {0u, 20u, 50u, 99u})
      for (const std::uint32_t y : {0u, 50u, 99u}) EXPECT_EQ(image.at(x, y), (Pixel{255, 255, 255, 255})) << x << ", " << y;
    (void)host->world.world_despawn(e);
  }
}

TEST(MarkerRenderer, NoGpuInTheFrameGivesNoItems) {
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  (void)world.insert(e, HighlighterGeometry{{{0, 0}, {10, 0}}, std::nullopt, {1, 1, 0, 0.4f}, 20});
  (void)world.insert(e, core::Transform{});
  HighlighterRenderer renderer;
  scene::RenderContext ctx;
  std::vector<scene::DrawItem> items;
  const std::array<core::Entity, 1> list{e};
  renderer.prepare(world, list, ctx, items);
  EXPECT_TRUE(items.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, MarkerPixels, ::testing::Values(std::uint8_t{0}, std::uint8_t{1}));

}  // namespace
}  // namespace tarvel::plugin_highlighter
