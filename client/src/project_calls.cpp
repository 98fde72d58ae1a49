/*
 * Builds the REST calls for projects and for their statuses and tags. Each call makes a request
 * from a method and a path, adds the client's bearer authorization, adds a JSON body where there
 * is one, and hands it to json_call or status_call along with the texts for its error messages.
 * Statuses and tags share three helpers and differ only in the collection segment and the message
 * label. Failures come back as error strings in the result.
 */
#include "tarvel/client/project_calls.hpp"

#include "rest_call.hpp"

namespace tarvel::client {
namespace {

// rest is appended after the project id and brings its own leading slash, as in "/favorite"; left
// out, the path names the project itself.
std::string project_path(std::string_view project_id, std::string_view rest = {}) {
  return segment_path("projects", project_id, rest);
}

// Appended piece by piece: GCC 12 at -O3 takes `"/" + std::string(...)` for an overlapping copy.
std::string collection_rest(std::string_view collection) {
  std::string rest = "/";
  rest += collection;
  return rest;
}

// Only the option id is encoded here, because the collection is a fixed word from this file. For
// "tags" the rest becomes "/tags/" followed by the encoded id, so a slash in an id cannot add a
// path segment.
std::string option_path(std::string_view project_id, std::string_view collection, std::string_view option_id) {
  std::string rest = collection_rest(collection);
  rest += '/';
  rest += percent_encode_component(option_id);
  return project_path(project_id, rest);
}

// label_text and label are easily swapped, both being string views: the first, such as "create
// tag", names the operation in error messages, and the second is the option's label sent to the
// service.
std::expected<nlohmann::json, std::string> create_option(const ApiClient& client, std::string_view project_id,
                                                         std::string_view collection, std::string_view label_text,
                                                         std::string_view label, std::string_view color) {
  // A named local, so that it lives until the call that receives its texts() has returned.
  const LabelTexts texts(label_text);
  auto request = request_with_json_body(
      with_bearer_auth(client.request("POST", project_path(project_id, collection_rest(collection))), client),
      {{"color", color}, {"label", label}});
  return json_call(client, request, texts.texts());
}

std::expected<nlohmann::json, std::string> update_option(const ApiClient& client, std::string_view project_id,
                                                         std::string_view collection, std::string_view option_id,
                                                         std::string_view label_text, std::optional<std::string> label,
                                                         std::optional<std::string> color) {
  const LabelTexts texts(label_text);
  // Starts as an object because a default json value is null, which would be sent as such if
  // neither field were set.
  nlohmann::json body = nlohmann::json::object();
  // An absent value leaves its member out of the body, while a present but empty string is still
  // sent. With only a color the body is {"color": ...}; with neither it is {}.
  if (label) body["label"] = std::move(*label);
  if (color) body["color"] = std::move(*color);
  auto request = request_with_json_body(
      with_bearer_auth(client.request("PATCH", option_path(project_id, collection, option_id)), client), body);
  return json_call(client, request, texts.texts());
}

// Sends no body and returns no value, so success tells the caller only that the request was
// accepted.
std::expected<void, std::string> delete_option(const ApiClient& client, std::string_view project_id,
                                               std::string_view collection, std::string_view option_id,
                                               std::string_view label_text) {
  const LabelTexts texts(label_text);
  return status_call(client,
                     with_bearer_auth(client.request("DELETE", option_path(project_id, collection, option_id)), client),
                     texts.texts());
}

}  // namespace

// The parsed JSON is returned as it came. Its shape is not checked here, so the caller must not
// assume an array.
std::expected<nlohmann::json, std::string> list_projects(const ApiClient& client) {
  return json_call(client, with_bearer_auth(client.request("GET", "projects"), client),
                   {"projects request: ", "projects failed: HTTP ", "projects json: "});
}

// Returns the new project's id rather than the whole answer, so the answer is checked here and not
// by the caller.
std::expected<std::string, std::string> create_project(const ApiClient& client, std::string_view name) {
  // The double braces make an object with one member; a single pair of braces would make the
  // two-element array ["name", ...].
  auto request = request_with_json_body(with_bearer_auth(client.request("POST", "projects"), client), {{"name", name}});
  auto value = json_call(client, request, {"create project: ", "create project failed: HTTP ", "create project json: "});
  if (!value) return std::unexpected(std::move(value.error()));
  // For an answer that is not an object, end() is a filler and the is_object test below decides. A
  // missing id, or a numeric one such as 7, is reported as an error even though the request itself
  // succeeded.
  const auto id = value->is_object() ? value->find("id") : value->end();
  if (!value->is_object() || id == value->end() || !id->is_string())
    return std::unexpected(std::string("create project: no id"));
  return id->get<std::string>();
}

// The answer's content is not handed back, so a caller that needs the stored name has to fetch it
// separately.
std::expected<void, std::string> rename_project(const ApiClient& client, std::string_view project_id,
                                                std::string_view name) {
  auto request = request_with_json_body(
      with_bearer_auth(client.request("PATCH", project_path(project_id)), client), {{"name", name}});
  return status_call(client, request, {"rename project: ", "rename project failed: HTTP ", ""});
}

// The request carries no wanted state, only the project's path, so a caller cannot ask for on or
// off through this call.
std::expected<void, std::string> toggle_project_favorite(const ApiClient& client, std::string_view project_id) {
  return status_call(client, with_bearer_auth(client.request("POST", project_path(project_id, "/favorite")), client),
                     {"project favorite: ", "project favorite failed: HTTP ", ""});
}

std::expected<void, std::string> delete_project(const ApiClient& client, std::string_view project_id) {
  return status_call(client, with_bearer_auth(client.request("DELETE", project_path(project_id)), client),
                     {"delete project: ", "delete project failed: HTTP ", ""});
}

// The collection word selects the endpoint and the text after it labels the errors; the two must
// be kept in step, here and in the wrappers below.
std::expected<nlohmann::json, std::string> create_status(const ApiClient& client, std::string_view project_id,
                                                         std::string_view label, std::string_view color) {
  return create_option(client, project_id, "statuses", "create status", label, color);
}

std::expected<nlohmann::json, std::string> create_tag(const ApiClient& client, std::string_view project_id,
                                                      std::string_view label, std::string_view color) {
  return create_option(client, project_id, "tags", "create tag", label, color);
}

// Passing nullopt for label or color leaves that member out of the request. The strings are moved
// on, as this function has no further use for them.
std::expected<nlohmann::json, std::string> update_status(const ApiClient& client, std::string_view project_id,
                                                         std::string_view option_id, std::optional<std::string> label,
                                                         std::optional<std::string> color) {
  return update_option(client, project_id, "statuses", option_id, "update status", std::move(label), std::move(color));
}

std::expected<nlohmann::json, std::string> update_tag(const ApiClient& client, std::string_view project_id,
                                                      std::string_view option_id, std::optional<std::string> label,
                                                      std::optional<std::string> color) {
  return update_option(client, project_id, "tags", option_id, "update tag", std::move(label), std::move(color));
}

// The project id and the option id are both string views, so a swapped pair compiles and addresses
// the wrong resource.
std::expected<void, std::string> delete_status(const ApiClient& client, std::string_view project_id,
                                               std::string_view option_id) {
  return delete_option(client, project_id, "statuses", option_id, "delete status");
}

std::expected<void, std::string> delete_tag(const ApiClient& client, std::string_view project_id,
                                            std::string_view option_id) {
  return delete_option(client, project_id, "tags", option_id, "delete tag");
}

}  // namespace tarvel::client
