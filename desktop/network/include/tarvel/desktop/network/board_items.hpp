#pragma once
// Reading the board list answer into the dashboard's records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/desktop/state/records.hpp"

namespace tarvel::desktop {

// The answer's items in order: the answer itself when it is an array, else its "boards"
// array; elements without a string id are skipped.
std::vector<BoardListItem> board_items_from_answer(const nlohmann::json& answer);

// The same records read straight from the answer's text in one pass, with no JSON tree; a text
// that is not JSON, or nests past 127 levels, gives none.
std::vector<BoardListItem> board_items_from_text(std::string_view text);

}  // namespace tarvel::desktop
