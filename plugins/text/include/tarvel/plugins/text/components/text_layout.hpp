#pragma once
// The layout cache of a text box: its laid-out lines and caret stops.

#include <cstdint>
#include <vector>

#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_text {

// One grapheme of a laid-out line.
struct CaretStop {
  TextStyle style;         // default where no run covers the grapheme
  std::uint64_t byte = 0;  // offset of the grapheme
  float x = 0;             // left edge
  float baseline = 0;
  float advance = 0;  // the grapheme's own width
  friend bool operator==(const CaretStop&, const CaretStop&) = default;
};

struct LayoutLine {
  bool has_marker = false;
  std::uint64_t marker_end = 0;
  std::vector<CaretStop> stops;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // for a line ended by a line feed, the line feed's offset
  float baseline = 0;
  float width = 0;
  float trimmed_width = 0;
  float ascent = 0;
  float descent = 0;
  float x = 0;
  friend bool operator==(const LayoutLine&, const LayoutLine&) = default;
};

struct TextLayout {
  std::vector<LayoutLine> lines;
  float content_height = 0;
  float content_width = 0;
  friend bool operator==(const TextLayout&, const TextLayout&) = default;
};

}  // namespace tarvel::plugin_text
