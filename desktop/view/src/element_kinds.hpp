#pragma once
// The kinds of board element as lists name them: a label and an icon per element type, and
// the name an element goes by in a list that shows what it says.

#include <string>
#include <string_view>

#include "tarvel/desktop/board/board.hpp"

namespace tarvel::desktop::view {

// The kind's label ("Стикер"); "Объект" for the empty text, the type text itself for a kind
// the table does not know.
std::string element_kind_label(std::string_view kind);
// The kind's 24 × 24 SVG icon; a rounded square for a kind the table does not know.
std::string_view element_kind_icon(std::string_view kind);
// The element's first line of text, else its label (a frame's title, a file's name), else
// its kind's label.
std::string element_display_name(const board::ElementSummary& element);

}  // namespace tarvel::desktop::view
