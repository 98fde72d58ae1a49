#pragma once
// The local children that show a card's meta row (status chip, date chip with its calendar
// icon, assignee badge), its tag row and the two text scroll buttons of a collapsed card whose
// title overflows; the index through which a pass finds a card's children, and the small
// colour, width, date and initials helpers they use.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_task_card {

// The children's slots.
inline constexpr std::uint8_t kCardPanel = 20;
inline constexpr std::uint8_t kStatusChip = 21;
inline constexpr std::uint8_t kStatusLabel = 22;
inline constexpr std::uint8_t kAssigneeDisc = 23;
inline constexpr std::uint8_t kAssigneeInitials = 24;
inline constexpr std::uint8_t kAssigneeAvatar = 25;
inline constexpr std::uint8_t kDateChip = 26;
inline constexpr std::uint8_t kDateLabel = 27;
inline constexpr std::uint8_t kCalendarBody = 28;
inline constexpr std::uint8_t kCalendarFace = 29;
inline constexpr std::uint8_t kCalendarRingLeft = 30;
inline constexpr std::uint8_t kCalendarRingRight = 31;
inline constexpr std::uint8_t kScrollArrowUp = 32;
inline constexpr std::uint8_t kScrollArrowDown = 33;
inline constexpr std::uint8_t kScrollButtonUp = 34;
inline constexpr std::uint8_t kScrollButtonDown = 35;
inline constexpr std::uint8_t kFirstTagChip = 40;  // tag i: chip 40 + 2i, label 41 + 2i
inline constexpr std::uint8_t kMaxTags = 8;
inline constexpr std::size_t kSlotCount = 56;

using plugin_shape_element::Color;

// (card, slot) → child.
class CardChildIndex {
 public:
  std::optional<core::Entity> find(core::Entity card, std::uint8_t slot) const;
  void put(core::Entity card, std::uint8_t slot, core::Entity child);
  std::optional<core::Entity> take(core::Entity card, std::uint8_t slot);

 private:
  std::unordered_map<core::Entity, std::array<core::Entity, kSlotCount>> slots_;
};

CardChildIndex build_card_child_index(const core::World& world);
// A fresh child with its owner marker (and Parent = card when parented), NonSelectable and
// the LocalZ when given; entered into the index.
core::Entity spawn_card_child(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t slot,
                              bool parented, std::optional<std::int32_t> local_z);
void remove_card_child(core::World& world, CardChildIndex& index, core::Entity card, std::uint8_t slot);

void sync_card_meta_row(core::World& world, CardChildIndex& index, core::Entity card);
void sync_card_tag_row(core::World& world, CardChildIndex& index, core::Entity card);
void sync_card_scroll_buttons(core::World& world, CardChildIndex& index, core::Entity card);

inline constexpr Color kDefaultAccent{0.3f, 0.44f, 1.0f, 1.0f};
// "#RGB" or "#RRGGBB" after any number of '#', trimmed; anything else is the default accent.
Color parse_task_card_color(std::string_view text);
// Dark text on a light background (luma above 0.6), else white.
Color readable_text_color(std::string_view text);
float estimate_text_width(std::string_view text, float font_size);
// "YYYY-MM-DD…" as "DD.MM"; none for any other form.
std::optional<std::string> format_card_date(std::string_view text);
// The upper-cased first letters of the first two words of a trimmed, non-empty name.
std::string card_initials(std::string_view name);

}  // namespace tarvel::plugin_task_card
