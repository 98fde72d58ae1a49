/*
 * Wraps strings into spans, and spans or list items into the block types, so that a test can write
 * a whole text as one nested expression.
 */
#pragma once
// Small builders for blocks in tests.

#include <string>
#include <utility>
#include <vector>

#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_text::testing {

inline TextStyle bold() {
  TextStyle s;
  s.bold = true;
  return s;
}
inline TextSpan plain(std::string text) { return TextSpan{std::move(text), {}}; }
inline TextSpan styled(std::string text, TextStyle style) { return TextSpan{std::move(text), std::move(style)}; }
inline TextBlock para(std::vector<TextSpan> spans) { return Paragraph{std::move(spans)}; }
// Shorthand for a paragraph of one span in the default style.
inline TextBlock para(std::string text) { return Paragraph{{plain(std::move(text))}}; }
// The item holds one unstyled span; indent 0 is the outermost level.
inline ListItem item(std::string text, std::uint8_t indent = 0) { return ListItem{{plain(std::move(text))}, indent}; }
inline TextBlock bullets(std::vector<ListItem> items) { return BulletList{std::move(items)}; }
inline TextBlock numbers(std::vector<ListItem> items) { return NumberedList{std::move(items)}; }

}  // namespace tarvel::plugin_text::testing
