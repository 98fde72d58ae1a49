#pragma once
// Which addresses may be handed to the system browser (the opener is the shell's).

#include <string_view>

namespace tarvel::desktop {

// True for an address that parses as a URL with the scheme "http" or "https".
bool is_web_url(std::string_view url);

}  // namespace tarvel::desktop
