// The board screen's whole view rebuilt and laid out in a 1280 × 800 window, as after every
// `update`: header, palette, the selection toolbar with its fill popup open and the objects
// panel at its 500 rows. Peer in the same run: the toolkit's 500-row list view
// (BM_ListViewLayoutAndDrawList).
// And the window's frame of the board screen on llvmpipe while two animations play: the parts
// the board repainted drawn over the kept frame, against the same frame drawn whole
// (BM_BoardScreenFrameTwoBoxes / BM_BoardScreenFrameWhole).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/desktop/view/board_canvas.hpp"
#include "tarvel/ui/render/offscreen.hpp"

namespace {

using namespace tarvel;

constexpr const char* kBenchBoard = "bench-board";

desktop::AppState board_screen_state() {
  desktop::AppState s;
  s.auth_status = desktop::AuthStatus::SignedIn;
  s.tabs = {desktop::BoardTab{}, desktop::BoardTab{kBenchBoard, "Ретроспектива спринта"}};
  s.active_tab = 1;
  s.open_side_panel = "entities";
  s.selection = std::vector<desktop::SelectedElement>{
      desktop::SelectedElement{7, "shape", {}, {{"shape", {{"fillColor", "#FFC107"}, {"strokeColor", "#1F1F1F"}}}}, false}};
  s.selection_bounds = {500, 300, 700, 420};
  s.open_popup = "fill";
  return s;
}

void publish_board_with_objects(std::size_t count) {
  auto shared = std::make_shared<desktop::board::BoardSharedState>();
  shared->board_id = kBenchBoard;
  shared->geometry_set = true;
  shared->viewport_size = {1280, 760};
  static constexpr const char* kKinds[] = {"shape", "text", "sticker", "image", "frame", "line"};
  for (std::size_t i = 0; i < count; ++i) {
    desktop::board::ElementSummary e;
    e.kind = kKinds[i % 6];
    if (i % 3 == 0) e.label = "Объект " + std::to_string(i);
    e.id = 1000 + i;
    shared->elements.push_back(std::move(e));
  }
  desktop::board::publish_board_shared(std::move(shared));
}

struct BoardScreenFonts {
  std::unique_ptr<ui::FontSystem> fonts = std::move(*ui::FontSystem::create());
  std::unique_ptr<ui::OffscreenRenderer> offscreen = std::move(*ui::OffscreenRenderer::create(*fonts));
};

BoardScreenFonts& board_screen_fonts() {
  static BoardScreenFonts f;
  return f;
}

void BM_BoardScreenViewRebuild(benchmark::State& state) {
  desktop::board::insert_open_board(kBenchBoard);
  publish_board_with_objects(600);
  const desktop::AppState s = board_screen_state();
  ui::Context& context = board_screen_fonts().offscreen->context();
  ui::UserInterface interface;
  // The surface's links reach no board session: the benchmark measures the views.
  desktop::widgets::BoardSurfaceLinks links;
  links.primitive = [] { return std::shared_ptr<ui::Primitive>(); };
  for (auto _ : state) {
    interface.rebuild(desktop::view::board_screen_view(s, links), {1280, 800}, context);
    benchmark::DoNotOptimize(interface.layout().children.data());
  }
  desktop::board::publish_board_shared(nullptr);
  desktop::board::remove_open_board(kBenchBoard);
}
BENCHMARK(BM_BoardScreenViewRebuild)->Unit(benchmark::kMillisecond);

// The board canvas as the window draws it, through the board's own blit, showing a picture of
// a board; each frame the board repainted two 204-pixel boxes of it, as two playing animations
// do.
class CanvasStandIn final : public ui::Primitive {
 public:
  void prepare(const ui::PrimitiveTarget& t) override {
    board_.prepare(t);  // makes the blit pipeline; no board is open, so it draws nothing itself
    if (picture_) return;
    const auto w = std::uint32_t(t.bounds.width), h = std::uint32_t(t.bounds.height);
    auto texture = t.device.create_texture({"bench_board_picture", {w, h, 1}, 1, 1, gpu::TextureFormat::Rgba8UnormSrgb,
                                            gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst, {}});
    const desktop::board::BlitPipeline* blit = desktop::board::ensure_blit_pipeline(t.device, t.format);
    if (!texture || !blit) return;
    std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const bool line = x % 100 == 0 || y % 100 == 0;
        std::uint8_t* p = &pixels[(std::size_t{y} * w + x) * 4];
        p[0] = p[1] = p[2] = line ? 220 : 245;
        p[3] = 255;
      }
    (void)t.queue.write_texture({*texture}, std::as_bytes(std::span(pixels)), {0, w * 4, h}, {w, h, 1});
    auto group = t.device.create_bind_group(
        {"bench_board_blit_bind", blit->layout, {{0, texture->create_view()}, {1, blit->sampler}}});
    if (!group) return;
    picture_ = *texture;
    desktop::board::blit_binding_tls() = *group;
    boxes_ = {ui::Rect{t.bounds.x + 160, t.bounds.y + 180, 204, 204}, ui::Rect{t.bounds.x + 460, t.bounds.y + 430, 204, 204}};
  }
  void render(const ui::PrimitiveTarget& t) override { board_.render(t); }
  bool changed() const override { return true; }
  std::optional<std::vector<ui::Rect>> damage() const override { return boxes_; }

 private:
  desktop::board::BoardPrimitive board_;
  std::optional<gpu::Texture> picture_;
  std::vector<ui::Rect> boxes_;
};

// The window's frame of the board screen at 1024 × 768 as the program shows it (header,
// palette, zoom), with the canvas stand-in: `partial` draws only what changed over the kept
// frame, else the frame is drawn whole. Draw list, GPU draw and the wait for it.
void board_screen_frame(benchmark::State& state, bool partial) {
  desktop::AppState s;
  s.auth_status = desktop::AuthStatus::SignedIn;
  s.tabs = {desktop::BoardTab{}, desktop::BoardTab{kBenchBoard, "Демо-доска"}};
  s.active_tab = 1;
  auto canvas = std::make_shared<CanvasStandIn>();
  desktop::widgets::BoardSurfaceLinks links;
  links.primitive = [canvas] { return std::shared_ptr<ui::Primitive>(canvas); };
  ui::OffscreenRenderer& offscreen = *board_screen_fonts().offscreen;
  ui::Context& context = offscreen.context();
  context.scale = 1.0f;
  ui::UserInterface interface;
  constexpr ui::Size kWindow{1024, 768};
  interface.rebuild(desktop::view::board_screen_view(s, links), kWindow, context);
  auto renderer = ui::Renderer::create(offscreen.device(), gpu::TextureFormat::Rgba8UnormSrgb);
  auto target = offscreen.device().create_texture(
      {"bench_window_frame", {1024, 768, 1}, 1, 1, gpu::TextureFormat::Rgba8UnormSrgb,
       gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst, {}});
  if (!renderer || !target) {
    state.SkipWithError("no renderer or target");
    return;
  }
  const auto frame = [&] {
    ui::DrawList list;
    interface.draw(context, list);
    auto drawn = (*renderer)->render(offscreen.queue(), context.fonts, list, {*target, 1.0f, ui::Color::white(), false, partial});
    offscreen.queue().wait_idle();
    return drawn.has_value();
  };
  if (!frame()) state.SkipWithError("the first frame was not drawn");
  for (auto _ : state)
    if (!frame()) state.SkipWithError("a frame was not drawn");
  double area = 1024.0 * 768.0;
  if (const auto& parts = (*renderer)->last_redrawn()) {
    area = 0;
    for (const ui::Rect& r : *parts) area += double(r.width) * r.height;
  }
  state.counters["redrawn_px"] = area;
  state.counters["instances"] = double((*renderer)->last_instances());
}

void BM_BoardScreenFrameWhole(benchmark::State& state) { board_screen_frame(state, false); }
BENCHMARK(BM_BoardScreenFrameWhole)->Unit(benchmark::kMillisecond);

void BM_BoardScreenFrameTwoBoxes(benchmark::State& state) { board_screen_frame(state, true); }
BENCHMARK(BM_BoardScreenFrameTwoBoxes)->Unit(benchmark::kMillisecond);

}  // namespace
