/*
 * Finds the font size, and sometimes a narrower wrap width, at which a shrink-to-fit box's text
 * fits its inner area. fit_text_box derives that area and the font ratios, then gives
 * fit_font_size_search a predicate built on FitTest, which scales the runs to each tried size and
 * measures them. FitTest keeps the scaled runs and the wrapped lines between its methods, so the
 * runs must be scaled before anything is measured. Text held on a single line takes a simpler test
 * without wrapping.
 */
#include "tarvel/plugins/text/auto_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_text {
namespace {

bool only_white_space(std::string_view text, utils::text::Segmenter& segmenter) {
  // Boundaries are read in pairs, so empty text has no cluster to fail on and counts as white
  // space.
  const auto bounds = segmenter.grapheme_boundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (!starts_with_white_space(text.substr(bounds[i], bounds[i + 1] - bounds[i]))) return false;
  }
  return true;
}

}  // namespace

float FitTest::measure(std::string_view piece, std::uint64_t start, float s) {
  // Sizes come from scaled_, as the last scale_runs_to_size call left it; `start` is the piece's
  // byte offset in the whole text.
  return measure_styled_text(piece, start, s, setup_.family, scaled_, fonts_, nullptr, segmenter_);
}

bool FitTest::words_fit(float s, float limit) {
  const std::string_view text = setup_.text;
  const auto bounds = segmenter_.grapheme_boundaries(text);
  std::uint64_t marker_end = 0;
  float indent = 0;
  bool in_word = false;
  std::uint64_t word_start = 0;
  // Closes the word that ends at `end`. The first word after a list marker carries the marker's
  // width: a marker of 12 and a word of 40 are compared with the limit as 52. The indent is then
  // zeroed, so later words on that line count alone.
  auto word_fits = [&](std::uint64_t end) {
    if (!in_word) return true;
    const std::uint64_t start = word_start;
    in_word = false;
    if (start < marker_end) return true;  // the marker's own characters
    const float w = measure(text.substr(start, end - start), start, s) + indent;
    indent = 0;
    return w <= limit;
  };
  auto begin_line = [&](std::uint64_t line_start) {
    const MarkerPrefix marker = list_marker_prefix(text.substr(line_start));
    marker_end = marker.is_marker ? line_start + marker.length : line_start;
    indent = marker.is_marker ? measure(text.substr(line_start, marker.length), line_start, s) : 0;
  };
  begin_line(0);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::uint64_t b = bounds[i], e = bounds[i + 1];
    const std::string_view cluster = text.substr(b, e - b);
    if (starts_with_white_space(cluster)) {
      if (!word_fits(b)) return false;
      if (cluster == "\n") begin_line(e);
    } else if (!in_word) {
      in_word = true;
      word_start = b;
    }
  }
  // The last word may have no white space after it to close it in the loop.
  return word_fits(text.size());
}

bool FitTest::text_fits_at_size(float s, float w) {
  ++probes_;
  // Half a unit of slack applies to words and lines alike, while the wrapping below uses the bare
  // width.
  const float limit = w + 0.5f;
  scale_runs_to_size(setup_.runs, s, setup_.base_font_size, scaled_);
  // A single word wider than the limit refuses the size before any wrapping, whatever the wrapping
  // would do with that word.
  if (!words_fit(s, limit)) return false;
  wrap_text_lines(WrapInput{setup_.text, w, s, setup_.family, scaled_, nullptr, setup_.is_editing}, fonts_, segmenter_,
                  lines_);
  for (const auto& line : lines_) {
    if (measure(line.text, line.start, s) > limit) return false;
  }
  float previous = s, total = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    // A blank line takes the size of the line before it, or `s` when it comes first.
    const float size = only_white_space(line.text, segmenter_) ? previous
                                                                : max_run_font_size(line.text, line.start, s, scaled_, segmenter_);
    if (i > 0) total += setup_.line_factor * previous;
    previous = size;
  }
  // Lines after the first add line_factor times the size of the line above; the last adds its size
  // over the cap ratio. Three lines of size 20 with factor 1.2, ratio 0.8 and adjust 1 need 24 +
  // 24 + 25 = 73.
  total += previous / setup_.cap_ratio * setup_.size_adjust;
  return setup_.height >= total;
}

bool FitTest::single_line_fits_at_size(float s) {
  ++probes_;
  scale_runs_to_size(setup_.runs, s, setup_.base_font_size, scaled_);
  const float w = measure(setup_.text, 0, s);
  const float f = max_run_font_size(setup_.text, 0, s, scaled_, segmenter_);
  return w <= setup_.width + 0.5f && setup_.height >= f / setup_.cap_ratio * setup_.size_adjust;
}

std::optional<float> fit_font_size_search(float upper, const std::function<bool(float)>& fits, float lower) {
  // With the bounds crossed the range is [lower, lower]: clamping into it stays defined.
  const float top = std::max(lower, upper);
  // The search starts at ten times the top and clamps at the end, so a top of 100 can come back
  // because a larger size fitted, without 100 itself being tried. This relies on smaller sizes
  // fitting whenever larger ones do.
  float hi = 10 * top;
  if (fits(hi)) return top;
  float lo = lower;
  if (!fits(lo)) return std::nullopt;
  // `lo` has always passed and `hi` has always failed. From 10 to 1000 the gap of 990 drops below
  // 0.5 after 11 halvings.
  for (int round = 0; round < 20 && hi - lo >= 0.5f; ++round) {
    const float mid = (lo + hi) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return std::clamp(lo, lower, top);
}

namespace {

std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (const char c : text) {
    // Bytes suffice here: no byte of a multi-byte UTF-8 character equals one of these.
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

bool any_line_has_marker(std::string_view text) {
  for (std::size_t start = 0;;) {
    const auto lf = text.find('\n', start);
    if (list_marker_prefix(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start)).is_marker) {
      return true;
    }
    if (lf == std::string_view::npos) return false;
    start = lf + 1;
  }
}

// The stored wrap ratio snapped to the widths the narrowing tries.
float snapped_ratio(float ratio) {
  constexpr std::array<float, 5> steps{1.0f, 0.9f, 0.8f, 0.7f, 0.6f};
  float best = steps[0];
  for (const float step : steps) {
    // The margin lets the earlier, wider step win a tie: 0.85 gives 0.9, not 0.8.
    if (std::abs(step - ratio) < std::abs(best - ratio) - 1e-6f) best = step;
  }
  return best;
}

}  // namespace

std::optional<BoxFit> fit_text_box(const TextBoxContent& c, const FontLoader& fonts, utils::text::Segmenter& segmenter) {
  if (c.auto_fit != AutoFitMode::ShrinkToFit || !c.box_height) return std::nullopt;
  const float avail_w = std::max(c.box_width - 2 * c.padding, 0.0f);
  const float avail_h = *c.box_height - 2 * c.padding - c.reserved_bottom;
  const float lower = c.min_font_size, upper = std::max(c.min_font_size, c.max_font_size);
  const auto runs = blocks_to_runs(c.blocks);
  const bool bold = std::any_of(runs.begin(), runs.end(), [](const TextRun& r) { return r.style.bold; });
  const bool italic = std::any_of(runs.begin(), runs.end(), [](const TextRun& r) { return r.style.italic; });
  const FontMetricsEm m = fonts.font_metrics_em(c.font_id, bold, italic);
  const float ratio = m.cap_height / (m.ascent + m.descent);
  const float adjust = fonts.font_size_adjust(c.font_id, bold, italic);
  std::string text = blocks_to_plain_text(c.blocks);
  // Without text the height rule is solved for the size directly.
  if (text.empty()) return BoxFit{std::clamp(avail_h * ratio / adjust, lower, upper), std::nullopt};

  FitSetup setup{text, runs, c.authored_base_font_size, c.font_id, c.is_editing, c.line_height, ratio, adjust,
                 avail_w, avail_h};
  if (c.single_line && c.collapse_line_breaks) {
    // One byte replaces one byte, so the runs' offsets still match the text.
    std::replace(text.begin(), text.end(), '\n', ' ');
    setup.text = text;
    FitTest test(setup, fonts, segmenter);
    const auto size = fit_font_size_search(upper, [&](float s) { return test.single_line_fits_at_size(s); }, lower);
    return BoxFit{size.value_or(lower), std::nullopt};
  }
  FitTest test(setup, fonts, segmenter);
  auto search = [&](float wrap) {
    return fit_font_size_search(upper, [&](float s) { return test.text_fits_at_size(s, wrap); }, lower);
  };
  float size = search(avail_w).value_or(lower);
  float wrap = avail_w;
  if (c.auto_fit_keeps_words) {
    if (word_count(text) >= 3) {
      for (const float factor : {0.9f, 0.8f, 0.7f, 0.6f}) {
        // Each narrower width must beat the best size so far by more than 0.5. With 30 at full
        // width, 30.4 is passed over, 33 is taken, and a later 33.3 is passed over again.
        if (const auto narrower = search(factor * avail_w); narrower && *narrower > size + 0.5f) {
          size = *narrower;
          wrap = factor * avail_w;
        }
      }
    }
    // The present size stays while it still fits, so editing does not make the text jump.
    if (!any_line_has_marker(text) && std::isfinite(c.base_font_size) && c.base_font_size > size) {
      float candidate = avail_w;
      if (const auto w = c.auto_fit_wrap_width; w && std::isfinite(*w) && *w > 0) {
        // A stored width of 163 in 200 is a ratio of 0.815, which snaps to 0.8 and is tried as
        // 160.
        candidate = snapped_ratio(std::clamp(*w / std::max(avail_w, 1.0f), 0.6f, 1.0f)) * avail_w;
      }
      if (test.text_fits_at_size(c.base_font_size, candidate)) {
        size = c.base_font_size;
        wrap = candidate;
      }
    }
  }
  return BoxFit{size, std::abs(wrap - avail_w) > 0.5f ? std::optional<float>(wrap) : std::nullopt};
}

}  // namespace tarvel::plugin_text
