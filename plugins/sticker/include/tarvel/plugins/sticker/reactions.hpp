#pragma once
// A sticky note's emoji reactions: one entry per user and emoji, in the order given.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/plugins/sticker/components.hpp"

namespace tarvel::plugin_sticker {

// Takes back the user's reaction with this emoji when there is one, else adds it at the end.
void sticker_reactions_toggle_entry(StickerReactions& reactions, std::string_view emoji, std::string_view user_id,
                                    std::string_view display_name);
void sticker_reactions_push(StickerReactions& reactions, ReactionEntry entry);

// One (emoji, count) per distinct emoji, in order of first appearance.
std::vector<std::pair<std::string, std::uint32_t>> group_reactions_by_emoji(const std::vector<ReactionEntry>& entries);

}  // namespace tarvel::plugin_sticker
