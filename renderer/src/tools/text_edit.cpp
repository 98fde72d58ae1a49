/*
 * Starts and ends text editing for the select tool, and turns text scroll actions into requests on
 * an entity. begin_text_edit_at_pointer chooses between the entity already being edited, a text
 * child under the pointer and a top-level element with text, then keeps the editing stack,
 * selection, overlay and host events in step. select_end_text_edit undoes the latest entry of that
 * stack and notes the entity in a world resource.
 */
#include "tarvel/renderer/tools/text_edit.hpp"

#include <algorithm>
#include <limits>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/ended_edit_list.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/selection.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"

namespace tarvel::renderer::tools {

namespace {

bool is_selected(const core::ToolState& state, Entity e) {
  return std::ranges::find(state.selection, e) != state.selection.end();
}

// The double click that started the edit, handed to the element with the local point.
core::ToolInputEvent pointer_event(const core::ToolContext& ctx) {
  core::PointerDown down;
  // Click count and buttons are fixed values, so the element sees a double click whatever the
  // current input holds.
  down.click_count = 2;
  down.buttons = 1;
  down.modifiers = ctx.input.modifiers;
  down.pressure = ctx.input.pressure;
  down.x = ctx.input.screen_position.x;
  down.y = ctx.input.screen_position.y;
  down.pointer_type = ctx.input.pointer_type;
  return down;
}

// The edit is opened before the click is passed on, so the element receives the pointer while
// already editing.
void start_editing(core::ToolContext& ctx, Entity e, Vec2 local) {
  core::element_begin_text_edit(ctx.behaviors, ctx.world, e, local);
  core::element_text_pointer(ctx.behaviors, ctx.world, e, local, pointer_event(ctx));
}

// Returns a copy, so a caller can pass it along with the mutable context without a span into the
// live selection.
std::vector<Entity> current_selection(const core::ToolContext& ctx) { return ctx.state.selection; }

}  // namespace

void begin_text_edit_at_pointer(core::ToolResponse& response, core::ToolContext& ctx) {
  const bool editing = !ctx.state.editing.empty();
  std::optional<Entity> target;
  // An open edit wins over whatever lies under the pointer: a further double click goes to the
  // latest entity on the editing stack.
  if (editing) {
    target = ctx.state.editing.back();
  } else if (auto child = pick_text_child_hit(ctx)) {
    target = child;
  } else {
    target = pick_top_level_hit(ctx);
  }
  // Refused before any state changes. A remote user may hold the hit entity or the element it
  // resolves to for selection, so both are checked; the click still counts as consumed.
  if (target && (is_held_by_remote_user(ctx.world, *target) ||
                 is_held_by_remote_user(ctx.world, resolve_selection_target(ctx, *target)))) {
    response.consumed = true;
    return;
  }

  if (editing) {
    const Entity e = *target;
    // If the pointer has no position in the local box, the element's local origin is used.
    const Vec2 local = pointer_in_local_box(ctx, e).value_or(Vec2{});
    start_editing(ctx, e, local);
    response.host_events.push_back(emit_selection_update(ctx, current_selection(ctx), "toolbar_show"));
    response.consumed = true;
    return;
  }

  if (auto child = pick_text_child_hit(ctx)) {
    const Entity c = *child;
    const Vec2 local = pointer_in_local_box(ctx, c).value_or(Vec2{});
    // Editing runs on the child, while the selection and its frame belong to the owner.
    const Entity owner = resolve_child_target(ctx.world, c);
    ctx.state.add_editing_entity(c);
    ctx.state.clear_overlays();
    start_editing(ctx, c, local);
    // The overlays were cleared just above, so an owner that is already selected needs its frame
    // put back; otherwise the selection moves to it.
    if (is_selected(ctx.state, owner)) {
      const auto selection = current_selection(ctx);
      select_refresh_selection_overlay(ctx, selection, false, 0.0f, std::nullopt);
    } else {
      const Entity one[] = {owner};
      set_selection(ctx, one);
    }
    const char* reason = parent_is_non_selectable(ctx.world, c) ? "toolbar_hide" : "interactive_changed";
    response.host_events.push_back(emit_selection_update(ctx, current_selection(ctx), reason));
    response.consumed = true;
    return;
  }

  // Here the selection is settled before the edit starts. A newly made selection reports
  // toolbar_show first and interactive_changed after it, two events in all; an element that was
  // already selected reports only the second.
  if (auto top = pick_top_level_hit(ctx); top && core::element_has_text(ctx.behaviors, ctx.world, *top)) {
    const Entity t = *top;
    const Vec2 local = pointer_in_local_box(ctx, t).value_or(Vec2{});
    ctx.state.add_editing_entity(t);
    if (is_selected(ctx.state, t)) {
      const auto selection = current_selection(ctx);
      select_refresh_selection_overlay(ctx, selection, false, 0.0f, std::nullopt);
    } else {
      const Entity one[] = {t};
      if (set_selection(ctx, one)) response.host_events.push_back(emit_selection_update(ctx, one, "toolbar_show"));
    }
    start_editing(ctx, t, local);
    response.host_events.push_back(emit_selection_update(ctx, current_selection(ctx), "interactive_changed"));
    response.consumed = true;
    return;
  }
}

// Ends only the latest edit on the stack and does nothing when the stack is empty.
void select_end_text_edit(core::ToolContext& ctx) {
  auto popped = ctx.state.pop_editing_entity();
  if (!popped) return;
  const Entity e = *popped;
  // Children with text are ended too, before their parent, without checking whether they were
  // being edited.
  for (Entity child : ctx.world.children_of(e)) {
    if (core::element_has_text(ctx.behaviors, ctx.world, child)) {
      core::element_end_text_edit(ctx.behaviors, ctx.world, child);
    }
  }
  core::element_end_text_edit(ctx.behaviors, ctx.world, e);
  // The list is created on first use and then appended to, so it keeps the order in which edits
  // ended.
  ctx.world.resources().get_or_insert_with<core::EndedEditList>([] { return core::EndedEditList{}; })
      .entities.push_back(e);
}

// The result tells whether the action was a textScroll, not whether it worked: a bad payload or a
// dead entity is dropped and still answers true.
bool apply_text_scroll_action(core::World& world, const core::ClickAction& action) {
  if (action.action != "textScroll") return false;
  if (!action.payload) return true;
  const nlohmann::json& payload = action.payload->get();
  if (!payload.is_object()) return true;
  // A missing or non-numeric delta stays 0, and the request is still inserted.
  float delta = 0.0f;
  if (auto it = payload.find("delta"); it != payload.end() && it->is_number()) {
    // A double beyond the float range has no float value; it saturates.
    constexpr double kMax = std::numeric_limits<float>::max();
    // Clamped as a double before the cast, because converting an out-of-range double to float is
    // undefined behaviour.
    delta = static_cast<float>(std::clamp(it->get<double>(), -kMax, kMax));
  }
  auto it = payload.find("entity");
  // Entity bits must be an unsigned JSON integer: 7 passes this check, while -7 and 7.0 do not.
  if (it == payload.end() || !it->is_number_unsigned()) return true;
  auto e = Entity::from_bits(it->get<std::uint64_t>());
  if (!e || !world.alive(*e)) return true;
  (void)world.insert(*e, core::TextScrollRequest{delta});
  return true;
}

}  // namespace tarvel::renderer::tools
