/*
 * Turns each host input into camera motion, tool input and host events. host_handle_input lets the
 * camera act first, then refreshes the shared input state from the resulting camera, and passes on
 * to the shortcut lookup and the active tool just the input the camera did not take. The pan, the
 * hover throttle and the time of the last camera change live in internals(host) between calls. A
 * camera change marks the camera as moving, and settle_camera_moving ends that state once no
 * further change has come for kCameraSettleMs.
 */
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/interaction.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/picking.hpp"
#include "tarvel/renderer/host/remote.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/host/tool_response.hpp"
#include "internals.hpp"

namespace tarvel::renderer {
namespace {

using core::KeyModifiers;
using core::ToolInputEvent;

// Serves any input struct with these four flags. The initializer is positional, so the order
// shift, ctrl, alt, meta has to follow the fields of KeyModifiers.
template <class R>
KeyModifiers modifiers_of(const R& r) {
  return KeyModifiers{r.shift, r.ctrl, r.alt, r.meta};
}

// Zoom speed per wheel pixel: finer for big deltas, so a mouse wheel line and
// a touchpad flick feel alike.
float wheel_speed(float delta_y, bool ctrl) {
  // With ctrl the rate is flat, whatever the delta. Without it a delta of 4 gives 4 * 0.008 =
  // 0.032 and a delta of 100 gives 100 * 0.001 = 0.1, the largest step camera_input lets through
  // per event.
  if (ctrl) return 0.001f;
  const float d = std::fabs(delta_y);
  if (d < 5) return 0.008f;
  if (d < 20) return 0.004f;
  if (d < 100) return 0.002f;
  return 0.001f;
}

// was_panning holds the state from before the input: a release clears the pan inside camera_input,
// yet that same release must still be kept from the tools.
struct CameraGesture {
  bool was_panning = false;
  bool dropped = false;  // not an event the host understands
};

CameraGesture camera_input(CanvasHost& host, const HostInput& input) {
  CameraGesture g{internals(host).panning, false};
  auto& cam = host.camera_controller;
  if (const auto* p = std::get_if<PointerInput>(&input)) {
    switch (p->phase) {
      case kPhaseDown:
        // button is a number and buttons a bit mask; the pan button reads as 2 in both. Pressing
        // another button while it is held sets the anchor anew.
        if (p->button == 2 || (p->buttons & 2)) {
          internals(host).panning = true;
          internals(host).pan_anchor = {p->x, p->y};
        }
        break;
      case kPhaseMove:
        // The anchor follows the pointer, so each move adds just its own distance. Dividing by the
        // zoom turns screen pixels into world units: 30 pixels to the right at zoom 2 lower cam.x
        // by 15, and the content stays under the pointer.
        if (g.was_panning) {
          if (p->buttons & 2) {
            const float z = std::max(cam.zoom, 0.0001f);
            cam.x -= (p->x - internals(host).pan_anchor.x) / z;
            cam.y -= (p->y - internals(host).pan_anchor.y) / z;
            internals(host).pan_anchor = {p->x, p->y};
            sync_camera(host);
          } else {
            // The button is no longer held although no release arrived here, so the pan ends and
            // the camera stays where it is.
            internals(host).panning = false;
          }
        }
        break;
      case kPhaseUp:
      case kPhaseCancel:
        // The release of any button ends the pan, not just that of the one that began it.
        internals(host).panning = false;
        break;
      default:
        // For an unknown phase the caller returns at once: no input state is touched, no tool runs
        // and no events are flushed.
        g.dropped = true;
    }
  } else if (const auto* w = std::get_if<WheelInput>(&input)) {
    // Keeps the world point under the pointer in place: it is read before and after the zoom, and
    // the camera moves by the difference. The sync in between lets the second reading see the new
    // zoom; the last one publishes the shift.
    const auto before = screen_to_world(host.render_camera(), w->x, w->y);
    // A positive delta zooms out: 50 gives 1 - 0.002 * 50 = 0.9, while -10 gives 1 + 0.004 * 10 =
    // 1.04. The clamp holds one event to a tenth either way.
    const float factor = std::clamp(1.0f - wheel_speed(w->delta_y, w->ctrl) * w->delta_y, 0.9f, 1.1f);
    const float zoom = std::clamp(cam.zoom * factor, core::kMinCameraZoom, core::kMaxCameraZoom);
    // At a zoom limit the clamp returns the old value and the camera stays untouched, so the
    // caller does not count the wheel as a camera change.
    if (std::fabs(zoom - cam.zoom) >= 1.1920929e-7f) {
      cam.zoom = zoom;
      sync_camera(host);
      const auto after = screen_to_world(host.render_camera(), w->x, w->y);
      cam.x += before.first - after.first;
      cam.y += before.second - after.second;
      sync_camera(host);
    }
  }
  return g;
}

void camera_changed(CanvasHost& host) {
  const double now = host.now_ms();
  auto& cam = host.camera_controller;
  // Direct input ends a flight under way: start and goal both become the current camera, so
  // nothing is left to animate.
  cam.easing = core::kNoFlight;
  cam.from_x = cam.to_x = cam.x;
  cam.from_y = cam.to_y = cam.y;
  cam.from_zoom = cam.to_zoom = cam.zoom;
  internals(host).last_camera_change_ms = now;
  emit_viewport_changed(host, true);
  core::ToolState& state = host.tool_state();
  if (!state.selection.empty()) refresh_selection_frame(host);
  if (!state.editing.empty()) queue_selection_update(host, "viewport_changed");
  // Just the first change of a run hides the toolbar and asks for the delayed redraw. Later
  // changes only renew last_camera_change_ms, which settle_camera_moving measures from.
  if (!host.camera_moving) {
    host.camera_moving = true;
    request_redraw_after(host, kCameraSettleMs);
    emit_selection_event(host, "toolbar_hide");
  }
  update_remote_cursors(host, now, 0.0);
  apply_remote_locks(host, now);
  // Only into a state that exists: the plugin that reads it creates it.
  if (auto* target = host.world.resources().get<core::PointerTargetState>()) target->zoom = host.camera_controller.zoom;
}

ToolInputEvent tool_event_of(const HostInput& input) {
  if (const auto* p = std::get_if<PointerInput>(&input)) {
    const KeyModifiers m = modifiers_of(*p);
    switch (p->phase) {
      case kPhaseDown:
        return core::PointerDown{p->click_count, p->button, p->buttons, p->pointer_id, p->pressure, m, p->x, p->y,
                                 "mouse"};
      case kPhaseUp:
        return core::PointerUp{p->button, p->pointer_id, m, p->x, p->y, "mouse"};
      case kPhaseCancel:
        return core::PointerCancel{p->pointer_id};
      // Only moves arrive here, since camera_input has already dropped unknown phases.
      default:
        return core::PointerMove{p->buttons, p->pointer_id, p->pressure, m, p->x, p->y, "mouse"};
    }
  }
  if (const auto* w = std::get_if<WheelInput>(&input)) {
    return core::WheelEvent{w->x, w->y, w->delta_x, w->delta_y, modifiers_of(*w)};
  }
  // Whatever is neither pointer nor wheel must be a key; std::get throws for any other
  // alternative.
  const auto& k = std::get<KeyInput>(input);
  if (k.released) return core::KeyUp{modifiers_of(k), k.key, k.code};
  return core::KeyDown{k.repeat, modifiers_of(k), k.key, k.code};
}

// Runs for input the camera owns as well, so that the pressed buttons and keys stay right through
// a pan. It has to follow the camera update, because the world position is derived from the new
// camera.
void update_input_state(CanvasHost& host, const ToolInputEvent& event, bool camera_did_change) {
  core::InputState& in = host.tool_manager.input();
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, core::PointerDown>) {
          in.screen_position = {e.x, e.y};
          in.pressure = e.pressure;
          in.modifiers = e.modifiers;
          in.pointer_type = e.pointer_type;
          // The range check comes before the narrowing cast: without it button 256 would be stored
          // as button 0.
          if (e.button <= 4) in.pressed_buttons.insert(static_cast<std::uint8_t>(e.button));
        } else if constexpr (std::is_same_v<E, core::PointerUp>) {
          in.screen_position = {e.x, e.y};
          in.modifiers = e.modifiers;
          in.pointer_type = e.pointer_type;
          if (e.button <= 4) in.pressed_buttons.erase(static_cast<std::uint8_t>(e.button));
        } else if constexpr (std::is_same_v<E, core::PointerMove>) {
          in.screen_position = {e.x, e.y};
          in.pressure = e.pressure;
          in.modifiers = e.modifiers;
          in.pointer_type = e.pointer_type;
        } else if constexpr (std::is_same_v<E, core::PointerCancel>) {
          // A cancel names no button, so all of them count as released. The last position stays.
          in.pressed_buttons.clear();
        } else if constexpr (std::is_same_v<E, core::WheelEvent>) {
          in.modifiers = e.modifiers;
        } else if constexpr (std::is_same_v<E, core::KeyDown>) {
          in.pressed_keys.insert(e.code);
          in.modifiers = e.modifiers;
        } else {
          // Keys are tracked by code and not by key, so a release finds its entry even if shift
          // changed the character in between.
          in.pressed_keys.erase(e.code);
          in.modifiers = e.modifiers;
        }
      },
      event);
  // Computed anew on every event, as a pan or zoom shifts the world beneath a resting pointer.
  const auto [wx, wy] = screen_to_world(host.render_camera(), in.screen_position.x, in.screen_position.y);
  in.world_position = {wx, wy};
  in.zoom = host.camera_controller.zoom;
  in.camera_position = {host.camera_controller.x, host.camera_controller.y};
  if (auto* target = host.world.resources().get<core::PointerTargetState>()) {
    target->pointer_x = wx;
    target->pointer_y = wy;
    target->zoom = in.zoom;
    // The pick reads the world position and zoom from the input state, so both are set above.
    // Without a camera change the target is left as it is; a miss stores a default Entity.
    if (camera_did_change) target->target = pick_entity_at_point(host).value_or(core::Entity{});
  }
}

// Events the camera took: they reach no tool.
bool camera_owns_event(const CanvasHost& host, const HostInput& input, bool was_panning, bool camera_did_change) {
  // was_panning covers the release that has just ended a pan, panning the press that has just
  // begun one. Keys pressed during a pan are held back here too.
  if (was_panning || internals(host).panning) return true;
  if (const auto* p = std::get_if<PointerInput>(&input)) {
    switch (p->phase) {
      case kPhaseMove:
        return (p->buttons & 2) != 0;
      case kPhaseUp:
        return p->button == 2;
      case kPhaseDown:
        return p->button == 2 || (p->buttons & 2) != 0;
      default:
        return false;
    }
  }
  if (std::holds_alternative<WheelInput>(input)) {
    // A wheel that moved the camera is kept from the tools only while something is selected. At a
    // zoom limit, or with nothing selected, it goes through.
    return camera_did_change && !host.tool_state().selection.empty();
  }
  return false;
}

// Key downs outside inline editing go to the first tool (in the table's order)
// whose shortcut is the code and which is not active; two tools on one code
// therefore alternate. Modifiers and repeats are not consulted.
std::optional<std::string> shortcut_target(const CanvasHost& host, const ToolInputEvent& event) {
  const auto* key = std::get_if<core::KeyDown>(&event);
  if (!key || !host.tool_state().editing.empty()) return std::nullopt;
  std::optional<std::string> target;
  host.tool_manager.for_each_tool([&](const std::string& id, const core::ToolHandler& tool) {
    // The callback cannot stop the walk, so once a target is found the remaining calls return at
    // once and the first match stands.
    if (target || id == host.tool_manager.active()) return;
    const auto shortcut = tool.shortcut();
    if (shortcut && *shortcut == key->code) target = id;
  });
  return target;
}

// A shortcut uses up its key down: neither the tool being left nor the new one receives it.
core::ToolResponse route_to_tools(CanvasHost& host, const ToolInputEvent& event) {
  if (auto target = shortcut_target(host, event)) {
    host.tool_manager.set_active_tool(*target, host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
    return core::tool_response_consumed();
  }
  core::ToolResponse response =
      host.tool_manager.handle_input(event, host.world, host.behaviors(), host.component_registry,
                                     &host.plugin_descriptors());
  // Escape hands back to "select" unless the tool used it itself (a drawing
  // tool cancelling its drag stays active).
  const auto* key = std::get_if<core::KeyDown>(&event);
  // The switch is only noted in the response and left to host_apply_tool_response. A next tool
  // chosen by the tool itself takes precedence.
  if (key && key->code == "Escape" && !host.tool_manager.active().empty() && host.tool_manager.active() != "select" &&
      !response.next_tool && !response.consumed) {
    response.next_tool = "select";
  }
  return response;
}

// Reports the cursor only when it differs from the last one sent. It runs after the tools, which
// may have changed it.
void sync_cursor(CanvasHost& host) {
  const core::Cursor& cursor = host.tool_state().cursor;
  if (cursor == host.current_cursor) return;
  host.current_cursor = cursor;
  emit_host_event(host, HostEvent{"cursor", utils::JsonBox(nlohmann::json{
                                                {"cursor", std::string(core::cursor_css_name(cursor))}})});
}

// A gesture begins with a press and ends with the release of its button, a cancel, or a move
// with nothing held (the release went to another window).
void track_pending_gesture(CanvasHost& host, const HostInput& input) {
  const auto* p = std::get_if<PointerInput>(&input);
  if (!p) return;
  std::uint8_t& gesture = internals(host).pending_gesture;
  switch (p->phase) {
    case kPhaseDown:
      // The first press owns the gesture: after pressing 0 and then 2, releasing 2 changes nothing
      // and releasing 0 ends it. The bound keeps a button number from being taken for the empty
      // mark.
      if (gesture == kNoPendingGesture && p->button < kNoPendingGesture) gesture = static_cast<std::uint8_t>(p->button);
      break;
    case kPhaseUp:
      if (p->button == gesture) gesture = kNoPendingGesture;
      break;
    case kPhaseMove:
      if (p->buttons == 0) gesture = kNoPendingGesture;
      break;
    case kPhaseCancel:
      gesture = kNoPendingGesture;
      break;
    default:
      break;
  }
}

bool camera_differs(float ox, float oy, float oz, const core::CameraController& c) {
  // A NaN never equals itself, so it always counts as a change.
  return !(ox == c.x) || !(oy == c.y) || !(oz == c.zoom);
}

}  // namespace

void host_handle_input(CanvasHost& host, HostInput input) {
  // camera_input edits the controller in place, so the old values are copied first to tell whether
  // it moved.
  const float old_x = host.camera_controller.x;
  const float old_y = host.camera_controller.y;
  const float old_zoom = host.camera_controller.zoom;
  const CameraGesture gesture = camera_input(host, input);
  if (gesture.dropped) return;
  track_pending_gesture(host, input);
  const bool changed = camera_differs(old_x, old_y, old_zoom, host.camera_controller);
  if (changed) camera_changed(host);

  const ToolInputEvent event = tool_event_of(input);
  update_input_state(host, event, changed);
  core::ToolState& state = host.tool_state();
  host.tool_manager.input().text_editing = !state.editing.empty();

  if (!camera_owns_event(host, input, gesture.was_panning, changed)) {
    const bool text_editing = host.tool_manager.input().text_editing;
    bool throttled = false;
    // Only hovering is throttled; drags and moves during text editing reach the tools every time.
    // A throttled move has still updated the input state above.
    if (const auto* move = std::get_if<core::PointerMove>(&event); move && move->buttons == 0 && !text_editing) {
      const double now = host.now_ms();
      if (now - internals(host).last_hover_redraw_ms < kHoverThrottleMs) {
        throttled = true;
      } else {
        request_redraw(host);
        internals(host).last_hover_redraw_ms = now;
      }
    }
    if (!throttled) {
      core::ToolResponse response = route_to_tools(host, event);
      host_apply_tool_response(host, std::move(response));
      // Read after the response is applied, since the tool may have changed the selection on this
      // release. While the camera moves, showing the toolbar is left to settle_camera_moving.
      if (const auto* up = std::get_if<core::PointerUp>(&event); up && up->button == 0) {
        core::ToolState& s = host.tool_state();
        if (!s.selection.empty() && s.editing.empty() && !host.camera_moving && !plugin_claims_selection(host)) {
          emit_selection_event(host, "toolbar_show");
        }
      }
    }
    sync_cursor(host);
  }

  // Also reached by input the camera took, because camera_changed emits events of its own.
  flush_host_events(host);
  if (changed) request_redraw(host);
}

// now must come from the same clock as host.now_ms(), which stamped the last change. Each further
// change restarts the wait.
void settle_camera_moving(CanvasHost& host, double now) {
  if (!host.camera_moving || now - internals(host).last_camera_change_ms < kCameraSettleMs) return;
  host.camera_moving = false;
  core::ToolState& s = host.tool_state();
  if (!s.selection.empty() && s.editing.empty() && !plugin_claims_selection(host)) {
    emit_selection_event(host, "toolbar_show");
  }
}

// Rebuilds the frame overlay from the selection. next stays empty for no selection, a lone
// connector or failed geometry, and the old frame then simply goes away.
void refresh_selection_frame(CanvasHost& host) {
  core::ToolState& state = host.tool_state();
  const auto behaviors = host.behaviors();
  // The pointer leads into state.overlays and is valid only until that list changes, hence the
  // copies taken below.
  const auto first_frame = [&]() -> const core::SelectionFrameItem* {
    for (const auto& item : state.overlays) {
      if (const auto* f = std::get_if<core::SelectionFrameItem>(&item)) return f;
    }
    return nullptr;
  };

  std::optional<core::SelectionFrameItem> next;
  if (state.selection.size() == 1) {
    const Entity e = state.selection.front();
    if (!core::element_is_connector(behaviors, host.world, e)) {
      // An effective transform, if there is one, takes precedence over the frame the element would
      // report by itself.
      const auto transform = core::effective_world_transform(state, host.world, e);
      const auto frame = transform ? core::element_selection_frame_with(behaviors, host.world, e, *transform)
                                   : core::element_selection_frame(behaviors, host.world, e);
      if (frame) {
        const std::uint8_t mode = core::element_handle_mode(behaviors, host.world, e);
        next = core::SelectionFrameItem{mode,
                                        static_cast<std::uint8_t>(mode != 3 && !host.world.has<core::NoRotation>(e)),
                                        frame->rect.min_x,
                                        frame->rect.min_y,
                                        frame->rect.max_x,
                                        frame->rect.max_y,
                                        frame->rotation,
                                        0,
                                        0.0f,
                                        0.0f};
      }
    }
  } else if (!state.selection.empty()) {
    // For several elements an existing frame only gets new bounds and keeps its other fields. If
    // there is none, none is created here.
    if (const auto* existing = first_frame()) {
      const std::vector<Entity> selection = state.selection;
      if (auto geometry = compute_selection_geometry(host, selection)) {
        core::SelectionFrameItem f = *existing;
        f.min_x = geometry->min_x;
        f.min_y = geometry->min_y;
        f.max_x = geometry->max_x;
        f.max_y = geometry->max_y;
        next = f;
      }
    }
  }

  std::optional<core::SelectionFrameItem> before;
  if (const auto* f = first_frame()) before = *f;
  std::erase_if(state.overlays, [](const core::OverlayItem& item) {
    return std::holds_alternative<core::SelectionFrameItem>(item);
  });
  if (next) state.push_overlay_quiet(*next);
  std::optional<core::SelectionFrameItem> after;
  if (const auto* f = first_frame()) after = *f;
  // Compares the frame before and after the rebuild, so that replacing it with an equal one does
  // not mark the state as changed.
  if (before != after) state.changed = true;
}

}  // namespace tarvel::renderer
