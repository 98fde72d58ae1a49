#pragma once
// The files picked for the board: the open dialog of a media kind, and reading the file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/desktop/platform/file_dialogs.hpp"

namespace tarvel::desktop {

// The open dialog of the kind the board's upload table describes: its title and, except for
// plain files, one filter of the kind's extensions.
platform::OpenFileRequest media_open_request(const board::UploadKindSpec& kind);

// The last component of the path as text; `fallback` when it has none.
std::string file_name_of(const std::filesystem::path& path, std::string_view fallback);

// The whole file; the error is the system's description.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tarvel::desktop
