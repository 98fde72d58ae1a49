/*
 * Replaces a text box's content with plain text, one unstyled paragraph per line.
 */
#include "tarvel/plugins/text/plain_text_blocks.hpp"

#include <string>

namespace tarvel::plugin_text {

std::vector<TextBlock> blocks_from_plain_text(std::string_view text) {
  std::vector<TextBlock> out;
  if (text.empty()) return out;
  while (true) {
    // "a\n" gives two paragraphs, the second without spans; empty text gives none.
    const auto cut = text.find('\n');
    const std::string_view line = text.substr(0, cut);
    Paragraph p;
    if (!line.empty()) p.spans.push_back(TextSpan{std::string(line), {}});
    out.emplace_back(std::move(p));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return out;
}

void set_text_box_plain_text(TextBoxContent& box, std::string_view text) {
  box.blocks = blocks_from_plain_text(text);
  // Runs after the blocks are replaced, because the selection must fit the new text.
  clamp_selection_to_text(box);
  box.needs_layout = true;
}

}  // namespace tarvel::plugin_text
