#pragma once
// The world commands carried by service events: payload.actions[].forward[].

#include <span>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world_command.hpp"

namespace tarvel::client {

// In event order, then action order, then command order. Shapes that do not fit are passed
// over silently. An event whose commands do not all decode contributes none of them (a
// commit is applied whole or not at all) and logs one warning "commands_from_events:
// deserialize failed: {}" (target tarvel_client); the other events' commands are kept.
std::vector<core::WorldCommand> commands_from_events(std::span<const nlohmann::json> events);

}  // namespace tarvel::client
