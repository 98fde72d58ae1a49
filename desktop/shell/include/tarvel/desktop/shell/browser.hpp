#pragma once
// Opening a URL with the system's default handler.

#include <string>
#include <string_view>

#include "tarvel/desktop/shell/env.hpp"

namespace tarvel::desktop::shell {

// The opener program: `BROWSER` when set and not empty, else `xdg-open`.
std::string opener_program(const EnvLookup& env = process_env());

// Starts the opener program with the URL as one argument (never shell text) and returns at
// once; a failure is logged (target `tarvel::platform`), the caller is not told.
void open_in_browser(std::string_view url);

// The same with another opener program, looked up on the search path.
void open_with(std::string_view program, std::string_view url);

}  // namespace tarvel::desktop::shell
