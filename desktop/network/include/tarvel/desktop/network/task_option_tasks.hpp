#pragma once
// The task-card popups' tasks: a board's members as assignees, its project's statuses and
// tags, and creating, changing and deleting one of those. None reports a failure: every one
// becomes an empty or absent result. A kind of "status" means the statuses, any other the tags.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/client/task_options.hpp"
#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

// TaskCardMembersLoaded: the board id and its members (empty on any failure).
AppTask task_card_members_task(std::string api_base, std::optional<std::string> token, std::string board_id);
// TaskOptionsLoaded: the board id and its project's lists, none when the board or its
// project id cannot be read.
AppTask task_options_task(std::string api_base, std::optional<std::string> token, std::string board_id);
// TaskOptionCreated: the option as the service answered it, or none, with the kind.
AppTask create_task_option_task(std::string api_base, std::optional<std::string> token, std::string kind,
                                std::string project_id, std::string label, std::string color);
// TaskOptionChanged whatever happened; the body names only what is given.
AppTask update_task_option_task(std::string api_base, std::optional<std::string> token, std::string kind,
                                std::string project_id, std::string option_id, std::optional<std::string> label,
                                std::optional<std::string> color);
// TaskOptionChanged whatever happened.
AppTask delete_task_option_task(std::string api_base, std::optional<std::string> token, std::string kind,
                                std::string project_id, std::string option_id);

// An option from one JSON object: a string "id" and "label" are needed; "color" defaults to
// "#64748B".
std::optional<client::TaskOption> parse_task_option(const nlohmann::json& value);

}  // namespace tarvel::desktop
