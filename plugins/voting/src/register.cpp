/*
 * Creates the voting overlay's world system and pushes it into the given plugin set; the tools
 * argument goes unused.
 */
#include "tarvel/plugins/voting/register.hpp"

#include "tarvel/plugins/voting/voting_system.hpp"

namespace tarvel::plugin_voting {

std::unique_ptr<core::systems::WorldSystem> make_voting_system() { return std::make_unique<VotingSystem>(); }

void register_voting(scene::PluginSet& set, scene::Tools) { scene::push_world_system(set, make_voting_system()); }

}  // namespace tarvel::plugin_voting
