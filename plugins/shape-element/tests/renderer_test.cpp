// The shape renderer on Mesa's software GL, drawn through the canvas host's
// render path (render_world, then the board pass): every kind's outline at zoom
// 1 and 4, the edge band, premultiplied colour, gradients, strokes, shadows, the
// stencil of clipping shapes and a batch larger than the first instance buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"
#include "tarvel/plugins/shape/outline.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_shape_element {
namespace {

using Frame = renderer::testing::BoardImage;
using renderer::testing::Pixel;
using renderer::testing::write_test_png;

constexpr std::uint32_t kSize = 256;
const Color kBlue{0.2f, 0.4f, 0.8f, 1.0f};

::testing::AssertionResult near(Pixel got, Pixel want, int tol = 2) {
  auto off = [&](int a, int b) { return std::abs(a - b) > tol; };
  if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b) || off(got.a, want.a)) {
    return ::testing::AssertionFailure() << got << " is not within " << tol << " of " << want;
  }
  return ::testing::AssertionSuccess();
}

Pixel premultiplied(const Color& c) {
  auto b = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0f)); };
  return {b(c[0] * c[3]), b(c[1] * c[3]), b(c[2] * c[3]), b(c[3])};
}

class ShapeRendererTest : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    board(kSize, kSize);
  }
  void board(std::uint32_t width, std::uint32_t height) {
    auto set = scene::plugin_set_new();
    register_shape_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(width, height);
    shapes = plugin<ShapeElementRenderer>();
  }

  // A shape with the box its factories give it, which places it in the host's spatial index.
  core::Entity spawn(const Geometry& g, std::optional<Fill> fill, core::Transform t = {}) {
    core::World& world = host->world;
    const core::Entity e = world.spawn_empty_entity();
    const auto [w, h] = shape_element_geometry_size(g);
    (void)world.insert(e, t);
    (void)world.insert(e, g);
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    if (fill) (void)world.insert(e, *fill);
    return e;
  }

  // A frame on a transparent board.
  Frame draw(float zoom, float cx = 0, float cy = 0) {
    camera = core::Camera{float(kSize), float(kSize), cx, cy, zoom};
    return frame({0.0, 0.0, 0.0, 0.0});
  }

  // Pixel of a world point under a camera centred at the origin.
  static Pixel at(const Frame& f, float zoom, float wx, float wy) {
    const auto px = static_cast<std::uint32_t>(std::floor(kSize / 2.0f + wx * zoom));
    const auto py = static_cast<std::uint32_t>(std::floor(kSize / 2.0f + wy * zoom));
    return f.at(px, py);
  }

  core::World& world() { return host->world; }

  ShapeElementRenderer* shapes = nullptr;
};

// A kind at 160 × 120 pixels on screen whatever the zoom.
Geometry on_screen(GeometryKind kind, float zoom) {
  const float w = 160 / zoom, h = 120 / zoom;
  switch (kind) {
    case GeometryKind::Circle: return Geometry::circle(h / 2);
    case GeometryKind::Ellipse: return Geometry::ellipse(w / 2, h / 2);
    case GeometryKind::RoundedRect: return Geometry::rounded_rect(w, h, 20 / zoom);
    case GeometryKind::Document: return Geometry::document(w, h, 0);
    default: return Geometry::sized(kind, w, h);
  }
}

using P = std::array<float, 2>;

P bezier_mid(P a, P c1, P c2, P b) {
  return {0.125f * a[0] + 0.375f * c1[0] + 0.375f * c2[0] + 0.125f * b[0],
          0.125f * a[1] + 0.375f * c1[1] + 0.375f * c2[1] + 0.125f * b[1]};
}
P bezier_tangent_mid(P a, P c1, P c2, P b) {
  return {0.75f * (c1[0] - a[0]) + 1.5f * (c2[0] - c1[0]) + 0.75f * (b[0] - c2[0]),
          0.75f * (c1[1] - a[1]) + 1.5f * (c2[1] - c1[1]) + 0.75f * (b[1] - c2[1])};
}

// Points just inside and just outside the middle of every outline segment.
std::vector<std::pair<P, P>> probes(const plugin_shape::ShapeOutline& o, float offset) {
  float area = 0;
  for (std::size_t i = 0; i + 1 < o.points.size(); ++i) {
    area += o.points[i][0] * o.points[i + 1][1] - o.points[i + 1][0] * o.points[i][1];
  }
  std::vector<std::pair<P, P>> out;
  for (std::size_t i = 0; i + 1 < o.points.size(); ++i) {
    const P a = o.points[i], b = o.points[i + 1];
    P mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
    P tangent{b[0] - a[0], b[1] - a[1]};
    if (o.handles) {
      const auto& h0 = (*o.handles)[i];
      const auto& h1 = (*o.handles)[i + 1];
      if (h0.out || h1.in) {
        const P c1 = h0.out ? P{a[0] + (*h0.out)[0], a[1] + (*h0.out)[1]} : a;
        const P c2 = h1.in ? P{b[0] + (*h1.in)[0], b[1] + (*h1.in)[1]} : b;
        mid = bezier_mid(a, c1, c2, b);
        tangent = bezier_tangent_mid(a, c1, c2, b);
      }
    }
    const float len = std::hypot(tangent[0], tangent[1]);
    if (len < 1e-3f) continue;
    // y grows downwards: a positive area runs clockwise on screen, outward is (ty, -tx).
    P outward = area > 0 ? P{tangent[1] / len, -tangent[0] / len} : P{-tangent[1] / len, tangent[0] / len};
    out.push_back({{mid[0] - outward[0] * offset, mid[1] - outward[1] * offset},
                   {mid[0] + outward[0] * offset, mid[1] + outward[1] * offset}});
  }
  return out;
}

TEST_F(ShapeRendererTest, EveryKindFillsItsOutlineAtZoomOneAndFour) {
  for (const float zoom : {1.0f, 4.0f}) {
    for (std::uint32_t k = 0; k < kGeometryKindCount; ++k) {
      const auto kind = static_cast<GeometryKind>(k);
      SCOPED_TRACE(::testing::Message() << "kind " << k << " zoom " << zoom);
      const core::Entity e = spawn(on_screen(kind, zoom), Fill::solid(kBlue));
      const Frame f = draw(zoom);
      (void)world().world_despawn(e);
      if (kind == GeometryKind::Document) {
        const float hw = 80 / zoom, hh = 60 / zoom;
        EXPECT_TRUE(near(at(f, zoom, 0.3f * hw, 0.22f * hh), premultiplied(kBlue)));
        EXPECT_EQ(at(f, zoom, hw + 4 / zoom, 0).a, 0);
        EXPECT_EQ(at(f, zoom, hw - 3 / zoom, -hh + 3 / zoom).a, 0);  // the folded corner is cut away
        EXPECT_TRUE(near(at(f, zoom, -0.5f * hw, -0.4f * hh - 0.25f * hh), {0, 0, 0, 255}, 40));  // label box edge
        continue;
      }
      const auto outline = plugin_shape::shape_outline_for_inset(on_screen(kind, zoom), 0, 0);
      const auto points = probes(outline, 3.0f / zoom);
      ASSERT_GE(points.size(), 3u);
      for (const auto& [inside, outside] : points) {
        EXPECT_TRUE(near(at(f, zoom, inside[0], inside[1]), premultiplied(kBlue)))
            << "inside (" << inside[0] << ", " << inside[1] << ")";
        EXPECT_EQ(at(f, zoom, outside[0], outside[1]).a, 0) << "outside (" << outside[0] << ", " << outside[1] << ")";
      }
    }
  }
}

TEST_F(ShapeRendererTest, EdgeBandIsAboutOnePixelAndAHalfAtEveryZoom) {
  for (const float zoom : {1.0f, 4.0f}) {
    const core::Entity e = spawn(Geometry::sized(GeometryKind::Rect, 101 / zoom, 101 / zoom), Fill::solid(kBlue));
    const Frame f = draw(zoom);
    (void)world().world_despawn(e);
    int partial = 0;
    for (std::uint32_t x = kSize / 2; x < kSize; ++x) {
      const std::uint8_t a = f.at(x, kSize / 2 + 7).a;
      if (a > 2 && a < 253) ++partial;
    }
    EXPECT_GE(partial, 1) << zoom;
    EXPECT_LE(partial, 2) << zoom;
  }
}

TEST_F(ShapeRendererTest, HalfTransparentFillIsPremultiplied) {
  spawn(Geometry::sized(GeometryKind::Rect, 100, 100), Fill::solid({1, 0, 0, 0.5f}));
  const Frame f = draw(1);
  EXPECT_TRUE(near(at(f, 1, 0, 0), {128, 0, 0, 128}, 1));
}

TEST_F(ShapeRendererTest, GradientsRunFromStartToEndAndSuppressTheStroke) {
  const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  const core::Entity linear = spawn(Geometry::sized(GeometryKind::Rect, 200, 100), Fill{red, blue, 0.0f, kGradientLinear});
  (void)world().insert(linear, Stroke{{0, 0, 0, 1}, 12});
  Frame f = draw(1);
  // t = u.x / 2 + 1/2 at u.x = ±0.9.
  EXPECT_TRUE(near(at(f, 1, -90, 0), {242, 0, 13, 255}, 3));
  EXPECT_TRUE(near(at(f, 1, 90, 0), {13, 0, 242, 255}, 3));
  EXPECT_TRUE(near(at(f, 1, -97, 0), {250, 0, 4, 255}, 4));  // no black band inside the edge
  EXPECT_EQ(shapes->cached(linear)->stroke_color, (std::array<float, 4>{0, 0, 1, 1}));

  *world().get_mut<Fill>(linear) = Fill{red, blue, std::numbers::pi_v<float> / 2, kGradientLinear};
  world().tracker().mark_changed<Fill>(linear);
  f = draw(1);
  EXPECT_TRUE(near(at(f, 1, 0, -45), {242, 0, 13, 255}, 3));
  EXPECT_TRUE(near(at(f, 1, 0, 45), {13, 0, 242, 255}, 3));

  *world().get_mut<Fill>(linear) = Fill{red, blue, 0.0f, kGradientRadial};
  world().tracker().mark_changed<Fill>(linear);
  f = draw(1);
  EXPECT_TRUE(near(at(f, 1, 0.5f, 0.5f), {255, 0, 0, 255}, 3));
  EXPECT_TRUE(near(at(f, 1, 90, 0), {26, 0, 230, 255}, 3));
}

TEST_F(ShapeRendererTest, StrokeIsAnInnerBand) {
  const core::Entity e = spawn(Geometry::sized(GeometryKind::Rect, 100, 100), Fill::solid(kBlue));
  (void)world().insert(e, Stroke{{0, 0, 0, 1}, 8});
  const Frame f = draw(1);
  EXPECT_TRUE(near(at(f, 1, 46, 0), {0, 0, 0, 255}));
  EXPECT_TRUE(near(at(f, 1, 40, 0), premultiplied(kBlue)));
  EXPECT_EQ(at(f, 1, 53, 0).a, 0);
}

TEST_F(ShapeRendererTest, ShadowLiesUnderTheFill) {
  const Color glass{0, 0, 1, 0.5f};
  const core::Entity e = spawn(Geometry::sized(GeometryKind::Rect, 100, 100), Fill::solid(glass));
  Frame plain = draw(1);
  (void)world().insert(e, Shadow{{0, 0, 0, 1}, 0, 20, 6, 1, 1});
  Frame shadowed = draw(1);
  // Below the fill only the shadow shows: dark and visible.
  const Pixel below = at(shadowed, 1, 0, 58);
  EXPECT_GT(below.a, 100);
  EXPECT_LT(below.b, 10);
  EXPECT_EQ(at(plain, 1, 0, 58).a, 0);
  // Over the shadow the fill keeps its colour and the shadow adds coverage beneath it.
  const Pixel over = at(shadowed, 1, 0, 40);
  EXPECT_TRUE(near({0, 0, over.b, 0}, {0, 0, 128, 0}, 2));
  EXPECT_GT(over.a, at(plain, 1, 0, 40).a + 60);
  // Above the shape (q.y < −h.y) the trapezoid mask leaves nothing.
  EXPECT_EQ(at(shadowed, 1, 0, -55).a, 0);
}

TEST_F(ShapeRendererTest, CloudIsDrawnWithItsOwnShaderKind) {
  const core::Entity e = spawn(Geometry::sized(GeometryKind::Cloud, 200, 160), Fill::solid(kBlue));
  const Frame f = draw(1);
  EXPECT_EQ(shapes->cached(e)->geometry_params[1], 13.0f);
  // In the left bump, outside the ellipse of the box.
  EXPECT_TRUE(near(at(f, 1, -1.05f * 100, 0.13f * 80), premultiplied(kBlue)));
  // Inside that ellipse, between the lower bumps.
  EXPECT_EQ(at(f, 1, 0.1f * 100, 0.78f * 80).a, 0);
}

TEST_F(ShapeRendererTest, ClipChildrenAloneMarksTheStencilAndShowsNothing) {
  const core::Entity e = spawn(Geometry::sized(GeometryKind::Rect, 100, 60), std::nullopt);
  (void)world().insert(e, core::ClipChildren{});
  const core::Entity plain = spawn(Geometry::sized(GeometryKind::Rect, 100, 60), std::nullopt,
                                   core::Transform{0, 90, 1, 1, 0, 0});
  const Frame f = draw(1);
  EXPECT_TRUE(shapes->clips(e));
  EXPECT_EQ(shapes->cached(plain), nullptr);  // neither fill, stroke nor clip: not drawn
  EXPECT_EQ(f.stencil(128, 128), 1);
  EXPECT_EQ(f.stencil(128 + 45, 128 + 25), 1);
  EXPECT_EQ(f.stencil(128 + 55, 128), 0);
  EXPECT_EQ(f.stencil(128, 128 + 90), 0);
  EXPECT_EQ(f.at(128, 128), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(f.item_count(), 1u);
}

// Clipped text is drawn against the stencil the shapes leave: the drawing itself marks every
// clipping shape, filled or not, plain program or full, turned and scaled, and nothing else.
TEST_F(ShapeRendererTest, EveryClippingShapeLeavesItsStencil) {
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const GeometryKind kinds[] = {GeometryKind::Rect, GeometryKind::RoundedRect, GeometryKind::Ellipse,
                                GeometryKind::Circle, GeometryKind::Star, GeometryKind::Cloud};
  std::vector<std::pair<core::Entity, core::Transform>> clipping;
  for (int i = 0; i < 16; ++i) {
    const GeometryKind kind = kinds[i % 6];
    const float w = 16 + 16 * unit(rng), h = 16 + 16 * unit(rng);
    const Geometry g = kind == GeometryKind::Circle        ? Geometry::circle(h / 2)
                       : kind == GeometryKind::Ellipse     ? Geometry::ellipse(w / 2, h / 2)
                       : kind == GeometryKind::RoundedRect ? Geometry::rounded_rect(w, h, 4)
                                                           : Geometry::sized(kind, w, h);
    // A 4 × 4 grid of cells 56 px wide, so no shape reaches another's centre.
    const core::Transform t{-84.0f + 56.0f * float(i % 4), -84.0f + 56.0f * float(i / 4), 0.8f + 0.4f * unit(rng),
                            0.8f + 0.4f * unit(rng), 6.28f * unit(rng), 0};
    const bool filled = unit(rng) < 0.5f;
    const core::Entity e = spawn(g, filled ? std::optional(Fill::solid(kBlue)) : std::nullopt, t);
    if (i % 3 == 0) (void)world().insert(e, Shadow{{0, 0, 0, 1}, 0, 8, 3, 1, 1});
    if (!filled || i % 2 == 0) {
      (void)world().insert(e, core::ClipChildren{});
      clipping.emplace_back(e, t);
    } else {
      (void)world().insert(e, Stroke{kBlue, 2});
    }
  }
  const Frame f = draw(1);
  ASSERT_FALSE(clipping.empty());
  for (const auto& [e, t] : clipping) {
    ASSERT_TRUE(shapes->clips(e));
    const auto px = static_cast<std::uint32_t>(std::floor(kSize / 2.0f + t.x));
    const auto py = static_cast<std::uint32_t>(std::floor(kSize / 2.0f + t.y));
    EXPECT_EQ(f.stencil(px, py), 1) << e.debug_string();
  }
  // The board's corner, away from every shape and shadow.
  EXPECT_EQ(f.stencil(2, 2), 0);
}

// Boxes, rounded boxes and ellipses without shadow take the plain program: every pixel and
// stencil value as the full program draws them, beside kinds and a shadow that take the full one.
TEST_F(ShapeRendererTest, ThePlainProgramDrawsWhatTheFullOneDraws) {
  const Color red{0.9f, 0.1f, 0.1f, 0.8f};
  const core::Entity circle = spawn(Geometry::circle(20), Fill::solid(red), core::Transform{-80, -80, 1, 1, 0, 0});
  (void)world().insert(circle, Stroke{kBlue, 3});
  const core::Entity box = spawn(Geometry::sized(GeometryKind::Rect, 50, 30), Fill::solid(kBlue),
                                 core::Transform{-10, -80, 1.5f, 1, 0.4f, 0});
  (void)world().insert(box, core::ClipChildren{});
  (void)spawn(Geometry::rounded_rect(60, 40, 12), Fill{red, kBlue, 0.7f, kGradientLinear}, core::Transform{70, -70, 1, 1, 0, 0});
  const core::Entity ellipse = spawn(Geometry::ellipse(40, 20), std::nullopt, core::Transform{-60, 10, 1, 2, 1.1f, 0});
  (void)world().insert(ellipse, Stroke{red, 2});
  (void)world().insert(ellipse, core::ClipChildren{});
  (void)spawn(Geometry::sized(GeometryKind::Star, 50, 50), Fill::solid(kBlue), core::Transform{40, 20, 1, 1, 0, 0});
  const core::Entity shadowed = spawn(Geometry::sized(GeometryKind::Rect, 40, 40), Fill::solid(red),
                                      core::Transform{-20, 80, 1, 1, 0, 0});
  (void)world().insert(shadowed, Shadow{{0, 0, 0, 1}, 0, 20, 6, 1, 1});
  (void)spawn(Geometry::sized(GeometryKind::Rect, 30, 30), Fill::solid(kBlue), core::Transform{60, 80, 1, 1, 0, 0});
  const Frame plain = draw(1);
  EXPECT_TRUE(plain_shape_instance(*shapes->cached(box)));
  EXPECT_FALSE(plain_shape_instance(*shapes->cached(shadowed)));
  shapes->set_plain_program(false);
  (void)world().insert(circle, Stroke{kBlue, 3});  // a change, so the next frame is drawn
  const Frame full = draw(1);
  int differing = 0, stencil_differing = 0;
  for (std::uint32_t y = 0; y < kSize; ++y)
    for (std::uint32_t x = 0; x < kSize; ++x) {
      differing += !(plain.at(x, y) == full.at(x, y));
      stencil_differing += plain.stencil(x, y) != full.stencil(x, y);
    }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(stencil_differing, 0);
  EXPECT_GT(plain.stencil(128 - 10, 128 - 80), 0);
}

// Clipping shapes on both sides of one that does not clip: each run of them marks its own.
TEST_F(ShapeRendererTest, EveryClippingShapeOfABatchMarksTheStencil) {
  const float xs[] = {-100, -50, 0, 50, 100};
  for (int i = 0; i < 5; ++i) {
    const bool filled = i == 2;
    const core::Entity e = spawn(Geometry::sized(GeometryKind::Rect, 30, 30),
                                 filled ? std::optional<Fill>(Fill::solid(kBlue)) : std::nullopt,
                                 core::Transform{xs[i], 0, 1, 1, 0, 0});
    if (!filled) (void)world().insert(e, core::ClipChildren{});
  }
  const Frame f = draw(1);
  EXPECT_EQ(f.item_count(), 5u);
  for (const float x : xs) EXPECT_EQ(f.stencil(128 + int(x), 128), 1) << x;
  for (const float x : {-75, -25, 25, 75}) EXPECT_EQ(f.stencil(128 + int(x), 128), 0) << x;
}

TEST_F(ShapeRendererTest, MoreShapesThanTheFirstBufferHoldsGrowIt) {
  // 41 × 25 = 1025 squares of 4 pixels, 6 pixels apart.
  const Color green{0, 1, 0, 1};
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 41; ++col) {
      spawn(Geometry::sized(GeometryKind::Rect, 4, 4), Fill::solid(green),
            core::Transform{-123.0f + 6.0f * col, -75.0f + 6.0f * row, 1, 1, 0, 0});
    }
  }
  EXPECT_EQ(shapes->capacity(), 1024u);
  const Frame f = draw(1);
  EXPECT_EQ(shapes->capacity(), 2048u);
  EXPECT_EQ(shapes->write_offset(), 1025u);
  EXPECT_EQ(shapes->instance_buffer()->size(), 2048u * 140u);
  int lit = 0;
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 41; ++col) {
      lit += near(at(f, 1, -123.0f + 6.0f * col, -75.0f + 6.0f * row), {0, 255, 0, 255}) ? 1 : 0;
    }
  }
  EXPECT_EQ(lit, 1025);
  EXPECT_EQ(shapes->instance_counts(), (std::pair<std::uint32_t, std::uint32_t>{1025, 1025}));

  // A second batch of three in the same frame (a second board pass, no new world pass) lands behind the first.
  ASSERT_EQ(f.batches.size(), 1u);
  scene::DrawBatch batch = f.batches[0];
  batch.items.resize(3);
  auto second = renderer::begin_texture_frame(host->backend()->target(), colour.create_view(), kSize, kSize, {});
  ASSERT_TRUE(second.has_value());
  (void)renderer::merged_board_pass(*host, *host->backend(), *second, std::span(&batch, 1), camera, host->tool_state(),
                                    1.0f, false);
  ASSERT_TRUE(renderer::submit_frame(queue, std::move(*second)).has_value());
  EXPECT_EQ(shapes->write_offset(), 1028u);
  const auto bytes = *queue.read_buffer(*shapes->instance_buffer(), 1025u * 140u, 3u * 140u);
  for (int i = 0; i < 3; ++i) {
    ShapeElementInstance record;
    std::memcpy(&record, bytes.data() + 140 * i, 140);
    EXPECT_EQ(record, *shapes->cached(batch.items[static_cast<std::size_t>(i)].entity)) << i;
  }
}

// The records go with their shapes: one despawned at once, and one that lost its geometry (no
// longer named to the renderer) when it dies later.
TEST_F(ShapeRendererTest, RecordsOfDespawnedShapesGo) {
  const core::Entity gone = spawn(Geometry::sized(GeometryKind::Rect, 40, 30), Fill::solid(kBlue));
  const core::Entity bare = spawn(Geometry::sized(GeometryKind::Rect, 40, 30), Fill::solid(kBlue),
                                  core::Transform{0, 60, 1, 1, 0, 0});
  const core::Entity kept = spawn(Geometry::sized(GeometryKind::Rect, 40, 30), Fill::solid(kBlue),
                                  core::Transform{0, -60, 1, 1, 0, 0});
  (void)draw(1);
  ASSERT_EQ(shapes->instance_counts().first, 3u);
  (void)world().world_despawn(gone);
  (void)world().remove<Geometry>(bare);
  world().tracker().mark_changed<Geometry>(bare);
  (void)draw(1);
  EXPECT_EQ(shapes->cached(gone), nullptr);
  (void)world().world_despawn(bare);
  shapes->update_world(world(), {});  // the host's update phase of the frame, which draw() skips
  (void)draw(1);
  // The shapes are prepared again only for the next change.
  world().get_mut<Fill>(kept)->color = Color{1, 0, 0, 1};
  world().tracker().mark_changed<Fill>(kept);
  (void)draw(1);
  EXPECT_EQ(shapes->cached(bare), nullptr);
  EXPECT_NE(shapes->cached(kept), nullptr);
  EXPECT_EQ(shapes->instance_counts().first, 1u);
}

TEST_F(ShapeRendererTest, MissingRecordsAreReported) {
  std::vector<std::string> lines;
  auto previous = utils::set_log_sink([&](utils::LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
  const core::Entity e = world().spawn_empty_entity();
  scene::DrawBatch batch;
  scene::DrawItem item;
  item.entity = e;
  item.plugin_id = "shape-element";
  batch.items.push_back(item);
  scene::PassContext pass;
  shapes->draw(*host->backend(), batch, pass);
  utils::set_log_sink(previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "shape batch missing instances: items=1 missing=[" + e.debug_string() + "]");
  EXPECT_EQ(lines[1], "shape batch has items but no instances: items=1 entities=[" + e.debug_string() + "]");
}

// A sheet of every kind with a stroke and a shadow, and a few at zoom 4, to look at.
TEST_F(ShapeRendererTest, ContactSheets) {
  board(640, 340);
  for (std::uint32_t k = 0; k < kGeometryKindCount; ++k) {
    const auto kind = static_cast<GeometryKind>(k);
    Geometry g = kind == GeometryKind::Circle    ? Geometry::circle(35)
                 : kind == GeometryKind::Ellipse ? Geometry::ellipse(42, 30)
                 : kind == GeometryKind::RoundedRect ? Geometry::rounded_rect(84, 60, 12)
                                                     : Geometry::sized(kind, 84, 60);
    const float x = -270.0f + 108.0f * static_cast<float>(k % 6);
    const float y = -110.0f + 110.0f * static_cast<float>(k / 6);
    const core::Entity e = spawn(g, k % 3 == 1 ? Fill{{1, 0.6f, 0.2f, 1}, {0.3f, 0.2f, 0.9f, 1}, 0.6f, kGradientLinear}
                                               : Fill::solid({0.55f, 0.75f, 0.95f, 1}),
                                 core::Transform{x, y, 1, 1, 0, 0});
    (void)world().insert(e, Stroke{{0.1f, 0.2f, 0.4f, 1}, 3});
    (void)world().insert(e, Shadow{{0, 0, 0, 0.35f}, 0, 6, 6, 0.9f, 1.0f});
  }
  camera = core::Camera{640, 340, 0, 0, 1};
  const Frame f = frame();
  write_test_png("shape_kinds_zoom1", f);
  camera = core::Camera{640, 340, -220, -100, 4};
  const Frame z4 = frame();
  write_test_png("shape_kinds_zoom4", z4);
  camera = core::Camera{640, 340, 54, 110, 3};  // the cloud
  write_test_png("shape_cloud_zoom3", frame());
  EXPECT_EQ(f.draw_calls, 1u);
}

}  // namespace
}  // namespace tarvel::plugin_shape_element
