#pragma once
// What the badge pass and the reaction button share inside the plugin.

#include <cstdint>

#include "tarvel/core/world.hpp"

#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"

namespace tarvel::plugin_sticker::reaction_detail {

// Marks a badge's emoji child, whichever form it draws in (an icon or text), apart from its count.
struct ReactionBadgeIcon {
  static constexpr const char* component_name = "tarvel_plugin_sticker::reaction::ReactionBadgeIcon";
  friend bool operator==(const ReactionBadgeIcon&, const ReactionBadgeIcon&) = default;
};

float units(float px, float zoom, float scale);
// z + d without signed overflow.
std::int32_t saturating_add(std::int32_t z, std::int32_t d);
plugin_shape_element::Shadow reaction_shadow(float height);
float icon_half_box(float icon_size, float zoom);
std::uint64_t sticker_payload_id(const core::World& world, Entity sticker);
bool kind2(const plugin_shape_element::Geometry* g);
ReactionGroups groups_of(const core::World& world, Entity sticker);

template <class T>
void put_if_unequal(core::World& world, Entity e, const T& wanted) {
  if (const T* current = world.get<T>(e); current && *current == wanted) return;
  (void)world.insert(e, wanted);
}

}  // namespace tarvel::plugin_sticker::reaction_detail

namespace tarvel::plugin_sticker {

using reaction_detail::groups_of;
using reaction_detail::icon_half_box;
using reaction_detail::kind2;
using reaction_detail::put_if_unequal;
using reaction_detail::reaction_shadow;
using reaction_detail::saturating_add;
using reaction_detail::sticker_payload_id;
using reaction_detail::units;

}  // namespace tarvel::plugin_sticker
