#pragma once
// The voting overlay's world system, which every plugin set runs last.

#include <memory>

#include "tarvel/core/systems/world_system.hpp"

namespace tarvel::plugin_voting {

std::unique_ptr<core::systems::WorldSystem> make_voting_system();

}  // namespace tarvel::plugin_voting
