/*
 * Holds a fixed table of media kinds and uses it to turn a picked file into the data an upload
 * needs. A caller looks up the kind first, reads the file, then passes the kind, path and bytes to
 * the plan, which takes the name and picture type from the path and the pixel size from the bytes.
 * Nothing here opens a dialog or sends anything.
 */
#include "media_upload_plan.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tarvel/ui/picture_ops.hpp"

namespace tarvel::desktop {
namespace {

using platform::FileFilter;

// Built once, on first use. The text fields are views of string literals, so copies of an entry
// stay valid for the whole run.
const std::array<MediaKind, 5>& media_kinds() {
  static const std::array<MediaKind, 5> kinds{{
      {"image", "images", "Выберите изображение", FileFilter{"Изображения", {"png", "jpg", "jpeg", "gif"}}},
      {"audio", "audio", "Выберите аудио", FileFilter{"Аудио", {"mp3", "wav", "ogg", "m4a", "aac"}}},
      {"video", "video", "Выберите видео", FileFilter{"Видео", {"mp4", "mov", "webm", "m4v"}}},
      {"pdf", "pdf", "Выберите PDF", FileFilter{"PDF", {"pdf"}}},
      {"file", "files", "Выберите файл", std::nullopt},
  }};
  return kinds;
}

std::string_view content_type_of(std::string_view kind, const std::filesystem::path& path) {
  if (kind == "image") return picture_content_type(path);
  if (kind == "audio") return "audio/mpeg";
  if (kind == "video") return "video/mp4";
  if (kind == "pdf") return "application/pdf";
  return "application/octet-stream";
}

}  // namespace

std::optional<MediaKind> media_kind(std::string_view kind) {
  for (const MediaKind& k : media_kinds())
    if (k.kind == kind) return k;
  return std::nullopt;
}

std::string_view picture_content_type(const std::filesystem::path& path) {
  // "Photo.JPG" gives ".JPG", then "JPG", then "jpg", hence image/jpeg. A name without an
  // extension stays empty and falls through to image/png.
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  // The cast to unsigned char is required: std::tolower is undefined for the negative values a
  // plain char may hold in non-ASCII names.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "gif") return "image/gif";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  return "image/png";
}

std::string file_name_of(const std::filesystem::path& path, std::string_view fallback) {
  // A path that ends in a separator has an empty filename, which is when the fallback is used.
  const std::filesystem::path name = path.filename();
  return name.empty() ? std::string(fallback) : name.string();
}

MediaUploadPlan media_upload_plan(const MediaKind& kind, const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes) {
  MediaUploadPlan plan;
  plan.kind = kind.kind;
  plan.folder = kind.folder;
  plan.content_type = content_type_of(kind.kind, path);
  plan.file_name = file_name_of(path, "file");
  // Other kinds leave image_size empty, and their bytes are not looked at.
  if (kind.kind == "image")
    plan.image_size = ui::picture_dimensions({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  return plan;
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code error;
  // Checked before opening because a stream may open a directory and fail only when read. A
  // missing path isn't a directory, so it is reported by the open below.
  if (std::filesystem::is_directory(path, error)) return std::unexpected(path.string() + ": " + std::strerror(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(path.string() + ": read error");
  return bytes;
}

}  // namespace tarvel::desktop
