/*
 * Walks the "forward" command arrays of the pending items and yields, one per call, the entities
 * of "spawn" commands that are alive in the world.
 */
#include "tarvel/core/pending_commands.hpp"

#include "tarvel/utils/json.hpp"

#include "json_fields.hpp"

namespace tarvel::core {

using nlohmann::json;

PendingCommands::PendingCommands() = default;
PendingCommands::PendingCommands(PendingCommands&&) noexcept = default;
PendingCommands& PendingCommands::operator=(PendingCommands&&) noexcept = default;
PendingCommands::~PendingCommands() = default;

std::optional<Entity> NextPendingSpawnedEntity::next() {
  // item_ and command_ persist between calls, so a call resumes after the last answer; command_
  // restarts at 0 with the next item.
  for (; item_ < items_.size(); ++item_, command_ = 0) {
    const json* forward = json_fields::member(items_[item_], "forward");
    if (forward == nullptr || !forward->is_array()) continue;
    while (command_ < forward->size()) {
      const json& command = (*forward)[command_++];
      const json* type = json_fields::member(command, "type");
      if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "spawn") continue;
      const json* entity = json_fields::member(command, "entity");
      const auto e = entity == nullptr ? std::nullopt : json_fields::entity_ref(*entity);
      // A missing, malformed or dead entity is skipped and the scan goes on.
      if (e && world_.alive(*e)) return e;
    }
  }
  return std::nullopt;
}

}  // namespace tarvel::core
