/*
 * Maps emoji text in UTF-8 to the published entry names, and keeps the map as a world resource so
 * that it is rebuilt only when the published list changes. Names are parsed into keys first, then
 * spellings with an added U+FE0F fill the gaps.
 */
#include "tarvel/plugins/text/emoji_map.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::plugin_text {
namespace {

// A name is hex code points joined by dashes: "2764-fe0f" gives the UTF-8 of both and sets
// `has_fe0f`. An empty or malformed piece rejects the whole name.
std::optional<std::string> key_of(std::string_view name, bool& has_fe0f) {
  std::string key;
  has_fe0f = false;
  while (true) {
    const auto dash = name.find('-');
    const std::string_view piece = name.substr(0, dash);
    std::uint32_t c = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), c, 16);
    if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    if (c == 0xFE0F) has_fe0f = true;
    utils::append_utf8(key, c);
    if (dash == std::string_view::npos) return key;
    name.remove_prefix(dash + 1);
  }
}

// The built map and the published list it was built from.
struct EmojiTableCache {
  const std::string* source = nullptr;
  std::size_t count = 0;
  EmojiTable table;
};

}  // namespace

EmojiTable emoji_table_from_entries(std::span<const std::string> entries) {
  EmojiTable table;
  table.entries.reserve(entries.size() * 2);
  std::vector<std::pair<std::string, const std::string*>> with_selector;
  for (const std::string& name : entries) {
    bool has_fe0f = false;
    auto key = key_of(name, has_fe0f);
    if (!key) continue;
    // The three bytes are U+FE0F in UTF-8. These keys wait until all own keys are in, so the order
    // of entries does not matter here.
    if (!has_fe0f) with_selector.emplace_back(*key + "\xEF\xB8\x8F", &name);
    table.entries.insert_or_assign(std::move(*key), name);
  }
  // An entry's own key wins over another's key with the selector added.
  for (auto& [key, name] : with_selector) table.entries.try_emplace(std::move(key), *name);
  return table;
}

// Null until a name list has been published.
const EmojiTable* world_emoji_table(core::World& world) {
  const auto* published = world.resources().get<plugin_svg::SystemEmojiNames>();
  if (!published) return nullptr;
  auto& cache = world.resources().get_or_insert_with<EmojiTableCache>([] { return EmojiTableCache{}; });
  // A list published again lives in new storage.
  if (cache.source != published->entries.data() || cache.count != published->entries.size()) {
    cache.table = emoji_table_from_entries(published->entries);
    cache.source = published->entries.data();
    cache.count = published->entries.size();
  }
  return &cache.table;
}

}  // namespace tarvel::plugin_text
