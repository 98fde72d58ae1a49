#include "tarvel/plugins/text/auto_fit.hpp"

#include <algorithm>

namespace tarvel::plugin_text {
namespace {

bool only_white_space(std::string_view text, utils::text::Segmenter& segmenter) {
  const auto bounds = segmenter.grapheme_boundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (!starts_with_white_space(text.substr(bounds[i], bounds[i + 1] - bounds[i]))) return false;
  }
  return true;
}

}  // namespace

float FitTest::measure(std::string_view piece, std::uint64_t start, float s) {
  return measure_styled_text(piece, start, s, setup_.family, scaled_, fonts_, nullptr, segmenter_);
}

bool FitTest::words_fit(float s, float limit) {
  const std::string_view text = setup_.text;
  const auto bounds = segmenter_.grapheme_boundaries(text);
  std::uint64_t marker_end = 0;
  float indent = 0;
  bool in_word = false;
  std::uint64_t word_start = 0;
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
  return word_fits(text.size());
}

bool FitTest::text_fits_at_size(float s, float w) {
  ++probes_;
  const float limit = w + 0.5f;
  scale_runs_to_size(setup_.runs, s, setup_.base_font_size, scaled_);
  if (!words_fit(s, limit)) return false;
  wrap_text_lines(WrapInput{setup_.text, w, s, setup_.family, scaled_, nullptr, setup_.is_editing}, fonts_, segmenter_,
                  lines_);
  for (const auto& line : lines_) {
    if (measure(line.text, line.start, s) > limit) return false;
  }
  float previous = s, total = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    const float size = only_white_space(line.text, segmenter_) ? previous
                                                                : max_run_font_size(line.text, line.start, s, scaled_, segmenter_);
    if (i > 0) total += setup_.line_factor * previous;
    previous = size;
  }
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
  float hi = 10 * top;
  if (fits(hi)) return top;
  float lo = lower;
  if (!fits(lo)) return std::nullopt;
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

}  // namespace tarvel::plugin_text
