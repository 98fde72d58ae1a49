/*
 * Decides what a press with the select tool starts. `Press::run` tries the possible targets in a
 * fixed order, from rotate and resize handles through text, element handles, link badges and the
 * element under the pointer to the selection frame, and the first that answers takes the press.
 * What remains starts a marquee. The branches leave their outcome in `SelectState`, where the
 * later steps of the gesture find it, and return the host events in the response.
 */
#include "tarvel/renderer/tools/press.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/link_badge.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/click.hpp"
#include "tarvel/renderer/tools/drag_start.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"
#include "tarvel/renderer/tools/selection.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"
#include "tarvel/renderer/tools/text_edit.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::renderer::tools {

namespace {

using core::CursorKind;

constexpr std::string_view kLogTarget = "tarvel_renderer::tools::select";
constexpr float kUnrotated = 1e-4f;
constexpr std::uint32_t kHandleCursorFlag = 4;

void show(core::ToolContext& ctx, CursorKind kind) { ctx.state.set_cursor(core::Cursor::named(kind)); }

bool contains(std::span<const Entity> list, Entity e) { return std::ranges::find(list, e) != list.end(); }

// Handles a single pointer-down and is then discarded. It keeps references to the tool, context,
// state and event, so it must not outlive the call that made it. The pointer's world position and
// the zoom are copied once, so each test in the press uses the same values.
class Press {
 public:
  Press(const SelectTool& tool, core::ToolContext& ctx, SelectState& select, const core::PointerDown& event)
      : tool_(tool), ctx_(ctx), select_(select), event_(event), w_(ctx.input.world_position), z_(ctx.input.zoom) {}

  // The order of the tests is the priority between overlapping targets, so moving one changes
  // which target wins. A helper that returns an empty optional has declined the press, and the
  // next test runs.
  core::ToolResponse run() {
    if (event_.button != 0) return core::tool_response_empty();
    if (event_.click_count >= 2) {
      const auto e = pick_top_level_hit(ctx_);
      // A repeated click normally goes to text editing. A hit that is both non-selectable and has
      // a click action is exempt, so fast clicks on such a control still count as separate
      // presses.
      const bool control = e && ctx_.world.has<core::NonSelectable>(*e) && ctx_.world.has<core::ClickAction>(*e);
      if (!control) {
        core::ToolResponse response;
        begin_text_edit_at_pointer(response, ctx_);
        return response;
      }
    }
    const std::vector<Entity> selection = ctx_.state.selection;
    // Rotate and resize handles belong to the selection, so they are tested only when there is
    // one, and before anything that could lie beneath them.
    if (!selection.empty()) {
      if (select_rotate_handle_at_point(ctx_, w_.x, w_.y)) return arm(DragKind::rotate(), core::Cursor::named(CursorKind::grabbing));
      if (auto h = select_handle_at_point(ctx_, w_.x, w_.y)) return arm(DragKind::resize(*h), handle_cursor(*h));
    }
    if (!ctx_.state.editing.empty()) {
      // An empty answer means the press fell outside the text and the edit has ended. The same
      // press then goes on as an ordinary one, so a single click can leave the text and select
      // something else.
      if (auto response = press_in_text()) return std::move(*response);
    }
    if (auto g = select_element_handle_at_point(ctx_, w_.x, w_.y)) return grab_element_handle(*g);
    if (auto response = click_link_badge()) return std::move(*response);
    const auto hit = pick_top_level_hit(ctx_);
    if (hit) {
      // Plugins come before the element's own click action, and that action before plain
      // selection.
      if (auto response = plugin_press(*hit)) return std::move(*response);
      if (ctx_.world.has<core::ClickAction>(*hit)) return click_action(*hit);
      core::ToolResponse response;
      select_click_element(response, ctx_, select_, event_.modifiers, event_.x, event_.y, *hit);
      return response;
    }
    // Reached only when no element was hit, so a press in an empty gap inside the selection frame
    // can still move the selection.
    if (!selection.empty()) {
      if (auto response = press_inside_selection(selection)) return std::move(*response);
    }
    return start_marquee();
  }

 private:
  void press_here() {
    select_.press_screen = {event_.x, event_.y};
    select_.press_world = {w_.x, w_.y};
  }

  // A press on a rotate or resize handle: nothing starts on a locked selection.
  core::ToolResponse arm(DragKind kind, core::Cursor cursor) {
    // The lock is tested before the drag begins, so a refused press leaves the select state
    // unchanged. It is still consumed.
    if (any_locked(ctx_.world, ctx_.state.selection)) {
      show(ctx_, CursorKind::default_);
      return core::tool_response_consumed();
    }
    begin_select_drag(ctx_, select_, kind, event_.x, event_.y);
    ctx_.state.set_cursor(std::move(cursor));
    return core::tool_response_consumed();
  }

  // Looks for the press target in steps: a member when the edited entity is a group, then a text
  // child under the pointer, then the edited entity itself. A group member is handled as a normal
  // element click. If nothing is found, the edit ends and the caller carries on with the press.
  std::optional<core::ToolResponse> press_in_text() {
    const Entity editor = ctx_.state.editing.back();
    if (ctx_.world.has<core::Group>(editor)) {
      if (const auto* members = ctx_.world.get<core::GroupMembers>(editor)) {
        if (auto member = member_under_pointer(members->members)) {
          core::ToolResponse response;
          select_click_element(response, ctx_, select_, event_.modifiers, event_.x, event_.y, *member);
          return response;
        }
      }
    }
    std::optional<Entity> t = pick_text_child_hit(ctx_);
    if (!t && core::element_hit_test(ctx_.behaviors, ctx_.world, editor, w_.x, w_.y, z_)) t = editor;
    if (!t) {
      select_end_text_edit(ctx_);
      return std::nullopt;
    }
    const auto local = pointer_in_local_box(ctx_, *t);
    core::element_begin_text_edit(ctx_.behaviors, ctx_.world, *t, local);
    // Text selection by dragging starts only from a point inside the element's box. Otherwise the
    // edit begins without a drag.
    if (local && inside_own_box(*t, *local)) core::element_text_drag_start(ctx_.behaviors, ctx_.world, *t, local->x, local->y);
    select_.moved = false;
    press_here();
    // An existing selection is kept. An empty one gets the text's element, or for a child whatever
    // `resolve_child_target` answers.
    if (ctx_.state.selection.empty()) {
      const Entity target = ctx_.world.has<core::Parent>(*t) ? resolve_child_target(ctx_.world, *t) : *t;
      set_selection(ctx_, std::span(&target, 1));
    }
    core::ToolResponse response = core::tool_response_consumed();
    // Read again after the possible `set_selection` above, so the event reports the selection as
    // it now stands.
    const std::vector<Entity> selection = ctx_.state.selection;
    response.host_events.push_back(emit_selection_update(
        ctx_, selection, parent_is_non_selectable(ctx_.world, *t) ? "toolbar_hide" : "interactive_changed"));
    return response;
  }

  bool inside_own_box(Entity e, Vec2 local) const {
    const auto* box = ctx_.world.get<core::BoundingBox>(e);
    // An element without a box has no limits to test and counts as hit. Otherwise the edges belong
    // to the box: in one of 100 by 20, the point (100, 20) is inside and (101, 5) is not.
    if (!box) return true;
    return local.x >= 0 && local.y >= 0 && local.x <= box->width() && local.y <= box->height();
  }

  // Selectable members over non-selectable ones, then the stacking key; ties keep the earlier.
  std::optional<Entity> member_under_pointer(std::span<const Entity> members) const {
    std::optional<Entity> best;
    std::tuple<bool, StackingKey> best_key;
    for (Entity m : members) {
      if (!core::element_hit_test(ctx_.behaviors, ctx_.world, m, w_.x, w_.y, z_)) continue;
      // The flag comes first in the tuple, so a selectable member low in the stack still beats a
      // non-selectable one above it. The stacking key decides only between members with the same
      // flag.
      const std::tuple<bool, StackingKey> key{!ctx_.world.has<core::NonSelectable>(m), stacking_key(ctx_.world, m)};
      if (best && !(key > best_key)) continue;
      best = m;
      best_key = key;
    }
    return best;
  }

  // A group also counts as locked when one of its members is, since grabbing its handle could
  // change that member. A group without a member list is judged by its own state alone.
  bool locked_for_handle(Entity e) const {
    if (ctx_.world.has<core::Locked>(e) || is_held_by_remote_user(ctx_.world, e)) return true;
    if (!ctx_.world.has<core::Group>(e)) return false;
    const auto members = group_member_entities(ctx_.world, e).value_or(std::vector<Entity>{});
    return std::ranges::any_of(members, [&](Entity m) { return ctx_.world.has<core::Locked>(m); });
  }

  core::ToolResponse grab_element_handle(const ElementHandleHit& g) {
    if (locked_for_handle(g.entity)) {
      show(ctx_, CursorKind::default_);
      return core::tool_response_consumed();
    }
    core::ToolResponse response = core::tool_response_consumed();
    const std::vector<Entity> selection = ctx_.state.selection;
    const auto* member = ctx_.world.get<core::GroupMember>(g.entity);
    // The selection stays as it is when it already holds the element or the element's group.
    // Otherwise the element becomes the only one selected, and the host hears of it only if
    // `set_selection` answers true.
    if (!contains(selection, g.entity) && !(member && contains(selection, member->group))) {
      if (set_selection(ctx_, std::span(&g.entity, 1))) {
        response.host_events.push_back(emit_selection_update(ctx_, std::span(&g.entity, 1), "toolbar_show"));
      }
    }
    select_.marquee = MarqueeKind::none;
    select_.moved = false;
    select_.pressed = true;
    press_here();
    HandleGrab grab;
    const auto* behavior = core::find_element_behavior(ctx_.behaviors, ctx_.world, g.entity);
    // A behaviour can name other entities that the handle changes. Without a behaviour or an
    // answer from it, the element itself is the one target, while an empty list from the behaviour
    // is kept as it is.
    const auto targets =
        (behavior ? behavior->drag_targets(ctx_.world, g.entity) : std::nullopt).value_or(std::vector<Entity>{g.entity});
    // The snapshots are taken at the press, before the drag changes anything, so they hold the
    // state the gesture started from.
    for (Entity t : targets) {
      grab.snapshots.push_back(
          EntitySnapshot{t, core::element_component_snapshot(ctx_.behaviors, ctx_.registry, ctx_.world, t)});
    }
    for (const auto& [e, ignored] :
         core::element_anchor_points(ctx_.behaviors, ctx_.world, g.entity, g.handle_id, Vec2{g.x, g.y})) {
      // Anchors without a transform are left out.
      if (const auto* t = ctx_.world.get<Transform>(e)) grab.anchors.emplace_back(e, *t);
    }
    grab.entity = g.entity;
    grab.grab = Vec2{g.x, g.y};
    grab.handle_id = g.handle_id;
    // Stored only once it is complete. From here on `handle_grab` marks the gesture, and the
    // preview mode reads "handle" as long as no move, resize or rotate drag is active.
    select_.handle_grab = std::move(grab);
    ctx_.state.set_cursor(element_handle_cursor(g.handle_id, g.flags));
    ctx_.state.changed = true;
    return response;
  }

  // The badge square the link renderer draws, from the same transform and box.
  std::optional<core::ToolResponse> click_link_badge() {
    std::optional<core::ToolResponse> out;
    ctx_.world.view<core::EntityLink>().each([&](Entity e, core::EntityLink& link) {
      // The view's loop has no early exit here, so this check skips the rest after the first
      // match. When badges overlap, the first one visited gets the click.
      if (out) return;
      const auto t = core::world_transform(ctx_.world, e);
      const auto* box = ctx_.world.get<core::BoundingBox>(e);
      // Without a transform or a box there is no place to put a badge, so the link cannot be
      // clicked.
      if (!t || !box) return;
      const auto badge = core::link_badge_world_rect(*t, *box, z_);
      if (!badge || w_.x < badge->min_x || w_.x > badge->max_x || w_.y < badge->min_y || w_.y > badge->max_y) return;
      core::ToolResponse response;
      response.host_events.push_back(core::HostEvent{
          "link_click", utils::JsonBox(nlohmann::json{{"entity_id", e.to_bits()}, {"url", link.url}})});
      out = std::move(response);
    });
    return out;
  }

  // Asks the plugins in turn, and the first to return a record takes the press. The select state
  // changes only after that, so when none answers, the caller can go on to the click action or the
  // plain selection with the state untouched.
  std::optional<core::ToolResponse> plugin_press(Entity e) {
    if (!ctx_.plugins) return std::nullopt;
    const scene::PressView view{tool_.author_user_id, tool_.author_display_name};
    for (const auto& [id, descriptor] : ctx_.plugins->by_id) {
      auto record = descriptor->spawn_on_press(ctx_, e, view);
      if (!record) continue;
      select_.marquee = MarqueeKind::none;
      select_.moved = false;
      select_.pressed_on_element = false;
      select_.pressed = true;
      press_here();
      ctx_.state.set_cursor(record->cursor);
      // The components move out of the record into the drag, which owns them from here.
      select_.plugin_drag = PluginDrag{std::move(record->components), record->cursor, std::nullopt};
      return core::tool_response_consumed();
    }
    return std::nullopt;
  }

  // The action with the pointer keys; a payload that cannot take them is dropped.
  core::ClickAction action_with_pointer(Entity e) const {
    // The entity must have a `ClickAction`, because the pointer is not checked here; `run` tests
    // for it first. The work is done on a copy, so the pointer keys do not end up in the
    // component.
    core::ClickAction action = *ctx_.world.get<core::ClickAction>(e);
    nlohmann::json payload = action.payload ? action.payload->get() : nlohmann::json();
    if (payload.is_null()) payload = nlohmann::json::object();
    if (!payload.is_object()) {
      utils::log(utils::LogLevel::Warn, kLogTarget,
                 "click action \"" + action.action + "\": payload is not an object; ignored");
      payload = nlohmann::json::object();
    }
    const auto* t = ctx_.world.get<Transform>(e);
    const float px = t ? t->x : w_.x, py = t ? t->y : w_.y;
    // Gives the screen position of the element's origin, worked out from the pointer, whose place
    // is known in both spaces. With the origin at world x 100, the pointer at world 90 and screen
    // 300, and zoom 2, it is (100 - 90) * 2 + 300 = 320. Without a transform the result is the
    // pointer's own position.
    payload["screenX"] = (px - w_.x) * z_ + event_.x;
    payload["screenY"] = (py - w_.y) * z_ + event_.y;
    payload["worldX"] = w_.x;
    payload["worldY"] = w_.y;
    action.payload = utils::JsonBox(std::move(payload));
    return action;
  }

  // A press on an element with a click action ends in one of three ways. A text scroll action is
  // applied at once and leaves nothing pending. A non-selectable element keeps its action in
  // `pending_click` without touching the selection. A selectable one is selected first, and its
  // action is kept only if it was selected already.
  core::ToolResponse click_action(Entity e) {
    core::ClickAction action = action_with_pointer(e);
    press_here();
    select_.moved = false;
    select_.marquee = MarqueeKind::none;
    if (apply_text_scroll_action(ctx_.world, action)) {
      select_.pressed_on_element = false;
      select_.pending_click.reset();
      return core::tool_response_consumed();
    }
    select_.pressed_on_element = true;
    core::ToolResponse response;
    if (ctx_.world.has<core::NonSelectable>(e)) {
      select_.pending_click = PendingClick{std::move(action)};
    } else {
      const Entity r = resolve_selection_target(ctx_, e);
      // Must be read before `set_selection`, which would make it true for each press. With this
      // order the first press on an unselected element only selects it, and a later press arms the
      // action.
      const bool was = contains(ctx_.state.selection, r);
      if (set_selection(ctx_, std::span(&r, 1))) {
        response.host_events.push_back(emit_selection_update(ctx_, std::span(&r, 1), "toolbar_show"));
      }
      select_.pending_click = was ? PendingClick{std::move(action)} : PendingClick{};
    }
    return response;
  }

  std::optional<core::ToolResponse> press_inside_selection(const std::vector<Entity>& selection) {
    // With no frame there is nothing to press inside, and the caller starts a marquee instead.
    const SelectionFrame f = selection_frame_of(ctx_, selection);
    if (!f.exists()) return std::nullopt;
    Vec2 p = w_;
    // The frame's limits are stored unrotated, so the pointer is turned back by the frame's angle
    // about its pivot and compared with plain minimum and maximum values. Angles under 0.0001 skip
    // this as having no visible effect.
    if (std::fabs(f.rotation) >= kUnrotated) {
      const Vec2 pivot = f.pivot();
      p = rotate_point_about(w_.x, w_.y, pivot.x, pivot.y, -f.rotation);
    }
    if (p.x < f.min_x || p.x > f.max_x || p.y < f.min_y || p.y > f.max_y) return std::nullopt;
    // The press is consumed even though nothing can move, so no marquee starts on top of a locked
    // selection.
    if (any_locked(ctx_.world, selection) || !selection_has_selectable(ctx_)) {
      show(ctx_, CursorKind::default_);
      return core::tool_response_consumed();
    }
    begin_select_drag(ctx_, select_, DragKind::move(), event_.x, event_.y);
    show(ctx_, CursorKind::grabbing);
    core::ToolResponse response;
    response.host_events.push_back(emit_selection_update(ctx_, selection, "toolbar_hide"));
    return response;
  }

  // The fallback when no other target took the press. Alt gives a lasso even when the tool is set
  // to rectangles. The point lists are emptied for both kinds, so a new lasso does not continue
  // the outline of an earlier one.
  core::ToolResponse start_marquee() {
    ctx_.state.clear_overlays();
    show(ctx_, CursorKind::default_);
    ctx_.state.changed = true;
    select_.pressed_on_element = false;
    select_.pressed = true;
    select_.marquee = tool_.lasso || event_.modifiers.alt ? MarqueeKind::lasso : MarqueeKind::rectangle;
    select_.moved = false;
    press_here();
    select_.lasso_screen_points.clear();
    select_.lasso_world_points.clear();
    return core::tool_response_consumed();
  }

  const SelectTool& tool_;
  core::ToolContext& ctx_;
  SelectState& select_;
  const core::PointerDown& event_;
  Vec2 w_;
  float z_;
};

}  // namespace

core::ToolResponse select_pointer_down(const SelectTool& tool, core::ToolContext& ctx, SelectState& select,
                                       const core::PointerDown& event) {
  return Press(tool, ctx, select, event).run();
}

core::Cursor element_handle_cursor(std::uint32_t handle_id, std::uint32_t flags) {
  // The top byte of the id selects the variant: 0x01000005 gives 1 and so the horizontal resize
  // cursor, provided the flag bit is set. Without that bit, or with a variant other than 1 or 2,
  // the cursor is `move`.
  const std::uint32_t variant = (handle_id >> 24) & 0xFF;
  if ((flags & kHandleCursorFlag) != 0 && variant == 0x01) return core::Cursor::named(CursorKind::ew_resize);
  if ((flags & kHandleCursorFlag) != 0 && variant == 0x02) return core::Cursor::named(CursorKind::ns_resize);
  return core::Cursor::named(CursorKind::move);
}

}  // namespace tarvel::renderer::tools
