#pragma once
// Plain text put into a text box: its paragraphs (`blocks_from_plain_text`, flatten.hpp) and a
// layout asked for.

#include <string_view>

#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_text {

// Replaces the box's blocks with the text's paragraphs and asks for a layout; an open editor's
// caret stays within them.
void set_text_box_plain_text(TextBoxContent& box, std::string_view text);

}  // namespace tarvel::plugin_text
