#pragma once
// The rich text of a text box: styled spans in paragraphs and lists, and the
// style runs and caret positions over its flattened plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tarvel/utils/color.hpp"

namespace tarvel::plugin_text {

using Colour = utils::Rgba;

// Absent options fall back to the box's own font, size and colour.
struct TextStyle {
  std::optional<std::string> font_id;
  std::optional<float> font_size;
  std::optional<Colour> color;
  std::optional<Colour> bg_color;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  bool error = false;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct TextSpan {
  std::string text;  // UTF-8; may hold line feeds
  TextStyle style;
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct ListItem {
  std::vector<TextSpan> spans;
  std::uint8_t indent_level = 0;
  friend bool operator==(const ListItem&, const ListItem&) = default;
};

struct Paragraph {
  std::vector<TextSpan> spans;  // may be empty
  friend bool operator==(const Paragraph&, const Paragraph&) = default;
};
struct BulletList {
  std::vector<ListItem> items;
  friend bool operator==(const BulletList&, const BulletList&) = default;
};
struct NumberedList {
  std::vector<ListItem> items;
  friend bool operator==(const NumberedList&, const NumberedList&) = default;
};

// Alternatives in tag order: paragraph, bullet list, numbered list.
using TextBlock = std::variant<Paragraph, BulletList, NumberedList>;

// A byte range [start, end) of the flattened text with its style; derived, never stored.
struct TextRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  TextStyle style;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// A caret: a byte offset into the flattened text, on a character boundary.
// `downstream` gives an offset where one laid-out line ends and the next
// starts to the next line.
struct TextPosition {
  std::uint64_t offset = 0;
  bool downstream = true;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// A background rectangle behind highlighted text, box-local, top-left corner.
struct HighlightRect {
  Colour color;
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const HighlightRect&, const HighlightRect&) = default;
};

}  // namespace tarvel::plugin_text
