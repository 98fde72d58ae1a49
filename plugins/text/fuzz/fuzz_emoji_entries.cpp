// Feeds entry names of an emoji atlas, one per line, to the emoji map: every
// key it builds must be valid UTF-8 and lead back to an entry of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarvel/plugins/text/emoji_map.hpp"
#include "tarvel/utils/utf8.hpp"

using namespace tarvel::plugin_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  while (!input.empty()) {
    const auto end = input.find('\n');
    entries.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  const std::unordered_set<std::string> names(entries.begin(), entries.end());
  const EmojiTable table = emoji_table_from_entries(entries);
  for (const auto& [key, name] : table.entries) {
    if (key.empty() || tarvel::utils::validate_utf8(key) || !names.contains(name)) std::abort();
  }
  return 0;
}
