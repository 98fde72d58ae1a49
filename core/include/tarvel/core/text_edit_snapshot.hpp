#pragma once
// What an element being edited in place hands the host's native text editor,
// and the (line, column) positions the editor hands back.

#include <cstdint>
#include <vector>

#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {

// Every paragraph and every list item is one line; columns count UTF-16 code
// units of the line's text without its list marker.
struct LineColumn {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// The blocks in the document's structural form, anchor and caret as (line,
// UTF-16 column, downstream), the typing style as span attributes.
struct TextEditSnapshot {
  std::vector<yrs_map::TextBlock> blocks;
  yrs_map::TextPosition anchor;
  yrs_map::TextPosition caret;
  utils::JsonBox typing_style;
  bool single_line = false;
};

}  // namespace tarvel::core
