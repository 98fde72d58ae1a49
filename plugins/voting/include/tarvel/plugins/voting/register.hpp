#pragma once
// The voting overlay's world system, which every plugin set runs last.

#include <memory>
#include <string_view>

#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_voting {

inline constexpr std::string_view kPluginId = "voting";

std::unique_ptr<core::systems::WorldSystem> make_voting_system();

void register_voting(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_voting};

}  // namespace tarvel::plugin_voting
