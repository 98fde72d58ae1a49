#pragma once
// How a file card answers the host's element operations: bounds that hold its badge and
// captions, upright frames, corner handles only, and resizes that keep its proportions.

#include "tarvel/core/element_behavior_entries.hpp"

namespace tarvel::plugin_file {

core::ElementBehaviorEntry file_behavior_entry();
// The world rectangle of card_extent under the transform's position and scale (not rotation).
core::Rect card_world_rect(const core::Transform& t, const core::BoundingBox& box);

}  // namespace tarvel::plugin_file
