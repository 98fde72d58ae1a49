/*
 * Swaps one marker line in a shader text for other text, copying the rest line by line and failing
 * unless the marker occurs exactly once.
 */
#include "tarvel/gpu/shader_source.hpp"

#include "text_format.hpp"

namespace tarvel::gpu {
namespace {

// Dropping '\r' lets a marker match in text with CRLF line ends.
std::string_view trim(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

} // namespace

std::expected<std::string, Error> replace_marker_line(std::string_view source, std::string_view marker,
                                                      std::string_view replacement) {
  std::string out;
  out.reserve(source.size() + replacement.size());
  int found = 0;
  std::size_t start = 0;
  while (start <= source.size()) {
    const auto end = source.find('\n', start);
    const auto line = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The whole trimmed line must equal the marker. The replacement takes the place of the
    // untrimmed line, indentation included. An empty marker matches nothing, not even blank lines,
    // and so ends in the error below.
    if (!marker.empty() && trim(line) == marker) {
      ++found;
      out += replacement;
    } else {
      out += line;
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  if (found != 1) {
    return std::unexpected(Error{ErrorKind::Validation, std::string(marker),
                                 detail::format("marker line found {} times, expected once", found), {}});
  }
  return out;
}

} // namespace tarvel::gpu
