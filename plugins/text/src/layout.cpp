#include "tarvel/plugins/text/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/plugins/text/caret_geometry.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_text {
namespace {

float align_offset(TextAlign align, float free) {
  if (align == TextAlign::Center) return std::max(free, 0.0f) / 2;
  if (align == TextAlign::Right) return std::max(free, 0.0f);
  return 0;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && starts_with_white_space(text.substr(text.size() - 1))) text.remove_suffix(1);
  return text;
}

bool same_style(const TextStyle& a, const TextStyle& b) { return a == b; }

// The scroll of clipped content and its vertical alignment.
void place_vertically(const TextBoxContent& c, LaidOutText& out) {
  const float text_height = out.layout.content_height - 2 * c.padding;
  float avail = out.box_height - 2 * c.padding - c.reserved_bottom;
  float align = 0;
  if (c.vertical_align == VerticalAlign::Center) align = std::max(avail - text_height, 0.0f) / 2;
  if (c.vertical_align == VerticalAlign::Bottom) align = std::max(avail - text_height, 0.0f);
  avail = std::max(avail, 0.0f);
  float scroll = 0;
  if (c.overflow_clip && c.is_editing && c.box_height) {
    scroll = caret_follow_scroll(text_height, avail, caret_rect(c.caret, out.layout.lines, 2), c.scroll_offset);
  } else if (c.overflow_clip) {
    float most = std::max(text_height - avail, 0.0f);
    if (most <= 0.5f) {
      most = 0;
    } else {
      const auto& lines = out.layout.lines;
      for (std::size_t i = 1; i < lines.size(); ++i) {
        const float step = lines[i].baseline - lines[i - 1].baseline;
        if (step > 0.5f && std::isfinite(step)) {
          if (most > step) most = std::floor(most / step) * step;  // whole line steps
          break;
        }
      }
    }
    scroll = std::clamp(c.scroll_offset, 0.0f, most);
  }
  out.scroll_offset = scroll;
  out.vertical_offset = align - scroll;
}

// A single-line box narrower than its text ends the cut run with "...".
// Run x counts from the box edge, so the text may reach the inner right edge
// (padding + available width), not the available width alone.
void add_ellipsis(const TextBoxContent& c, float avail_width, FontMeasurer& measurer, utils::text::Segmenter& segmenter,
                  LaidOutText& out) {
  auto& runs = out.runs;
  const float right = c.padding + avail_width;
  if (runs.empty() || runs.back().x + runs.back().width <= right) return;
  const float dots = 3 * measurer.measure(".", runs.front().size, c.font_id, false, false);
  const float limit = right - dots;
  const auto cut_run = std::find_if(runs.begin(), runs.end(), [&](const StyledRun& r) { return r.x + r.width > limit; });
  if (cut_run == runs.end()) return;
  StyledRun& run = *cut_run;
  const auto bounds = segmenter.grapheme_boundaries(run.text);
  float kept = 0;
  std::size_t keep_bytes = 0;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const float w = measurer.measure(std::string_view(run.text).substr(bounds[i], bounds[i + 1] - bounds[i]), run.size,
                                     run.family, run.style.bold, run.style.italic);
    if (kept + w > limit - run.x) break;
    kept += w;
    keep_bytes = bounds[i + 1];
  }
  run.text = run.text.substr(0, keep_bytes) + "...";
  run.width = kept + dots;
  const float cut = run.x + run.width;
  runs.erase(cut_run + 1, runs.end());
  std::erase_if(out.highlights, [&](const HighlightRect& h) { return h.x >= cut; });
  for (auto& h : out.highlights) {
    if (h.x + h.width > cut) h.width = std::max(cut - h.x, 0.0f);
  }
}

}  // namespace

float caret_follow_scroll(float text_height, float avail, const CaretBox& caret, float scroll) {
  if (text_height <= avail + 0.5f) return 0;
  if (caret.y + caret.height > avail + scroll) return std::max(caret.y + caret.height - avail, 0.0f);
  return std::max(caret.y >= scroll ? scroll : caret.y, 0.0f);
}

LaidOutText lay_out_text(const TextBoxContent& content, const FontLoader& fonts, utils::text::Segmenter& segmenter,
                         const EmojiTable* emoji, HeightRule height_rule) {
  TextBoxContent c = content;
  const bool rotated = std::abs(c.text_rotation) > 0.001f && !c.is_editing && !c.js_editing;
  if (rotated) {
    const float width = c.box_width;
    c.box_width = c.box_height.value_or(c.box_width);
    c.box_height = width;
  }
  LaidOutText out;
  out.box_width = c.box_width;
  const float avail_width = std::max(c.box_width - 2 * c.padding, 0.0f);
  const float s0 = c.base_font_size;
  const FontMetricsEm m = fonts.font_metrics_em(c.font_id, false, false);
  const float adj = fonts.font_size_adjust(c.font_id, false, false);
  std::vector<TextRun> runs = blocks_to_runs(c.blocks);
  if (c.auto_fit == AutoFitMode::ShrinkToFit) {
    std::vector<TextRun> scaled;
    scale_runs_to_size(runs, s0, c.authored_base_font_size, scaled);
    runs = std::move(scaled);
  }
  std::string text = blocks_to_plain_text(c.blocks);
  FontMeasurer measurer(fonts, nullptr);  // emoji are placed apart, never measured as text

  if (text.empty()) {
    const float k = s0 / m.cap_height * adj;
    LayoutLine line;
    line.baseline = c.padding + m.ascent * k;
    line.ascent = m.ascent * k;
    line.descent = m.descent * k;
    line.x = c.padding + align_offset(c.alignment, avail_width);
    out.layout.lines.push_back(line);
    out.layout.content_height = 2 * c.padding + (m.ascent + m.descent) * k;
  } else {
    if (c.single_line) std::replace(text.begin(), text.end(), '\n', ' ');
    float wrap = avail_width;
    if (c.single_line) {
      wrap = std::numeric_limits<float>::max();
    } else if (c.auto_fit_wrap_width && std::isfinite(*c.auto_fit_wrap_width) && *c.auto_fit_wrap_width > 0 &&
               *c.auto_fit_wrap_width < avail_width) {
      wrap = *c.auto_fit_wrap_width;
    }
    std::vector<WrappedLine> wrapped;
    wrap_text_lines(WrapInput{text, wrap, s0, c.font_id, runs, emoji, c.is_editing}, fonts, segmenter, wrapped);

    float y = c.padding, size = s0, last_height = 0, total_advance = 0;
    for (std::size_t li = 0; li < wrapped.size(); ++li) {
      const WrappedLine& w = wrapped[li];
      if (!trim_end(w.text).empty()) size = max_run_font_size(w.text, w.start, s0, runs, segmenter);
      const float k = size / m.cap_height * adj;
      const float natural = (m.ascent + m.descent) * k;
      const float advance = c.line_height * size;
      const float mid = (m.cap_height * k + advance) / 2;
      const float baseline = y + m.ascent * k;
      const float highlight_y = advance / 2 + std::max(baseline - mid, 0.0f);
      const float emoji_y = baseline - 0.35f * s0;

      LayoutLine line;
      const MarkerPrefix marker = list_marker_prefix(w.text);
      line.has_marker = marker.is_marker;
      line.marker_end = w.start + marker.length;
      line.start = w.start;
      line.end = w.end;
      line.baseline = baseline;
      line.trimmed_width = measure_styled_text(trim_end(w.text), w.start, s0, c.font_id, runs, fonts, emoji, segmenter);
      line.width = measure_styled_text(w.text, w.start, s0, c.font_id, runs, fonts, emoji, segmenter);
      line.x = c.padding + align_offset(c.alignment, avail_width - line.trimmed_width);
      line.ascent = mid;
      line.descent = advance - mid;

      float run_x = line.x, caret_x = line.x;
      std::optional<StyledRun> pending;
      auto flush = [&](bool line_end) {
        if (!pending || pending->text.empty()) {
          pending.reset();
          return;
        }
        StyledRun& r = *pending;
        r.width = measurer.measure(r.text, r.size, r.family, r.style.bold, r.style.italic);
        if (r.style.bg_color && (!line_end || r.width > 0)) {
          out.highlights.push_back(HighlightRect{*r.style.bg_color, run_x, highlight_y - advance / 2, r.width, advance});
        }
        decoration_lines(out.decorations, r.style, run_x, run_x + r.width, baseline, r.size, m, k, c.color);
        run_x += r.width;
        out.runs.push_back(std::move(r));
        pending.reset();
      };
      const auto bounds = segmenter.grapheme_boundaries(w.text);
      for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::string_view g = std::string_view(w.text).substr(bounds[i], bounds[i + 1] - bounds[i]);
        const std::uint64_t o = w.start + bounds[i];
        const TextRun* covering = style_at_offset(runs, o);
        const TextStyle st = covering ? covering->style : TextStyle{};
        const float g_size = st.font_size.value_or(s0);
        const std::string& family = st.font_id ? *st.font_id : c.font_id;
        if (const std::string* entry = emoji ? emoji->entry(g) : nullptr) {
          flush(false);
          out.emoji.push_back(EmojiPlacement{*entry, run_x + g_size / 2, emoji_y, g_size});
          if (st.bg_color) out.highlights.push_back(HighlightRect{*st.bg_color, run_x, highlight_y - advance / 2, g_size, advance});
          line.stops.push_back(CaretStop{st, o, caret_x, baseline, g_size});
          run_x += g_size;
          caret_x += g_size;
          continue;
        }
        if (pending && same_style(pending->style, st)) {
          pending->text += g;
        } else {
          flush(false);
          pending = StyledRun{std::string(g), family, st, st.color.value_or(c.color), run_x, baseline, 0, g_size};
        }
        const float a = measurer.measure(g, g_size, family, st.bold, st.italic);
        line.stops.push_back(CaretStop{st, o, caret_x, baseline, a});
        caret_x += a;
      }
      flush(true);
      out.layout.lines.push_back(std::move(line));
      if (li + 1 < wrapped.size()) total_advance += advance;
      last_height = natural;
      y += advance;
    }
    out.layout.content_height = 2 * c.padding + total_advance + last_height;
    out.layout.content_width = avail_width;
    if (c.single_line && !c.is_editing) add_ellipsis(c, avail_width, measurer, segmenter, out);
  }

  // The box grows with its text unless it is clipped, fitted or rotated.
  const float content_height = out.layout.content_height;
  if (rotated || !c.box_height) {
    out.box_height = c.box_height.value_or(content_height);
  } else if (height_rule == HeightRule::OwnerManaged || c.overflow_clip || c.auto_fit == AutoFitMode::ShrinkToFit) {
    out.box_height = *c.box_height;
  } else {
    out.box_height = std::max(*c.box_height, content_height);
    if (out.box_height > *c.box_height + 0.1f) out.grown_height = out.box_height;
  }
  place_vertically(c, out);
  return out;
}

WordSelection word_selection_at_point(std::string_view text, std::span<const LayoutLine> lines, float x, float y) {
  auto is_break = [](char b) { return b == '\t' || b == '\n' || b == '\r' || b == ' '; };
  const std::uint64_t i = std::min<std::uint64_t>(text.size(), caret_at_point(lines, x, y).offset);
  std::uint64_t start = i;
  while (start > 0 && !is_break(text[start - 1])) --start;
  std::uint64_t end = i;
  while (end < text.size() && !is_break(text[end])) ++end;
  return {{start, true}, {end, false}};
}

}  // namespace tarvel::plugin_text
