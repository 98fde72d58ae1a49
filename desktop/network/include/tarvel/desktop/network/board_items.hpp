#pragma once
// Reading the board list answer into the dashboard's records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/desktop/state/records.hpp"

namespace tarvel::desktop {

// The date part of an ISO time ("2024-03-05T10:00:00Z" → "05.03.2024"); a text that is no
// such date comes back up to its first "T" or blank.
std::string format_iso_date_dmy(std::string_view text);

// One element of the list, or none when it has no string "id".
std::optional<BoardListItem> parse_board_item(const nlohmann::json& value);

// The answer's items in order: the answer itself when it is an array, else its "boards"
// array; elements without a string id are skipped.
std::vector<BoardListItem> board_items_from_answer(const nlohmann::json& answer);

}  // namespace tarvel::desktop
