#pragma once
// The files picked for the board: each media kind's open dialog, and reading the file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/platform/file_dialogs.hpp"

namespace tarvel::desktop {

// The open dialog of one media kind.
struct MediaKind {
  std::string_view kind;          // "image", "audio", "video", "pdf", "file"
  std::string_view dialog_title;  // "Выберите изображение", …
  std::optional<platform::FileFilter> filter;  // none for "file": every file
};
// None for a kind the media options do not offer.
std::optional<MediaKind> media_kind(std::string_view kind);

// The last component of the path as text; `fallback` when it has none.
std::string file_name_of(const std::filesystem::path& path, std::string_view fallback);

// The whole file; the error is the system's description.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tarvel::desktop
