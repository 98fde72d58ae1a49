#pragma once
// How the select tool and the host handle a flip card: a rotated, scaled rectangle that keeps
// its aspect ratio when resized, whose text is edited in the text-box child of the shown face.

#include <functional>
#include <memory>
#include <optional>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_flip_card {

// The text face, built with the card's faces when missing; none for a cover face.
std::optional<core::Entity> ensure_flip_card_text_face(core::World& world, core::Entity card);
std::optional<core::Vec2> flip_card_text_face_offset(const core::World& world, core::Entity card);
// Both sides at least 120; false when the size moves by 0.1 or less.
bool flip_card_resize_to_rect(core::Rect rect, core::World& world, core::Entity card);

std::shared_ptr<const core::ElementBehavior> flip_card_behavior(std::function<double()> now_ms = {});
// The card's entry goes first, ahead of every entry registered before it.
void register_flip_card_behaviors(scene::PluginSet& set);

}  // namespace tarvel::plugin_flip_card
