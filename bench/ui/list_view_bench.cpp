// A list of 500 rows, 200 of them with an SVG icon, in a 1280 × 720 window:
// the CPU work of one frame (view, layout, draw list) and the whole frame
// drawn on llvmpipe. Peers in the same run: drawing the kept layout again
// (no rebuild) and a plain loop writing the same primitives.
#include <benchmark/benchmark.h>

#include <string>

#include "tarvel/ui/render/offscreen.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/picture.hpp"
#include "tarvel/ui/widgets/text.hpp"

namespace {

using namespace tarvel::ui;

constexpr Size kWindow{1280, 720};

const std::vector<PictureSource>& icons() {
  static const std::vector<PictureSource> sources = [] {
    std::vector<PictureSource> out;
    for (int i = 0; i < 20; ++i)
      out.push_back(PictureSource::from("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><circle cx=\"12\" cy=\"12\" r=\"" +
                                        std::to_string(4 + i % 8) + "\" fill=\"#333\"/></svg>"));
    return out;
  }();
  return sources;
}

Element list_view() {
  Flex rows = column().spacing(2);
  for (int i = 0; i < 500; ++i) {
    Flex r = row().spacing(10).align_items(Alignment::Center);
    if (i < 200) r.push(svg(icons()[std::size_t(i) % icons().size()]).width(Fixed(18)).height(Fixed(18)).tint(Color::hex(0x444444)));
    r.push(text("Доска номер " + std::to_string(i)).size(14));
    r.push(horizontal_space());
    r.push(text("изменена 3 дня назад").size(12).color(Color::hex(0x888888)));
    rows.push(button(r).width(tarvel::ui::Fill).padding({6, 10}).on_press(i).style([odd = i % 2 == 1](const Theme&, ButtonStatus) {
      return ButtonAppearance{Color::hex(odd ? 0xFAFAFA : 0xFFFFFF), Color::hex(0x444444),
                              Border{Color::hex(0xECECEC), 1, Radius(6)}, {}, true};
    }));
  }
  // The whole list, unclipped, is what a frame lays out; the window shows part of it.
  return container(scrollable(rows).height(tarvel::ui::Fill)).padding(12).width(tarvel::ui::Fill).height(tarvel::ui::Fill);
}

struct Fixture {
  std::unique_ptr<FontSystem> fonts = std::move(*FontSystem::create());
  std::unique_ptr<OffscreenRenderer> offscreen = std::move(*OffscreenRenderer::create(*fonts));
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ListViewLayoutAndDrawList(benchmark::State& state) {
  Context& context = fixture().offscreen->context();
  UserInterface ui;
  DrawList list;
  for (auto _ : state) {
    ui.rebuild(list_view(), kWindow, context);
    list.clear();
    ui.draw(context, list);
    benchmark::DoNotOptimize(list.commands().data());
  }
  state.counters["primitives"] = double(list.commands().size());
}
BENCHMARK(BM_ListViewLayoutAndDrawList)->Unit(benchmark::kMillisecond);

// Peer: the same tree kept, only the draw list built again.
void BM_ListViewDrawListOnly(benchmark::State& state) {
  Context& context = fixture().offscreen->context();
  UserInterface ui;
  ui.rebuild(list_view(), kWindow, context);
  DrawList list;
  for (auto _ : state) {
    list.clear();
    ui.draw(context, list);
    benchmark::DoNotOptimize(list.commands().data());
  }
}
BENCHMARK(BM_ListViewDrawListOnly)->Unit(benchmark::kMillisecond);

// Peer: a plain loop writing the primitives of the visible rows directly.
void BM_PlainLoopSamePrimitives(benchmark::State& state) {
  Context& context = fixture().offscreen->context();
  UserInterface ui;
  ui.rebuild(list_view(), kWindow, context);
  DrawList reference;
  ui.draw(context, reference);
  DrawList list;
  for (auto _ : state) {
    list.clear();
    for (const DrawCommand& c : reference.commands()) {
      if (const auto* q = std::get_if<QuadPrimitive>(&c)) list.quad(*q);
      else if (const auto* g = std::get_if<GlyphPrimitive>(&c)) list.glyph(*g);
      else if (const auto* i = std::get_if<ImagePrimitive>(&c)) list.image(*i);
      else if (const auto* p = std::get_if<PushClip>(&c)) list.push_clip(p->bounds);
      else if (std::holds_alternative<PopClip>(c)) list.pop_clip();
    }
    benchmark::DoNotOptimize(list.commands().data());
  }
}
BENCHMARK(BM_PlainLoopSamePrimitives)->Unit(benchmark::kMillisecond);

// A whole frame on llvmpipe at 1280 × 720: view, layout, draw list, GPU draw, read back.
void BM_ListViewFrameLlvmpipe(benchmark::State& state) {
  Fixture& f = fixture();
  Context& context = f.offscreen->context();
  UserInterface ui;
  for (auto _ : state) {
    ui.rebuild(list_view(), kWindow, context);
    auto pixels = f.offscreen->render(ui, context, kWindow, Color::white());
    if (!pixels) state.SkipWithError(pixels.error().c_str());
    benchmark::DoNotOptimize(pixels->rgba.data());
  }
  state.counters["draw_calls"] = double(f.offscreen->renderer().last_draw_calls());
  state.counters["instances"] = double(f.offscreen->renderer().last_instances());
}
BENCHMARK(BM_ListViewFrameLlvmpipe)->Unit(benchmark::kMillisecond);

} // namespace
