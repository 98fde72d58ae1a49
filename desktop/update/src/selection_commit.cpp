#include "selection_commit.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "tarvel/core/pending_commands.hpp"
#include "tarvel/renderer/host/events.hpp"

namespace tarvel::desktop {
namespace {

nlohmann::json commit_record_json(const SelectionCommit& commit) {
  nlohmann::json forward = nlohmann::json::array();
  nlohmann::json inverse = nlohmann::json::array();
  forward.get_ref<nlohmann::json::array_t&>().reserve(commit.forward.size());
  inverse.get_ref<nlohmann::json::array_t&>().reserve(commit.inverse.size());
  for (const core::WorldCommand& c : commit.forward) forward.push_back(core::world_command_to_json_value(c));
  for (auto it = commit.inverse.rbegin(); it != commit.inverse.rend(); ++it)
    inverse.push_back(core::world_command_to_json_value(*it));
  return nlohmann::json{{"forward", std::move(forward)}, {"inverse", std::move(inverse)}};
}

}  // namespace

void publish_world_commit(renderer::CanvasHost& host, const SelectionCommit& commit) {
  renderer::emit_host_event(host, core::HostEvent{"world_commit",
                                                  nlohmann::json{{"actions", nlohmann::json::array({commit_record_json(commit)})}}});
}

void publish_pending_commands(renderer::CanvasHost& host, const SelectionCommit& commit) {
  auto& pending = host.world.resources().get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; });
  pending.items.push_back(commit_record_json(commit));
}

}  // namespace tarvel::desktop
