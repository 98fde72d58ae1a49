#pragma once
// Formatting commands from the selection toolbar and the embedded rich-text
// editor, applied to one text box. While the box is edited a style command
// changes the selected range, or the typing style at a collapsed caret; when
// it is not edited, the whole text.

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_text {

// True when the content changed. `value` may be null (absent).
bool apply_text_command(TextBoxContent& content, std::string_view name, const nlohmann::json* value);

// Sets the flag "bold", "italic", "underline", "strikethrough" or "error"; other names do nothing.
void set_text_style_flag(std::string_view name, bool value, TextStyle& style);

// The embedded editor's span list; anything unreadable gives one empty default span.
std::vector<TextSpan> editor_spans_from_json(const nlohmann::json& value);
// An array of at least three numbers: (r, g, b, a), a = 1 unless a fourth number is given.
std::optional<Colour> rgba_from_json_array(const nlohmann::json& value);

}  // namespace tarvel::plugin_text
