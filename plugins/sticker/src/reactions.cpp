#include "tarvel/plugins/sticker/reactions.hpp"

#include <algorithm>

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

}  // namespace tarvel::plugin_sticker
