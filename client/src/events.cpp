/*
 * Collects the world commands from a list of board events, found under
 * payload.actions[].forward[], in the order they appear. Events and actions of another shape are
 * skipped silently, so one of them does not hold up the rest.
 */
#include "tarvel/client/events.hpp"

#include "tarvel/utils/log.hpp"

namespace tarvel::client {

std::vector<core::WorldCommand> commands_from_events(std::span<const nlohmann::json> events) {
  std::vector<core::WorldCommand> out;
  for (const auto& event : events) {
    if (!event.is_object()) continue;
    const auto payload = event.find("payload");
    if (payload == event.end() || !payload->is_object()) continue;
    const auto actions = payload->find("actions");
    if (actions == payload->end() || !actions->is_array()) continue;
    // The commands of one event are converted as one batch: forward lists [a, b] and [c] become
    // [a, b, c]. If the conversion fails, that event adds nothing, not even its good commands; a
    // warning is logged and the next event follows.
    nlohmann::json forward_all = nlohmann::json::array();
    for (const auto& action : *actions) {
      if (!action.is_object()) continue;
      const auto forward = action.find("forward");
      if (forward == action.end() || !forward->is_array()) continue;
      for (const auto& command : *forward) forward_all.push_back(command);
    }
    if (forward_all.empty()) continue;
    auto commands = core::world_commands_from_json(std::move(forward_all));
    if (!commands) {
      utils::log(utils::LogLevel::Warn, "tarvel_client", "commands_from_events: deserialize failed: " + commands.error());
      continue;
    }
    out.insert(out.end(), std::make_move_iterator(commands->begin()), std::make_move_iterator(commands->end()));
  }
  return out;
}

}  // namespace tarvel::client
