/*
 * Runs the connectors' work for one frame and queues the records of what it changed.
 * line_world_system_run bakes transforms, lets connectors follow their targets, re-routes covered
 * elbows, and then keeps connectors above their targets. Changes reach the pending commands by two
 * ways: snapshots taken during a drag and queued once it is over, and a ConnectorEditLog filled
 * while a local edit is handled outside a drag. Connectors queued from snapshots are left out of
 * the log's records, so a frame does not record one twice. Label creation and the check for empty
 * labels come last.
 */
#include "tarvel/plugins/line/line_world_system.hpp"

#include <array>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_component.hpp"
#include "tarvel/plugins/line/routing_index.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_line {

namespace {

using nlohmann::json;
using plugin_line_element::LineBinding;

// An empty optional stays empty, so a component that was absent remains distinct from one that has
// a JSON value.
std::optional<utils::JsonBox> boxed(std::optional<json> value) {
  if (!value) return std::nullopt;
  return utils::JsonBox(std::move(*value));
}

std::optional<json> unboxed(const std::optional<utils::JsonBox>& value) {
  if (!value) return std::nullopt;
  return value->get();
}

// The count marks where new records will start; a queue that does not exist yet counts as empty.
std::size_t pending_count(const core::World& world) {
  const auto* pending = world.resources().get<core::PendingCommands>();
  return pending ? pending->items.size() : 0;
}

// Marks the records queued since `from` as follow-ups of the edit that caused them.
void tag_follow_ups(core::World& world, std::size_t from, const std::optional<std::string>& event_id) {
  auto* pending = world.resources().get<core::PendingCommands>();
  if (!pending || !event_id) return;
  // Records queued earlier keep their own tags: with three items before and five after, just items
  // 3 and 4 are tagged.
  for (std::size_t i = from; i < pending->items.size(); ++i) pending->items[i][core::kFollowUpOfKey] = *event_id;
}

// Copies the drag preview of a label's text into its real transform, where other code such as
// label_anchor reads it.
void follow_label_preview(core::World& world, const core::ToolState& tools, ecs::Entity connector) {
  const auto* label = world.get<LineLabel>(connector);
  if (!label) return;
  const ecs::Entity text = label->text_entity;
  const auto preview = tools.preview_transform(text);
  auto* t = world.get_mut<core::Transform>(text);
  // An equal transform returns early, so a label held still does not mark a change on each frame.
  if (!preview || !t || transform_eq(*t, *preview)) return;
  *t = *preview;
  world.tracker().mark_changed<core::Transform>(text);
}

bool nothing_to_follow(const core::World& world, const LineWorldSystemState& state) {
  const auto& tracker = world.tracker();
  // Snapshots still held mean a drag has just ended, and its final positions need a full pass even
  // if nothing was marked as changed. A despawn may have taken away a target.
  if (!state.drag_snapshots.empty() || tracker.everything_changed || !tracker.despawned.empty()) return false;
  // ZIndex is among the types because restacking a target calls for
  // keep_bound_connectors_above_targets, which runs in the same block.
  const std::array types{ecs::component_id<core::Transform>(), ecs::component_id<LineBinding>(),
                         ecs::component_id<core::ZIndex>()};
  return !tracker.any_changed_for_types(types);
}

// Keeps the state of each connector whose target a preview has moved. This has to run before the
// frame's bake and follow steps, or the snapshot would hold a shape already altered by the drag.
void take_drag_snapshots(LineWorldSystemState& state, core::World& world, const core::ToolState& tools) {
  std::vector<ecs::Entity> moved;
  world.view<LineBinding>().each([&](ecs::Entity e, const LineBinding& binding) {
    // The first snapshot stands for the whole drag; a later one would record a halfway shape as
    // the starting point.
    if (state.drag_snapshots.contains(e)) return;
    for (const auto* end : {&binding.start, &binding.end}) {
      if (!*end) continue;
      const auto stored = core::world_transform(world, (*end)->target);
      const auto shown = core::effective_world_transform(tools, world, (*end)->target);
      if (!stored || !shown) continue;
      const float dp = (stored->x - shown->x) * (stored->x - shown->x) + (stored->y - shown->y) * (stored->y - shown->y);
      const float ds = (stored->scale_x - shown->scale_x) * (stored->scale_x - shown->scale_x) +
                       (stored->scale_y - shown->scale_y) * (stored->scale_y - shown->scale_y);
      // Position and scale are compared as squares, so their limit is a difference of 0.001, while
      // rotation is compared directly against 0.000001.
      if (dp > 0.000001f || ds > 0.000001f || std::fabs(stored->rotation - shown->rotation) > 0.000001f) {
        moved.push_back(e);
        // One moved end is enough, and returning here keeps the connector from being listed twice.
        return;
      }
    }
  });
  for (const ecs::Entity e : moved) {
    state.drag_snapshots[e] =
        ConnectorSnapshot{boxed(line_to_json(world, e)), boxed(plugin_line_element::line_binding_to_json(world, e))};
  }
}

// The label a double click made on the connector being edited takes the keystrokes.
void hand_editing_to_labels(core::ToolState& tools, const std::vector<CreatedLabel>& created) {
  for (const CreatedLabel& label : created) {
    if (!tools.editing.empty() && tools.editing.back() == label.connector) tools.editing.back() = label.text;
  }
}

}  // namespace

// Gives the connector whose label handle is being dragged. A preview with generation 0 counts as
// having no entity, and previews of other handle kinds are ignored.
std::optional<ecs::Entity> label_drag_target(const core::ToolState* tools) {
  if (!tools) return std::nullopt;
  const auto preview = core::get_handle_edit_preview(*tools);
  if (!preview || preview->entity_generation == 0) return std::nullopt;
  if (plugin_line_element::decode_edit_handle(preview->handle_id).kind != plugin_line_element::EditHandleKind::label) {
    return std::nullopt;
  }
  return preview->entity();
}

std::optional<json> connector_transform_json(const core::World& world, ecs::Entity e) {
  const auto* t = world.get<core::Transform>(e);
  // Without SerializeTransform there is no JSON even though a Transform exists.
  if (!t || !world.has<core::SerializeTransform>(e)) return std::nullopt;
  return json{{"type", "transform"},
              {"position", json::array({utils::json_f32(t->x), utils::json_f32(t->y)})},
              {"rotation", utils::json_f32(t->rotation)},
              {"scale", json::array({utils::json_f32(t->scale_x), utils::json_f32(t->scale_y)})}};
}

void ConnectorEditLog::before_change(const core::World& world, ecs::Entity connector) {
  // The first call for a connector wins. A line refit and the binding write-back can both log the
  // same connector in one frame, and the record must start from the state before the earlier of
  // them.
  for (const Before& b : entries_) {
    if (b.connector == connector) return;
  }
  entries_.push_back(Before{connector, boxed(line_to_json(world, connector)),
                            boxed(plugin_line_element::line_binding_to_json(world, connector)),
                            boxed(connector_transform_json(world, connector))});
}

// The new values are read from the world at this moment, so the call belongs after the passes that
// still change connectors.
void ConnectorEditLog::queue(core::World& world, const std::unordered_set<ecs::Entity>& covered,
                             const std::optional<std::string>& event_id) const {
  const std::size_t from = pending_count(world);
  for (const Before& b : entries_) {
    // Covered connectors already have records from their drag snapshots, and one that has died has
    // no state left to record.
    if (covered.contains(b.connector) || !world.alive(b.connector)) continue;
    queue_set_component_record(world, b.connector, unboxed(b.transform), connector_transform_json(world, b.connector));
    queue_set_component_record(world, b.connector, unboxed(b.line), line_to_json(world, b.connector));
    queue_set_component_record(world, b.connector, unboxed(b.binding),
                               plugin_line_element::line_binding_to_json(world, b.connector));
  }
  tag_follow_ups(world, from, event_id);
}

std::size_t line_world_system_run(LineWorldSystemState& state, core::World& world, core::ToolState* tools) {
  const bool dragging = tools && core::select_dragging(*tools);
  const std::optional<ecs::Entity> label_target = label_drag_target(tools);
  // Inserted on every run, even when empty, so a label drag that has ended does not linger in the
  // resource that label_anchor reads.
  world.resources().insert(LabelDragTarget{label_target});
  if (tools && label_target) follow_label_preview(world, *tools, *label_target);

  // Only this client's own edits get history records; never a remote update or a history step.
  const auto* mark = world.resources().get<core::LocalEditMark>();
  const std::optional<std::string> event_id = mark ? std::optional(mark->event_id) : std::nullopt;
  const bool record = event_id && !dragging && !world.tracker().everything_changed;
  ConnectorEditLog log;
  // A null recorder switches logging off; the follow pass and the line refit test for it before
  // they log.
  ConnectorEditLog* recorder = record ? &log : nullptr;

  // This comes before the re-routing pass, which is handed state.unroutable and should not find
  // entries for entities that are gone.
  for (const ecs::Entity gone : world.tracker().despawned) state.unroutable.forget(gone);
  std::size_t followed = 0;
  if (dragging || !nothing_to_follow(world, state)) {
    if (dragging && tools) take_drag_snapshots(state, world, *tools);
    bake_connector_transform(world, recorder);
    std::unordered_set<ecs::Entity> remembered;
    if (!dragging) {
      // Connectors whose drag memory holds a route are noted before that memory is cleared below;
      // the re-routing pass needs them after the clear.
      for (const auto& [e, record_of] : state.elbow_drag_memory) {
        if (record_of.route) remembered.insert(e);
      }
    }
    // One walk of the board for every route search of the frame, taken after the bake.
    FrameRoutingIndex routing(world, tools);
    // With sharing switched off, the follow and re-routing passes get no index, and re-routing
    // gets no memory of unroutable connectors either.
    FrameRoutingIndex* shared = state.share_routing_walk ? &routing : nullptr;
    followed = follow_bound_connectors(world, tools, state, recorder, shared);
    if (!dragging) state.elbow_drag_memory.clear();
    if (!dragging && !world.tracker().everything_changed) {
      // Re-routing reads no preview: the follow pass's index serves when its preview moved nothing.
      FrameRoutingIndex plain(world, nullptr);
      FrameRoutingIndex* reroute_index = shared && tools && !shared->serves_without_preview() ? &plain : shared;
      reroute_covered_elbows(world, remembered, recorder, reroute_index, shared ? &state.unroutable : nullptr);
    }
    keep_bound_connectors_above_targets(world, recorder);
  }

  std::unordered_set<ecs::Entity> committed;
  // The first run after a drag turns the snapshots into records that span the whole drag, from the
  // shape before it to the shape just computed.
  if (!dragging && !state.drag_snapshots.empty()) {
    const std::size_t from = pending_count(world);
    // The exchange empties the stored snapshots as the loop begins, so the next frame does not
    // queue them again and nothing_to_follow can hold once more.
    for (const auto& [c, snapshot] : std::exchange(state.drag_snapshots, {})) {
      committed.insert(c);
      if (!world.alive(c)) continue;
      queue_set_component_record(world, c, unboxed(snapshot.line), line_to_json(world, c));
      queue_set_component_record(world, c, unboxed(snapshot.binding), plugin_line_element::line_binding_to_json(world, c));
    }
    tag_follow_ups(world, from, event_id);
  }
  // This follows the snapshot records because it needs the finished `committed` set to leave those
  // connectors out.
  if (recorder) log.queue(world, committed, event_id);

  const std::vector<CreatedLabel> created = create_line_labels(world);
  // A connector being edited passes its place at the end of tools.editing to its new label;
  // earlier entries are not looked at.
  if (tools) hand_editing_to_labels(*tools, created);
  check_empty_labels(world);
  return followed;
}

void LineWorldSystem::run(core::World& world, core::ToolState& tools) {
  last_followed_ = line_world_system_run(state_, world, &tools);
}

std::unique_ptr<core::systems::WorldSystem> make_line_world_system() { return std::make_unique<LineWorldSystem>(); }

}  // namespace tarvel::plugin_line
