#pragma once
// The task statuses and tags of a board's project, for the task-card editor.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

struct TaskOption {
  std::string id;
  std::string label;
  std::string color;  // "#64748B" when the service gave none
  friend bool operator==(const TaskOption&, const TaskOption&) = default;
};

struct ProjectTaskOptions {
  std::string project_id;
  std::vector<TaskOption> statuses;
  std::vector<TaskOption> tags;
};

// Elements that are objects with a string "id" and "label" become options, others are skipped.
std::vector<TaskOption> collect_task_options(const std::vector<nlohmann::json>& values);

// GET /projects/{id}/statuses and /tags; labels "statuses" and "tags"; a value that is no
// array gives an empty list.
std::expected<std::vector<nlohmann::json>, std::string> list_statuses(const ApiClient& client,
                                                                      std::string_view project_id);
std::expected<std::vector<nlohmann::json>, std::string> list_tags(const ApiClient& client, std::string_view project_id);

// The board's project and both lists, one request after the other. None when the board cannot
// be read or has no project; a list that fails to load is empty.
std::optional<ProjectTaskOptions> load_project_task_options(std::string_view api_base,
                                                            std::optional<std::string> token,
                                                            std::string_view board_id,
                                                            const ApiClientOptions& options = {});

}  // namespace tarvel::client
