#pragma once
// The service operations these handlers start, as tasks whose results are messages.

#include <optional>
#include <string>

#include "tarvel/desktop/update/sign_in_tasks.hpp"

namespace tarvel::desktop {

// The board's members; answers BoardMembersLoaded with user id → picture address of the
// members that have both (an empty map when the request fails).
AppTask board_members_task(std::string api_base, std::optional<std::string> token, std::string board_id);

// E-mail and password sign-in; answers LoginFinished.
AppTask login_message_task(std::string api_base, std::string email, std::string password);

}  // namespace tarvel::desktop
