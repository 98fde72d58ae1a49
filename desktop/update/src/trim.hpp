#pragma once

#include <string_view>

namespace tarvel::desktop {

// The text without leading and trailing Unicode white space (UTF-8).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tarvel::desktop
