/*
 * Turns a project's statuses and tags into lists of id, label and colour to choose from.
 * load_project_task_options starts from a board: it reads the board's record, takes the project id
 * from it and fetches both lists through project_list. Without a usable board there is no result
 * at all, while a list that fails to load is merely left empty.
 */
#include "tarvel/client/task_options.hpp"

#include "rest_call.hpp"
#include "tarvel/client/board_calls.hpp"

namespace tarvel::client {
namespace {

// The project id is encoded so that it stays one path segment: "p/1" is sent as "p%2F1". The last
// segment, what, goes in as it is and must already be valid in a path.
std::expected<std::vector<nlohmann::json>, std::string> project_list(const ApiClient& client,
                                                                     std::string_view project_id,
                                                                     std::string_view what, const CallTexts& texts) {
  const std::string path = "projects/" + percent_encode_component(project_id) + "/" + std::string(what);
  auto value = json_call(client, with_bearer_auth(client.request("GET", path), client), texts);
  if (!value) return std::unexpected(std::move(value.error()));
  return array_elements(std::move(*value));
}

}  // namespace

// Entries keep their order and duplicates are not removed.
std::vector<TaskOption> collect_task_options(const std::vector<nlohmann::json>& values) {
  std::vector<TaskOption> out;
  for (const auto& v : values) {
    if (!v.is_object()) continue;
    const auto id = v.find("id");
    const auto label = v.find("label");
    // An option needs both id and label as strings; {"id": 5, "label": "x"} is dropped without an
    // error.
    if (id == v.end() || !id->is_string() || label == v.end() || !label->is_string()) continue;
    const auto color = v.find("color");
    // A missing colour, or one that is not a string, gets the default instead of costing the
    // entry.
    out.push_back({id->get<std::string>(), label->get<std::string>(),
                   color != v.end() && color->is_string() ? color->get<std::string>() : std::string("#64748B")});
  }
  return out;
}

std::expected<std::vector<nlohmann::json>, std::string> list_statuses(const ApiClient& client,
                                                                      std::string_view project_id) {
  return project_list(client, project_id, "statuses", {"statuses request: ", "statuses failed: HTTP ", "statuses json: "});
}

std::expected<std::vector<nlohmann::json>, std::string> list_tags(const ApiClient& client, std::string_view project_id) {
  return project_list(client, project_id, "tags", {"tags request: ", "tags failed: HTTP ", "tags json: "});
}

std::optional<ProjectTaskOptions> load_project_task_options(std::string_view api_base,
                                                            std::optional<std::string> token,
                                                            std::string_view board_id,
                                                            const ApiClientOptions& options) {
  auto client = new_api_client(api_base, std::move(token), options);
  if (!client) return std::nullopt;
  auto board = get_board(*client, board_id);
  // The type is checked before the lookup below, so an answer that is, say, an array ends here.
  if (!board || !board->is_object()) return std::nullopt;
  const auto project = board->find("project_id");
  if (project == board->end() || !project->is_string()) return std::nullopt;
  ProjectTaskOptions out;
  out.project_id = project->get<std::string>();
  // The error text is dropped here, so callers cannot tell a failed request from a project without
  // statuses.
  out.statuses = collect_task_options(list_statuses(*client, out.project_id).value_or(std::vector<nlohmann::json>{}));
  out.tags = collect_task_options(list_tags(*client, out.project_id).value_or(std::vector<nlohmann::json>{}));
  return out;
}

}  // namespace tarvel::client
