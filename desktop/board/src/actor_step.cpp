#include <vector>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::desktop::board {

namespace {

void run_operations(renderer::CanvasHost& host, std::vector<LocalOperation>& operations) {
  for (auto& op : operations) {
    if (auto* select = std::get_if<SelectToolOperation>(&op)) {
      renderer::host_select_tool(host, select->tool, select->options);
      continue;
    }
    auto& command = std::get<PluginCommandOperation>(op);
    std::vector<renderer::Entity> entities;
    for (std::uint64_t id : command.entity_ids) {
      if (auto e = host.world.resolve_entity(id); e && host.world.alive(*e)) entities.push_back(*e);
    }
    if (!entities.empty()) renderer::apply_plugin_command(host, command.command, entities, command.argument);
  }
}

}  // namespace

utils::tasks::Task<void> actor_event_task(BoardSession& session, FrameStepInputs& step, bool& drawn) {
  renderer::CanvasHost& host = *session.scene;
  for (const auto& event : step.inbox) {
    if (const auto* ordinal = std::get_if<client::IdOrdinal>(&event)) host.client_ids.set_client_ordinal(ordinal->ordinal);
  }
  run_operations(host, step.operations);

  const bool activity = step.input_seen || !step.inbox.empty() || !step.presence.empty() ||
                        !step.operations.empty() || step.surface_rebuilt || renderer::frame_pending(host) ||
                        std::exchange(host.redraw_requested, false);
  const double now = now_ms();
  double& last = board_last_activity_ms_tls();
  if (activity) last = now;
  drawn = now - last < kDrawAfterActivityMs;
  if (drawn) (void)renderer::host_frame_update(host, step.target, step.width, step.height);
  co_await utils::tasks::yield_now();
}

bool run_until_board_frame(BoardSession& session, FrameStepInputs& step) {
  bool drawn = false;
  utils::tasks::LocalSet::Enter enter(*session.local_set);
  const utils::tasks::LocalTaskHandle handle = session.local_set->spawn(actor_event_task(session, step, drawn));
  while (!handle.finished()) session.local_set->tick();
  return drawn;
}

}  // namespace tarvel::desktop::board
