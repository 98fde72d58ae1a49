#pragma once
// REST calls on projects and on the task statuses and tags that belong to them. Each sends
// the bearer token; ids are path segments, percent-encoded.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

// GET /projects: the whole answer. Texts "projects request: {}", "projects failed: HTTP {}",
// "projects json: {}".
std::expected<nlohmann::json, std::string> list_projects(const ApiClient& client);
// POST /projects {"name"}: the new project's string "id". Texts "create project: {}", "create
// project failed: HTTP {}", "create project json: {}", "create project: no id".
std::expected<std::string, std::string> create_project(const ApiClient& client, std::string_view name);
// PATCH /projects/{id} {"name"}. Texts "rename project: {}", "rename project failed: HTTP {}".
std::expected<void, std::string> rename_project(const ApiClient& client, std::string_view project_id,
                                                std::string_view name);
// POST /projects/{id}/favorite without a body: the service flips the mark. Texts "project
// favorite: {}", "project favorite failed: HTTP {}".
std::expected<void, std::string> toggle_project_favorite(const ApiClient& client, std::string_view project_id);
// DELETE /projects/{id}. Texts "delete project: {}", "delete project failed: HTTP {}".
std::expected<void, std::string> delete_project(const ApiClient& client, std::string_view project_id);

// POST /projects/{id}/statuses (/tags) {"color","label"}: the answer. Labels "create status",
// "create tag".
std::expected<nlohmann::json, std::string> create_status(const ApiClient& client, std::string_view project_id,
                                                         std::string_view label, std::string_view color);
std::expected<nlohmann::json, std::string> create_tag(const ApiClient& client, std::string_view project_id,
                                                      std::string_view label, std::string_view color);
// PATCH /projects/{id}/statuses/{option} (/tags/...) with "label" and "color" only when given:
// the answer. Labels "update status", "update tag".
std::expected<nlohmann::json, std::string> update_status(const ApiClient& client, std::string_view project_id,
                                                         std::string_view option_id, std::optional<std::string> label,
                                                         std::optional<std::string> color);
std::expected<nlohmann::json, std::string> update_tag(const ApiClient& client, std::string_view project_id,
                                                      std::string_view option_id, std::optional<std::string> label,
                                                      std::optional<std::string> color);
// DELETE /projects/{id}/statuses/{option} (/tags/...); the body is not read. Labels "delete
// status", "delete tag".
std::expected<void, std::string> delete_status(const ApiClient& client, std::string_view project_id,
                                               std::string_view option_id);
std::expected<void, std::string> delete_tag(const ApiClient& client, std::string_view project_id,
                                            std::string_view option_id);

}  // namespace tarvel::client
