#pragma once
// Auto-fit: whether a box's text fits its box at a font size, and the search
// for the largest size that does. Explicit span sizes follow the probed size
// in proportion to the box's base size.

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/measure.hpp"

namespace tarvel::plugin_text {

struct FitSetup {
  std::string_view text;
  std::span<const TextRun> runs;
  float base_font_size = 16;
  std::string_view family;
  bool is_editing = false;  // leading spaces of wrapped lines are kept while editing
  float line_factor = 1.2f;
  float cap_ratio = 1;    // cap height / (ascent + descent)
  float size_adjust = 1;  // of the box's font
  float width = 0;        // available width
  float height = 0;       // available height
};

class FitTest {
 public:
  FitTest(const FitSetup& setup, const FontLoader& fonts, utils::text::Segmenter& segmenter)
      : setup_(setup), fonts_(fonts), segmenter_(segmenter) {}

  // Every word, every wrapped line and the total height fit at size s and wrap width w.
  bool text_fits_at_size(float s, float w);
  // The text on one line fits the width and height at size s.
  bool single_line_fits_at_size(float s);

  int probes() const { return probes_; }

 private:
  float measure(std::string_view piece, std::uint64_t start, float s);
  bool words_fit(float s, float limit);

  FitSetup setup_;
  const FontLoader& fonts_;
  utils::text::Segmenter& segmenter_;
  std::vector<TextRun> scaled_;
  std::vector<WrappedLine> lines_;
  int probes_ = 0;
};

// The largest size in [lower, upper] at which `fits` holds, found by halving
// until the bracket is narrower than 0.5 (at most 22 probes); `upper` when it
// holds even at ten times that; none when not even `lower` fits. An upper
// bound below the lower one is taken as the lower one.
std::optional<float> fit_font_size_search(float upper, const std::function<bool(float)>& fits, float lower);

struct BoxFit {
  float size = 16;
  std::optional<float> wrap_width;  // set when the fit chose a wrap narrower than the box
  friend bool operator==(const BoxFit&, const BoxFit&) = default;
};

// The font size (and wrap width) of a `ShrinkToFit` box with a fixed height;
// none for other boxes. Falls back to the minimum size when nothing fits.
std::optional<BoxFit> fit_text_box(const TextBoxContent& content, const FontLoader& fonts,
                                   utils::text::Segmenter& segmenter);

}  // namespace tarvel::plugin_text
