#pragma once
// The modal that takes an iframe code or a link to embed on the board.

#include <optional>
#include <string>

#include "tarvel/ui/widget.hpp"
#include "tarvel/ui/widgets/text_editor.hpp"

namespace tarvel::desktop::view {

// `content` must outlive the element.
ui::Element embed_code_editor(const ui::EditorContent& content, const std::optional<std::string>& error);

}  // namespace tarvel::desktop::view
