#pragma once
// Laying out one text box with the loaded fonts: lines with their caret
// stops, styled runs, emoji, decorations and background highlights, the box
// height the text needs, and the vertical offset and scroll of its content.
// Pure: the caller writes the result into the box and its child entities.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/plugins/text/caret_geometry.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/measure.hpp"

namespace tarvel::plugin_text {

struct StyledRun {
  std::string text;
  std::string family;
  TextStyle style;
  Colour color;  // the box's colour; the style's colour wins where set
  float x = 0, baseline = 0, width = 0, size = 0;
  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

struct EmojiPlacement {
  std::string key;  // emoji atlas entry name
  float cx = 0, cy = 0, size = 0;
  friend bool operator==(const EmojiPlacement&, const EmojiPlacement&) = default;
};

struct LaidOutText {
  TextLayout layout;  // baselines in the content frame, before the vertical offset
  std::vector<StyledRun> runs;
  std::vector<EmojiPlacement> emoji;
  std::vector<DecorationSegment> decorations;
  std::vector<HighlightRect> highlights;  // left/top form
  float box_width = 0;  // of the frame laid out in (swapped for rotated text)
  float box_height = 0;  // H: what the box shows, grown to the content where it may grow
  std::optional<float> grown_height;  // the box height to store, when it grew
  float vertical_offset = 0;  // added to every y placed: alignment minus scroll
  float scroll_offset = 0;
};

// One paragraph (text between two line feeds) laid out as if it began the
// box text at the top: offsets from its start, y from its top. A layout puts
// every paragraph in place the same way, so one taken from the cache lands
// exactly where a fresh one would.
struct ParagraphLayout {
  // What it was laid out from, besides the box settings.
  std::string text;
  std::vector<TextRun> runs;  // clipped to the paragraph, from its start
  float size_in = 0;          // the line size a blank first line keeps
  bool reads_size_in = false;  // whether its first line is blank
  // The result.
  std::vector<LayoutLine> lines;
  std::vector<StyledRun> runs_out;
  std::vector<EmojiPlacement> emoji;
  std::vector<DecorationSegment> decorations;
  std::vector<std::pair<HighlightRect, std::size_t>> highlights;  // y is placed from its line's baseline
  float last_line_y = 0;  // top of the last line
  float advance = 0;      // the sum of the line advances
  float last_natural = 0;
  float size_out = 0;
};

// Entity component: the paragraphs of the box's last layout, offered to the
// next one. `settings` digests everything else a paragraph's layout reads.
struct ParagraphLayoutCache {
  static constexpr const char* component_name = "tarvel_plugin_text::ParagraphLayoutCache";
  std::uint64_t settings = 0;
  std::vector<ParagraphLayout> paragraphs;
  std::size_t reused = 0;  // how many of them the last layout took from here
};

// Whether a box with a height grows to its text, or keeps the height the
// element that owns it sets.
enum class HeightRule : std::uint8_t { GrowsToText, OwnerManaged };

// Steps after auto-fit: `content.base_font_size` is the size to lay out at.
// Only the box family is awaited by the caller; other families measure with
// the half-em fallback until they arrive.
// With `reuse`, unchanged paragraphs are taken from it and it is left holding
// this layout's paragraphs.
LaidOutText lay_out_text(const TextBoxContent& content, const FontLoader& fonts, utils::text::Segmenter& segmenter,
                         const EmojiTable* emoji, HeightRule height_rule = HeightRule::GrowsToText,
                         ParagraphLayoutCache* reuse = nullptr);

// The scroll of a clipped box being edited that keeps the caret (laid out
// before the vertical offset) in view; `avail` is at least 0.
float caret_follow_scroll(float text_height, float avail, const CaretBox& caret, float scroll);

struct WordSelection {
  TextPosition anchor;
  TextPosition caret;
  friend bool operator==(const WordSelection&, const WordSelection&) = default;
};
// The word (between tabs, line feeds, carriage returns and spaces) at a point.
WordSelection word_selection_at_point(std::string_view text, std::span<const LayoutLine> lines, float x, float y);

}  // namespace tarvel::plugin_text
