#pragma once
// A sticky note's emoji reactions: one entry per user and emoji, in the order given.

#include <string>
#include <string_view>
#include <vector>

namespace tarvel::plugin_sticker {

struct ReactionEntry {
  std::string emoji;
  std::string user_id;
  std::string display_name;
  friend bool operator==(const ReactionEntry&, const ReactionEntry&) = default;
};

struct StickerReactions {
  static constexpr const char* component_name = "StickerReactions";
  std::vector<ReactionEntry> entries;  // insertion order
  friend bool operator==(const StickerReactions&, const StickerReactions&) = default;
};

// Takes back the user's reaction with this emoji when there is one, else adds it at the end.
void sticker_reactions_toggle_entry(StickerReactions& reactions, std::string_view emoji, std::string_view user_id,
                                    std::string_view display_name);

}  // namespace tarvel::plugin_sticker
