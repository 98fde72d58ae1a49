/*
 * Copies a name byte by byte and leaves out path separators and control characters; other UTF-8
 * text passes through unchanged.
 */
#include "proposed_file_name.hpp"

namespace tarvel::desktop {

std::string proposed_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') continue;
    // C1 controls are U+0080..U+009F: C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(name[i + 1]) >= 0x80) {
      // Skips the second byte as well, or it would stay behind as invalid UTF-8.
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace tarvel::desktop
