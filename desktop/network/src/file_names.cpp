/*
 * Takes the last component of a path as an upload name and gives nullopt when it is missing, a dot
 * entry or not made of UTF-8 sequences.
 */
#include "file_names.hpp"

#include <filesystem>

namespace tarvel::desktop {
namespace {

bool valid_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the sequence length, and 0 marks a byte that cannot
    // start one: 0xD0 gives 2, a stray 0x80 gives 0.
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::optional<std::string> upload_file_name(std::string_view path) {
  const std::filesystem::path name = std::filesystem::path(path).filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string text = name.string();
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace tarvel::desktop
