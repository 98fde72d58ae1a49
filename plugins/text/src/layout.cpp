/*
 * Lays out a text box: wraps its text and yields placed runs, caret stops, emoji, decorations and
 * highlights, with the box height and scroll. lay_out_text cuts the text into paragraphs, takes
 * each from the ReusablePool or from lay_out_paragraph, and has place_paragraph move it to its
 * place in the box. The font size carries over from one paragraph to the next, so they must be
 * handled in order. The ellipsis, the box height and place_vertically come last because they read
 * what the placed paragraphs left in LaidOutText.
 */
#include "tarvel/plugins/text/layout.hpp"

#include <algorithm>
#include <cmath>
#include <bit>
#include <limits>
#include <unordered_map>

#include "tarvel/plugins/text/caret_geometry.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_text {
namespace {

// `free` is the width the line leaves over. It is negative for a line wider than the box, which
// then starts at the left edge rather than outside it. With 30 free, a centred line moves by 15
// and a right-aligned one by 30.
float align_offset(TextAlign align, float free) {
  if (align == TextAlign::Center) return std::max(free, 0.0f) / 2;
  if (align == TextAlign::Right) return std::max(free, 0.0f);
  return 0;
}

// The result shares the argument's storage and start, so its size is also a byte offset into the
// same text; the line code compares it with grapheme ends.
std::string_view trim_end(std::string_view text) {
  while (!text.empty() && starts_with_white_space(text.substr(text.size() - 1))) text.remove_suffix(1);
  return text;
}

// The scroll of clipped content and its vertical alignment.
void place_vertically(const TextBoxContent& c, LaidOutText& out) {
  // content_height includes the padding above and below, which is taken off here to compare bare
  // text with the bare room.
  const float text_height = out.layout.content_height - 2 * c.padding;
  float avail = out.box_height - 2 * c.padding - c.reserved_bottom;
  float align = 0;
  if (c.vertical_align == VerticalAlign::Center) align = std::max(avail - text_height, 0.0f) / 2;
  if (c.vertical_align == VerticalAlign::Bottom) align = std::max(avail - text_height, 0.0f);
  avail = std::max(avail, 0.0f);
  float scroll = 0;
  // While a clipped box is edited the caret decides the scroll, so the lines must already be at
  // their final place in the box.
  if (c.overflow_clip && c.is_editing && c.box_height) {
    scroll = caret_follow_scroll(text_height, avail, caret_rect(c.caret, out.layout.lines, 2), c.scroll_offset);
  } else if (c.overflow_clip) {
    float most = std::max(text_height - avail, 0.0f);
    // Half a unit of overflow is put down to rounding and does not scroll.
    if (most <= 0.5f) {
      most = 0;
    } else {
      const auto& lines = out.layout.lines;
      // The first pair of lines with a usable distance sets the step. With 50 to scroll and a step
      // of 20 the limit becomes 40. An overflow smaller than one step is left as it is, since
      // rounding it down would give 0 and make the rest unreachable.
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
  // At most one of the two parts matters for long text: align is 0 as soon as the text fills the
  // room.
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
  // The cut falls on the first run that reaches into the room kept for the dots, which need not be
  // the one that overflows. With the edge at 100 and dots 9 wide the limit is 91, so a run ending
  // at 95 is cut although it would fit by itself.
  const auto cut_run = std::find_if(runs.begin(), runs.end(), [&](const StyledRun& r) { return r.x + r.width > limit; });
  if (cut_run == runs.end()) return;
  StyledRun& run = *cut_run;
  const auto bounds = segmenter.grapheme_boundaries(run.text);
  float kept = 0;
  std::size_t keep_bytes = 0;
  // The bounds hold both ends of each grapheme, so pairs of neighbours are measured and a grapheme
  // is never split. If not even the first one fits, keep_bytes stays 0 and the run becomes the
  // dots alone.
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
  // Backgrounds must end with the shortened text: those that start past the cut go, and one that
  // crosses it is narrowed.
  std::erase_if(out.highlights, [&](const HighlightRect& h) { return h.x >= cut; });
  for (auto& h : out.highlights) {
    if (h.x + h.width > cut) h.width = std::max(cut - h.x, 0.0f);
  }
}


// What every paragraph of one layout shares.
struct LineSettings {
  // The width at which lines break. For a single-line box it is the largest float, so width never
  // forces a break.
  float wrap;
  // The base font size, used for text whose style sets none and as the lower bound for a line's
  // size.
  float s0;
  // A view into the caller's content, so the settings must not outlive it.
  std::string_view family;
  FontMetricsEm m;
  float adj;
  float line_height;
  float padding;
  TextAlign alignment;
  float avail_width;
  bool keep_leading_spaces;
  Colour color;
  // May be null; then no grapheme is treated as an emoji.
  const EmojiTable* emoji;
};

void hash_bytes(std::uint64_t& h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;  // FNV-1a
}
template <class T>
void hash_value(std::uint64_t& h, const T& v) {
  // Hashes the raw bytes of the object, so T must have no padding. A pointer counts by its
  // address.
  hash_bytes(h, &v, sizeof v);
}
void hash_text(std::uint64_t& h, std::string_view s) {
  // The length goes first, so that "ab" then "c" differs from "a" then "bc".
  hash_value(h, s.size());
  hash_bytes(h, s.data(), s.size());
}

// The settings, and the state of every font the text may measure with: a
// family that arrives changes its graphemes' widths.
std::uint64_t settings_digest(const LineSettings& s, std::string_view, std::span<const TextRun> runs,
                              const FontLoader& fonts) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const float v : {s.wrap, s.s0, s.m.cap_height, s.m.ascent, s.m.descent, s.m.underline_position,
                        s.m.underline_thickness, s.m.strikeout_position, s.m.strikeout_thickness, s.m.space_advance,
                        s.adj, s.line_height, s.padding, s.avail_width, s.color.r, s.color.g, s.color.b, s.color.a}) {
    // Bit patterns are hashed, so 0.0 and -0.0 count as different. That costs a fresh layout and
    // nothing more.
    hash_value(h, std::bit_cast<std::uint32_t>(v));
  }
  hash_text(h, s.family);
  hash_value(h, static_cast<std::uint8_t>(s.alignment));
  hash_value(h, s.keep_leading_spaces);
  hash_value(h, s.emoji);
  // The entry count joins the table's address so that a table that grows in place also changes the
  // digest.
  hash_value(h, s.emoji ? s.emoji->entries.size() : 0);
  std::vector<std::string_view> families{s.family};
  for (const auto& run : runs) {
    if (run.style.font_id && std::ranges::find(families, *run.style.font_id) == families.end()) {
      families.push_back(*run.style.font_id);
    }
  }
  for (const std::string_view family : families) {
    hash_text(h, family);
    for (std::uint8_t variant = 0; variant < 4; ++variant) {
      const auto* atlas = fonts.font_variant_entry(family, variant);
      // The address and the glyph count stand for the atlas: a variant that appears or gains
      // glyphs makes the cached paragraphs unusable.
      hash_value(h, atlas);
      hash_value(h, atlas ? atlas->glyphs.size() : 0);
    }
  }
  return h;
}

// The paragraphs of the last layout, each handed out at most once.
class ReusablePool {
 public:
  explicit ReusablePool(std::vector<ParagraphLayout> paragraphs) : paragraphs_(std::move(paragraphs)) {
    for (std::size_t i = 0; i < paragraphs_.size(); ++i) {
      // A multimap, because several paragraphs may have the same text. Positions are stored rather
      // than pointers, and paragraphs_ keeps its size from here on.
      by_text_.emplace(std::hash<std::string_view>{}(paragraphs_[i].text), i);
    }
  }
  // Empty lines when none matches.
  ParagraphLayout take(std::string_view text, std::span<const TextRun> runs, float size_in) {
    const auto [first, last] = by_text_.equal_range(std::hash<std::string_view>{}(text));
    for (auto it = first; it != last; ++it) {
      ParagraphLayout& p = paragraphs_[it->second];
      // The incoming size matters only to a paragraph whose first line is blank, since a line with
      // visible text works out its own size. A paragraph "Hello" laid out after size 20 can be
      // reused after size 32, but a blank one cannot.
      const bool same_size =
          !p.reads_size_in || std::bit_cast<std::uint32_t>(p.size_in) == std::bit_cast<std::uint32_t>(size_in);
      // The hash only finds candidates, so the text and runs are compared in full. Run offsets
      // count from the paragraph's start, which lets a paragraph match after text before it has
      // grown or shrunk.
      if (p.lines.empty() || p.text != text || !same_size || !std::ranges::equal(p.runs, runs)) {
        continue;
      }
      ParagraphLayout found = std::move(p);
      // Empty lines mark the paragraph as handed out. The clear is explicit because a move does
      // not promise to leave them empty.
      p.lines.clear();
      by_text_.erase(it);
      return found;
    }
    return {};
  }

 private:
  std::vector<ParagraphLayout> paragraphs_;
  std::unordered_multimap<std::size_t, std::size_t> by_text_;
};

// Lines, stops, runs, emoji, decorations and highlights of one paragraph.
ParagraphLayout lay_out_paragraph(std::string_view text, std::vector<TextRun> runs, float size_in,
                                  const LineSettings& s, const FontLoader& fonts, utils::text::Segmenter& segmenter) {
  // Everything built here uses byte offsets from the paragraph's first byte and y from its top,
  // while x already counts from the box edge. This is what lets the result be reused at another
  // height in the box.
  ParagraphLayout para;
  para.text.assign(text);
  para.runs = std::move(runs);
  para.size_in = size_in;
  // Points into para.runs, as do the run pointers kept for the graphemes, so that vector must not
  // change before the function ends.
  const std::span<const TextRun> style_runs = para.runs;
  const FontMetricsEm& m = s.m;
  FontMeasurer measurer(fonts, nullptr);  // emoji are placed apart, never measured as text

  std::vector<WrappedLine> wrapped;
  wrap_text_lines(WrapInput{text, s.wrap, s.s0, s.family, style_runs, s.emoji, s.keep_leading_spaces}, fonts,
                  segmenter, wrapped);
  struct Grapheme {
    std::size_t begin, end;
    const TextRun* run;
  };
  std::vector<Grapheme> graphemes;
  float y = 0, size = size_in;
  for (std::size_t li = 0; li < wrapped.size(); ++li) {
    const WrappedLine& w = wrapped[li];
    // One walk over the line's graphemes with their styles serves its size,
    // its widths and its stops.
    graphemes.clear();
    RunCursor cursor(style_runs);
    const auto bounds = segmenter.grapheme_boundaries(w.text);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      // Bounds count from the line's first byte and runs from the paragraph's, so w.start is added
      // before the style lookup.
      graphemes.push_back({bounds[i], bounds[i + 1], cursor.at(w.start + bounds[i])});
    }
    // Only the first line can depend on size_in: if it has visible text, the size is set from that
    // text before anything else uses it.
    if (li == 0) para.reads_size_in = trim_end(w.text).empty();
    if (!trim_end(w.text).empty()) {
      // The largest size on the line wins, but never less than the base: with base 16, a span of
      // 24 gives 24 and a span of 12 gives 16. A blank line skips this and keeps the size of the
      // line before.
      size = s.s0;
      for (const Grapheme& g : graphemes) {
        if (g.run && g.run->style.font_size && *g.run->style.font_size > size) size = *g.run->style.font_size;
      }
    }
    // Turns em metrics into box units so that capitals come out size * adj high. With a cap height
    // of 0.7, size 14 and adj 1, k is 20.
    const float k = size / m.cap_height * s.adj;
    const float natural = (m.ascent + m.descent) * k;
    const float advance = s.line_height * size;
    // The distance from the top of the line's band to the baseline that centres capitals in the
    // band. Capitals 14 high in an advance of 20 give 17, which leaves 3 above and 3 below them.
    const float mid = (m.cap_height * k + advance) / 2;
    const float baseline = y + m.ascent * k;
    const std::size_t line_index = para.lines.size();

    LayoutLine line;
    const MarkerPrefix marker = list_marker_prefix(w.text);
    line.has_marker = marker.is_marker;
    line.marker_end = w.start + marker.length;
    line.start = w.start;
    line.end = w.end;
    line.baseline = baseline;
    line.ascent = mid;
    line.descent = advance - mid;

    // Stop advances first: the line's widths are their sums.
    line.stops.reserve(graphemes.size());
    const std::size_t trimmed_bytes = trim_end(w.text).size();
    float width = 0, trimmed = 0;
    // Stays false when the trimmed text ends inside a grapheme. The sum of whole advances then
    // does not match the trimmed text, and it is measured separately below.
    bool trim_on_a_stop = trimmed_bytes == 0;
    for (const Grapheme& g : graphemes) {
      const std::string_view piece = std::string_view(w.text).substr(g.begin, g.end - g.begin);
      const TextStyle st = g.run ? g.run->style : TextStyle{};
      const float g_size = st.font_size.value_or(s.s0);
      const std::string_view family = st.font_id ? std::string_view(*st.font_id) : s.family;
      const bool is_emoji = s.emoji && s.emoji->contains(piece);
      // An emoji is a square of its font size, so the fonts are not asked for its width.
      const float a = is_emoji ? g_size : measurer.measure(piece, g_size, family, st.bold, st.italic);
      if (g.end <= trimmed_bytes) trimmed += a;
      if (g.end == trimmed_bytes) trim_on_a_stop = true;
      width += a;
      // x stays 0 for now: it depends on line.x, which needs the trimmed width that this loop is
      // still adding up. The walk below fills it in.
      line.stops.push_back(CaretStop{st, w.start + g.begin, 0, baseline, a});
    }
    line.width = width;
    line.trimmed_width =
        trim_on_a_stop ? trimmed
                       : measure_styled_text(trim_end(w.text), w.start, s.s0, s.family, style_runs, fonts, s.emoji,
                                             segmenter);
    // Aligned by the trimmed width, so spaces at the end of a line do not push centred or
    // right-aligned text to the left.
    line.x = s.padding + align_offset(s.alignment, s.avail_width - line.trimmed_width);

    // run_x moves by the measured width of whole runs and caret_x by the advances of single
    // graphemes, so a caret stop does not depend on where runs begin.
    float run_x = line.x, caret_x = line.x;
    const float emoji_y = baseline - 0.35f * s.s0;
    std::optional<StyledRun> pending;
    // Closes the pending run: measures it as one piece, adds its background and decorations, and
    // moves run_x past it. An empty or absent run leaves run_x alone.
    auto flush = [&](bool line_end) {
      if (!pending || pending->text.empty()) {
        pending.reset();
        return;
      }
      StyledRun& r = *pending;
      r.width = measurer.measure(r.text, r.size, r.family, r.style.bold, r.style.italic);
      // Only at the end of a line is a background without width left out.
      if (r.style.bg_color && (!line_end || r.width > 0)) {
        para.highlights.push_back({HighlightRect{*r.style.bg_color, run_x, 0, r.width, advance}, line_index});
      }
      decoration_lines(para.decorations, r.style, run_x, run_x + r.width, baseline, r.size, m, k, s.color);
      run_x += r.width;
      para.runs_out.push_back(std::move(r));
      pending.reset();
    };
    for (std::size_t i = 0; i < graphemes.size(); ++i) {
      const Grapheme& g = graphemes[i];
      CaretStop& stop = line.stops[i];
      stop.x = caret_x;
      const std::string_view piece = std::string_view(w.text).substr(g.begin, g.end - g.begin);
      const TextStyle& st = stop.style;
      const float g_size = st.font_size.value_or(s.s0);
      if (const std::string* entry = s.emoji ? s.emoji->entry(piece) : nullptr) {
        // The text before the emoji must be closed first, because run_x is at the emoji's left
        // edge only after that.
        flush(false);
        para.emoji.push_back(EmojiPlacement{*entry, run_x + g_size / 2, emoji_y, g_size});
        if (st.bg_color) {
          para.highlights.push_back({HighlightRect{*st.bg_color, run_x, 0, g_size, advance}, line_index});
        }
        run_x += g_size;
        caret_x += g_size;
        continue;
      }
      // Neighbouring graphemes join one run only while their whole style is equal; any difference
      // or an emoji starts a new one.
      if (pending && pending->style == st) {
        pending->text += piece;
      } else {
        flush(false);
        const std::string& family = st.font_id ? *st.font_id : std::string(s.family);
        pending = StyledRun{std::string(piece), family, st, st.color.value_or(s.color), run_x, baseline, 0, g_size};
      }
      caret_x += stop.advance;
    }
    flush(true);
    para.lines.push_back(std::move(line));
    // Overwritten on every line, so the last one remains. The caller needs its top and natural
    // height for the height of the content.
    para.last_line_y = y;
    para.last_natural = natural;
    para.advance += advance;
    y += advance;
  }
  // Passed to the next paragraph as its size_in, so that blank lines there keep the height of the
  // text before them.
  para.size_out = size;
  return para;
}

// Moves a paragraph's pieces to its offset in the box text and its top y.
void place_paragraph(const ParagraphLayout& para, std::uint64_t start, float top, LaidOutText& out) {
  // Highlights name their line by its number in the paragraph; adding this gives its number in the
  // box.
  const std::size_t first_line = out.layout.lines.size();
  for (const LayoutLine& local : para.lines) {
    // Each piece is copied, never moved, since the paragraph goes on to the cache in its own
    // coordinates.
    LayoutLine& line = out.layout.lines.emplace_back(local);
    line.marker_end += start;
    line.start += start;
    line.end += start;
    line.baseline += top;
    for (CaretStop& stop : line.stops) {
      stop.byte += start;
      stop.baseline += top;
    }
  }
  for (const StyledRun& local : para.runs_out) {
    out.runs.emplace_back(local).baseline += top;
  }
  for (const EmojiPlacement& local : para.emoji) {
    out.emoji.emplace_back(local).cy += top;
  }
  for (const DecorationSegment& local : para.decorations) {
    out.decorations.emplace_back(local).y += top;
  }
  // The highlight centre is half an advance below max(baseline - mid, 0),
  // which does not move with the paragraph: it is placed here.
  for (const auto& [local, index] : para.highlights) {
    // Reads the baseline after the shift above, so the lines must be placed before the highlights.
    const LayoutLine& line = out.layout.lines[first_line + index];
    HighlightRect& h = out.highlights.emplace_back(local);
    const float centre = local.height / 2 + std::max(line.baseline - line.ascent, 0.0f);
    h.y = centre - local.height / 2;
  }
}

}  // namespace

// Gives the smallest move that keeps the caret in view. Take text 100 high in a room of 40, with
// the caret at 50 and 10 high: a scroll of 0 becomes 20, which shows its bottom, a scroll of 60
// becomes 50, which shows its top, and a scroll of 30 stays. Text that fits returns to 0.
float caret_follow_scroll(float text_height, float avail, const CaretBox& caret, float scroll) {
  if (text_height <= avail + 0.5f) return 0;
  if (caret.y + caret.height > avail + scroll) return std::max(caret.y + caret.height - avail, 0.0f);
  return std::max(caret.y >= scroll ? scroll : caret.y, 0.0f);
}

LaidOutText lay_out_text(const TextBoxContent& content, const FontLoader& fonts, utils::text::Segmenter& segmenter,
                         const EmojiTable* emoji, HeightRule height_rule, ParagraphLayoutCache* reuse) {
  TextBoxContent c = content;
  const bool rotated = std::abs(c.text_rotation) > 0.001f && !c.is_editing && !c.js_editing;
  if (rotated) {
    // A rotated box is laid out with its sides swapped: 200 wide and 50 high becomes 50 wide and
    // 200 high, and the result carries the swapped sides. Without a height, the width serves for
    // both.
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
  // Scaled before the text is cut into paragraphs, so the pool compares the sizes that are really
  // laid out.
  if (c.auto_fit == AutoFitMode::ShrinkToFit) {
    std::vector<TextRun> scaled;
    scale_runs_to_size(runs, s0, c.authored_base_font_size, scaled);
    runs = std::move(scaled);
  }
  std::string text = blocks_to_plain_text(c.blocks);

  if (text.empty()) {
    const float k = s0 / m.cap_height * adj;
    // A single line without stops still gives an empty box a baseline and a height. The reuse
    // cache is left as it was.
    LayoutLine line;
    line.baseline = c.padding + m.ascent * k;
    line.ascent = m.ascent * k;
    line.descent = m.descent * k;
    line.x = c.padding + align_offset(c.alignment, avail_width);
    out.layout.lines.push_back(line);
    out.layout.content_height = 2 * c.padding + (m.ascent + m.descent) * k;
  } else {
    // One byte replaces one byte, so the run offsets stay right. With no line feed left, the loop
    // below sees a single paragraph.
    if (c.single_line) std::replace(text.begin(), text.end(), '\n', ' ');
    float wrap = avail_width;
    if (c.single_line) {
      wrap = std::numeric_limits<float>::max();
    } else if (c.auto_fit_wrap_width && std::isfinite(*c.auto_fit_wrap_width) && *c.auto_fit_wrap_width > 0 &&
               *c.auto_fit_wrap_width < avail_width) {
      wrap = *c.auto_fit_wrap_width;
    }
    const LineSettings settings{wrap, s0, c.font_id, m, adj, c.line_height, c.padding, c.alignment, avail_width,
                                c.is_editing, c.color, emoji};
    const std::uint64_t digest = settings_digest(settings, text, runs, fonts);
    std::vector<ParagraphLayout> previous;
    // After any change of settings the old paragraphs stay behind and are overwritten at the end.
    if (reuse && reuse->settings == digest) previous = std::move(reuse->paragraphs);
    ReusablePool pool(std::move(previous));
    std::vector<ParagraphLayout> laid;
    std::size_t reused = 0;

    // Paragraphs end at a line feed that is a grapheme of its own (not the
    // end of a CR LF pair): line breaking starts over after each of them.
    float y = c.padding, size = s0;
    std::uint64_t start = 0;
    float last_line_top = c.padding, last_natural = 0;
    std::size_t first_run = 0;
    while (true) {
      // "a\n\nb" is cut at 1 and 2, with an empty paragraph between them. A line feed at the very
      // end also leads to one last empty paragraph.
      std::size_t cut = start;
      while (cut < text.size() && !(text[cut] == '\n' && (cut == 0 || text[cut - 1] != '\r'))) ++cut;
      const std::string_view piece = std::string_view(text).substr(start, cut - start);
      std::vector<TextRun> local;
      while (first_run < runs.size() && runs[first_run].end <= start) ++first_run;
      // A run may span several paragraphs, so it is clipped to this one and shifted: a run 0-10 in
      // a paragraph 5-8 becomes 0-3. first_run skips only runs that have ended, which relies on
      // the runs being in text order.
      for (std::size_t r = first_run; r < runs.size() && runs[r].start < cut; ++r) {
        TextRun run = runs[r];
        run.start = std::max(run.start, start) - start;
        run.end = std::min<std::uint64_t>(run.end, cut) - start;
        if (run.start < run.end) local.push_back(std::move(run));
      }
      ParagraphLayout para = pool.take(piece, local, size);
      if (para.lines.empty()) {
        // take only reads `local`, so after a miss the runs can still be moved into the new
        // layout.
        para = lay_out_paragraph(piece, std::move(local), size, settings, fonts, segmenter);
      } else {
        ++reused;
      }
      place_paragraph(para, start, y, out);
      last_line_top = y + para.last_line_y;
      last_natural = para.last_natural;
      y += para.advance;
      size = para.size_out;
      laid.push_back(std::move(para));
      if (cut >= text.size()) break;
      // Steps over the line feed, which belongs to no paragraph.
      start = cut + 1;
    }
    if (reuse) {
      reuse->settings = digest;
      reuse->paragraphs = std::move(laid);
      reuse->reused = reused;
    }
    // The last line counts with its natural height, not its advance. With padding 10, two lines of
    // advance 24 and natural height 19 give 20 + 24 + 19 = 63.
    out.layout.content_height = 2 * c.padding + (last_line_top - c.padding) + last_natural;
    out.layout.content_width = avail_width;
    FontMeasurer measurer(fonts, nullptr);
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
    // Growth is reported only beyond a tenth of a unit, so rounding alone does not ask for a new
    // height.
    if (out.box_height > *c.box_height + 0.1f) out.grown_height = out.box_height;
  }
  // Needs the final box height and, for the caret, the placed lines.
  place_vertically(c, out);
  return out;
}

// Widens the caret offset at the point to the nearest breaks on both sides. In "foo bar", offset 5
// gives 4-7, and offset 3, just before the space, gives 0-3. Between two spaces the selection is
// empty. Testing bytes is enough for UTF-8, where these four values never occur inside a longer
// character.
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
