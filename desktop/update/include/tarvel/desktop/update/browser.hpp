#pragma once
// Opening addresses in the system browser.

#include <string_view>

namespace tarvel::desktop {

// Starts the browser on the address without waiting for it: the program named by BROWSER
// when set, else "xdg-open". The address is one argument, never shell text. A failure to
// start is logged and not reported.
void open_in_browser(std::string_view url);

// True for an address that parses as a URL with the scheme "http" or "https".
bool is_web_url(std::string_view url);

}  // namespace tarvel::desktop
