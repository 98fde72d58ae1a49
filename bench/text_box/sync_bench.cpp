// A text box brought up to date in the world after one keystroke: laid out
// again from the paragraphs its last layout left untouched and with its child
// entities reused (only the changed run is marked), against the same box laid
// out as a new entity, every paragraph measured and every child made fresh; and 1,000 small boxes synced into the world against their pure
// layout alone.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "roboto_fonts.hpp"
#include "tarvel/plugins/text/editing.hpp"
#include "tarvel/plugins/text/sync.hpp"

namespace {

using namespace tarvel::plugin_text;
using tarvel::core::Entity;
using tarvel::core::World;

TextBoxContent box_of(std::size_t chars, std::size_t paragraphs) {
  const std::string words = "Collaborative boards keep every sticky note, frame and connector in sync. ";
  TextBoxContent c = text_box_content_new(400);
  for (std::size_t p = 0; p < paragraphs; ++p) {
    std::string text;
    while (text.size() < chars / paragraphs) text += words;
    text.resize(chars / paragraphs);
    c.blocks.emplace_back(Paragraph{{TextSpan{text, {}}}});
  }
  return c;
}

struct Fixture {
  World world;
  tarvel::plugin_text_element::FontStore fonts = tarvel::plugin_text_element::make_font_store();
  tarvel::utils::text::Segmenter segmenter;
  Fixture() { *fonts->borrow_mut() = tarvel::plugin_text::testing::roboto_store(); }
  Entity spawn(const TextBoxContent& c) {
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, c);
    return e;
  }
};

void BM_SyncAfterKeystroke(benchmark::State& state) {
  Fixture f;
  const TextBoxContent start = box_of(static_cast<std::size_t>(state.range(0)), 50);
  const Entity e = f.spawn(start);
  sync_textbox(f.world, e, f.fonts, f.segmenter);
  std::size_t typed = 0;
  for (auto _ : state) {
    TextBoxContent& c = *f.world.get_mut<TextBoxContent>(e);
    if (++typed == 200) {  // keep the text the same size
      state.PauseTiming();
      c.blocks = start.blocks;
      typed = 0;
      state.ResumeTiming();
    }
    c.is_editing = true;
    c.anchor = c.caret = TextPosition{5000, true};  // inside a paragraph's ASCII text
    (void)text_box_insert_text(c, "x", 0);
    benchmark::DoNotOptimize(sync_textbox(f.world, e, f.fonts, f.segmenter));
  }
}
BENCHMARK(BM_SyncAfterKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SyncFreshBox(benchmark::State& state) {
  Fixture f;
  const TextBoxContent start = box_of(static_cast<std::size_t>(state.range(0)), 50);
  for (auto _ : state) {
    state.PauseTiming();
    const Entity e = f.spawn(start);
    state.ResumeTiming();
    benchmark::DoNotOptimize(sync_textbox(f.world, e, f.fonts, f.segmenter));
  }
}
BENCHMARK(BM_SyncFreshBox)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SyncSmallBoxes(benchmark::State& state) {
  Fixture f;
  const TextBoxContent one = box_of(100, 1);
  std::vector<Entity> boxes;
  for (std::int64_t i = 0; i < state.range(0); ++i) boxes.push_back(f.spawn(one));
  for (auto _ : state) {
    for (const Entity e : boxes) {
      std::get<Paragraph>(f.world.get_mut<TextBoxContent>(e)->blocks[0]).spans[0].text.back() ^= 1;
      f.world.get_mut<TextBoxContent>(e)->needs_layout = true;
      benchmark::DoNotOptimize(sync_textbox(f.world, e, f.fonts, f.segmenter));
    }
  }
}
BENCHMARK(BM_SyncSmallBoxes)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
