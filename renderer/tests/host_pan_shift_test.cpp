// Pans that keep the board texture's picture: after a drag by whole screen pixels the kept picture,
// moved and repainted only where the move uncovered it, equals the same frame drawn whole; a drag
// past the view or by a fraction of a pixel draws whole.

#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "headless_device.hpp"
#include "roboto_atlases.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/picture_shift.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 240;

enum class Board { ShapesAndText, Grid, TranslucentPile, FrameChain, Selected };

struct PanBoard {
  const char* name;
  Board board;
  const char* grid;  // the board's grid type
  std::size_t ring;  // board textures drawn in turn
  bool kept;  // whether a pan by even pixels keeps the picture
};

class PanShift : public testing::HeadlessTest, public ::testing::WithParamInterface<PanBoard> {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    host.now_ms = [this] { return now; };
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    backend->set_target(target);
    host_set_up(host, BoardLoad{json::object(), GetParam().grid, "#FFFFFF", BoardLoad::View{0, 0, 1}},
                std::move(backend));
    resize_viewport(host, kWidth, kHeight, 1.0f, kWidth, kHeight);
    for (auto& p : host.render_plugins())
      if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get()))
        plugin_text_element::testing::load_generated_roboto(*text->font_store()->borrow_mut());
    for (std::size_t i = 0; i < GetParam().ring; ++i) ring.push_back(texture("board_ring", true));
    whole = texture("whole_redraw", false);
  }

  gpu::Texture texture(const char* label, bool copies) {
    auto usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding;
    if (copies) usage = usage | gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst;
    auto made = device.create_texture(
        {.label = label, .size = {kWidth, kHeight, 1}, .format = gpu::TextureFormat::Rgba8UnormSrgb, .usage = usage});
    EXPECT_TRUE(made.has_value());
    return made ? *made : gpu::Texture{};
  }

  void spawn(std::vector<json> components) {
    core::WorldCommand::Spawn s{next_id++, {}};
    for (json& c : components) s.components.emplace_back(std::move(c));
    core::ToolResponse response;
    response.commands.emplace_back(std::move(s));
    host_apply_tool_response(host, std::move(response));
  }
  void shape(const char* kind, float x, float y, float w, float h, const char* fill, int opacity = 100) {
    json type{{"type", "entity_type"}, {"entity_type", "shape"}};
    json shape{{"type", "shape"},         {"shape", kind},           {"position", {x, y}},
               {"size", {w, h}},          {"fillColor", fill},       {"fillOpacity", opacity},
               {"strokeColor", "#303030"}, {"strokeWidth", 2.0},     {"text", ""}};
    spawn({std::move(type), std::move(shape)});
  }

  void build(Board board) {
    switch (board) {
      case Board::ShapesAndText:
      case Board::Selected:
      case Board::Grid:
        shape("rect", -60, -40, 70, 50, "#E03020");
        shape("ellipse", 40, 10, 60, 40, "#2040C0", 60);
        shape("star", -10, 60, 50, 50, "#20A040");
        shape("roundedRect", 150, -100, 60, 40, "#F0C000");  // at the view's edge
        if (board == Board::Grid) break;
        spawn({json{{"type", "text.content"},
                    {"x", -140},
                    {"y", -100},
                    {"width", 120},
                    {"blocks", {{{"type", "paragraph"}, {"text", "Ideas worth a second look"}}}}}});
        break;
      case Board::TranslucentPile:
        for (int i = 0; i < 160; ++i)
          shape("rect", float(i % 7) * 3.0f - 20.0f, float(i % 5) * 2.0f - 10.0f, 200, 140, i % 2 ? "#20A040" : "#2040C0",
                30);
        break;
      case Board::FrameChain:
        for (int i = 0; i < 160; ++i) {
          std::vector<json> c{json{{"type", "entity_type"}, {"entity_type", "frame"}},
                              json{{"type", "frame"}, {"x", 2.0}, {"y", 2.0}, {"width", 400}, {"height", 300},
                                   {"title", "R"}, {"fillColor", "#2040C0"}, {"fillOpacity", 4}}};
          if (i == 0) c[1]["x"] = c[1]["y"] = -150.0;
          if (i > 0) c.push_back(json{{"type", "parent"}, {"entity", next_id - 1}});
          spawn(std::move(c));
        }
        break;
    }
  }

  FrameReport step() {
    now += 16;
    colour = ring[frames++ % ring.size()];
    return host_frame_update(host, colour.create_view(), kWidth, kHeight);
  }
  // Frames until one draws nothing: the board has settled.
  void settle() {
    for (int i = 0; i < 12; ++i)
      if (step().draw_count == 0 && i >= int(ring.size())) return;
  }

  void pointer(std::uint8_t phase, float x, float y) {
    PointerInput p;
    p.x = x, p.y = y, p.phase = phase, p.button = 2, p.buttons = phase == kPhaseUp ? 0 : 2;
    host_handle_input(host, p);
  }
  // A drag with the right button, as a user pans.
  void drag(float dx, float dy) {
    pointer(kPhaseDown, 100, 100);
    pointer(kPhaseMove, 100 + dx, 100 + dy);
    pointer(kPhaseUp, 100 + dx, 100 + dy);
  }

  void click(float x, float y) {
    PointerInput p;
    p.x = x, p.y = y, p.click_count = 1, p.phase = kPhaseDown, p.buttons = 1;
    host_handle_input(host, p);
    p.phase = kPhaseUp, p.buttons = 0;
    host_handle_input(host, p);
  }

  // The frame's own batches drawn whole into a texture that holds no picture.
  std::vector<std::uint8_t> whole_redraw(const FrameReport& report) {
    auto f = begin_texture_frame(host.backend()->target(), whole.create_view(), kWidth, kHeight,
                                 gpu::Color{1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(f.has_value());
    if (f) {
      merged_board_pass(host, *host.backend(), *f, report.render.batches, host.render_camera(), host.tool_state(),
                        1.0f, true);
      EXPECT_TRUE(submit_frame(queue, std::move(*f)).has_value());
    }
    return read(whole);
  }

  void write_png(const std::vector<std::uint8_t>& image, const std::string& name) {
    const std::string path = std::string(TARVEL_RENDERER_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(kWidth), int(kHeight), 4, image.data(), int(kWidth * 4)), 0) << path;
  }

  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(composition::default_plugin_set());
  CanvasHost& host = *owned_host;
  std::vector<gpu::Texture> ring;
  gpu::Texture colour;
  gpu::Texture whole;
  std::size_t frames = 0;
  double now = 1'000'000.0;
  std::uint64_t next_id = (std::uint64_t{1} << 32) + 1;
};

struct Pan {
  float dx, dy;
  bool kept;  // a whole number of pixels within the view: the picture is moved
};

struct Difference {
  std::size_t pixels = 0;
  int most = 0;
  std::uint32_t x = 0, y = 0;  // the first differing pixel
  std::uint32_t x1 = 0, y1 = 0;  // the last
};
Difference difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  Difference d;
  for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
    int most = 0;
    for (std::size_t k = 0; k < 4; ++k) most = std::max(most, std::abs(int(a[i + k]) - int(b[i + k])));
    if (most == 0) continue;
    if (d.pixels++ == 0) d.x = std::uint32_t(i / 4 % kWidth), d.y = std::uint32_t(i / 4 / kWidth);
    d.most = std::max(d.most, most);
    d.x1 = std::uint32_t(i / 4 % kWidth), d.y1 = std::uint32_t(i / 4 / kWidth);
  }
  return d;
}

// Whether the rectangle lies wholly where the picture moved by (dx, dy) holds no old pixels.
bool uncovered(const PixelRect& r, int dx, int dy) {
  const int x0 = std::max(0, dx), x1 = int(kWidth) + std::min(0, dx);
  const int y0 = std::max(0, dy), y1 = int(kHeight) + std::min(0, dy);
  const bool apart_x = int(r.x + r.width) <= x0 || int(r.x) >= x1;
  const bool apart_y = int(r.y + r.height) <= y0 || int(r.y) >= y1;
  return apart_x || apart_y;
}

TEST_P(PanShift, AMovedPictureEqualsAWholeRedraw) {
  const PanBoard& c = GetParam();
  build(c.board);
  settle();
  if (c.board == Board::Selected) {
    click(kWidth / 2.0f - 50, kHeight / 2.0f - 30);  // inside the red rectangle
    ASSERT_EQ(host.tool_state().selection.size(), 1u);
    settle();
  }
  {
    const FrameReport still = step();
    const Difference d = difference(read(colour), whole_redraw(still));
    ASSERT_EQ(d.pixels, 0u) << "before the pans: most " << d.most << " at " << d.x << "," << d.y;
  }
  // The first press of the right button changes the tools' state (with a selection): drawn whole.
  drag(2, 0);
  settle();
  // Odd pixels fall back as fractions do: the shaders' 2 × 2 quads would pair other pixels.
  const std::vector<Pan> pans{{8, 0, true},   {0, -6, true},    {-14, 10, true}, {7, 0, false},   {4, 4, true},
                              {-30, -20, true}, {2.5f, 0, false}, {2, 2, true},  {3, 5, false},   {-6, 3, false},
                              {kWidth + 20.0f, 4, false}, {-(kWidth + 20.0f), -4, false},        {0, 12, true},
                              {-6, 0, true},  {0.25f, 0.5f, false}, {6, -8, true}, {1, 0, false}, {-1, 0, false}};
  int moved = 0;
  for (std::size_t k = 0; k < pans.size(); ++k) {
    const Pan& pan = pans[k];
    drag(pan.dx, pan.dy);
    const FrameReport report = step();

    const auto kept = read(colour);
    const auto redrawn = whole_redraw(report);
    const std::string at = std::string(c.name) + " pan " + std::to_string(k);
    const Difference d = difference(kept, redrawn);
    if (k == 5 || d.most > 1) {
      write_png(kept, std::string("pan_shift_") + c.name + "_kept");
      write_png(redrawn, std::string("pan_shift_") + c.name + "_whole");
    }
    // The kept pixels were shaded from vertices placed by the old camera, the new places less the
    // shift up to float rounding: an antialiased edge may come out a level apart, at few pixels.
    ASSERT_LE(d.most, 1) << at << ": most " << d.most << " at " << d.x << "," << d.y << " to " << d.x1 << "," << d.y1 << " of " << d.pixels << " repainted "
                            << report.repainted.size();
    EXPECT_LE(d.pixels, kWidth * kHeight / 100) << at;
    // A ring's texture holds the picture of frames ago, moved by the pans since, or takes the
    // picture of another texture whose offset is even: checked by its pixels.
    if (c.ring > 1) {
      // Back by the odd pixel of the frame before: the picture of two frames ago, copied as it is.
      if (k + 1 == pans.size()) EXPECT_EQ(report.draw_count, 0u) << at;
      moved += !report.repainted.empty();
      continue;
    }
    if (!pan.kept || !c.kept) {
      EXPECT_TRUE(report.repainted.empty()) << at;
      continue;
    }
    ASSERT_FALSE(report.repainted.empty()) << at;
    ++moved;
    std::uint64_t area = 0;
    for (const PixelRect& r : report.repainted) area += r.area();
    const auto dx = int(pan.dx), dy = int(pan.dy);
    const std::uint64_t strips = std::uint64_t(std::abs(dx)) * kHeight + std::uint64_t(std::abs(dy)) * (kWidth - std::abs(dx));
    EXPECT_EQ(area, strips) << at;
    for (const PixelRect& r : report.repainted) EXPECT_TRUE(uncovered(r, dx, dy)) << at << " " << r.x << "," << r.y;
  }
  if (c.ring == 1) EXPECT_EQ(moved, c.kept ? 9 : 0);
  if (c.ring > 1) EXPECT_GE(moved, 9);  // every even pan at least: the last frame's picture moves
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PanShift,
    ::testing::Values(PanBoard{"shapes_and_text", Board::ShapesAndText, "none", 1, true},
                      PanBoard{"dot_grid", Board::Grid, "dots", 1, true},
                      PanBoard{"line_grid", Board::Grid, "lines", 1, true},
                      PanBoard{"translucent_pile", Board::TranslucentPile, "dots", 1, true},
                      PanBoard{"frame_chain", Board::FrameChain, "dots", 1, true},
                      PanBoard{"selected", Board::Selected, "dots", 1, true},
                      PanBoard{"shapes_and_text_ring", Board::ShapesAndText, "dots", 3, true},
                      PanBoard{"frame_chain_ring", Board::FrameChain, "lines", 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelShift, EvenPixelsOfTheSameZoomAndViewAlone) {
  const core::Camera a{400, 300, 10, 20, 2};
  auto moved = [&](float x, float y, float zoom = 2, float w = 400) { return core::Camera{w, 300, x, y, zoom}; };
  // Zoom 2 on a target of twice the viewport: 4 device pixels a world unit.
  EXPECT_EQ(quad_aligned_shift(a, moved(12, 19.5f), 800, 600), (PixelShift{-8, 2}));
  EXPECT_EQ(quad_aligned_shift(a, a, 800, 600), (PixelShift{0, 0}));
  EXPECT_EQ(quad_aligned_shift(a, moved(10.1f, 20), 800, 600), std::nullopt);   // 0.4 px
  EXPECT_EQ(quad_aligned_shift(a, moved(10.25f, 20), 800, 600), std::nullopt);  // 1 px: odd
  EXPECT_EQ(quad_aligned_shift(a, moved(10 + 1.0f / 4096, 20), 800, 600), (PixelShift{0, 0}));  // within the tolerance
  EXPECT_EQ(quad_aligned_shift(a, moved(12, 20, 3), 800, 600), std::nullopt);
  EXPECT_EQ(quad_aligned_shift(a, moved(12, 20, 2, 500), 800, 600), std::nullopt);
  EXPECT_EQ(quad_aligned_shift(a, moved(std::nanf(""), 20), 800, 600), std::nullopt);
}

TEST(PixelShift, ExposedStripsAreApartAndPastTheViewAreWhole) {
  EXPECT_EQ(exposed_pixels({5, 0}, 100, 80), (std::vector<PixelRect>{{0, 0, 5, 80}}));
  EXPECT_EQ(exposed_pixels({-5, 3}, 100, 80), (std::vector<PixelRect>{{95, 0, 5, 80}, {0, 0, 95, 3}}));
  EXPECT_EQ(exposed_pixels({4, -2}, 100, 80), (std::vector<PixelRect>{{0, 0, 4, 80}, {4, 78, 96, 2}}));
  EXPECT_EQ(exposed_pixels({0, 0}, 100, 80), (std::vector<PixelRect>{}));
  EXPECT_EQ(exposed_pixels({100, 0}, 100, 80), (std::vector<PixelRect>{{0, 0, 100, 80}}));
  EXPECT_EQ(exposed_pixels({0, -80}, 100, 80), (std::vector<PixelRect>{{0, 0, 100, 80}}));
}

}  // namespace
}  // namespace tarvel::renderer
