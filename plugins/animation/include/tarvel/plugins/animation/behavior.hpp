#pragma once
// How an animation element is hit and framed: once the animation's own size is known, by the
// rectangle of that aspect fitted into the element's box; before that, by the box.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/animation/components.hpp"

namespace tarvel::plugin_animation {

bool has_animation(const core::World& world, core::Entity e);
const Animation* get_animation_component(const core::World& world, core::Entity e);

// The process-wide sizes of parsed animations by file path. A size that is not finite and above
// 0 on both axes is never answered: the element then keeps its box.
std::optional<std::pair<float, float>> lookup_intrinsic_size(std::string_view file_path);
void record_intrinsic_size(std::string file_path, float width, float height);

bool animation_hit_test(core::Vec2 p, const core::Transform& t, const core::BoundingBox& box,
                        const core::World& world, core::Entity e);
core::OrientedFrame animation_selection_frame(const core::Transform& t, const core::BoundingBox& box,
                                              const core::World& world, core::Entity e);

core::ElementBehaviorEntry animation_behavior_entry();

}  // namespace tarvel::plugin_animation
