/*
 * Turns an upload kind's table entry into an open dialog request and reads the picked file into
 * memory. Failures come back as text that starts with the path, so callers can log it as it is.
 */
#include "media_files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

namespace tarvel::desktop {

platform::OpenFileRequest media_open_request(const board::UploadKindSpec& kind) {
  std::optional<platform::FileFilter> filter;
  // An empty filter name means no filter at all, rather than a filter with no extensions.
  if (!kind.filter_name.empty()) {
    platform::FileFilter f{std::string(kind.filter_name), {}};
    for (std::string_view extension : kind.extensions) f.extensions.emplace_back(extension);
    filter = std::move(f);
  }
  return {std::string(kind.dialog_title), std::move(filter), false};
}

std::string file_name_of(const std::filesystem::path& path, std::string_view fallback) {
  const std::filesystem::path name = path.filename();
  return name.empty() ? std::string(fallback) : name.string();
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code error;
  // Some systems let a stream open a directory, so it is refused beforehand. The error_code
  // overload doesn't throw; a missing path gives false here and fails at the open below.
  if (std::filesystem::is_directory(path, error)) return std::unexpected(path.string() + ": " + std::strerror(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected(path.string() + ": read error");
  return bytes;
}

}  // namespace tarvel::desktop
