#pragma once
// Laying out one text box with the loaded fonts: lines with their caret
// stops, styled runs, emoji, decorations and background highlights, the box
// height the text needs, and the vertical offset and scroll of its content.
// Pure: the caller writes the result into the box and its child entities.

#include <cstdint>
#include <optional>
#include <string>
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

// Whether a box with a height grows to its text, or keeps the height the
// element that owns it sets.
enum class HeightRule : std::uint8_t { GrowsToText, OwnerManaged };

// Steps after auto-fit: `content.base_font_size` is the size to lay out at.
// Only the box family is awaited by the caller; other families measure with
// the half-em fallback until they arrive.
LaidOutText lay_out_text(const TextBoxContent& content, const FontLoader& fonts, utils::text::Segmenter& segmenter,
                         const EmojiTable* emoji, HeightRule height_rule = HeightRule::GrowsToText);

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
