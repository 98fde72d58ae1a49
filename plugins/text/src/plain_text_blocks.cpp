#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_text {

std::vector<TextBlock> blocks_from_plain_text(std::string_view text) {
  std::vector<TextBlock> out;
  if (text.empty()) return out;
  while (true) {
    const auto cut = text.find('\n');
    const std::string_view line = text.substr(0, cut);
    Paragraph p;
    if (!line.empty()) p.spans.push_back(TextSpan{std::string(line), {}});
    out.emplace_back(std::move(p));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return out;
}

}  // namespace tarvel::plugin_text
