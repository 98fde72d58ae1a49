#pragma once
// What the media cards' readers (audio, video) write around their own source component, and
// what their removal takes: the placement when the entity has none, the box of the card's size,
// its stacking and the element's marks.

#include <algorithm>
#include <optional>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_json_placement.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_audio_element {

inline core::ApplyResult media_insert_failed(const char* what, const core::WorldError& error) {
  return std::unexpected(core::ApplyError::parse_error(std::string("Failed to insert ") + what + ": " +
                                                       error.debug_string()));
}

// Both sizes or neither: a card of one given side and one default one has no layout. Numbers not
// finite as f32 count as absent, so a peer's NaN never reaches the bounds or the layout; the
// rest is clamped to ±the element side.
template <class Source>
void read_media_card_size(const nlohmann::json& j, Source& source) {
  const std::optional<float> w = utils::json_f32_member(j, "width");
  const std::optional<float> h = utils::json_f32_member(j, "height");
  if (w && h) {
    source.width = std::clamp(*w, -core::kMaxElementSide, core::kMaxElementSide);
    source.height = std::clamp(*h, -core::kMaxElementSide, core::kMaxElementSide);
  }
}

// `what` names the source in a failure ("audio source"), `type` is the element's entity type.
template <class Source>
core::ApplyResult insert_media_card(core::World& world, core::Entity e, const nlohmann::json& j, Source source,
                                    const char* what, const char* type) {
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, core::element_placement_from_json(j)); !r) return media_insert_failed("transform", r.error());
  }
  const float hw = source.width / 2, hh = source.height / 2;
  if (auto r = world.insert(e, std::move(source)); !r) return media_insert_failed(what, r.error());
  world.tracker().mark_changed<Source>(e);
  if (auto r = world.insert(e, core::BoundingBox{-hw, -hh, hw, hh}); !r) return media_insert_failed("bounds", r.error());
  if (auto r = world.insert(e, core::ZIndex{core::element_z_from_json(j).value_or(0), core::kNormalLayer}); !r)
    return media_insert_failed("zIndex", r.error());
  if (!world.has<core::ElementMarker>(e) && !world.has<core::Parent>(e)) {
    (void)world.insert(e, core::ElementMarker{});
    world.tracker().mark_changed<core::ElementMarker>(e);
  }
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{type});
  return {};
}

// The card's own parts; `EntityType` stays, as for every element whose component is removed.
template <class Source>
void remove_media_card(core::World& world, core::Entity e) {
  if (world.remove<Source>(e)) world.tracker().mark_changed<Source>(e);
  (void)world.remove<core::Transform>(e);
  (void)world.remove<core::BoundingBox>(e);
  if (world.remove<core::ZIndex>(e)) world.tracker().mark_changed<core::ZIndex>(e);
  if (world.remove<core::ElementMarker>(e)) world.tracker().mark_changed<core::ElementMarker>(e);
}

}  // namespace tarvel::plugin_audio_element
