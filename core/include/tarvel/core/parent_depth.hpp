#pragma once
// How deep the board's Parent chains go, worked out in one pass.

#include <cstddef>

namespace tarvel::core {

class World;

// The entities with more than kMaxParentDepth parents above them, the ones placed flat: each
// entity's depth is found once, from its parent's, so a chain costs its length. An entity on a
// loop counts from where the walk came round.
std::size_t count_past_parent_depth(const World& world);

}  // namespace tarvel::core
