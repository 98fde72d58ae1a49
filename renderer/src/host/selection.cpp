/*
 * Changes the host's selection and its inline text editing, and gives local entities stable ids. A
 * selection change rewrites the tool state's selection list and its frame overlay together, then
 * emits a selection event and requests a redraw. Text editing works on the tool state's list of
 * editing entities, whose last entry is the one that commands and state queries address. Id
 * assignment looks for an existing id first, so it can run again over the same entities.
 */
#include "tarvel/renderer/host/selection.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::renderer {

// Passing nullopt, or an entity that is no longer alive, clears the selection and reports
// toolbar_hide. A live entity without a selection frame is still selected and reported, just
// without an overlay.
void select_entity(CanvasHost& host, std::optional<Entity> entity) {
  auto& state = host.tool_state();
  state.clear_overlays();
  state.selection.clear();
  // Only a live entity can be selected; a dead one would stay in the selection
  // and in every payload until something pruned it.
  if (entity && !host.world.alive(*entity)) entity.reset();
  if (entity) {
    state.selection.push_back(*entity);
    if (auto frame = core::element_selection_frame(host.behaviors(), host.world, *entity)) {
      const std::uint8_t mode = core::element_handle_mode(host.behaviors(), host.world, *entity);
      core::SelectionFrameItem item;
      item.handle_mode = mode;
      item.rotation_handle = mode != 3 && !host.world.has<core::NoRotation>(*entity) ? 1 : 0;
      item.min_x = frame->rect.min_x;
      item.min_y = frame->rect.min_y;
      item.max_x = frame->rect.max_x;
      item.max_y = frame->rect.max_y;
      item.rotation = frame->rotation;
      state.push_overlay(item);
    }
  }
  std::vector<Entity> selection;
  if (entity) selection.push_back(*entity);
  auto geometry = compute_selection_geometry(host, selection);
  emit_host_event(host, selection_payload_json(host, selection, geometry, entity ? "toolbar_show" : "toolbar_hide"));
  request_redraw(host);
}

void select_entities(CanvasHost& host, std::span<const Entity> entities) {
  // A copy of the live entities, in their given order. The caller may therefore pass a span over
  // the tool state's own selection, which is overwritten below.
  std::vector<Entity> kept;
  for (Entity e : entities) {
    if (host.world.alive(e)) kept.push_back(e);
  }
  auto geometry = compute_selection_geometry(host, kept);
  auto& state = host.tool_state();
  state.clear_overlays();
  state.selection = kept;
  // The geometry is already an axis-aligned box around the whole selection, so the item's rotation
  // keeps its default. Without geometry the entities stay selected but get no overlay.
  if (geometry) {
    core::SelectionFrameItem item;
    item.handle_mode = 3;
    item.min_x = geometry->min_x;
    item.min_y = geometry->min_y;
    item.max_x = geometry->max_x;
    item.max_y = geometry->max_y;
    state.push_overlay(item);
  }
  emit_host_event(host, selection_payload_json(host, kept, geometry, kept.empty() ? "toolbar_hide" : "toolbar_show"));
  request_redraw(host);
}

std::vector<Entity> selected_entities(CanvasHost& host) { return host.tool_state().selection; }

void stop_text_editing(CanvasHost& host) {
  // The loop runs over a copy, so it stays valid even if ending an edit changes the live list,
  // which is tested and cleared afterwards.
  const std::vector<Entity> editing = host.tool_state().editing;
  for (Entity e : editing) core::element_end_text_edit(host.behaviors(), host.world, e);
  auto& state = host.tool_state();
  if (!state.editing.empty()) {
    state.editing.clear();
    state.changed = true;
  }
}

// Any edit in progress ends before the new one starts. When the element does not take the text
// this returns false, but the earlier edit has ended and the selection has moved to e by then.
bool begin_inline_text_edit(CanvasHost& host, Entity e, std::string text) {
  stop_text_editing(host);
  select_entity(host, e);
  if (!core::element_insert_text(host.behaviors(), host.world, e, std::move(text))) return false;
  host.tool_state().add_editing_entity(e);
  host.tool_state().changed = true;
  request_redraw(host);
  return true;
}

bool apply_text_editing_command(CanvasHost& host, std::string_view text) {
  const auto& editing = host.tool_state().editing;
  if (editing.empty()) return false;
  const Entity e = editing.back();
  // The snapshot has to come before text_command, which works on the world directly; the commit
  // compares against it. Without a snapshot the command still runs, but no update is committed
  // here.
  auto before = entity_component_snapshot(host, e);
  const auto* behavior = core::find_element_behavior(host.behaviors(), host.world, e);
  if (!behavior || !behavior->text_command(host.world, e, text)) return false;
  if (before) commit_entity_update(host, e, *before);
  host.tool_state().changed = true;
  flush_host_events(host);
  request_redraw(host);
  return true;
}

std::optional<std::pair<Entity, core::TextEditSnapshot>> active_text_edit_state(CanvasHost& host) {
  const auto& editing = host.tool_state().editing;
  if (editing.empty()) return std::nullopt;
  const Entity e = editing.back();
  auto state = core::element_text_edit_state(host.behaviors(), host.world, e);
  if (!state) return std::nullopt;
  return std::pair{e, std::move(*state)};
}

// An existing stable id is returned untouched. Otherwise the next client id is bound to e; nullopt
// means that none was available and nothing was bound.
std::optional<std::uint64_t> ensure_entity_stable_id(CanvasHost& host, Entity e) {
  if (auto id = host.world.entity_stable_id(e)) return id;
  auto id = core::next_client_entity_id(host.client_ids, host.world);
  if (!id) return std::nullopt;
  host.world.bind_stable_id(*id, e);
  return id;
}

void assign_ids_to_pending_spawns(CanvasHost& host) {
  const auto* pending = host.world.resources().get<core::PendingCommands>();
  if (!pending) return;
  // Entities are collected first and bound afterwards, because binding an id changes the world
  // that the iteration was built over.
  std::vector<Entity> spawned;
  core::NextPendingSpawnedEntity next(host.world, pending->items);
  while (auto e = next.next()) {
    // A value bound as a stable id names its element already, even where it
    // also reads as the bits of some local entity.
    if (!host.world.resolve_entity(e->to_bits())) spawned.push_back(*e);
  }
  for (Entity e : spawned) ensure_entity_stable_id(host, e);
}

void request_redraw_after(CanvasHost& host, double) { request_redraw(host); }

}  // namespace tarvel::renderer
