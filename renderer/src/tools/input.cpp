/*
 * Turns pointer and key events into actions of the select tool: pressing, dragging, hovering, text
 * entry, nudging and deleting. select_input wraps each event in a short-lived Input, while lasting
 * state stays in SelectTool and ToolContext. A pointer move runs through a fixed order of cases,
 * so that a press still waiting for its meaning is settled before any drag, handle edit, marquee
 * or hover. Drags begin past a distance threshold and show previews until the release. Key
 * handling depends first on whether text is being edited and then on what is selected.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/renderer/tools/drag_start.hpp"
#include "tarvel/renderer/tools/drag_step.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/live_preview.hpp"
#include "tarvel/renderer/tools/press.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"
#include "tarvel/renderer/tools/release.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"
#include "tarvel/renderer/tools/selection.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"
#include "tarvel/renderer/tools/text_edit.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/utils/json_equal.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::renderer::tools {

namespace {

using core::CursorKind;

// Compared with screen distances, so the zoom does not change how far the pointer must travel.
constexpr float kDragThresholdPx = 6.0f;
constexpr double kHoverIntervalMs = 80.0;
constexpr float kNudgeMinSquared = 1.1920929e-7f;

void show(core::ToolContext& ctx, CursorKind kind) { ctx.state.set_cursor(core::Cursor::named(kind)); }

bool contains(std::span<const Entity> list, Entity e) { return std::ranges::find(list, e) != list.end(); }

// Exactly one code point of 32 or above outside 127..159.
bool is_one_printable(std::string_view text) {
  if (text.empty()) return false;
  const auto [c, len] = utils::decode_utf8_at(text, 0);
  // The first code point must span the whole string: "é" passes with both its bytes, while a key
  // name such as "Enter" fails because its first character covers 1 byte of 5.
  return len == text.size() && c >= 32 && !(c >= 127 && c <= 159);
}

bool is_arrow(std::string_view code) {
  return code == "ArrowLeft" || code == "ArrowRight" || code == "ArrowUp" || code == "ArrowDown";
}

// Holds only references, so nothing stored in it would outlast the event; whatever must survive
// belongs in SelectState or the context.
class Input {
 public:
  Input(SelectTool& tool, core::ToolContext& ctx)
      : tool_(tool), ctx_(ctx), select_(tool.state) {}

  core::ToolResponse run(const core::ToolInputEvent& event) {
    // The overload of on is chosen by the event's type, so a new event type needs its own overload
    // before this compiles.
    return std::visit([&](const auto& e) { return on(e); }, event);
  }

 private:
  core::ToolResponse on(const core::PointerDown& e) {
    core::ToolResponse response = select_pointer_down(tool_, ctx_, select_, e);
    preview(response);
    return response;
  }

  core::ToolResponse on(const core::PointerUp& e) {
    // Read before select_pointer_up is given the state these flags come from.
    const bool was_dragging = !select_.drag.is_none() || select_.handle_grab.has_value();
    // Moves wait for the drag's picture, which a frame makes, and the ones before it are let
    // go: the release puts the elements where it is, wherever the last move left them, snapped
    // there afresh (moves snap at most every 16 ms, so the last one's snap is of another place).
    if (e.button == 0 && select_.drag.is_move() && select_.drag_started) {
      select_.last_snap_ms = 0.0;
      select_pointer_move(ctx_, select_, tool_.now_ms());
    }
    select_.move_held = false;
    core::ToolResponse response = select_pointer_up(ctx_, select_, e.button, e.modifiers.shift);
    select_.last_preview_ms = 0.0;
    preview(response);
    if (was_dragging) {
      // Searches from the back for the newest "preview" event and marks it as the end of the drag.
      // The search stops there, even if that event has no object to mark.
      for (auto it = response.host_events.rbegin(); it != response.host_events.rend(); ++it) {
        if (it->name != "preview") continue;
        if (it->payload && it->payload->get().is_object()) it->payload->get()["drag_end"] = true;
        break;
      }
    }
    return response;
  }

  core::ToolResponse on(const core::PointerMove& e) {
    core::ToolResponse response = pointer_move(e);
    preview(response);
    return response;
  }

  core::ToolResponse on(const core::PointerCancel&) { return cancel(); }
  core::ToolResponse on(const core::KeyDown& e) { return key_down(e); }
  core::ToolResponse on(const core::WheelEvent&) { return core::tool_response_empty(); }
  core::ToolResponse on(const core::KeyUp&) { return core::tool_response_empty(); }

  // The collaborators' preview.
  void preview(core::ToolResponse& response) { select_preview_json(ctx_, select_, response, tool_.now_ms()); }

  float distance_from_press(float x, float y) const {
    return std::hypot(x - select_.press_screen.first, y - select_.press_screen.second);
  }

  // A NaN distance passes too.
  static bool past_threshold(float d) { return !(d < kDragThresholdPx); }

  // Used when the press has already travelled past the threshold, so the drag is armed and started
  // in one go, without the wait for the texture that armed_drag_move has.
  core::ToolResponse start_move_from_press() {
    // This takes the world press position from the current pointer, so the step made below starts
    // from a delta of zero.
    begin_select_drag(ctx_, select_, DragKind::move(), select_.press_screen.first, select_.press_screen.second);
    select_.pressed = true;
    // Set after begin_select_drag, which clears it.
    select_.drag_started = true;
    ctx_.state.drag_texture_requested = true;
    core::set_select_dragging(ctx_.state, true);
    show(ctx_, CursorKind::grabbing);
    const std::vector<Entity> selection = ctx_.state.selection;
    notify_select_drag_start(ctx_, selection);
    select_pointer_move(ctx_, select_, tool_.now_ms());
    core::ToolResponse response = core::tool_response_consumed();
    response.host_events.push_back(emit_selection_update(ctx_, selection, "toolbar_hide"));
    return response;
  }

  // Needs no locked or held element at all but just one selectable element. An empty selection is
  // not movable.
  bool selection_movable() {
    return !any_locked(ctx_.world, ctx_.state.selection) && selection_has_selectable(ctx_);
  }

  // The order of the cases decides which one gets the move. Waiting clicks come first, then plugin
  // drags, text selection, armed drags, hovering, handle edits and marquees; each that applies
  // returns before the next is looked at.
  core::ToolResponse pointer_move(const core::PointerMove& e) {
    const bool held = core::is_primary_button_pressed(ctx_.input);
    const float d = distance_from_press(e.x, e.y);
    if (!held) {
      // With the button up, whatever remains of a press is dropped, so that it cannot turn into a
      // drag later.
      select_.moved = false;
      select_.marquee = MarqueeKind::none;
      select_.select_on_release.reset();
      select_.pending_click.reset();
    } else if (select_.pending_click) {
      // Under 6 pixels the press may still be a click, so the move is swallowed and the pending
      // click stays.
      if (!past_threshold(d)) return core::tool_response_consumed();
      select_.pending_click.reset();
      if (!ctx_.state.selection.empty() && selection_movable()) return start_move_from_press();
      return core::tool_response_consumed();
    } else if (select_.select_on_release) {
      if (!past_threshold(d)) return core::tool_response_consumed();
      if (!selection_movable()) {
        select_.select_on_release.reset();
        return core::tool_response_consumed();
      }
      select_.select_on_release.reset();
      if (!ctx_.state.selection.empty()) return start_move_from_press();
      // Nothing selected to move: begin_select_drag armed an empty move; go on below.
      begin_select_drag(ctx_, select_, DragKind::move(), select_.press_screen.first, select_.press_screen.second);
      select_.pressed = true;
      select_.drag_started = true;
      ctx_.state.drag_texture_requested = true;
      core::set_select_dragging(ctx_.state, true);
      show(ctx_, CursorKind::grabbing);
    }
    // Comes before the armed drag because a plugin drag waits with no drag kind set until its new
    // element exists.
    if (select_.plugin_drag) return plugin_drag_move(held, d);
    if (!ctx_.state.editing.empty() && select_.moved && select_.marquee == MarqueeKind::none) {
      const Entity editor = ctx_.state.editing.back();
      // The pointer goes into the editor's own box coordinates; without a transform for it the
      // world position is used as it is.
      const Vec2 p = pointer_in_local_box(ctx_, editor).value_or(ctx_.input.world_position);
      if (const auto* behavior = core::find_element_behavior(ctx_.behaviors, ctx_.world, editor)) {
        behavior->text_drag_move(ctx_.world, editor, p.x, p.y);
      }
      return core::tool_response_consumed();
    }
    if (held && !select_.drag.is_none()) return armed_drag_move(d);
    if (!held) {
      const bool on_handle = hover();
      return hover_response(e.modifiers, on_handle);
    }
    if (select_.handle_grab) return handle_edit_move(d);
    // Once set this stays set while the button is down, so returning close to the press does not
    // turn a marquee back into a click.
    if (past_threshold(d)) select_.moved = true;
    if (select_.marquee == MarqueeKind::lasso && select_.moved) {
      // Each point is kept twice: the screen path is what the overlay draws, and the world path
      // records the same points independent of the view.
      select_.lasso_screen_points.emplace_back(e.x, e.y);
      select_.lasso_world_points.emplace_back(ctx_.input.world_position.x, ctx_.input.world_position.y);
      ctx_.state.clear_overlays();
      ctx_.state.push_overlay(core::LassoPath{select_.lasso_screen_points});
      return hover_response(e.modifiers, false);
    }
    if (select_.marquee == MarqueeKind::rectangle && select_.moved) {
      ctx_.state.clear_overlays();
      const auto [px, py] = select_.press_screen;
      // Sorting the corners lets the drag run in any direction: from (50, 80) to (20, 100) gives
      // the rectangle 20, 80, 50, 100.
      ctx_.state.push_overlay(core::MarqueeRect{std::min(px, e.x), std::min(py, e.y), std::max(px, e.x),
                                                std::max(py, e.y)});
      return hover_response(e.modifiers, false);
    }
    bool on_handle = false;
    if (!select_.moved) on_handle = hover();
    return hover_response(e.modifiers, on_handle);
  }

  // Works over several moves. The first one past the threshold emits a Spawn command; a later one,
  // once the world holds that entity, selects it and turns into an ordinary move drag.
  core::ToolResponse plugin_drag_move(bool held, float d) {
    core::ToolResponse response = core::tool_response_consumed();
    PluginDrag& drag = *select_.plugin_drag;
    if (drag.select_entity) {
      const Entity e = *drag.select_entity;
      if (ctx_.world.alive(e) && select_.drag.is_none()) {
        set_selection(ctx_, std::span(&e, 1));
        // begin_select_drag moves the world press position to the current pointer. Putting the
        // original back makes the new element cover the whole distance since the press, including
        // what passed while it was being spawned.
        const auto press_screen = select_.press_screen;
        const auto press_world = select_.press_world;
        begin_select_drag(ctx_, select_, DragKind::move(), press_screen.first, press_screen.second);
        select_.press_screen = press_screen;
        select_.press_world = press_world;
        notify_select_drag_start(ctx_, std::span(&e, 1));
        // drag refers into plugin_drag, so it must not be read after this; e is a copy and stays
        // valid.
        select_.plugin_drag.reset();
        select_.drag_started = true;
        ctx_.state.drag_texture_requested = true;
        core::set_select_dragging(ctx_.state, true);
        show(ctx_, CursorKind::grabbing);
        select_pointer_move(ctx_, select_, tool_.now_ms());
        response.host_events.push_back(emit_selection_update(ctx_, std::span(&e, 1), "toolbar_hide"));
        return response;
      }
      return response;
    }
    if (held) {
      if (past_threshold(d)) {
        // Reserving gives an id before the entity exists, so the command and select_entity name
        // the same one.
        const Entity e = ctx_.world.world_reserve_entity();
        response.commands.emplace_back(core::WorldCommand::Spawn{e.to_bits(), drag.components});
        drag.select_entity = e;
      }
      return response;
    }
    // Reached when the button is up and no spawn was requested, so only the state of the press has
    // to be cleared.
    select_.plugin_drag.reset();
    select_.pressed = false;
    show(ctx_, CursorKind::default_);
    return response;
  }

  // Below the threshold a move is just consumed. Crossing it starts the drag; a resize or rotation
  // also takes its first step right then, while a move waits until the texture is reported ready.
  core::ToolResponse armed_drag_move(float d) {
    core::ToolResponse response = core::tool_response_consumed();
    if (select_.drag_started) {
      const bool* ready = ctx_.state.named<bool>(kSelectDragTextureReadyKey);
      if (!select_.drag.is_move() || (ready && *ready)) {
        select_pointer_move(ctx_, select_, tool_.now_ms());
      } else {
        // Skipping the step loses nothing, because a later one measures from the press again; the
        // flag notes that a move was passed over.
        select_.move_held = true;
      }
    } else if (past_threshold(d)) {
      select_.drag_started = true;
      ctx_.state.drag_texture_requested = true;
      core::set_select_dragging(ctx_.state, true);
      const std::vector<Entity> selection = ctx_.state.selection;
      if (select_.drag.is_move()) {
        notify_select_drag_start(ctx_, selection);
        // A ready flag left by an earlier drag would let this one move before its own texture is
        // there.
        ctx_.state.remove_named(kSelectDragTextureReadyKey);
      }
      if (!selection.empty()) {
        response.host_events.push_back(emit_selection_update(ctx_, selection, "toolbar_hide"));
      }
      if (!select_.drag.is_move()) select_pointer_move(ctx_, select_, tool_.now_ms());
    }
    return response;
  }

  // Edits one handle of one element through previews. The threshold applies only until the grab
  // has started; after that the handle follows even small movements.
  core::ToolResponse handle_edit_move(float d) {
    HandleGrab& grab = *select_.handle_grab;
    core::ToolResponse response;
    const std::vector<Entity> selection = ctx_.state.selection;
    bool starting = false;
    if (!grab.started) {
      if (!past_threshold(d)) {
        show(ctx_, CursorKind::move);
        return core::tool_response_consumed();
      }
      grab.started = true;
      starting = true;
      response.host_events.push_back(emit_selection_update(ctx_, selection, "toolbar_hide"));
    }
    const Vec2 w = ctx_.input.world_position;
    // Adds the pointer's travel to the grabbed position: a press at (100, 100), a pointer at (110,
    // 105) and a grab of (40, 20) give (50, 25).
    const Vec2 raw{w.x - select_.press_world.first + grab.grab.x, w.y - select_.press_world.second + grab.grab.y};
    const Vec2 p =
        core::element_adjust_point(ctx_.behaviors, ctx_.world, grab.entity, grab.handle_id, raw, ctx_.state,
                                   ctx_.input.zoom);
    // The adjusted point is used here and for the anchors below, so the handle and the elements
    // tied to it show the same edit.
    core::set_handle_edit_preview(
        ctx_.state, core::HandleEditPreview{grab.entity.generation(), grab.entity.index(), grab.handle_id, p.x, p.y});
    const auto anchors = core::element_anchor_points(ctx_.behaviors, ctx_.world, grab.entity, grab.handle_id, p);
    apply_preview_transforms(ctx_.world, ctx_.state, anchors);
    select_refresh_selection_overlay(ctx_, selection, false, 0.0f, std::nullopt);
    response.host_events.push_back(emit_selection_update(ctx_, selection, "selection_update"));
    // The top byte of the id chooses the cursor: 0x02000005 gives 2, the vertical resize cursor.
    // The move that starts the edit shows the move cursor regardless.
    const std::uint32_t variant = (grab.handle_id >> 24) & 0xFF;
    show(ctx_, starting ? CursorKind::move
               : variant == 0x01 ? CursorKind::ew_resize
               : variant == 0x02 ? CursorKind::ns_resize
                                 : CursorKind::move);
    ctx_.state.changed = true;
    return response;
  }

  // Without the resource there is nothing to keep. With always_changed a pointer moving over the
  // same element still marks a change, as its position is new; otherwise only a different target
  // does.
  void update_pointer_target(std::optional<Entity> e, bool always_changed) {
    auto* target = ctx_.world.resources().get<core::PointerTargetState>();
    if (!target) return;
    const Entity next = e.value_or(Entity{});
    const bool changed = target->target != next;
    // Generation 0 stands for no target, which is what a default Entity gives when e is empty.
    const bool both_none = target->target.generation() == 0 && next.generation() == 0;
    target->target = next;
    target->pointer_x = ctx_.input.world_position.x;
    target->pointer_y = ctx_.input.world_position.y;
    target->zoom = ctx_.input.zoom;
    if (always_changed ? !both_none : changed) ctx_.state.changed = true;
  }

  // True when the pointer is over a resize or element handle.
  bool hover() {
    const Vec2 w = ctx_.input.world_position;
    const std::vector<Entity> selection = ctx_.state.selection;
    if (!selection.empty()) {
      // A lock anywhere in the selection disables the frame's handles, but the elements' own
      // handles are still asked below.
      if (!any_locked(ctx_.world, selection)) {
        if (auto h = select_handle_at_point(ctx_, w.x, w.y)) {
          ctx_.state.set_cursor(handle_cursor(*h));
          return true;
        }
      }
      if (auto g = select_element_handle_at_point(ctx_, w.x, w.y)) {
        ctx_.state.set_cursor(element_handle_cursor(g->handle_id, g->flags));
        return true;
      }
      std::optional<Entity> e = pick_click_target(ctx_);
      if (e && ctx_.plugins) {
        for (const auto& [id, descriptor] : ctx_.plugins->by_id) {
          const std::uint8_t answer = descriptor->press_target(ctx_, *e);
          // A plugin can remove the target, which ends the questioning, or keep it and end the
          // questioning. Any other answer passes the element on to the next plugin.
          if (answer == scene::kHoverNothing) {
            show(ctx_, CursorKind::default_);
            e.reset();
            break;
          }
          if (answer == scene::kHoverStopAsking) break;
        }
      }
      show(ctx_, e && is_held_by_remote_user(ctx_.world, *e) ? CursorKind::not_allowed : CursorKind::default_);
      update_pointer_target(e, false);
      return false;
    }
    // While a press is in progress the overlays and the pointer target are left alone.
    if (select_.pressed) return false;
    // Remembered before clearing, so that a change is reported only if there was something to
    // remove.
    const bool had_overlays = !ctx_.state.overlays.empty();
    ctx_.state.clear_overlays();
    const double now = tool_.now_ms();
    // Picking is limited to once per 80 ms. After a pick at 1000 a move at 1050 reuses the stored
    // cursor, and one at 1080 picks again.
    if (now - select_.last_hover_ms >= kHoverIntervalMs) {
      select_.last_hover_ms = now;
      const auto e = pick_click_target(ctx_);
      update_pointer_target(e, true);
      select_.cursor = core::Cursor::named(!e ? CursorKind::default_
                                           : is_held_by_remote_user(ctx_.world, *e) ? CursorKind::not_allowed
                                                                                     : CursorKind::pointer);
    }
    ctx_.state.set_cursor(select_.cursor);
    if (had_overlays) ctx_.state.changed = true;
    return false;
  }

  static core::ToolResponse hover_response(const core::KeyModifiers& m, bool on_handle) {
    core::ToolResponse response;
    // Consumed only when a modifier key is held and the pointer is not on a handle.
    response.consumed = !on_handle && (m.shift || m.ctrl || m.alt || m.meta);
    return response;
  }

  // Puts back every component value the drag changed in the world (the box path writes sizes and
  // positions while it runs), so world and document agree again.
  void restore_baselines() {
    if (!ctx_.registry) return;
    for (const auto& [e, baseline] : select_.edit_baselines) {
      for (const auto& [key, before] : baseline) {
        auto now = core::component_json_by_key(*ctx_.registry, ctx_.world, e, key);
        // Components equal to their baseline are skipped, so untouched elements are not written.
        if (now && utils::json_strict_equal(*now, before)) continue;
        // A component that vanished during the drag has to be added again, because there is
        // nothing to set.
        const core::WorldCommand command = now ? core::WorldCommand(core::WorldCommand::SetComponent{e.to_bits(), before})
                                               : core::WorldCommand(core::WorldCommand::AddComponent{e.to_bits(), before});
        (void)core::apply_world_command_core(*ctx_.registry, ctx_.world, command);
      }
    }
  }

  // Ends a running drag, a handle edit, or both, and reports the event as consumed even if neither
  // was running.
  core::ToolResponse cancel() {
    if (!select_.drag.is_none()) {
      ctx_.state.clear_preview_transforms();
      ctx_.state.drag_texture_requested = false;
      core::set_select_dragging(ctx_.state, false);
      // Runs while edit_baselines still holds the values from the start of this drag.
      restore_baselines();
      select_.drag = DragKind::none();
      select_.drag_started = false;
    }
    if (select_.handle_grab) {
      // Moved out first, because the reset destroys the stored grab while its anchors and entity
      // are still needed.
      HandleGrab grab = std::move(*select_.handle_grab);
      select_.handle_grab.reset();
      for (const auto& [e, t] : grab.anchors) {
        if (auto* stored = ctx_.world.get_mut<Transform>(e)) {
          *stored = t;
          // The transform is written through a pointer, so the change is reported to the tracker
          // by hand.
          ctx_.world.tracker().mark_changed<Transform>(e);
        }
      }
      // The anchors' previews go too, as on the release: else they would keep
      // showing the anchors where the cancelled edit had them.
      ctx_.state.clear_preview_transforms();
      ctx_.state.remove_named(core::kHandleEditPreviewKey);
      core::element_clear_transient_state(ctx_.behaviors, ctx_.world, grab.entity, ctx_.state);
      show(ctx_, CursorKind::default_);
      ctx_.state.changed = true;
    }
    return core::tool_response_consumed();
  }

  core::ToolResponse key_down(const core::KeyDown& k) {
    const auto& m = k.modifiers;
    auto& editing = ctx_.state.editing;
    // Escape closes a text edit before the editor can see the key; the keys after it go to
    // key_in_text for as long as something is edited.
    if (k.code == "Escape" && !editing.empty()) {
      select_end_text_edit(ctx_);
      return core::tool_response_consumed();
    }
    if (!editing.empty()) return key_in_text(k);
    const std::vector<Entity> selection = ctx_.state.selection;
    if (!m.ctrl && !m.meta && !m.alt && selection.size() == 1 &&
        core::element_owner_entity(ctx_.behaviors, ctx_.world, selection[0])) {
      // The outer optional says whether the key starts typing at all. The inner one is empty for
      // Enter, which offers no text, and holds the character for a printable key.
      std::optional<std::optional<std::string>> offer;
      if (k.code == "Enter") {
        offer.emplace(std::nullopt);
      } else if (is_one_printable(k.key)) {
        offer.emplace(k.key);
      }
      // The element may decline the text, and then the key goes on to the shortcuts below.
      if (offer && core::element_insert_text(ctx_.behaviors, ctx_.world, selection[0], *offer)) {
        ctx_.state.add_editing_entity(selection[0]);
        ctx_.state.changed = true;
        return core::tool_response_consumed();
      }
    }
    if (k.code == "Delete" || k.code == "Backspace") return delete_selection(selection);
    if (is_arrow(k.code) && !m.ctrl && !m.meta) {
      // For a single owned element the arrows go to the neighbour in that direction. If there is
      // none the key is still consumed, so the element is not nudged instead.
      if (selection.size() == 1 && core::element_owner_entity(ctx_.behaviors, ctx_.world, selection[0])) {
        if (auto n = core::element_text_input(ctx_.behaviors, ctx_.world, selection[0], k.code)) {
          return select_neighbour(*n);
        }
        return core::tool_response_consumed();
      }
      if (!selection.empty()) return nudge(k);
    }
    return core::tool_response_empty();
  }

  core::ToolResponse select_neighbour(Entity n) {
    select_.last_clicked = n;
    // set_selection takes a span, so the single entity is passed as a span of length 1 over the
    // local parameter.
    set_selection(ctx_, std::span(&n, 1));
    core::ToolResponse response = core::tool_response_consumed();
    response.host_events.push_back(emit_selection_update(ctx_, std::span(&n, 1), "toolbar_show"));
    return response;
  }

  // Offers the key to one element's inline editor, recording a text change as an edit.
  bool offer_key(Entity e, const core::KeyDown& k) {
    const auto& m = k.modifiers;
    // Shortcuts with ctrl or meta do not count as text edits, so no earlier value is read for them
    // here.
    const bool edits = !m.ctrl && !m.meta &&
                       (k.code == "Backspace" || k.code == "Delete" || k.code == "Enter" || is_one_printable(k.key));
    std::optional<nlohmann::json> before;
    const auto key = core::element_text_owner_key(ctx_.behaviors, ctx_.world, e);
    // The value has to be read before the key is offered, since the editor changes the component
    // in place.
    if (edits && key && ctx_.registry) before = core::component_json_by_key(*ctx_.registry, ctx_.world, e, *key);
    // A refused key returns false, which lets the caller offer it to another element.
    if (!core::element_text_key(ctx_.behaviors, ctx_.world, e, k.code, k.key, m)) return false;
    if (before) {
      auto after = core::component_json_by_key(*ctx_.registry, ctx_.world, e, *key);
      // A key that was taken but left the component equal, such as a Backspace with nothing to
      // remove, records no edit.
      if (after && !utils::json_strict_equal(*before, *after)) {
        core::yrs_map::coalesce_entity_edit(ctx_.world, e, *before, *after, true);
      }
    }
    return true;
  }

  // The key passes through stages: an arrow at the edge of the text may leave for a neighbour,
  // then the editor is offered the key, then its children that have text. An Enter that none of
  // them takes ends the edit.
  core::ToolResponse key_in_text(const core::KeyDown& k) {
    const auto& m = k.modifiers;
    const Entity editor = ctx_.state.editing.back();
    if (is_arrow(k.code) && !m.shift && !m.ctrl && !m.meta) {
      const auto* behavior = core::find_element_behavior(ctx_.behaviors, ctx_.world, editor);
      // With the caret inside the text the arrow is left to the editor, which moves the caret.
      if (behavior && behavior->caret_at_edge(ctx_.world, editor, k.code)) {
        if (auto n = core::element_text_input(ctx_.behaviors, ctx_.world, editor, k.code)) {
          // The edit is closed before the selection moves to the neighbour.
          select_end_text_edit(ctx_);
          return select_neighbour(*n);
        }
      }
    }
    if (offer_key(editor, k)) return core::tool_response_consumed();
    for (Entity child : ctx_.world.children_of(editor)) {
      if (!core::element_has_text(ctx_.behaviors, ctx_.world, child)) continue;
      if (offer_key(child, k)) return core::tool_response_consumed();
    }
    if (k.code == "Enter" || k.code == "Escape") {
      select_end_text_edit(ctx_);
      return core::tool_response_consumed();
    }
    return core::tool_response_empty();
  }

  // Top-level selected elements that nobody holds; a locked element is never deleted.
  core::ToolResponse delete_selection(const std::vector<Entity>& selection) {
    if (selection.empty()) return core::tool_response_empty();
    core::ToolResponse response = core::tool_response_consumed();
    for (Entity e : selection) {
      // Children and locked or held elements get no command, yet the selection is cleared for them
      // too.
      if (ctx_.world.has<core::Parent>(e) || any_locked(ctx_.world, std::span(&e, 1))) continue;
      // Deletion is returned as a command; the world is not changed here.
      response.commands.emplace_back(core::WorldCommand::Despawn{e.to_bits()});
    }
    ctx_.state.selection.clear();
    ctx_.state.clear_overlays();
    ctx_.state.changed = true;
    response.host_events.push_back(emit_selection_update(ctx_, std::span<const Entity>{}, "toolbar_hide"));
    return response;
  }

  // One element's part of a nudge: after is written to the world and the forward command, before
  // goes into the inverse command.
  struct NudgeRecord {
    Entity entity;
    Transform before;  // stored, in the parent's frame
    Transform after;
  };

  // The entity's stored transform shifted by a world offset, kept in its parent's frame.
  std::optional<NudgeRecord> shifted(Entity e, float dx, float dy) {
    const auto* stored = ctx_.world.get<Transform>(e);
    const auto world_now = current_transform(ctx_.world, ctx_.state, e);
    if (!world_now) return std::nullopt;
    // The shift is applied in world space, where dx and dy are measured, and converted back to the
    // parent's frame afterwards.
    Transform moved = *world_now;
    moved.x += dx;
    moved.y += dy;
    // An offset too small to make a difference yields no record and so no command.
    if (!transform_differs(*world_now, moved)) return std::nullopt;
    const Transform before = stored ? *stored : *world_now;
    Transform after = ctx_.world.has<core::Parent>(e) ? to_parent_space(ctx_.world, ctx_.state, e, moved) : moved;
    // For an element without a parent, extra is taken from the stored transform, so a nudge does
    // not alter it.
    if (!ctx_.world.has<core::Parent>(e)) after.extra = before.extra;
    return NudgeRecord{e, before, after};
  }

  // Moves the selection, what follows it, and the members of following groups. All records are
  // computed first, then written to the world, then sent out as a commit with its inverse.
  core::ToolResponse nudge(const core::KeyDown& k) {
    // One screen pixel, or ten with shift, in world units: at zoom 2 that is 0.5 or 5. The zoom is
    // held at 0.01 or more, which caps the step at 100 or 1000.
    const float step = (k.modifiers.shift ? 10.0f : 1.0f) / std::max(ctx_.input.zoom, 0.01f);
    const float dx = k.code == "ArrowLeft" ? -step : k.code == "ArrowRight" ? step : 0.0f;
    const float dy = k.code == "ArrowUp" ? -step : k.code == "ArrowDown" ? step : 0.0f;
    const std::vector<Entity> selection = ctx_.state.selection;
    if (!selection_movable()) return core::tool_response_consumed();
    core::ToolResponse response = core::tool_response_consumed();
    // Stops steps of vanishing size, which for a single pixel begins at a zoom of roughly 2896.
    if (step * step <= kNudgeMinSquared) return core::tool_response_consumed();

    std::vector<Entity> moved_list = selection;
    // A group selected alone is replaced by its members; without a member list the group itself is
    // moved.
    if (selection.size() == 1 && ctx_.world.has<core::Group>(selection[0])) {
      if (auto members = group_member_entities(ctx_.world, selection[0])) moved_list = *members;
    }
    std::vector<NudgeRecord> records;
    for (Entity e : moved_list) {
      if (!core::element_is_selectable(ctx_.behaviors, ctx_.world, e)) continue;
      if (auto r = shifted(e, dx, dy)) records.push_back(*r);
    }
    auto recorded = [&](Entity e) {
      return std::ranges::any_of(records, [&](const NudgeRecord& r) { return r.entity == e; });
    };
    EntityDepths start;
    for (const NudgeRecord& r : records) start.emplace(r.entity, 0);
    // Depths are counted from the nudged elements, so followers of followers are found too.
    const EntityDepths depths = descendant_depths(ctx_.world, start);
    std::vector<Entity> followers;
    ctx_.world.view<core::Follower, core::Transform>().each([&](Entity f, core::Follower&, core::Transform&) {
      // Elements with a record of their own are left out, or they would appear in the commit
      // twice.
      if (depths.contains(f) && !recorded(f)) followers.push_back(f);
    });
    // A locked follower or member stays where it is, as a locked selection would.
    auto free_to_move = [&](Entity e) { return !any_locked(ctx_.world, std::span(&e, 1)); };
    std::vector<Entity> follower_entities;
    for (Entity f : followers) {
      if (!free_to_move(f)) continue;
      if (auto r = shifted(f, dx, dy)) records.push_back(*r);
      // Listed even if shifted gave no record, so the member pass below does not take the element
      // up again.
      follower_entities.push_back(f);
    }
    for (Entity f : followers) {
      const auto* members = ctx_.world.get<core::GroupMembers>(f);
      if (!ctx_.world.has<core::Group>(f) || !members) continue;
      for (Entity m : members->members) {
        // A member can be reached in several ways, and these checks keep it to one record.
        if (contains(moved_list, m) || contains(follower_entities, m) || recorded(m) || !free_to_move(m)) continue;
        if (!ctx_.world.has<Transform>(m)) continue;
        if (auto r = shifted(m, dx, dy)) records.push_back(*r);
      }
    }
    // Writing starts after the records are complete, so each one is computed from positions before
    // the nudge.
    for (const NudgeRecord& r : records) {
      auto* stored = ctx_.world.get_mut<Transform>(r.entity);
      if (stored && transform_differs(*stored, r.after)) {
        *stored = r.after;
        ctx_.world.tracker().mark_changed<Transform>(r.entity);
      } else {
        // Nothing is written here, but the entity is still listed as changed.
        ctx_.world.tracker().changed.insert(r.entity);
      }
    }
    set_selection(ctx_, selection);
    if (!records.empty()) {
      std::vector<core::WorldCommand> forward, inverse;
      for (const NudgeRecord& r : records) {
        forward.emplace_back(core::WorldCommand::SetComponent{r.entity.to_bits(), select_transform_json(r.after)});
      }
      // The inverse runs backwards, so that undoing starts with the last change made.
      for (auto it = records.rbegin(); it != records.rend(); ++it) {
        inverse.emplace_back(core::WorldCommand::SetComponent{it->entity.to_bits(), select_transform_json(it->before)});
      }
      // Both lists travel together in one event, so the whole nudge can be taken back as a single
      // step.
      response.host_events.push_back(select_world_commit(forward, inverse));
      response.host_events.push_back(emit_selection_update(ctx_, selection, "toolbar_show"));
    }
    return response;
  }

  SelectTool& tool_;
  core::ToolContext& ctx_;
  SelectState& select_;
};

}  // namespace

// The entry point for events of the select tool. The Input it builds lives for this call only.
core::ToolResponse select_input(SelectTool& tool, core::ToolContext& ctx, const core::ToolInputEvent& event) {
  return Input(tool, ctx).run(event);
}

}  // namespace tarvel::renderer::tools
