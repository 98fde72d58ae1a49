#pragma once
// The bitmaps built into the program.

#include <string_view>

namespace tarvel::desktop::widgets {

std::string_view embedded_wordmark_png();
std::string_view embedded_spinner_gif();

}  // namespace tarvel::desktop::widgets
