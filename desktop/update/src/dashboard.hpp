#pragma once
// What the dashboard's two families share.

#include <cstddef>
#include <string_view>

#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {

// list_boards and list_projects together.
AppTask reload_dashboard_lists(const AppState& state);
// Characters of UTF-8 text (its code points).
std::size_t utf8_character_count(std::string_view text);

}  // namespace tarvel::desktop
