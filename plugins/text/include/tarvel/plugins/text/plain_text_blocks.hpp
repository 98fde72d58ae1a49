#pragma once
// Plain text as a text box's blocks: one paragraph per line, no list markers
// read (unlike blocks_from_runs, which imports them).

#include <string_view>
#include <vector>

#include "tarvel/plugins/text/components/rich_text.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_text {

// One paragraph per line feed-separated line; an empty line is an empty paragraph.
std::vector<TextBlock> blocks_from_plain_text(std::string_view text);
// Replaces the box's blocks with the text's paragraphs and asks for a layout.
void set_text_box_plain_text(TextBoxContent& box, std::string_view text);

}  // namespace tarvel::plugin_text
