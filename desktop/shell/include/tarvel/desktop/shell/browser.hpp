#pragma once
// Opening a URL with the system's default handler.

#include <string_view>

namespace tarvel::desktop::shell {

// Starts `xdg-open` with the URL and returns at once; a failure is logged (target
// `tarvel::platform`), the caller is not told.
void open_in_browser(std::string_view url);

// The same with another opener program, looked up on the search path.
void open_with(std::string_view program, std::string_view url);

}  // namespace tarvel::desktop::shell
