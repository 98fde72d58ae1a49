// Wrapping and laying out text with Roboto's metrics: the full line breaker
// (grapheme clusters, style runs, list markers, kerning) against a plain loop
// that sums the same advances character by character and breaks at spaces.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "roboto_fonts.hpp"
#include "tarvel/plugins/text/layout.hpp"
#include "tarvel/plugins/text/measure.hpp"

namespace {

using namespace tarvel::plugin_text;

// Repeats the sentence until the text is long enough, then cuts it to exactly `chars`, even in the
// middle of a word. The text is plain ASCII without line breaks, so one byte is one character,
// which the plain loop below relies on when it looks glyphs up by byte.
std::string paragraph(std::size_t chars) {
  const std::string words = "Collaborative boards keep every sticky note, frame and connector in sync while people type. ";
  std::string text;
  while (text.size() < chars) text += words;
  text.resize(chars);
  return text;
}

// The store is made on the first call and kept for the rest of the process, so the benchmarks here
// share one set of metrics.
const FontLoader& fonts() {
  static const FontLoader store = tarvel::plugin_text::testing::roboto_store();
  return store;
}

void BM_WrapParagraph(benchmark::State& state) {
  const std::string text = paragraph(static_cast<std::size_t>(state.range(0)));
  tarvel::utils::text::Segmenter segmenter;
  // Handed to each call as the output, so one vector serves all iterations.
  std::vector<WrappedLine> lines;
  for (auto _ : state) {
    wrap_text_lines(WrapInput{text, 300, 16, "roboto", {}, nullptr, false}, fonts(), segmenter, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.counters["lines"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_WrapParagraph)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_WrapParagraphPlainLoop(benchmark::State& state) {
  const std::string text = paragraph(static_cast<std::size_t>(state.range(0)));
  const auto* atlas = fonts().font_variant_entry("roboto", 0);
  // Turns atlas advances into pixels at size 16: an advance as long as the cap height becomes 16
  // times the font's size adjustment.
  const float scale = 16 * fonts().font_size_adjust("roboto", false, false) / atlas->cap_height;
  std::vector<std::size_t> starts;
  for (auto _ : state) {
    // The first line starts at 0, so `starts.back()` is valid from the first character on.
    starts.assign(1, 0);
    // `w` is the width since the current line began; `at_space` is that width up to and including
    // the latest space.
    float w = 0, at_space = 0;
    std::size_t space = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const float a = c == ' ' ? atlas->space_advance : atlas->glyphs.at(static_cast<unsigned char>(c)).advance_x;
      w += a * scale;
      if (c == ' ') {
        // The index after the space, so a new line starts with a word and not with the blank.
        space = i + 1;
        at_space = w;
      } else if (w > 300.5f && space > starts.back()) {
        // A break needs a space after the current line's start, so a word wider than the line runs
        // on unbroken.
        starts.push_back(space);
        // Leaves the width of the word carried over: with `at_space` 290 and `w` 304, the new line
        // starts at 14.
        w -= at_space;
      }
    }
    benchmark::DoNotOptimize(starts.data());
  }
  state.counters["lines"] = static_cast<double>(starts.size());
}
BENCHMARK(BM_WrapParagraphPlainLoop)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Laying out 1,000 boxes of 100 characters each, against wrapping the same
// texts alone (the part of the work every layout must do).
std::vector<TextBoxContent> boxes(std::size_t count) {
  std::vector<TextBoxContent> out;
  const std::string text = paragraph(100);
  TextStyle bold;
  bold.bold = true;
  for (std::size_t i = 0; i < count; ++i) {
    TextBoxContent c = text_box_content_new(180);
    // The style changes at character 40, so each layout has a plain run of 40 characters and a
    // bold one of 60.
    c.blocks.emplace_back(Paragraph{{TextSpan{text.substr(0, 40), {}}, TextSpan{text.substr(40), bold}}});
    out.push_back(std::move(c));
  }
  return out;
}

void BM_LayOutBoxes(benchmark::State& state) {
  const auto all = boxes(static_cast<std::size_t>(state.range(0)));
  tarvel::utils::text::Segmenter segmenter;
  for (auto _ : state) {
    for (const auto& c : all) benchmark::DoNotOptimize(lay_out_text(c, fonts(), segmenter, nullptr));
  }
}
BENCHMARK(BM_LayOutBoxes)->Arg(1000)->Unit(benchmark::kMillisecond);

// The boxes only supply the number of repeats here; the text wrapped is the same 100 characters as
// one plain run.
void BM_WrapBoxTextsOnly(benchmark::State& state) {
  const auto all = boxes(static_cast<std::size_t>(state.range(0)));
  tarvel::utils::text::Segmenter segmenter;
  std::vector<WrappedLine> lines;
  const std::string text = paragraph(100);
  for (auto _ : state) {
    for (std::size_t i = 0; i < all.size(); ++i) {
      wrap_text_lines(WrapInput{text, 164, 16, "roboto", {}, nullptr, false}, fonts(), segmenter, lines);
      benchmark::DoNotOptimize(lines.data());
    }
  }
}
BENCHMARK(BM_WrapBoxTextsOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
