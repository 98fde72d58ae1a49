#pragma once
// Measuring and wrapping box text with the loaded fonts: the style covering
// an offset, the width of a piece of text in a style, the largest size on a
// line, list markers, greedy line breaking by grapheme clusters, decoration
// lines and rotation about a pivot.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text/components/rich_text.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_text {

using plugin_text_element::FontLoader;
using plugin_text_element::FontMetricsEm;

// The emoji the layout draws from the emoji atlas: their text and atlas entry name; built once.
struct EmojiTable {
  std::unordered_map<std::string, std::string> entries;
  bool contains(std::string_view text) const { return entries.contains(std::string(text)); }
  const std::string* entry(std::string_view text) const {
    const auto it = entries.find(std::string(text));
    return it == entries.end() ? nullptr : &it->second;
  }
};

// Not a no-break space: those never end a word.
bool is_white_space(char32_t c);
// Whether a grapheme cluster (or any text) begins with white space.
bool starts_with_white_space(std::string_view text);

// The first run with start <= offset < end; none when no run covers it.
const TextRun* style_at_offset(std::span<const TextRun> runs, std::uint64_t offset);

// `style_at_offset` at rising offsets without starting over: style runs are
// in text order and never overlap, so the run reached is the one covering.
class RunCursor {
 public:
  explicit RunCursor(std::span<const TextRun> runs) : runs_(runs) {}
  const TextRun* at(std::uint64_t offset);

 private:
  std::span<const TextRun> runs_;
  std::size_t next_ = 0;
};

// `measure_segment` for many pieces: the font of one style is resolved once
// and reused while consecutive pieces keep that style.
class FontMeasurer {
 public:
  FontMeasurer(const FontLoader& fonts, const EmojiTable* emoji) : fonts_(fonts), emoji_(emoji) {}
  float measure(std::string_view text, float size, std::string_view family, bool bold, bool italic);

 private:
  void resolve(std::string_view family, bool bold, bool italic);

  const FontLoader& fonts_;
  const EmojiTable* emoji_;
  bool valid_ = false;
  std::string family_;
  bool bold_ = false, italic_ = false;
  float per_size_ = 1;
  const plugin_text_element::SdfAtlas* atlas_ = nullptr;
};

float measure_segment(std::string_view text, float size, std::string_view family, bool bold, bool italic,
                      const FontLoader& fonts, const EmojiTable* emoji);

// Grapheme by grapheme, each in the style covering it (`start` is the text's offset in the box text).
float measure_styled_text(std::string_view text, std::uint64_t start, float base_size, std::string_view family,
                          std::span<const TextRun> runs, const FontLoader& fonts, const EmojiTable* emoji,
                          utils::text::Segmenter& segmenter);

float max_run_font_size(std::string_view text, std::uint64_t start, float base_size, std::span<const TextRun> runs,
                        utils::text::Segmenter& segmenter);

// Explicit sizes follow the candidate in proportion to the base size.
void scale_runs_to_size(std::span<const TextRun> runs, float candidate, float base_size, std::vector<TextRun>& out);

struct MarkerPrefix {
  bool is_marker = false;
  std::size_t length = 0;
  friend bool operator==(const MarkerPrefix&, const MarkerPrefix&) = default;
};
// "• ", or up to three leading digits, a full stop and a space.
MarkerPrefix list_marker_prefix(std::string_view line);

struct WrappedLine {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const WrappedLine&, const WrappedLine&) = default;
};

struct WrapInput {
  std::string_view text;
  float width = 0;
  float base_size = 16;
  std::string_view family;
  std::span<const TextRun> runs;
  const EmojiTable* emoji = nullptr;
  bool keep_leading_spaces = false;
};
// Greedy breaking with half a unit of tolerance; white space at a soft break
// stays at the end of the line it ends. Fills `out`.
void wrap_text_lines(const WrapInput& input, const FontLoader& fonts, utils::text::Segmenter& segmenter,
                     std::vector<WrappedLine>& out);

struct DecorationSegment {
  std::uint32_t kind = 0;  // 0 a line, 3 the wavy error underline
  float x0 = 0, x1 = 0, y = 0;
  Colour color;
  float thickness = 0;
  friend bool operator==(const DecorationSegment&, const DecorationSegment&) = default;
};
// Underline, strike-through and error mark of a styled piece from x0 to x1.
void decoration_lines(std::vector<DecorationSegment>& out, const TextStyle& style, float x0, float x1, float baseline,
                      float size, const FontMetricsEm& metrics, float scale, const Colour& default_colour);

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
Point rotate_about_pivot(bool rotated, float angle, Point pivot, Point point);

}  // namespace tarvel::plugin_text
