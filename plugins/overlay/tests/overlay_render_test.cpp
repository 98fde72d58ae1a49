// The overlay drawn on headless Mesa into an offscreen colour texture with a
// depth-stencil attachment, as the board pass gives it; pixels read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "tarvel/core/laser_trail.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/overlay/overlay_renderer.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/renderer/host/frame_damage.hpp"
#include "tarvel/renderer/tools/laser.hpp"

namespace tarvel::plugin_overlay {
namespace {

struct Rgba8 {
  int r, g, b, a;
};

class OverlayRenderTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kW = 200, kH = 150;

  void SetUp() override {
    auto instance = gpu::Instance::create_headless();
    ASSERT_TRUE(instance.has_value()) << instance.error().to_string();
    auto adapter = instance->request_adapter();
    auto devices = adapter.request_device("overlay_test_device");
    ASSERT_TRUE(devices.has_value()) << devices.error().to_string();
    target = renderer::board_offscreen_target(*instance, adapter, devices->device, devices->queue);
    renderer::resize_target_surface(target, kW, kH);
    overlay.set_clock([this] { return now; });
    overlay.init_gpu(target);
    ASSERT_TRUE(overlay.gpu_ready());
  }

  core::Camera camera(float zoom = 1.0f) const { return core::Camera{float(kW), float(kH), kW / 2.0f, kH / 2.0f, zoom}; }

  std::vector<scene::DrawItem> prepare(const core::Camera& cam) {
    scene::RenderContext ctx;
    ctx.gpu = &target;
    ctx.tool_state = &state;
    ctx.visible = &visible;
    ctx.camera = cam;
    std::vector<scene::DrawItem> items;
    overlay.prepare(world, {}, ctx, items);
    return items;
  }

  // Prepares and draws every item in one pass over a white target.
  std::vector<std::uint8_t> render(const std::string& name, const core::Camera& cam, std::uint32_t* draws = nullptr) {
    const auto items = prepare(cam);
    auto color = target.device.create_texture({"overlay_test_color", {kW, kH, 1}, 1, 1,
                                               gpu::TextureFormat::Rgba8UnormSrgb,
                                               gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc, {}});
    EXPECT_TRUE(color.has_value());
    auto depth = renderer::create_depth_stencil_texture(target.device, 1, kW, kH);
    EXPECT_TRUE(depth.has_value());
    auto encoder = target.device.create_command_encoder("overlay_test_encoder");
    std::uint32_t counter = 0;
    {
      gpu::RenderPassDescriptor desc{"merged_board_pass",
                                     {gpu::RenderPassColorAttachment{color->create_view(), {}, gpu::LoadOp::Clear,
                                                                     gpu::StoreOp::Store, {1, 1, 1, 1}}},
                                     gpu::RenderPassDepthStencilAttachment{depth->view}};
      auto pass = encoder.begin_render_pass(desc);
      scene::PassContext pc;
      pc.pass = &pass;
      pc.camera = cam;
      pc.draw_counter = &counter;
      pc.target_width = kW;
      pc.target_height = kH;
      pc.tool_state = &state;
      renderer::GpuBackend backend;
      for (const auto& item : items) overlay.draw_boxed(backend, item, pc);
      pass.end();
    }
    auto submitted = target.queue.submit(encoder.finish());
    EXPECT_TRUE(submitted.has_value()) << submitted.error().to_string();
    auto bytes = target.queue.read_texture(*color);
    EXPECT_TRUE(bytes.has_value());
    const std::string path = std::string(TARVEL_TEST_OUTPUT_DIR) + "/overlay_" + name + ".png";
    stbi_write_png(path.c_str(), kW, kH, 4, bytes->data(), kW * 4);
    if (draws) *draws = counter;
    return *bytes;
  }

  static Rgba8 at(const std::vector<std::uint8_t>& px, int x, int y) {
    const std::size_t i = (std::size_t(y) * kW + std::size_t(x)) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  static bool white(const Rgba8& c) { return c.r > 250 && c.g > 250 && c.b > 250; }
  // The chrome's antialiased lines cover a pixel centre only partly, so a
  // line pixel is the line colour blended over the white board.
  static bool bluish(const Rgba8& c) { return c.b > 240 && c.b - c.r > 25; }
  static bool dark(const Rgba8& c) { return c.r < 150 && c.g < 150 && c.b < 150; }
  // 1.5 px lines snapped onto a pixel edge cover each of their two pixel rows
  // only lightly, so these look for a tint rather than the full colour.
  static bool blue_tint(const Rgba8& c) { return c.r < 250 && c.b - c.r >= 8; }
  static bool grey_tint(const Rgba8& c) {
    return c.r <= 251 && std::abs(c.r - c.g) <= 4 && std::abs(c.r - c.b) <= 4;
  }

  renderer::RenderTarget target;
  OverlayRenderer overlay;
  core::World world;
  core::ToolState state;
  std::unordered_set<Entity> visible;
  double now = 100000.0;
};

TEST_F(OverlayRenderTest, SelectionFrameWithHandlesAndRotateIcon) {
  state.overlays.push_back(core::SelectionFrameItem{0, 1, 40, 40, 120, 100, 0, 0, 0, 0});
  std::uint32_t draws = 0;
  const auto px = render("selection_frame", camera(), &draws);
  EXPECT_EQ(draws, 2u);  // list B, then the icons
  // Handle at a corner: white inside, blue rim about 5 px out, nothing at 9 px.
  EXPECT_TRUE(white(at(px, 40, 40)));
  EXPECT_TRUE(bluish(at(px, 45, 40))) << at(px, 45, 40).r;
  EXPECT_TRUE(white(at(px, 48, 48)));
  // Edge between the handles: the 2 px line.
  EXPECT_TRUE(bluish(at(px, 60, 39)) || bluish(at(px, 60, 40)));
  EXPECT_TRUE(white(at(px, 60, 43)));
  // Rotate icon: centred 24 px diagonally below-left of (40, 100), at about (23, 117).
  int dark_pixels = 0;
  for (int y = 105; y < 129; ++y) {
    for (int x = 11; x < 35; ++x) dark_pixels += dark(at(px, x, y));
  }
  EXPECT_GT(dark_pixels, 20);
  EXPECT_TRUE(white(at(px, 23, 117)));  // the hole of the circular arrow
}

TEST_F(OverlayRenderTest, HandleRadiusKeepsItsScreenSize) {
  for (const float zoom : {0.5f, 2.0f}) {
    state.overlays.clear();
    // A corner at the view centre whatever the zoom.
    state.overlays.push_back(core::SelectionFrameItem{1, 0, 100, 75, 100 + 60 / zoom, 75 + 40 / zoom, 0, 0, 0, 0});
    const auto px = render("handles_zoom_" + std::to_string(zoom), camera(zoom));
    // Left of the corner: the rim within 6 px, nothing beyond.
    EXPECT_TRUE(bluish(at(px, 100 - 5, 75))) << zoom << " " << at(px, 95, 75).r << "," << at(px, 95, 75).b;
    EXPECT_TRUE(white(at(px, 100 - 8, 75))) << zoom;
    EXPECT_TRUE(white(at(px, 100 - 1, 75 - 1))) << zoom;  // the white fill at the centre
  }
}

TEST_F(OverlayRenderTest, MarqueeAndDashedGuide) {
  state.overlays.push_back(core::MarqueeRect{30.4f, 30.4f, 170.2f, 120.3f});
  state.overlays.push_back(core::GuideLine{20, 10, 180, 10, {1, 0, 0, 1}});
  const auto px = render("marquee_guide", camera());
  // Marquee: snapped to x = 30, y = 30; 2 px wide, centred on the edge.
  EXPECT_TRUE(bluish(at(px, 100, 29)));
  EXPECT_TRUE(bluish(at(px, 100, 30)));
  EXPECT_TRUE(white(at(px, 100, 32)));
  EXPECT_TRUE(white(at(px, 100, 27)));
  EXPECT_TRUE(bluish(at(px, 29, 80)) || bluish(at(px, 30, 80)));
  // Guide: 6 px drawn, 4 px gap, from x = 20.
  auto reddish = [](const Rgba8& c) { return c.r > 240 && c.r - c.g > 10 && c.r - c.b > 10; };
  for (int period = 0; period < 5; ++period) {
    const int x0 = 20 + period * 10;
    EXPECT_TRUE(reddish(at(px, x0 + 3, 9)) || reddish(at(px, x0 + 3, 10))) << period;
    EXPECT_TRUE(white(at(px, x0 + 8, 9)) && white(at(px, x0 + 8, 10))) << period;
  }
}

TEST_F(OverlayRenderTest, LaserRibbonFadesFromHeadToTailAndSplitsOnPauses) {
  auto& trails = core::laser_trails_mut(world);
  // Left stroke: 20..90 over 700 ms; a 300 ms pause; right stroke 110..180.
  std::vector<core::LaserPoint> points;
  for (int i = 0; i <= 7; ++i) points.push_back({20.0f + 10 * i, 75.0f, now - 1500 + 100 * i});
  for (int i = 0; i <= 7; ++i) points.push_back({110.0f + 10 * i, 75.0f, now - 500 + 50 * i});
  trails.trails["local"] = core::LaserTrail{points, {1.0f, 0.0f, 0.0f}};
  const auto px = render("laser", camera());
  EXPECT_TRUE(overlay.is_animating());
  // Each stroke is widest and strongest at its head.
  auto redness = [&](int x) {
    int best = 0;
    for (int y = 70; y <= 80; ++y) best = std::max(best, 255 - at(px, x, y).g);
    return best;
  };
  EXPECT_LT(redness(25), redness(85));
  EXPECT_LT(redness(115), redness(175));
  EXPECT_LT(redness(100), 10) << "no ribbon across the pause";
  // Head dot of the newest point.
  EXPECT_GT(redness(180), 100);

  now += 2000;
  prepare(camera());
  EXPECT_FALSE(overlay.is_animating());
}

TEST_F(OverlayRenderTest, EmptyFrameWritesOnlyTheCamera) {
  auto items = prepare(camera());
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(overlay.last_uploads().instances, 0u);
  EXPECT_EQ(overlay.last_uploads().icons, 0u);
  EXPECT_EQ(overlay.last_uploads().laser, 0u);
  EXPECT_EQ(overlay.last_uploads().camera, 32u);
  prepare(camera());
  EXPECT_EQ(overlay.last_uploads().camera, 0u) << "the same camera is not written again";
}

TEST_F(OverlayRenderTest, ItemsExistWithoutSelectionOrVisibleElements) {
  // An empty board with a marquee still gets its chrome drawn.
  state.overlays.push_back(core::MarqueeRect{10, 10, 50, 50});
  state.overlays.push_back(core::InsertLine{0, 0, 10, 10});
  const auto items = prepare(camera());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].layer, 1);
  EXPECT_EQ(items[0].order, 0xFFFFFFFEu);
  EXPECT_EQ(items[0].batch_key, (std::array<std::uint64_t, 2>{0, 1}));
  // The insertion line's own bounds (4 px wide), so it draws wherever its entity is; the chrome has none.
  EXPECT_LT(items[0].bounds.min_x, 0.0f);
  EXPECT_GT(items[0].bounds.max_x, 10.0f);
  EXPECT_LT(items[0].bounds.min_y, 0.0f);
  EXPECT_GT(items[0].bounds.max_y, 10.0f);
  // The marquee's own bounds as well, its 2 px edges included.
  EXPECT_LT(items[1].bounds.min_x, 10.0f);
  EXPECT_GT(items[1].bounds.max_x, 50.0f);
  EXPECT_LT(items[1].bounds.max_y, 55.0f);
  EXPECT_EQ(items[1].layer, 2);
  EXPECT_EQ(items[1].order, 0xFFFFFFFFu);
  EXPECT_EQ(items[1].batch_key, (std::array<std::uint64_t, 2>{0, 2}));
  EXPECT_EQ(items[1].plugin_id, "overlay");

  // With a selection the first selected entity names the items, on screen or not.
  const Entity far = world.spawn_empty_entity();
  state.selection.push_back(far);
  EXPECT_EQ(prepare(camera())[0].entity, far);
}

TEST_F(OverlayRenderTest, BuffersGrowByPowersOfTwo) {
  auto lines = [&](int n) {
    state.overlays.clear();
    for (int i = 0; i < n; ++i) state.overlays.push_back(core::SolidLine{1, 0, float(i), 10, float(i), {0, 0, 0, 1}});
    prepare(camera());
  };
  lines(64);
  EXPECT_EQ(overlay.instance_capacity(), 64u);
  lines(65);
  EXPECT_EQ(overlay.instance_capacity(), 128u);
  lines(3);
  EXPECT_EQ(overlay.instance_capacity(), 128u) << "never shrinks";

  // 17 rotate icons do not fit 16 records: the buffer grows instead of overflowing.
  state.overlays.clear();
  for (int i = 0; i < 17; ++i) state.overlays.push_back(core::SelectionFrameItem{3, 1, 0, 0, 10, 10, 0, 0, 0, 0});
  prepare(camera());
  EXPECT_EQ(overlay.icon_capacity(), 32u);
  EXPECT_EQ(overlay.last_uploads().icons, 17u * 64u);

  state.overlays.clear();
  auto& trails = core::laser_trails_mut(world);
  trails.trails["local"] = core::LaserTrail{{{0, 0, now - 100}, {50, 0, now - 50}}, {1, 0, 0}};
  prepare(camera());
  EXPECT_EQ(overlay.laser_capacity(), 256u);  // 18 vertices
  std::vector<core::LaserPoint> many;
  for (int i = 0; i < 4; ++i) many.push_back({float(i) * 50, 0, now - 100 + i});
  trails.trails["local"].points = many;
  prepare(camera());
  // 4 points: 1 + 3 × 8 = 25 points, 24 pairs of 18 vertices = 432.
  EXPECT_EQ(overlay.geometry().laser.size(), 432u);
  EXPECT_EQ(overlay.laser_capacity(), 512u);
}


// Kind 6 turned by 30 degrees about its own pivot: the edges, all eight
// handles and the icon turn with it.
TEST_F(OverlayRenderTest, RotatedSelectionFrameTurnsAboutItsPivot) {
  const float a = 0.5235988f;  // 30 degrees
  state.overlays.push_back(core::SelectionFrameItem{0, 1, 60, 50, 140, 100, a, 1, 100, 75});
  const auto px = render("selection_frame_rotated", camera());
  auto turned = [&](float x, float y) {
    const float dx = x - 100, dy = y - 75;
    return std::pair<int, int>{int(std::lround(100 + dx * std::cos(a) - dy * std::sin(a))),
                               int(std::lround(75 + dx * std::sin(a) + dy * std::cos(a)))};
  };
  // Corner and midpoint handles sit on the turned points: white fill, blue rim 5 px out along x.
  for (auto [x, y] : {turned(60, 50), turned(140, 50), turned(140, 100), turned(60, 100), turned(100, 50),
                      turned(140, 75), turned(100, 100), turned(60, 75)}) {
    EXPECT_TRUE(white(at(px, x, y))) << x << "," << y;
    EXPECT_TRUE(bluish(at(px, x - 5, y)) || bluish(at(px, x + 5, y))) << x << "," << y;
  }
  // The unturned corner (60, 50) is off the frame now; the pivot is inside it.
  EXPECT_TRUE(white(at(px, 60, 50)));
  EXPECT_TRUE(white(at(px, 100, 75)));
  // An edge point between two handles: a quarter along the turned top edge.
  const auto [ex, ey] = turned(80, 50);
  EXPECT_TRUE(bluish(at(px, ex, ey)) || bluish(at(px, ex, ey - 1)) || bluish(at(px, ex, ey + 1)));
}

// The chrome's item says where it draws: every pixel it touches lies within its bounds grown by
// the repaint's margin, and the bounds reach no further than a few pixels past what it drew.
TEST_F(OverlayRenderTest, TheChromeDrawsWithinItsBounds) {
  struct Case {
    const char* name;
    std::vector<core::OverlayItem> overlays;
    float zoom;
  };
  const Case cases[] = {
      {"frame_handles_icon", {core::SelectionFrameItem{0, 1, 40, 40, 120, 100, 0, 0, 0, 0}}, 1.0f},
      {"frame_zoomed", {core::SelectionFrameItem{0, 1, 80, 60, 115, 85, 0, 0, 0, 0}}, 2.0f},
      {"frame_turned", {core::SelectionFrameItem{0, 1, 60, 50, 140, 100, 0.5235988f, 1, 100, 75}}, 1.0f},
      {"frame_corners_only", {core::SelectionFrameItem{1, 0, 50, 40, 150, 110, 0, 0, 0, 0}}, 0.5f},
      {"marquee_guide", {core::MarqueeRect{30.4f, 30.4f, 170.2f, 120.3f}, core::GuideLine{20, 10, 180, 10, {1, 0, 0, 1}}},
       1.0f},
  };
  for (const Case& c : cases) {
    state.overlays = c.overlays;
    const core::Camera cam = camera(c.zoom);
    const auto items = prepare(cam);
    const auto chrome = std::ranges::find_if(items, [](const scene::DrawItem& i) { return i.layer == 2; });
    ASSERT_NE(chrome, items.end()) << c.name;
    const scene::DrawBounds& b = chrome->bounds;
    ASSERT_NE(b, scene::DrawBounds{}) << c.name;
    const auto px = render(std::string("bounds_") + c.name, cam);
    // World to pixel: the camera's centre is the target's.
    const auto sx = [&](float x) { return (x - cam.x) * cam.zoom + kW / 2.0f; };
    const auto sy = [&](float y) { return (y - cam.y) * cam.zoom + kH / 2.0f; };
    const float m = float(renderer::kRepaintMarginPixels);
    int x0 = int(kW), y0 = int(kH), x1 = -1, y1 = -1, outside = 0;
    for (int y = 0; y < int(kH); ++y) {
      for (int x = 0; x < int(kW); ++x) {
        const Rgba8 p = at(px, x, y);
        if (p.r == 255 && p.g == 255 && p.b == 255) continue;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        outside += x < sx(b.min_x) - m || x + 1 > sx(b.max_x) + m || y < sy(b.min_y) - m || y + 1 > sy(b.max_y) + m;
      }
    }
    ASSERT_GE(x1, 0) << c.name << ": nothing drawn";
    EXPECT_EQ(outside, 0) << c.name;
    EXPECT_GT(sx(b.min_x), float(x0) - 6.0f) << c.name;
    EXPECT_LT(sx(b.max_x), float(x1) + 7.0f) << c.name;
    EXPECT_GT(sy(b.min_y), float(y0) - 6.0f) << c.name;
    EXPECT_LT(sy(b.max_y), float(y1) + 7.0f) << c.name;
  }
}

// Kind 11: an element outline, 1.5 px, snapped to the pixel grid when
// unrotated and turned about its centre when rotated.
TEST_F(OverlayRenderTest, ElementOutlines) {
  state.overlays.push_back(core::ElementOutline{0, 20.3f, 20.2f, 80.4f, 60.1f});
  state.overlays.push_back(core::ElementOutline{0.5235988f, 120, 50, 180, 100});
  const auto px = render("element_outline", camera());
  // Unrotated: the edges at x = 20 and y = 20 after snapping; the inside stays clear.
  EXPECT_TRUE(blue_tint(at(px, 50, 20)) || blue_tint(at(px, 50, 19)));
  EXPECT_TRUE(blue_tint(at(px, 20, 40)) || blue_tint(at(px, 19, 40)));
  EXPECT_TRUE(blue_tint(at(px, 80, 40)) || blue_tint(at(px, 79, 40)));
  EXPECT_TRUE(white(at(px, 50, 40)));
  EXPECT_TRUE(white(at(px, 50, 23)));
  // No handles: just outside a corner is board.
  EXPECT_TRUE(white(at(px, 16, 16)));
  // Rotated: the top-left corner (120, 50) moves; the top edge's midpoint turns to
  // centre + R(30°)·(0, -25) = (162.5, 53.3).
  EXPECT_TRUE(white(at(px, 121, 51)));
  bool on_edge = false;
  for (int dy = -1; dy <= 1; ++dy) on_edge |= blue_tint(at(px, 162, 53 + dy)) || blue_tint(at(px, 163, 53 + dy));
  EXPECT_TRUE(on_edge);
  EXPECT_TRUE(white(at(px, 150, 75)));
}

// Kind 14: the text-editing frame, grey dashes of 8 px with gaps of 4 along
// the turned box.
TEST_F(OverlayRenderTest, TextEditFrameIsAGreyDashedBox) {
  state.overlays.push_back(core::TextEditFrame{0, 20, 30, 180, 120});
  state.overlays.push_back(core::TextEditFrame{0.3f, 70, 60, 130, 90});
  const auto px = render("text_edit_frame", camera());
  auto grey = [](const Rgba8& c) { return grey_tint(c); };
  auto top = [&](int x) { return grey(at(px, x, 30)) || grey(at(px, x, 29)); };
  // From the corner: pixels 0..8 dashed, 8..12 a gap, then the next dash.
  for (int period = 0; period < 6; ++period) {
    const int x0 = 20 + period * 12;
    EXPECT_TRUE(top(x0 + 4)) << period;
    EXPECT_FALSE(top(x0 + 10)) << period;
  }
  // The other edges are drawn too; the inside is board.
  int left = 0, right = 0, bottom = 0;
  for (int y = 31; y < 120; ++y) left += grey(at(px, 20, y)) || grey(at(px, 19, y));
  for (int y = 31; y < 120; ++y) right += grey(at(px, 180, y)) || grey(at(px, 179, y));
  for (int x = 21; x < 180; ++x) bottom += grey(at(px, x, 120)) || grey(at(px, x, 119));
  EXPECT_GT(left, 40);
  EXPECT_GT(right, 40);
  EXPECT_GT(bottom, 80);
  EXPECT_TRUE(white(at(px, 40, 50)));
  // The turned box: its dashes leave the unturned corner (70, 60) clear.
  EXPECT_TRUE(white(at(px, 70, 60)));
  int turned = 0;
  for (int y = 50; y < 100; ++y) {
    for (int x = 60; x < 140; ++x) turned += grey(at(px, x, y));
  }
  EXPECT_GT(turned, 60);
}

// The laser tool's own trail, recorded through its input handling on the
// same clock the overlay fades by.
TEST_F(OverlayRenderTest, LaserToolTrailFadesAway) {
  renderer::tools::LaserTool laser([this] { return now; });
  core::InputState input;
  core::ToolContext ctx{world, input, {}, state};
  input.world_position = {20, 75};
  laser.handle_input(ctx, core::PointerDown{});
  for (int i = 1; i <= 16; ++i) {
    now += 20;
    input.world_position = {20.0f + 10 * i, 75.0f + 20 * std::sin(i * 0.4f)};
    laser.handle_input(ctx, core::PointerMove{});
  }
  laser.handle_input(ctx, core::PointerUp{});
  const auto fresh = render("laser_tool_fresh", camera());
  EXPECT_TRUE(overlay.is_animating());
  // The trail is drawn with the chrome, which then claims no bounds.
  for (const scene::DrawItem& item : prepare(camera())) {
    if (item.layer == 2) {
      EXPECT_EQ(item.bounds, scene::DrawBounds{});
    }
  }
  auto strongest = [](const std::vector<std::uint8_t>& px, int x) {
    int best = 0;
    for (int y = 40; y < 110; ++y) best = std::max(best, 255 - at(px, x, y).g);
    return best;
  };
  // The default laser colour, strongest towards the head.
  EXPECT_GT(strongest(fresh, 175), 90);  // green 0.27 of the laser colour, stored as sRGB
  EXPECT_LT(strongest(fresh, 30), strongest(fresh, 170));
  const Rgba8 head = at(fresh, 180, int(std::lround(75 + 20 * std::sin(16 * 0.4f))));
  EXPECT_GT(head.r, 200);
  EXPECT_LT(head.g, 150);

  // 1.5 s later the trail has faded but is still there.
  now += 1500;
  const auto faded = render("laser_tool_faded", camera());
  EXPECT_TRUE(overlay.is_animating());
  EXPECT_GT(strongest(faded, 175), 0);
  EXPECT_LT(strongest(faded, 175), strongest(fresh, 175));

  // The tool's frame update prunes it two seconds after the last point.
  now += 500;
  laser.update(ctx);
  EXPECT_TRUE(world.resources().get<core::LaserTrails>()->trails.empty());
  const auto gone = render("laser_tool_gone", camera());
  EXPECT_FALSE(overlay.is_animating());
  EXPECT_EQ(strongest(gone, 175), 0);
}

}  // namespace
}  // namespace tarvel::plugin_overlay
