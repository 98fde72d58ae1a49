#include <iterator>
#include <utility>
#include <vector>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/commit_entities.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/presence.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/log.hpp"
#include "commits_awaiting_ids.hpp"
#include "log_targets.hpp"

namespace tarvel::desktop::board {

namespace {


// Step 1: id ordinals (the last one wins); false at the first rejection or resync.
bool read_control_events(renderer::CanvasHost& host, const std::vector<client::RealtimeEvent>& inbox) {
  for (const auto& event : inbox) {
    if (const auto* ordinal = std::get_if<client::IdOrdinal>(&event)) {
      host.client_ids.set_client_ordinal(ordinal->ordinal);
    } else if (std::holds_alternative<client::CommitRejected>(event) || std::holds_alternative<client::Resync>(event)) {
      return false;
    }
  }
  return true;
}

// Step 2: every batch of the frame in one pass with one spawn reservation.
void apply_remote_commands(renderer::CanvasHost& host, const core::ComponentRegistry& registry,
                           const std::vector<client::RealtimeEvent>& inbox) {
  std::vector<core::WorldCommand> commands;
  for (const auto& event : inbox) {
    if (const auto* batch = std::get_if<client::RemoteCommands>(&event)) {
      commands.insert(commands.end(), batch->commands.begin(), batch->commands.end());
    }
  }
  if (commands.empty()) return;
  // Remote changes are nobody's edit here: systems answering them record nothing.
  (void)host.world.resources().take<core::LocalEditMark>();
  const bool any_despawn = std::ranges::any_of(
      commands, [](const core::WorldCommand& c) { return c.as<core::WorldCommand::Despawn>() != nullptr; });
  core::reserve_spawn_entities(host.world, commands);
  for (const auto& command : commands) {
    auto local = core::localize_world_command(host.world, registry, command);
    if (!local) continue;
    core::yrs_map::hold_pending_edit_fields(host.world, registry, *local);
    if (const auto* despawn = local->as<core::WorldCommand::Despawn>()) {
      if (auto e = ecs::Entity::from_bits(despawn->entity)) core::despawn_entity_tree(host.world, registry, *e);
    } else if (auto applied = core::apply_world_command_core(registry, host.world, *local); !applied) {
      utils::log(utils::LogLevel::Warn, kActorLogTarget, "remote apply_command failed: " + applied.error().debug_string());
    }
    core::run_component_change_hooks(registry, host.world, *local);
  }
  if (any_despawn) core::despawn_orphans(host.world);
}

// Step 3: false when an update failed (the board is reloaded); one that does not decode is
// skipped.
bool apply_remote_updates(BoardSession& session, const std::string& board_id,
                          const std::vector<client::RealtimeEvent>& inbox) {
  if (!session.canonical) return true;
  for (const auto& event : inbox) {
    const auto* update = std::get_if<client::RemoteUpdate>(&event);
    if (!update) continue;
    // The caret of an open editor stays with its text, not at its old index.
    const std::optional<KeptTextSelection> caret = keep_text_selection(session);
    auto result = core::yrs_map::remote_update_to_world_commands(*session.canonical, update->update);
    if (!result && core::yrs_map::is_undecodable_update(result.error())) {
      // Nothing of it was applied: the board goes on without it.
      utils::log(utils::LogLevel::Warn, kActorLogTarget,
                 "skipped a remote update that does not decode (" + std::to_string(update->update.size()) + " bytes)");
      continue;
    }
    if (!result) {
      utils::log(utils::LogLevel::Error, kActorLogTarget, "canonical desktop live apply failed: " + result.error().message());
      request_board_reload(board_id);
      return false;
    }
    apply_canonical_commands(*session.scene, *session.plugins, result->changes.commands);
    if (caret) restore_text_selection(session, *caret);
  }
  return true;
}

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

// Step 7: this board's commits leave the slot; the other boards' stay in their order.
std::vector<PendingLocalCommit> take_board_commits(const std::string& board_id) {
  std::vector<PendingLocalCommit> mine;
  std::vector<PendingLocalCommit> rest;
  for (auto& commit : std::exchange(pending_local_commits_tls(), {})) {
    (commit.board_id == board_id ? mine : rest).push_back(std::move(commit));
  }
  pending_local_commits_tls() = std::move(rest);
  return mine;
}

bool write_local_commits(BoardSession& session, const std::string& board_id) {
  if (session.writer_state != std::optional<bool>(true) || !session.writer_outgoing) return true;
  renderer::CanvasHost& host = *session.scene;
  std::vector<nlohmann::json> commits;
  if (auto waiting = host.world.resources().take<CommitsAwaitingIds>()) commits = std::move(waiting->commits);
  // What the host said of each commit's entity values; the waiting ones are not known. Typed
  // writes stay so only in a commit that needs no binding: the others' go back into the JSON
  // that the binding walks.
  std::vector<core::CommitEntityValues> known(commits.size(), core::CommitEntityValues::unknown);
  std::vector<std::optional<std::vector<core::YrsMutation>>> typed(commits.size());
  for (auto& commit : take_board_commits(board_id)) {
    if (commit.entity_values != core::CommitEntityValues::stable_ids_only) ops_into_payload(commit.payload, commit.ops);
    commits.push_back(std::move(commit.payload));
    known.push_back(commit.entity_values);
    typed.push_back(std::move(commit.ops));
  }
  // New elements get their ids from the connection's id ordinal: until it comes, the first
  // commit naming one and the ones after it wait.
  const std::size_t ready =
      core::bind_commit_entities(host.client_ids, host.world, &session.plugins->components, commits, known);
  if (ready < commits.size()) {
    for (std::size_t i = ready; i < commits.size(); ++i) ops_into_payload(commits[i], typed[i]);
    host.world.resources().insert(CommitsAwaitingIds{{std::make_move_iterator(commits.begin() + static_cast<std::ptrdiff_t>(ready)),
                                                      std::make_move_iterator(commits.end())}});
  }
  for (std::size_t i = 0; i < ready; ++i) {
    auto written = write_local_commit(session, std::move(commits[i]), std::move(typed[i]));
    if (written) continue;
    utils::log(utils::LogLevel::Error, kActorLogTarget, "canonical desktop local commit failed: " + written.error());
    if (const std::size_t dropped = commits.size() - i - 1; dropped > 0) {
      utils::log(utils::LogLevel::Warn, kActorLogTarget,
                 "board " + board_id + ": dropped " + std::to_string(dropped) + " unsent local commits");
    }
    (void)host.world.resources().take<CommitsAwaitingIds>();
    request_board_reload(board_id);
    return false;
  }
  return true;
}

}  // namespace

utils::tasks::Task<void> actor_event_task(BoardSession& session, FrameStepInputs& step, bool& drawn) {
  renderer::CanvasHost& host = *session.scene;
  drawn = false;
  if (!read_control_events(host, step.inbox)) {
    request_board_reload(step.board_id);
    step.presence.clear();
    co_return;
  }
  apply_remote_commands(host, session.plugins->components, step.inbox);
  if (!apply_remote_updates(session, step.board_id, step.inbox)) {
    step.presence.clear();
    co_return;
  }
  const bool presence_seen = !step.presence.empty();
  handle_presence_items(host, std::exchange(step.presence, {}), now_ms());
  run_operations(host, step.operations);
  // The commits queued before this step go out before the draw, so that the service and the
  // other participants never wait for this frame's picture; those the draw's host frame
  // queues follow it.
  if (!write_local_commits(session, step.board_id)) co_return;

  // Only when every other test fails is the redraw flag read, and then cleared.
  std::uint64_t& counter_copy = board_host_counter_copy_tls();
  const bool activity = step.input_seen || !step.inbox.empty() || presence_seen || !step.operations.empty() ||
                        host.change_counter() != counter_copy || step.surface_rebuilt ||
                        host.pending_gesture() != renderer::kNoPendingGesture || renderer::frame_pending(host) ||
                        std::exchange(host.redraw_requested, false);
  const double now = now_ms();
  step.step_time = now;
  double& last = board_last_activity_ms_tls();
  if (activity) last = now;
  const bool draw = now - last < kDrawAfterActivityMs;
  if (draw) step.repainted = renderer::host_frame_update(host, step.target, step.width, step.height).repainted;
  counter_copy = host.change_counter();

  if (!write_local_commits(session, step.board_id)) co_return;
  drawn = draw;
  co_await utils::tasks::yield_now();
}

bool remote_apply_task(BoardSession& session, const std::string& board_id,
                       const std::vector<client::RealtimeEvent>& events) {
  if (!session.scene || !session.plugins) return true;
  if (session.writer_state.has_value()) {
    for (const auto& e : events) {
      if (const auto* u = std::get_if<client::RemoteUpdate>(&e)) session.observed_seq = std::max(session.observed_seq, u->seq);
    }
  }
  if (!read_control_events(*session.scene, events)) {
    request_board_reload(board_id);
    return false;
  }
  apply_remote_commands(*session.scene, session.plugins->components, events);
  return apply_remote_updates(session, board_id, events);
}

bool run_until_board_frame(BoardSession& session, FrameStepInputs& step) {
  bool drawn = false;
  utils::tasks::LocalSet::Enter enter(*session.local_set);
  const utils::tasks::LocalTaskHandle handle = session.local_set->spawn(actor_event_task(session, step, drawn));
  while (!handle.finished()) session.local_set->tick();
  return drawn;
}

}  // namespace tarvel::desktop::board
