#pragma once
// The map from emoji text to entry name of the system emoji atlas, built from
// the atlas's published entry names.

#include <span>
#include <string>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/measure.hpp"

namespace tarvel::plugin_text {

// Each name is hexadecimal code points joined by "-"; a name with a piece that
// does not parse or is no scalar value is skipped. Keys without U+FE0F also
// go in followed by U+FE0F.
EmojiTable emoji_table_from_entries(std::span<const std::string> entries);

// The map of the world's `SystemEmojiNames`, built once per published list
// and kept in the world; none while no list is published.
const EmojiTable* world_emoji_table(core::World& world);

}  // namespace tarvel::plugin_text
