#pragma once
// What a picked file becomes for an upload into the board: its element kind, the storage
// folder, the content type, the name and, for pictures, the pixel size read from its bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/desktop/platform/file_dialogs.hpp"

namespace tarvel::desktop {

// The open dialog and the upload of one media kind.
struct MediaKind {
  std::string_view kind;          // "image", "audio", "video", "pdf", "file"
  std::string_view folder;        // "images", "audio", "video", "pdf", "files"
  std::string_view dialog_title;  // "Выберите изображение", …
  std::optional<platform::FileFilter> filter;  // none for "file": every file
};
// None for a kind the media options do not offer.
std::optional<MediaKind> media_kind(std::string_view kind);

struct MediaUploadPlan {
  std::string kind;
  std::string folder;
  std::string content_type;
  std::string file_name;  // "file" when the path has no name
  std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size;
};
MediaUploadPlan media_upload_plan(const MediaKind& kind, const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes);

// A picture's content type by its extension in lower case: image/gif, image/jpeg, else image/png.
std::string_view picture_content_type(const std::filesystem::path& path);
// The last component of the path as text; `fallback` when it has none.
std::string file_name_of(const std::filesystem::path& path, std::string_view fallback);

// The whole file; the error is the system's description.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tarvel::desktop
