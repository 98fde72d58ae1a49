#include "media_files.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tarvel::desktop {
namespace {

using platform::FileFilter;

const std::array<MediaKind, 5>& media_kinds() {
  static const std::array<MediaKind, 5> kinds{{
      {"image", "Выберите изображение", FileFilter{"Изображения", {"png", "jpg", "jpeg", "gif"}}},
      {"audio", "Выберите аудио", FileFilter{"Аудио", {"mp3", "wav", "ogg", "m4a", "aac"}}},
      {"video", "Выберите видео", FileFilter{"Видео", {"mp4", "mov", "webm", "m4v"}}},
      {"pdf", "Выберите PDF", FileFilter{"PDF", {"pdf"}}},
      {"file", "Выберите файл", std::nullopt},
  }};
  return kinds;
}

}  // namespace

std::optional<MediaKind> media_kind(std::string_view kind) {
  for (const MediaKind& k : media_kinds())
    if (k.kind == kind) return k;
  return std::nullopt;
}

std::string file_name_of(const std::filesystem::path& path, std::string_view fallback) {
  const std::filesystem::path name = path.filename();
  return name.empty() ? std::string(fallback) : name.string();
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::unexpected(path.string() + ": " + std::strerror(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(path.string() + ": read error");
  return bytes;
}

}  // namespace tarvel::desktop
