/*
 * Builds a message by recursion: a placeholder prints the first argument, and the text after it
 * continues with the remaining ones. Once the arguments are used up, the plain overload prints the
 * tail.
 */
#pragma once
// "{}" placeholders for messages (GCC 12 has no <format>). "{:x}" prints
// hexadecimal; "{{" and "}}" print braces.

#include <sstream>
#include <string>
#include <string_view>

namespace tarvel::gpu::detail {

// A placeholder that has no argument left is printed as it stands.
inline void format_rest(std::ostringstream& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) ++i;
    out << text[i];
  }
}

template <typename First, typename... Rest>
void format_rest(std::ostringstream& out, std::string_view text, const First& first, const Rest&... rest) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] == '{' || text[i] == '}') && i + 1 < text.size() && text[i + 1] == text[i]) {
      // Prints one brace and steps past it; the loop's own increment skips its twin.
      out << text[i++];
      continue;
    }
    if (text.substr(i, 2) == "{}") {
      out << first;
      return format_rest(out, text.substr(i + 2), rest...);
    }
    if (text.substr(i, 4) == "{:x}") {
      // Later arguments use the same stream, so decimal is restored.
      out << std::hex << first << std::dec;
      return format_rest(out, text.substr(i + 4), rest...);
    }
    out << text[i];
  }
}

template <typename... Args>
std::string format(std::string_view text, const Args&... args) {
  std::ostringstream out;
  format_rest(out, text, args...);
  return out.str();
}

} // namespace tarvel::gpu::detail
