// One redraw of two canvases of the board screen, the CPU work only: 20
// remote cursors with name tags over a 1920 × 1080 board, and the colour
// picker's saturation/value field with its hue strip. The GPU path (quads
// and shapes rasterised within their bounds) against its peer in the same
// run, the former path that rasterised every shape over the whole canvas.
#include <benchmark/benchmark.h>

#include "canvas_scenes.hpp"
#include "tarvel/ui/render/offscreen.hpp"
#include "tarvel/ui/text/font_system.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/user_interface.hpp"

namespace {

using namespace tarvel::ui;

struct Fixture {
  std::unique_ptr<FontSystem> fonts = std::move(*FontSystem::create());
  std::unique_ptr<OffscreenRenderer> offscreen = std::move(*OffscreenRenderer::create(*fonts));
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::shared_ptr<const CanvasProgram> cursors() {
  static const auto p = std::make_shared<scenes::RemoteCursors>(scenes::twenty_cursors());
  return p;
}

std::shared_ptr<const CanvasProgram> field() {
  static const auto p = std::make_shared<scenes::ColorField>(240.0f, 0.7f, 0.6f);
  return p;
}

void gpu_path(benchmark::State& state, const std::shared_ptr<const CanvasProgram>& program, Size size) {
  Context& context = fixture().offscreen->context();
  UserInterface ui;
  ui.rebuild(canvas(program), size, context);
  DrawList list;
  for (auto _ : state) {
    list.clear();
    ui.draw(context, list);
    benchmark::DoNotOptimize(list.commands().data());
  }
  state.counters["primitives"] = double(list.commands().size());
}

// Peer: the frame drawn the former way, its picture and its text.
void former_cpu_path(benchmark::State& state, const std::shared_ptr<const CanvasProgram>& program, Size size) {
  Context& context = fixture().offscreen->context();
  DrawList list;
  for (auto _ : state) {
    list.clear();
    Frame frame(size, 1.0f);
    frame.set_fonts(&context.fonts);
    program->draw(WidgetState{}, frame, {});
    list.image({{0, 0, size.width, size.height}, scenes::cpu_canvas_picture(frame, 1.0f), 1.0f, std::nullopt});
    for (const Frame::Item& item : frame.items())
      if (const auto* l = std::get_if<Frame::Label>(&item)) {
        const auto p = context.fonts.layout({l->text, l->size, l->line_height, {}, 0});
        draw_paragraph(context, list, *p, l->at, l->color);
      }
    benchmark::DoNotOptimize(list.commands().data());
  }
}

void BM_RemoteCursorsGpuPath(benchmark::State& state) { gpu_path(state, cursors(), {1920, 1080}); }
void BM_RemoteCursorsFormerCpuPath(benchmark::State& state) { former_cpu_path(state, cursors(), {1920, 1080}); }
void BM_ColorFieldGpuPath(benchmark::State& state) { gpu_path(state, field(), {190, 160}); }
void BM_ColorFieldFormerCpuPath(benchmark::State& state) { former_cpu_path(state, field(), {190, 160}); }
BENCHMARK(BM_RemoteCursorsGpuPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteCursorsFormerCpuPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColorFieldGpuPath)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColorFieldFormerCpuPath)->Unit(benchmark::kMicrosecond);

} // namespace
