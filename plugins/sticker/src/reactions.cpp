/*
 * Keeps the emoji reactions on a sticker as a flat list with one entry per emoji and user.
 * Toggling removes the first entry matching both, or appends one, while a push appends without
 * looking for duplicates. Grouping turns the list into emoji counts.
 */
#include "tarvel/plugins/sticker/reactions.hpp"

#include <algorithm>
#include <unordered_map>

namespace tarvel::plugin_sticker {

void sticker_reactions_toggle_entry(StickerReactions& reactions, std::string_view emoji, std::string_view user_id,
                                    std::string_view display_name) {
  auto& entries = reactions.entries;
  auto it = std::ranges::find_if(entries, [&](const ReactionEntry& e) { return e.emoji == emoji && e.user_id == user_id; });
  if (it != entries.end()) {
    entries.erase(it);
    return;
  }
  entries.push_back({std::string(emoji), std::string(user_id), std::string(display_name)});
}

void sticker_reactions_push(StickerReactions& reactions, ReactionEntry entry) {
  reactions.entries.push_back(std::move(entry));
}

std::vector<std::pair<std::string, std::uint32_t>> group_reactions_by_emoji(const std::vector<ReactionEntry>& entries) {
  std::vector<std::pair<std::string, std::uint32_t>> groups;
  // One look-up per entry: a note may hold a thousand different emoji.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(entries.size());
  for (const ReactionEntry& e : entries) {
    // Groups keep the order of first appearance: a, b, a gives (a, 2), (b, 1). The keys view
    // strings inside entries, which must stay unchanged during the loop.
    const auto [it, added] = index.try_emplace(e.emoji, groups.size());
    if (added) {
      groups.emplace_back(e.emoji, 1u);
    } else {
      ++groups[it->second].second;
    }
  }
  return groups;
}

}  // namespace tarvel::plugin_sticker
