// One keystroke in a large text box: the whole edit path a typed character
// takes (flatten, structural replace, caret), against the least any editor
// must do, a character inserted into a string of the same text.

#include <benchmark/benchmark.h>

#include <string>

#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/editing.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace tarvel::plugin_text;

// About `chars` characters in paragraphs and nested list items of 50 characters.
TextBoxContent large_box(std::size_t chars) {
  TextBoxContent box = text_box_content_new(400);
  const std::string line = "The quick brown fox jumps over the lazy dog again.";
  TextStyle bold;
  bold.bold = true;
  std::size_t total = 0;
  for (std::size_t i = 0; total < chars; ++i) {
    if (i % 4 == 3) {
      BulletList list;
      for (std::uint8_t k = 0; k < 3; ++k) list.items.push_back(ListItem{{TextSpan{line, {}}}, k});
      box.blocks.emplace_back(std::move(list));
      total += 3 * line.size();
    } else {
      box.blocks.emplace_back(Paragraph{{TextSpan{line.substr(0, 20), {}}, TextSpan{line.substr(20), bold}}});
      total += line.size();
    }
  }
  box.is_editing = true;
  const auto middle = blocks_to_plain_text(box.blocks).size() / 2;
  box.anchor = box.caret = TextPosition{middle, true};
  return box;
}

void BM_KeystrokeInTextBox(benchmark::State& state) {
  const TextBoxContent start = large_box(static_cast<std::size_t>(state.range(0)));
  tarvel::utils::text::Segmenter segmenter;
  TextBoxContent box = start;
  const KeyInput key{"x", "KeyX"};
  std::size_t typed = 0;
  for (auto _ : state) {
    if (++typed == 1000) {  // keep the text the same size
      state.PauseTiming();
      box = start;
      typed = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(text_box_edit_key(box, key, 0, segmenter));
  }
}
BENCHMARK(BM_KeystrokeInTextBox)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeIntoPlainString(benchmark::State& state) {
  const std::string start = blocks_to_plain_text(large_box(static_cast<std::size_t>(state.range(0))).blocks);
  std::string text = start;
  std::size_t caret = text.size() / 2, typed = 0;
  for (auto _ : state) {
    if (++typed == 1000) {
      state.PauseTiming();
      text = start;
      caret = text.size() / 2;
      typed = 0;
      state.ResumeTiming();
    }
    text.insert(caret++, 1, 'x');
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_KeystrokeIntoPlainString)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
