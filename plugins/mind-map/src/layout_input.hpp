#pragma once
// Building a map's layout records when each member's parent position in the
// member list is already known (kNone: no parent among the members).

#include <span>

#include "tarvel/plugins/mind-map/layout.hpp"

namespace tarvel::plugin_mind_map {

// Leaves the root unset.
MindMapLayoutInput layout_input_with_parents(std::span<const MindMapMember> members,
                                             std::span<const std::size_t> parent_of);

}  // namespace tarvel::plugin_mind_map
