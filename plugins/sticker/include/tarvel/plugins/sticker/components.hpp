#pragma once
// The sticky note's and the stack's components: markers, author, reactions,
// the links to the entities the plugin derives for them, and the stack's
// size and hover state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_sticker {

using ecs::Entity;
using Color = std::array<float, 4>;

inline constexpr Color kDefaultStickerColor{1.0f, 0.969f, 0.682f, 1.0f};

struct StickerMarker {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerMarker";
  friend bool operator==(const StickerMarker&, const StickerMarker&) = default;
};

struct StickerAuthor {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerAuthor";
  std::string user_id;       // empty when unknown
  std::string display_name;  // trimmed
  friend bool operator==(const StickerAuthor&, const StickerAuthor&) = default;
};

// The author label child of a note; a null entity names none.
struct StickerAuthorLink {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerAuthorLink";
  Entity label{};
  friend bool operator==(const StickerAuthorLink&, const StickerAuthorLink&) = default;
};

struct StickerAuthorLabel {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerAuthorLabel";
  friend bool operator==(const StickerAuthorLabel&, const StickerAuthorLabel&) = default;
};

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

// The badges that show a note's reactions and the space the note's text
// leaves free at its bottom for them and for the author label.
struct StickerReactionLink {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerReactionLink";
  std::vector<std::pair<std::string, Entity>> badges;  // (emoji, badge)
  std::optional<Entity> extra_button;
  std::array<float, 2> built_anchor{0.0f, 0.0f};
  std::uint64_t built_count = 0;
  float reaction_row_space = 0.0f;
  float author_label_space = 0.0f;
  float built_zoom = 0.0f;
  friend bool operator==(const StickerReactionLink&, const StickerReactionLink&) = default;
};

struct StickerStackMarker {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerStackMarker";
  friend bool operator==(const StickerStackMarker&, const StickerStackMarker&) = default;
};

struct StickerStack {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerStack";
  std::string color = "#FFF7AE";  // as stored
  float width = 176.0f;
  float height = 176.0f;
  friend bool operator==(const StickerStack&, const StickerStack&) = default;
};

// Slots of StickerStackVisualLink::slots.
inline constexpr std::size_t kSheet0 = 0;
inline constexpr std::size_t kTitleSlot = 1;
inline constexpr std::size_t kSheet1 = 2;
inline constexpr std::size_t kSheet2 = 3;
inline constexpr std::size_t kSheet3 = 4;
inline constexpr std::size_t kSheet4 = 5;

// Sheet 0, the title, sheets 1 to 4; a null entity is an empty slot.
struct StickerStackVisualLink {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerStackVisualLink";
  std::array<Entity, 6> slots{};
  Entity title() const { return slots[kTitleSlot]; }
  friend bool operator==(const StickerStackVisualLink&, const StickerStackVisualLink&) = default;
};

// Hover progress (0 flat, 1 peeled) and what the sheets were last built from.
struct StickerStackAnimation {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerStackAnimation";
  std::string built_color;
  float progress = 0.0f;
  float built_progress = 0.0f;
  float built_width = 0.0f;
  float built_height = 0.0f;
  friend bool operator==(const StickerStackAnimation&, const StickerStackAnimation&) = default;
};

struct StickerStackTitleLabel {
  static constexpr const char* component_name = "tarvel_plugin_sticker::components::StickerStackTitleLabel";
  friend bool operator==(const StickerStackTitleLabel&, const StickerStackTitleLabel&) = default;
};

}  // namespace tarvel::plugin_sticker
