/*
 * Runs one canvas frame and turns its edits into host events. host_frame_update fixes the order:
 * camera and tool step first, then collaborators' previews are laid over local state, the frame is
 * drawn, and the previews are taken off again before edits are committed. AppliedRemotePreviews
 * carries what was laid on from apply_remote_previews to restore_remote_previews. Component edits
 * rest in the PendingComponentEdits resource until due, move to PendingCommands as forward and
 * inverse lists, and leave as one world_commit event.
 */
#include "tarvel/renderer/host/frame_control.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera_flight.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/history_step_mark.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/outgoing_events.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/pending_component_edits.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/inline_edits.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "internals.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

// Milliseconds since an entry's last update after which apply_remote_previews erases it; this one
// is 30 minutes.
constexpr double kCursorTimeoutMs = 1'800'000.0;
constexpr double kDragTimeoutMs = 5000.0;
constexpr double kOtherTimeoutMs = 1000.0;
// Measured from last_move_ms and only for drag modes, so a drag whose updates keep arriving still
// goes once its last move is more than 30 seconds old.
constexpr double kDragStillTimeoutMs = 30'000.0;

bool is_drag_mode(const std::string& mode) {
  return mode == "move" || mode == "resize" || mode == "rotate" || mode == "handle";
}

// A mode not named here, including an unknown string, gets the shortest limit of one second.
double timeout_for(const std::string& mode) {
  if (mode == "cursor" || mode == "select") return kCursorTimeoutMs;
  if (is_drag_mode(mode)) return kDragTimeoutMs;
  return kOtherTimeoutMs;
}

// The JSON number is a stable id that the world maps to an entity, not the entity's own bits. A
// missing field arrives as null and, like a fraction, a negative number or a dead entity, gives
// nullopt, so callers need only the one check.
std::optional<Entity> resolve_stable(const core::World& world, const json& value) {
  if (!value.is_number_unsigned() && !value.is_number_integer()) return std::nullopt;
  if (value.is_number_integer() && value.get<std::int64_t>() < 0) return std::nullopt;
  const auto e = world.resolve_entity(value.get<std::uint64_t>());
  if (!e || !world.alive(*e)) return std::nullopt;
  return e;
}

// All or nothing: [5, "a"] gives the whole fallback, not 5 with half of it. Elements after the
// second are ignored.
std::pair<float, float> pair_or(const json& obj, const char* key, std::pair<float, float> fallback) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array() || it->size() < 2 || !(*it)[0].is_number() || !(*it)[1].is_number()) {
    return fallback;
  }
  return {(*it)[0].get<float>(), (*it)[1].get<float>()};
}

// At most one handle edit is held per frame; when several previews carry a usable one, the last in
// iteration order replaces the others.
struct RemoteHandleEdit {
  Entity entity;
  std::uint32_t handle_id = 0;
  float x = 0.0f, y = 0.0f;
};

void write_frame_resources(CanvasHost& host, double dt_s) {
  const core::Camera& c = host.render_camera();
  // The floor keeps the divisions below finite at zero zoom. With zoom 2 and a viewport 800 wide,
  // the view's half width is 800 * 0.5 / 2 = 200 world units. CameraZoom gets the clamped zoom,
  // while CameraView carries the camera's zoom as it is.
  const float z = std::max(c.zoom, 0.0001f);
  auto& res = host.world.resources();
  res.insert(core::CameraZoom{std::clamp(c.zoom, core::kMinCameraZoom, core::kMaxCameraZoom)});
  res.insert(core::CameraView{c.x, c.y, c.viewport_width * 0.5f / z, c.viewport_height * 0.5f / z, c.zoom});
  // A stall of 2 s is written as 0.05 s and a zero step as 1/240 s, so readers of FrameDelta never
  // see zero or a large jump. The camera flight gets the unclamped time instead.
  res.insert(core::FrameDelta{static_cast<float>(std::clamp(dt_s, 1.0 / 240.0, 0.05))});
}

// Entities are gathered first because removing the component inside each() would change the
// storage being walked. However many were flagged, one event goes out, and none when there were
// none.
void clear_interactive_flags(CanvasHost& host) {
  std::vector<Entity> flagged;
  host.world.view<core::InteractiveChanged>().each([&](Entity e, core::InteractiveChanged&) { flagged.push_back(e); });
  for (Entity e : flagged) (void)host.world.remove<core::InteractiveChanged>(e);
  if (!flagged.empty()) emit_selection_event(host, "interactive_changed");
}

// An owned entity's edit is committed as its owner's, when a factory takes it.
void offer_edit_to_owner(CanvasHost& host, core::PendingComponentEdit& edit) {
  const core::ComponentRegistry* registry = host.component_registry;
  if (!registry) return;
  const auto owner = core::find_owner_entity(*registry, host.world, edit.entity);
  if (!owner) return;
  bool claimed = false;
  // The walk has no early exit, so claimed makes the first factory that returns a pair the only
  // one used. The edit is rewritten in place: its entity becomes the owner, and both JSON values
  // are the owner's. With no claim the edit stays as it was.
  registry->for_each_factory([&](const core::ComponentFactory& factory) {
    if (claimed) return;
    auto pair = factory.owner_edit_json(host.world, *owner, edit.entity);
    if (!pair) return;
    claimed = true;
    edit.entity = *owner;
    edit.before = std::move(pair->first);
    edit.current = std::move(pair->second);
  });
}

// Commits edits that have been quiet for the delay. Each due edit becomes one forward/inverse item
// in PendingCommands, which emit_pending_commands sends later in the same frame.
void commit_debounced_edits(CanvasHost& host, double now) {
  auto* edits = host.world.resources().get<core::PendingComponentEdits>();
  if (!edits || edits->entries.empty()) return;
  // A zero or negative delay means 300 ms, not an immediate commit; flush_now is the way to skip
  // the wait.
  const double delay = edits->delay_ms > 0.0 ? edits->delay_ms : 300.0;
  std::vector<core::PendingComponentEdit> due;
  std::vector<core::PendingComponentEdit> waiting;
  for (auto& entry : edits->entries) {
    // A new revision restarts the wait. With a 300 ms delay, changes noticed at 1000 and 1200 make
    // the edit due at 1500, not 1300.
    if (entry.revision != entry.seen_revision) {
      entry.seen_revision = entry.revision;
      entry.last_change_ms = now;
    }
    if (entry.flush_now || now - entry.last_change_ms >= delay) {
      entry.flush_now = false;
      due.push_back(std::move(entry));
    } else {
      waiting.push_back(std::move(entry));
    }
  }
  // The waiting entries are put back before any due edit is processed, so the loop below works on
  // its own list and not on the resource.
  edits->entries = std::move(waiting);
  if (!edits->entries.empty()) request_redraw(host);  // frames keep coming until they are due

  for (auto& edit : due) {
    offer_edit_to_owner(host, edit);
    // Looked up after offer_edit_to_owner, so an edit its owner took finds the side commands
    // stored under the owner. They are erased as they are taken, so a later edit of the entity
    // does not send them again.
    core::SideCommandLists side;
    if (auto* all = host.world.resources().get<core::SideCommands>()) {
      if (auto it = all->by_entity.find(edit.entity); it != all->by_entity.end()) {
        side = std::move(it->second);
        all->by_entity.erase(it);
      }
    }
    // The stored value is only a fallback. When its "type" can be read back, the component as it
    // stands in the world now is committed, including changes made since the edit was recorded.
    json after = std::move(edit.current);
    if (host.component_registry && after.is_object()) {
      if (auto type = after.find("type"); type != after.end() && type->is_string()) {
        if (auto reread = core::component_json_by_key(*host.component_registry, host.world, edit.entity,
                                                      type->get<std::string>())) {
          after = std::move(*reread);
        }
      }
    }
    const std::uint64_t entity = edit.entity.to_bits();
    json forward = json::array();
    for (auto& c : side.forward) forward.push_back(std::move(c));
    forward.push_back({{"type", "set_component"}, {"entity", entity}, {"component", std::move(after)}});
    json inverse = json::array();
    // The inverse mirrors the forward list: side commands come before set_component going forward
    // and after it going back. Within each side list the given order is kept.
    inverse.push_back({{"type", "set_component"}, {"entity", entity}, {"component", std::move(edit.before)}});
    for (auto& c : side.inverse) inverse.push_back(std::move(c));
    host.world.resources()
        .get_or_insert_with<core::PendingCommands>([] { return core::PendingCommands{}; })
        .items.push_back({{"forward", std::move(forward)}, {"inverse", std::move(inverse)}});
  }
}

void emit_outgoing_events(CanvasHost& host) {
  auto* outgoing = core::get_outgoing_events(host.world);
  if (!outgoing || outgoing->events.empty()) return;
  // Emptying the list before sending means an event added while these go out lands in the fresh
  // list, not in the vector being walked.
  std::vector<HostEvent> events = std::exchange(outgoing->events, {});
  for (auto& event : events) emit_host_event(host, std::move(event));
}

// Everything pending becomes the actions of a single event, so edits that fall due in one frame
// travel together. With nothing pending no event is emitted.
void emit_pending_commands(CanvasHost& host) {
  auto* pending = host.world.resources().get<core::PendingCommands>();
  if (!pending || pending->items.empty()) return;
  json actions = json::array();
  for (auto& item : pending->items) actions.push_back(std::move(item));
  pending->items.clear();
  emit_host_event(host, HostEvent{"world_commit", utils::JsonBox(json{{"actions", std::move(actions)}})});
}

}  // namespace

// Drops expired previews, gathers the rest, then lays them over the tool state and the element
// sizes. The returned record lists only what was really put in, which is what lets
// restore_remote_previews leave local values alone.
AppliedRemotePreviews apply_remote_previews(CanvasHost& host, double now) {
  AppliedRemotePreviews applied;
  std::unordered_map<Entity, core::Transform> transforms;
  std::vector<std::pair<Entity, std::pair<float, float>>> sizes;
  std::optional<RemoteHandleEdit> handle_edit;
  for (auto it = host.remote_previews.begin(); it != host.remote_previews.end();) {
    const RemotePreview& entry = it->second;
    const json& preview = entry.preview.get();
    // A preview with no readable mode ages as a cursor. One that is not an object expires the same
    // way but contributes nothing to the frame.
    std::string mode = "cursor";
    if (preview.is_object()) {
      if (auto m = preview.find("mode"); m != preview.end() && m->is_string()) mode = m->get<std::string>();
    }
    const bool expired = now - entry.last_update_ms > timeout_for(mode) ||
                         (is_drag_mode(mode) && now - entry.last_move_ms > kDragStillTimeoutMs);
    if (expired) {
      it = host.remote_previews.erase(it);
      continue;
    }
    // Advanced before the checks below, so their continue cannot stall the loop; entry and preview
    // still refer to the current element.
    ++it;
    if (!preview.is_object()) continue;
    if (auto list = preview.find("transforms"); list != preview.end() && list->is_array()) {
      for (const json& t : *list) {
        if (!t.is_object()) continue;
        const auto e = resolve_stable(host.world, t.value("entity", json()));
        if (!e) continue;
        const auto [x, y] = pair_or(t, "position", {0.0f, 0.0f});
        const auto [sx, sy] = pair_or(t, "scale", {1.0f, 1.0f});
        const auto r = t.find("rotation");
        const float rotation = r != t.end() && r->is_number() ? r->get<float>() : 0.0f;
        // If two previews name one entity, the later in iteration order wins. Missing fields fall
        // back to position 0, scale 1 and rotation 0.
        transforms.insert_or_assign(*e, core::Transform{x, y, sx, sy, rotation});
        const auto w = t.find("width");
        const auto h = t.find("height");
        if (w != t.end() && h != t.end() && w->is_number() && h->is_number()) {
          sizes.emplace_back(*e, std::pair{w->get<float>(), h->get<float>()});
        }
      }
    }
    if (auto edit = preview.find("handle_edit"); edit != preview.end() && edit->is_object()) {
      const auto e = resolve_stable(host.world, edit->value("entity", json()));
      const auto id = edit->find("handle_id");
      const auto [hx, hy] = pair_or(*edit, "position", {0.0f, 0.0f});
      // The range check comes before the cast, since an id above 0xFFFFFFFF would otherwise wrap
      // round to another handle.
      if (e && id != edit->end() && id->is_number_integer() && id->get<std::int64_t>() >= 0 &&
          id->get<std::int64_t>() <= 0xFFFFFFFF) {
        handle_edit = RemoteHandleEdit{*e, static_cast<std::uint32_t>(id->get<std::int64_t>()), hx, hy};
      }
    }
  }

  // Entities no longer previewed are drawn at their own transform again.
  for (const auto& [e, t] : internals(host).applied_remote_transforms) {
    if (!transforms.contains(e) && host.world.alive(e)) host.world.tracker().mark_changed<core::Transform>(e);
  }
  // Kept for the next frame's comparison. This is the full set, including entities whose local
  // drag hides the remote transform below.
  internals(host).applied_remote_transforms = transforms;

  // Remote sizes hold for this frame only: the size before is kept to put back.
  for (const auto& [e, size] : sizes) {
    const auto* box = host.world.get<core::BoundingBox>(e);
    if (!box) continue;
    // try_emplace keeps the first size seen. If two previews resize a 100x50 box to 120x60 and
    // then 140x70, the size to put back stays 100x50, while sizes_applied ends with the last
    // result.
    applied.sizes_before.try_emplace(e, box->width(), box->height());
    core::element_apply_size(host.behaviors(), host.world, e, size.first, size.second);
    // The size is read back rather than taken from the preview, because restore_remote_previews
    // compares the box exactly and the element may not settle on the size asked for.
    if (const auto* now_box = host.world.get<core::BoundingBox>(e)) {
      applied.sizes_applied.insert_or_assign(e, std::pair{now_box->width(), now_box->height()});
    }
  }

  core::ToolState& state = host.tool_state();
  bool any = false;
  for (const auto& [e, t] : transforms) {
    if (state.preview_transforms.contains(e)) continue;  // the local drag wins
    state.preview_transforms.emplace(e, t);
    applied.transforms.emplace(e, t);
    any = true;
  }
  if (any) state.changed = true;
  // A local handle edit wins; the remote one lives for this frame.
  if (handle_edit && !state.has_named(core::kHandleEditPreviewKey)) {
    const core::HandleEditPreview preview{handle_edit->entity.generation(), handle_edit->entity.index(),
                                           handle_edit->handle_id, handle_edit->x, handle_edit->y};
    (void)state.named_state_insert(core::kHandleEditPreviewKey, std::any(preview));
    applied.handle_edit = preview;
  }
  return applied;
}

// Undoes apply_remote_previews after the frame is drawn. Each value is taken back only if it still
// equals what was put in; anything changed meanwhile belongs to someone else and stays.
void restore_remote_previews(CanvasHost& host, const AppliedRemotePreviews& applied) {
  core::ToolState& state = host.tool_state();
  if (applied.handle_edit) {
    const auto now = core::get_handle_edit_preview(state);
    const auto& mine = *applied.handle_edit;
    if (now && now->entity() == mine.entity() && now->handle_id == mine.handle_id && now->x == mine.x &&
        now->y == mine.y) {
      state.remove_named(core::kHandleEditPreviewKey);
    }
  }
  for (const auto& [e, t] : applied.transforms) {
    const auto it = state.preview_transforms.find(e);
    if (it != state.preview_transforms.end() && it->second == t) state.preview_transforms.erase(it);
  }
  for (const auto& [e, before] : applied.sizes_before) {
    const auto* box = host.world.get<core::BoundingBox>(e);
    const auto set = applied.sizes_applied.find(e);
    if (!box || set == applied.sizes_applied.end()) continue;
    // Only a size still exactly as the preview left it is taken back.
    if (box->width() == set->second.first && box->height() == set->second.second) {
      core::element_apply_size(host.behaviors(), host.world, e, before.first, before.second);
    }
  }
}

// Drops members that are dead or have lost GroupMember, gives each group a Transform, and
// refreshes its BoundingBox. Groups are listed first because the loop inserts components into the
// world it would otherwise be iterating.
void group_upkeep(CanvasHost& host) {
  core::World& world = host.world;
  std::vector<Entity> groups;
  world.view<core::Group>().each([&](Entity e, core::Group&) { groups.push_back(e); });
  for (Entity g : groups) {
    if (const auto* members = world.get<core::GroupMembers>(g)) {
      const bool stale = std::ranges::any_of(members->members, [&](Entity m) {
        return !world.alive(m) || !world.has<core::GroupMember>(m);
      });
      // The list is rewritten only when a member is stale, with the order of the others kept. The
      // box below is likewise inserted only when it differs, so an unchanged group is not written
      // each frame.
      if (stale) {
        core::GroupMembers kept;
        for (Entity m : members->members) {
          if (world.alive(m) && world.has<core::GroupMember>(m)) kept.members.push_back(m);
        }
        (void)world.insert(g, std::move(kept));
      }
    }
    if (!world.has<core::Transform>(g)) (void)world.insert(g, core::Transform{});
    // Without bounds, the group keeps whatever box it had.
    if (const auto b = group_local_bounds(host, g)) {
      const core::BoundingBox box{b->min_x, b->min_y, b->max_x, b->max_y};
      const auto* current = world.get<core::BoundingBox>(g);
      if (!current || !(*current == box)) (void)world.insert(g, box);
    }
  }
}

// One full frame; the order of the steps matters. Previews must be on before run_frame and off
// before edits are committed, and commits must be queued before the pending commands are emitted.
FrameReport host_frame_update(CanvasHost& host, const gpu::TextureView& target, std::uint32_t width,
                              std::uint32_t height) {
  // 1. Time.
  const double now = host.now_ms();
  // A clock that steps backwards counts as no time passed, not as a negative step.
  const double dt = std::max(now - internals(host).last_frame_ms, 0.0);
  internals(host).last_frame_ms = now;
  const double dt_s = dt / 1000.0;

  // 2. Camera: the flight, and the toolbar once the camera has settled.
  camera_animation_step(host, static_cast<float>(dt_s));
  settle_camera_moving(host, now);

  // 3. Resources.
  write_frame_resources(host, dt_s);

  // 4. Groups.
  if (!host.world.tracker().change_tracker_is_clean()) group_upkeep(host);

  // 5. The active tool's step.
  if (!internals(host).panning) {
    // Skipped while panning, so the active tool does not advance then.
    core::ToolResponse response = host.tool_manager.update(host.world, host.behaviors(), host.component_registry,
                                                           &host.plugin_descriptors());
    host_apply_tool_response(host, std::move(response));
  }

  // 6. Collaborators' previews, for this frame.
  const AppliedRemotePreviews remote = apply_remote_previews(host, now);

  // 7. Per-frame overlays and edit previews.
  core::ToolState& state = host.tool_state();
  // Overlays present at this point outlast the frame; those that the hooks, stacking or the frame
  // itself append after it are cut off again below.
  const std::size_t overlay_mark = state.overlays.size();
  if (host.plugin_set()) {
    for (const auto& hook : host.plugin_set()->edit_preview_hooks) hook->resolve_edit_preview(host.world, state);
  }

  // 8. Stacking.
  stacking_upkeep(host);

  // 9. The frame loop.
  FrameReport report = run_frame(host, host.world, host.render_camera(), state, internals(host).scale_factor, target, width, height);

  // 10. After the frame. The world systems have answered the last local edit or history step.
  (void)host.world.resources().take<core::LocalEditMark>();
  (void)host.world.resources().take<core::HistoryStepMark>();
  // A plugin may have taken a selected element away (an empty text box whose editing ended).
  prune_dead_selection(host);
  // The size check matters: resize on a shorter list would add empty overlays instead of removing
  // any.
  if (state.overlays.size() > overlay_mark) state.overlays.resize(overlay_mark);
  // Has to come before commit_debounced_edits, which re-reads components from the world: a remote
  // size still applied there would be committed as a local edit.
  restore_remote_previews(host, remote);
  assign_ids_to_pending_spawns(host);

  // 11. Interactive flags.
  clear_interactive_flags(host);

  // 12. Component edits that have rested long enough.
  commit_debounced_edits(host, now);
  commit_inline_text_edits(host, now);

  // 13.-14. Pending commands as one commit.
  assign_ids_to_pending_spawns(host);
  // Runs after the edits above have been queued, so those due this frame leave now and not a frame
  // later.
  emit_pending_commands(host);

  // 15. Outgoing plugin events.
  emit_outgoing_events(host);

  // 16.
  flush_host_events(host);
  return report;
}

}  // namespace tarvel::renderer
