#pragma once
// The "sticker" component: reading a note's JSON into its components (shape
// body, text box on the note itself, author, reactions), writing it back,
// taking it off, and the factory that puts these behind the registry.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_sticker {

using core::ApplyResult;
using core::World;

inline constexpr std::string_view kStickerKey = "sticker";
inline constexpr const char* kStickerLogTarget = "tarvel_plugin_sticker";
inline constexpr const char* kIconsAtlas = "/assets/svg/icons.atlas";
inline constexpr const char* kEmojiAtlas = "/assets/emoji/smiles/emoji.atlas";

// Outside input is bounded: larger values are cut down with a warning.
inline constexpr std::size_t kMaxReactions = 1000;
// Badges a note shows: the emoji of its first reactions, in their order. A note of a thousand
// different emoji would otherwise lay out a thousand badges too small to see, on every note.
inline constexpr std::size_t kMaxReactionBadges = 48;
inline constexpr std::size_t kMaxReactionFieldBytes = 256;
inline constexpr std::size_t kMaxAuthorBytes = 256;

// A side of a note or stack: not finite gives the default, below 1 or past core::kMaxElementSide
// is clamped.
float sticker_side(const nlohmann::json* value, float fallback, std::string_view what);
// The text size of a note or stack: not finite gives `fallback`, then clamped to 1–4000.
float sticker_font_size(const nlohmann::json* value, float fallback, std::string_view what);

// RRGGBB below 0x1000000 (alpha 1), else RRGGBBAA.
Color rgba_from_packed_hex(std::uint32_t packed);
// Hex text after any "#"s, or {"r","g","b","a"}; the note's yellow otherwise.
Color sticker_color_from_json(const nlohmann::json* value);

// The registry's insert and set of "sticker": replaces every component it writes.
ApplyResult read_sticker(World& world, Entity e, const nlohmann::json& json);
// None without StickerMarker, Transform, Geometry, Fill or TextBoxContent.
std::optional<nlohmann::json> sticker_to_json(const World& world, Entity e);
ApplyResult sticker_remove(World& world, Entity e);
// Badges and layout follow a change the text layout has not seen yet.
void sticker_on_changed(World& world, Entity e);
std::vector<std::string_view> sticker_element_component_keys();

// "Sticky stack" as plain paragraphs.
std::vector<plugin_text::TextBlock> stack_default_title_blocks();

std::unique_ptr<core::ComponentFactory> make_sticker_factory();

}  // namespace tarvel::plugin_sticker
