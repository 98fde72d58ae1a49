// The board screen's whole view rebuilt and laid out in a 1280 × 800 window, as after every
// `update`: header, palette, the selection toolbar with its fill popup open and the objects
// panel at its 500 rows. Peer in the same run: the toolkit's 500-row list view
// (BM_ListViewLayoutAndDrawList).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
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

}  // namespace
