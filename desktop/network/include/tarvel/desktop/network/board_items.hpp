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

}  // namespace tarvel::desktop
