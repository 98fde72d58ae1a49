#pragma once
// REST calls of the home dashboard that are not about one existing board: the board list,
// creating a board and importing a backup. Each sends the bearer token.

#include <cstdio>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

// GET /boards/all: the answer's text, which the dashboard reads in one pass without a JSON tree.
// Texts "boards request: {}", "boards/all failed: HTTP {}", "boards json: {}" (the body unread).
std::expected<std::string, std::string> list_boards(const ApiClient& client);

// POST /boards {"project_id","title","visibility"}: the new board's string "id". Texts
// "create board: {}", "create board failed: HTTP {}", "create board json: {}", "create board:
// response had no id".
std::expected<std::string, std::string> create_board(const ApiClient& client, std::string_view project_id,
                                                     std::string_view title, std::string_view visibility);

// A file opened for upload as a form part (a backup, a picture, an attachment).
struct UploadFile {
  std::shared_ptr<std::FILE> file;
  std::uint64_t size = 0;
};
// Opens the file for reading; the error is the system's description.
std::expected<UploadFile, std::string> open_upload_file(const std::string& path);

// POST /boards/import, multipart: the text part "project_id", then the file part "file" with
// the file name and no content type of its own, streamed from the open file. The new board's
// string "id". Texts "import request: {}", "import failed: HTTP {}", "import json: {}",
// "import: response had no id".
std::expected<std::string, std::string> import_board(const ApiClient& client, std::string_view project_id,
                                                     const UploadFile& backup, std::string_view file_name);

}  // namespace tarvel::client
