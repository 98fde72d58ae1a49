#pragma once
// The members of a board, as the board's participants need them.

#include <optional>
#include <string>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

// BoardMembersLoaded with user id → picture address of the members that have both (an empty
// map when the request fails).
AppTask board_members_task(std::string api_base, std::optional<std::string> token, std::string board_id);

}  // namespace tarvel::desktop
