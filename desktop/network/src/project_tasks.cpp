/*
 * Builds the tasks behind the project list: loading it, and creating, renaming, favouring or
 * deleting a project. The arguments move into a work closure handed to blocking_task, and a second
 * function turns the work's result into a Message. Those two functions share nothing but that
 * result. Rename, favourite and delete go through project_action, because their success carries no
 * value.
 */
#include "tarvel/desktop/network/project_tasks.hpp"

#include <utility>

#include "tarvel/utils/json.hpp"

#include "blocking_task.hpp"
#include "client_call.hpp"
#include "tarvel/client/project_calls.hpp"
#include "tarvel/desktop/network/record_readers.hpp"

namespace tarvel::desktop {
namespace {

using Done = std::expected<void, std::string>;

// Takes both answer shapes: a bare array, or an object holding the array under "projects". An
// object without that key, or any other kind of value, gives an empty list.
std::vector<ProjectListItem> project_items(const nlohmann::json& answer) {
  if (answer.is_array()) return network::parse_project_items(answer);
  if (!answer.is_object()) return {};
  const auto list = answer.find("projects");
  return list == answer.end() ? std::vector<ProjectListItem>{} : network::parse_project_items(*list);
}

// Shared path for calls that return nothing on success. Call must be copyable or movable into the
// closure and callable as const, since the work lambda is not mutable.
template <class Call>
AppTask project_action(std::string api_base, std::optional<std::string> token, Call call) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), call = std::move(call)] {
        return call_with_client(api_base, token, call);
      },
      [](Done result) -> Message { return Message::ProjectActionDone{std::move(result)}; });
}

}  // namespace

AppTask projects_task(std::string api_base, std::optional<std::string> token) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token)] {
        const auto answer = call_with_client(api_base, token, [](const client::ApiClient& c) { return client::list_projects(c); });
        // A failed call and an empty account both end as an empty ProjectsLoaded, so the handler
        // cannot tell them apart from the message.
        return answer ? project_items(*answer) : std::vector<ProjectListItem>{};
      },
      [](std::vector<ProjectListItem> projects) -> Message { return Message::ProjectsLoaded{std::move(projects)}; });
}

AppTask create_project_task(std::string api_base, std::optional<std::string> token, std::string name) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), name = std::move(name)] {
        // Capturing name by reference works because the enclosing closure owns the string and
        // outlives this call.
        return call_with_client(api_base, token, [&](const client::ApiClient& c) { return client::create_project(c, name); });
      },
      [](std::expected<std::string, std::string> result) -> Message { return Message::ProjectCreated{std::move(result)}; });
}

AppTask rename_project_task(std::string api_base, std::optional<std::string> token, std::string project_id,
                            std::string name) {
  // The strings move into the closure because the parameters are gone once this function has
  // returned its task.
  return project_action(std::move(api_base), std::move(token),
                        [project_id = std::move(project_id), name = std::move(name)](const client::ApiClient& c) {
                          return client::rename_project(c, project_id, name);
                        });
}

AppTask project_favorite_task(std::string api_base, std::optional<std::string> token, std::string project_id) {
  return project_action(std::move(api_base), std::move(token), [project_id = std::move(project_id)](const client::ApiClient& c) {
    return client::toggle_project_favorite(c, project_id);
  });
}

AppTask delete_project_task(std::string api_base, std::optional<std::string> token, std::string project_id) {
  return project_action(std::move(api_base), std::move(token), [project_id = std::move(project_id)](const client::ApiClient& c) {
    return client::delete_project(c, project_id);
  });
}

}  // namespace tarvel::desktop
