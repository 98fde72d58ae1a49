#pragma once
// Commands that carry a peer's large lists (reactions, blocks, points) whole: the one place their
// parsed form lives once the world has them, worth freeing as soon as they are applied.

#include "tarvel/core/world_command.hpp"

namespace tarvel::core {

// Whether a component the command carries holds a field of many values (the projection cache
// keeps such fields packed, and a spawn into an empty world takes them whole).
bool holds_heavy_values(const WorldCommand& command);

}  // namespace tarvel::core
