/*
 * Measures text and breaks it into lines, one grapheme cluster at a time. For each cluster
 * RunCursor finds the style run at its byte offset, style_for fills the gaps with the base size
 * and family, and FontMeasurer turns it into a width while remembering the last resolved font
 * variant. wrap_text_lines and measure_styled_text share this path, so text carried to a new line
 * is measured the same way as when it was first added. The remaining functions find list markers,
 * scale run sizes, and place decoration lines and rotated points.
 */
#include "tarvel/plugins/text/measure.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::plugin_text {
namespace {

// Decodes the scalar value at `i` and moves past it; a stray byte reads as U+FFFD.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  const std::size_t n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  // A bad lead byte or a sequence cut off by the end consumes one byte, so loops over the text
  // still advance.
  if (n == 0 || i + n > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits of the lead byte, and each following byte adds six. For E2 80
  // A2, n is 3 and the mask 0x0F, giving 0x2, then 0x80, then 0x2022.
  char32_t c = n == 1 ? lead : lead & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

char32_t first_char(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? 0 : next_char(s, i);
}

// `family` is a view into the run's style or the caller's string, so a ClusterStyle must not
// outlive either.
struct ClusterStyle {
  float size;
  std::string_view family;
  bool bold, italic;
};

ClusterStyle style_for(const TextRun* run, float base_size, std::string_view family) {
  if (!run) return {base_size, family, false, false};
  const TextStyle& s = run->style;
  return {s.font_size.value_or(base_size), s.font_id ? std::string_view(*s.font_id) : family, s.bold, s.italic};
}

}  // namespace

// Expects runs sorted and not overlapping. Ascending offsets move the cursor forward only, so a
// pass over a text walks the runs once; an offset before the end of the last skipped run starts
// over. With runs [0, 3) and [5, 8), offset 4 skips the first, finds the second not yet begun and
// yields null.
const TextRun* RunCursor::at(std::uint64_t offset) {
  if (next_ > 0 && offset < runs_[next_ - 1].end) next_ = 0;  // went back
  while (next_ < runs_.size() && runs_[next_].end <= offset) ++next_;
  if (next_ < runs_.size() && runs_[next_].start <= offset) return &runs_[next_];
  return nullptr;
}

float FontMeasurer::measure(std::string_view text, float size, std::string_view family, bool bold, bool italic) {
  // An emoji is as wide as the font size, whatever the family or style.
  if (emoji_ && emoji_->contains(text)) return size;
  // Size is not part of this check: the resolved values are size-independent and are scaled at the
  // end.
  if (!valid_ || family != family_ || bold != bold_ || italic != italic_) resolve(family, bold, italic);
  float sum = 0;
  if (atlas_) {
    bool has_previous = false;
    char32_t previous = 0;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t c = next_char(text, i);
      // Pair adjustment applies only between characters of one call, so text measured cluster by
      // cluster gets none across cluster borders.
      if (has_previous) sum += plugin_text_element::font_pair_value(*atlas_, previous, c) * atlas_->aspect;
      if (c == U' ' || c == U'\u00A0') {
        sum += atlas_->aspect * atlas_->space_advance;
      } else if (const auto g = atlas_->glyphs.find(c); g != atlas_->glyphs.end()) {
        // A character without a glyph adds no width of its own.
        sum += g->second.advance_x * atlas_->aspect;
      }
      previous = c;
      has_previous = true;
    }
  } else {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();) {
      next_char(text, i);
      ++chars;
    }
    // Without an atlas each character counts as half a unit, so four characters give a sum of 2
    // before scaling.
    sum = 0.5f * static_cast<float>(chars);
  }
  return size * per_size_ * sum;
}

void FontMeasurer::resolve(std::string_view family, bool bold, bool italic) {
  // The name is copied because the view may point at a string that is gone by the next call.
  family_.assign(family);
  bold_ = bold;
  italic_ = italic;
  valid_ = true;
  const FontMetricsEm m = fonts_.font_metrics_em(family, bold, italic);
  per_size_ = fonts_.font_size_adjust(family, bold, italic) / m.cap_height;
  atlas_ = fonts_.font_variant_entry(family, fonts_.resolve_font_variant(family, bold, italic));
}

// The no-break spaces U+00A0, U+2007 and U+202F are left out on purpose of the rule:
// wrap_text_lines breaks after white space, and a line must not break at these.
bool is_white_space(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ': case U'\u0085': case U'\u1680':
    case U'\u2028': case U'\u2029': case U'\u205F': case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A' && c != U'\u2007';
  }
}

bool starts_with_white_space(std::string_view text) { return is_white_space(first_char(text)); }

const TextRun* style_at_offset(std::span<const TextRun> runs, std::uint64_t offset) {
  for (const auto& run : runs) {
    if (run.start <= offset && offset < run.end) return &run;
  }
  return nullptr;
}

// Resolves the font anew on each call; loops over many clusters keep one FontMeasurer instead.
float measure_segment(std::string_view text, float size, std::string_view family, bool bold, bool italic,
                      const FontLoader& fonts, const EmojiTable* emoji) {
  return FontMeasurer(fonts, emoji).measure(text, size, family, bold, italic);
}

// `start` is where `text` begins in the coordinates of the runs; it is added to each cluster
// boundary before the run is looked up.
float measure_styled_text(std::string_view text, std::uint64_t start, float base_size, std::string_view family,
                          std::span<const TextRun> runs, const FontLoader& fonts, const EmojiTable* emoji,
                          utils::text::Segmenter& segmenter) {
  FontMeasurer measurer(fonts, emoji);
  RunCursor cursor(runs);
  const auto bounds = segmenter.grapheme_boundaries(text);
  float width = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const ClusterStyle s = style_for(cursor.at(start + bounds[i]), base_size, family);
    width += measurer.measure(text.substr(bounds[i], bounds[i + 1] - bounds[i]), s.size, s.family, s.bold, s.italic);
  }
  return width;
}

float max_run_font_size(std::string_view text, std::uint64_t start, float base_size, std::span<const TextRun> runs,
                        utils::text::Segmenter& segmenter) {
  // Starting from the base size means smaller runs cannot lower the result, and an empty text
  // yields the base size.
  float largest = base_size;
  RunCursor cursor(runs);
  const auto bounds = segmenter.grapheme_boundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const TextRun* run = cursor.at(start + bounds[i]);
    if (run && run->style.font_size && *run->style.font_size > largest) largest = *run->style.font_size;
  }
  return largest;
}

void scale_runs_to_size(std::span<const TextRun> runs, float candidate, float base_size, std::vector<TextRun>& out) {
  out.assign(runs.begin(), runs.end());
  // The negated test also catches a NaN base. In these cases the runs are copied unscaled, as no
  // sensible factor exists.
  if (!(base_size > 0) || !std::isfinite(base_size)) return;
  // Going from base 20 to candidate 10 turns a run of size 30 into 15. Runs without a size are
  // left alone, as they follow the base size.
  const float factor = candidate / base_size;
  for (auto& run : out) {
    if (run.style.font_size) *run.style.font_size *= factor;
  }
}

MarkerPrefix list_marker_prefix(std::string_view line) {
  // The bullet takes three bytes in UTF-8 and the space one, hence 4.
  if (line.starts_with("\u2022 ")) return {true, 4};
  std::size_t n = 0;
  while (n < 3 && n < line.size() && line[n] >= '0' && line[n] <= '9') ++n;
  // At most three digits count: "12. " gives a length of 4, while "1234. " is no marker because a
  // digit stands where the dot is expected.
  if (n > 0 && n < line.size() && line[n] == '.' && n + 1 < line.size() && line[n + 1] == ' ') return {true, n + 2};
  return {};
}

// Breaks greedily: clusters are added until the line is too wide, then it is cut after its last
// white space or, without one, before the current cluster. An empty text still yields one line, so
// a caller has a line to place a caret on.
void wrap_text_lines(const WrapInput& in, const FontLoader& fonts, utils::text::Segmenter& segmenter,
                     std::vector<WrappedLine>& out) {
  out.clear();
  const std::string_view text = in.text;
  if (text.empty()) {
    out.push_back(WrappedLine{});
    return;
  }
  FontMeasurer measurer(fonts, in.emoji);
  RunCursor cursor(in.runs);
  const float limit = in.width + 0.5f;
  std::uint64_t line_start = 0;
  std::string buffer;
  float w = 0;
  // The last break point: a length of the buffer and the text offset after it.
  bool has_break = false;
  std::size_t break_length = 0;
  std::uint64_t break_offset = 0;
  std::optional<std::uint64_t> marker_line;  // the line start the marker below was read for
  MarkerPrefix marker;

  const auto bounds = segmenter.grapheme_boundaries(text);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::uint64_t s = bounds[i], e = bounds[i + 1];
    const std::string_view cluster = text.substr(s, e - s);
    if (cluster == "\n") {
      // The newline belongs to neither line. "a\n" gives "a" over [0, 1) and, through the final
      // push, an empty line at 2.
      out.push_back(WrappedLine{buffer, line_start, s});
      buffer.clear();
      w = 0;
      has_break = false;
      line_start = e;
      continue;
    }
    const ClusterStyle style = style_for(cursor.at(s), in.base_size, in.family);
    const float width = measurer.measure(cluster, style.size, style.family, style.bold, style.italic);
    buffer += cluster;
    w += width;
    if (marker_line != line_start) {
      marker = list_marker_prefix(text.substr(line_start));
      marker_line = line_start;
    }
    // White space does not trigger a wrap even past the limit; it hangs at the end of its line.
    if (starts_with_white_space(cluster)) {
      // The space inside a list marker offers no break, which keeps "1." from being left on a line
      // without its text.
      if (!(marker.is_marker && s < line_start + marker.length)) {
        has_break = true;
        break_length = buffer.size();
        break_offset = e;
      }
      continue;
    }
    // A line keeps its first cluster however wide it is; otherwise a narrow width would emit empty
    // lines without advancing.
    if (!(w > limit) || buffer.size() <= cluster.size()) continue;
    if (has_break) {
      // If "ab cd" overflows at "d", the last break has length 3 and offset 3: the line "ab "
      // covers [0, 3) and "cd" carries on from 3.
      out.push_back(WrappedLine{buffer.substr(0, break_length), line_start, break_offset});
      std::string rest = buffer.substr(break_length);
      std::size_t removed = 0;
      if (!in.keep_leading_spaces) {
        while (removed < rest.size()) {
          std::size_t k = removed;
          if (!is_white_space(next_char(rest, k))) break;
          removed = k;
        }
        rest.erase(0, removed);
      }
      // Bytes dropped above belong to no line, so the new line starts after them and its offsets
      // still match the text.
      line_start = break_offset + removed;
      buffer = std::move(rest);
      // The carried text is summed again with its own runs. It holds no usable break, because the
      // cut was made at the last one.
      w = measure_styled_text(buffer, line_start, in.base_size, in.family, in.runs, fonts, in.emoji, segmenter);
      has_break = false;
    } else {
      // The current cluster opens the next line, so its width is already known and needs no new
      // measuring.
      out.push_back(WrappedLine{buffer.substr(0, buffer.size() - cluster.size()), line_start, s});
      buffer.assign(cluster);
      line_start = s;
      w = width;
    }
  }
  out.push_back(WrappedLine{buffer, line_start, text.size()});
}

void decoration_lines(std::vector<DecorationSegment>& out, const TextStyle& style, float x0, float x1, float baseline,
                      float size, const FontMetricsEm& m, float scale, const Colour& default_colour) {
  if (x0 >= x1) return;
  const float minimum = size < 20 ? 0.75f : 1.0f;
  // The weight is 1.35 up to size 14, rises linearly, and stays at 2.48 from size 48; size 31
  // gives 1.915.
  const float weight = std::clamp((size - 14) / 34, 0.0f, 1.0f) * 1.13f + 1.35f;
  // A thickness that is not a number stays so rather than becoming the minimum.
  auto thick = [&](float t) { return std::isnan(weight * t) ? weight * t : std::max(weight * t, minimum); };
  const Colour colour = style.color.value_or(default_colour);
  if (style.underline) {
    // y grows downwards. The two lower bounds keep the line at least 1.5 below the baseline, even
    // for tiny text.
    const float y = baseline + std::max(0.2f * scale * m.descent, 1.0f) + std::max(0.015f * size, 0.5f);
    // Fonts that give no positive thickness fall back to a share of the size; strikethrough does
    // the same.
    const float t = m.underline_thickness > 0 ? scale * m.underline_thickness : 0.055f * size;
    out.push_back(DecorationSegment{0, x0, x1, y, colour, thick(t)});
  }
  if (style.strikethrough) {
    const float y = baseline - 0.44f * scale * m.ascent + 0.58f * scale * m.descent - std::max(0.016f * size, 0.6f);
    const float t = m.strikeout_thickness > 0 ? scale * m.strikeout_thickness : 0.055f * size;
    out.push_back(DecorationSegment{0, x0, x1, y, colour, thick(t)});
  }
  if (style.error) {
    // The error line ignores both the text colour and the weight, and has its own minimum of 1.
    const float t = 0.055f * size;
    out.push_back(DecorationSegment{3, x0, x1, baseline + 2, Colour{1, 0, 0, 1}, std::isnan(t) ? t : std::max(t, 1.0f)});
  }
}

// When rotated, `p` is an offset from the pivot; otherwise it is already a final position and is
// returned as it is. A quarter turn of (5, 0) about pivot (10, 10) gives (10, 15).
Point rotate_about_pivot(bool rotated, float angle, Point pivot, Point p) {
  if (!rotated) return p;
  const float c = std::cos(angle), s = std::sin(angle);
  return {p.x * c - p.y * s + pivot.x, p.y * c + p.x * s + pivot.y};
}

}  // namespace tarvel::plugin_text
