#pragma once
// The dashboard's project tasks: the list, creation, rename, favourite and delete.

#include <optional>
#include <string>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

// ProjectsLoaded: the answer's array or its "projects" array, empty on any failure.
AppTask projects_task(std::string api_base, std::optional<std::string> token);
// ProjectCreated: the new id, or the client-build text and those of create_project.
AppTask create_project_task(std::string api_base, std::optional<std::string> token, std::string name);
// ProjectActionDone, each: success or the client-build text and the operation's texts.
AppTask rename_project_task(std::string api_base, std::optional<std::string> token, std::string project_id,
                            std::string name);
AppTask project_favorite_task(std::string api_base, std::optional<std::string> token, std::string project_id);
AppTask delete_project_task(std::string api_base, std::optional<std::string> token, std::string project_id);

}  // namespace tarvel::desktop
