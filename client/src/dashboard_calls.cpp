/*
 * Lists, creates and imports boards. list_boards hands back the answer's text unparsed, while
 * create_board and import_board parse theirs and return only the new board's id. An import takes
 * two steps: open_upload_file opens and measures the file, then import_board sends it as a form
 * next to the project id. The open file is held by a shared pointer, so it is closed when its last
 * holder goes.
 */
#include "tarvel/client/dashboard_calls.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "rest_call.hpp"

namespace tarvel::client {
namespace {

// The member "id" of an object answer when it is a string.
std::optional<std::string> string_id(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("id");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<std::string, std::string> list_boards(const ApiClient& client) {
  const CallTexts texts{"boards request: ", "boards/all failed: HTTP ", "boards json: "};
  auto sent = send_checked(client, with_bearer_auth(client.request("GET", "boards/all"), client), texts);
  if (!sent) return std::unexpected(std::move(sent.error()));
  // No parser runs here, so a body that could not be read has to be caught by hand; otherwise
  // partial text would be returned as a good list.
  if (sent->body_error) return std::unexpected(std::string(texts.json) + *sent->body_error);
  return std::move(sent->response.body);
}

std::expected<std::string, std::string> create_board(const ApiClient& client, std::string_view project_id,
                                                     std::string_view title, std::string_view visibility) {
  auto request = request_with_json_body(
      with_bearer_auth(client.request("POST", "boards"), client),
      {{"project_id", project_id}, {"title", title}, {"visibility", visibility}});
  auto value = json_call(client, request, {"create board: ", "create board failed: HTTP ", "create board json: "});
  if (!value) return std::unexpected(std::move(value.error()));
  // Only a text id counts. An answer such as {"id": 7} is reported as having no id, even though
  // the request itself went through.
  auto id = string_id(*value);
  if (!id) return std::unexpected(std::string("create board: response had no id"));
  return std::move(*id);
}

std::expected<UploadFile, std::string> open_upload_file(const std::string& path) {
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  // The text joins the system's message and its number, for example "No such file or directory (os
  // error 2)".
  if (raw == nullptr) return std::unexpected(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  // The shared pointer takes over the handle at once, so the early returns below close the file
  // too.
  std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
  struct stat info {};
  // Asking the open handle and not the path makes the size belong to the very file that will be
  // read, even if the path is replaced meanwhile.
  if (::fstat(::fileno(raw), &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
  // On Linux, opening a directory for reading succeeds and only the reads fail. The check reports
  // it here, in the same form as a failed open.
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::string(std::strerror(EISDIR)) + " (os error " + std::to_string(EISDIR) + ")");
  return UploadFile{std::move(file), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<std::string, std::string> import_board(const ApiClient& client, std::string_view project_id,
                                                     const UploadFile& backup, std::string_view file_name) {
  auto request = with_bearer_auth(client.request("POST", "boards/import"), client);
  utils::net::FormPart project;
  project.name = "project_id";
  project.text = std::string(project_id);
  utils::net::FormPart file;
  file.name = "file";
  file.file_name = std::string(file_name);
  // The form part shares the open file with `backup`, so the file stays open for as long as either
  // of them lives.
  file.file = backup.file;
  file.file_size = backup.size;
  request.form.push_back(std::move(project));
  request.form.push_back(std::move(file));
  auto value = json_call(client, request, {"import request: ", "import failed: HTTP ", "import json: "});
  if (!value) return std::unexpected(std::move(value.error()));
  auto id = string_id(*value);
  if (!id) return std::unexpected(std::string("import: response had no id"));
  return std::move(*id);
}

}  // namespace tarvel::client
