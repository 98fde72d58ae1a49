#pragma once
// The inline text clipboard's list rewriting, shared with its tests.

#include <string>
#include <string_view>

namespace tarvel::desktop {

// A pasted text of several lines with list markers ("- ", "* ", "•", "1) " …) as bullet
// ("• ") and numbered ("1. ") lines; a single line is kept as it is.
std::string rewrite_pasted_lists(std::string_view text);

}  // namespace tarvel::desktop
