/*
 * Decides what a press on an element does to the selection: replace it, extend it, toggle an
 * entry, pick a range under one owner, open text editing or arm a move. Click::run tests the cases
 * in a fixed order and the first match wins, so presses inside an owner that is already part of
 * the selection are settled before the element is resolved to its selection target. The selection
 * and cursor live in the tool state, while SelectState carries the range anchor, the press
 * position and a selection put off until release. Host events collect in the response.
 */
#include "tarvel/renderer/tools/click.hpp"

#include <algorithm>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/drag_start.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/selection.hpp"
#include "tarvel/renderer/tools/text_edit.hpp"

namespace tarvel::renderer::tools {

namespace {

using core::CursorKind;

bool contains(std::span<const Entity> list, Entity e) { return std::ranges::find(list, e) != list.end(); }

void show(core::ToolContext& ctx, CursorKind kind) { ctx.state.set_cursor(core::Cursor::named(kind)); }

// The centre of the BoundingBox scaled and moved by the Transform, rotation ignored.
std::optional<Vec2> box_centre(const core::World& world, Entity e) {
  const auto* box = world.get<core::BoundingBox>(e);
  const auto* t = world.get<core::Transform>(e);
  if (!box || !t) return std::nullopt;
  return core::bounds_center(core::mapped_rect(*t, *box));
}

// An element without an owner gives an empty optional, which equals no entity, so the answer is
// then false.
bool owned_by(core::ToolContext& ctx, Entity e, Entity owner) {
  return core::element_owner_entity(ctx.behaviors, ctx.world, e) == owner;
}

class Click {
 public:
  Click(core::ToolResponse& response, core::ToolContext& ctx, SelectState& select, const core::KeyModifiers& mods,
        float x, float y)
      : response_(response), ctx_(ctx), select_(select), mods_(mods), x_(x), y_(y) {
    // Set before run picks a case, so a press that is refused or changes nothing is consumed too.
    response_.consumed = true;
  }

  void run(Entity e) {
    const auto owner = core::element_owner_entity(ctx_.behaviors, ctx_.world, e);
    // Both the element and the target it resolves to are checked, since a later branch may select
    // either one. This comes first so that a remote hold leaves the selection and SelectState
    // untouched.
    if (is_held_by_remote_user(ctx_.world, e) ||
        is_held_by_remote_user(ctx_.world, resolve_selection_target(ctx_, e))) {
      show(ctx_, CursorKind::not_allowed);
      return;
    }
    const bool toggle = mods_.ctrl || mods_.meta;
    const bool plain = !mods_.shift && !toggle;
    // With ctrl and shift both held, toggling wins here, whereas further down shift is tested
    // first.
    if (owner && owner_in_selection(*owner)) {
      if (toggle) return toggle_owned(e, *owner);
      if (mods_.shift) return range_owned(e, *owner);
    }
    const auto& selection = ctx_.state.selection;
    // A plain press on an owned element that is already the whole selection edits its text. The
    // pending release selection is dropped so that it cannot act on this press.
    if (plain && owner && selection.size() == 1 && selection[0] == e) {
      select_.last_clicked.reset();
      select_.select_on_release.reset();
      begin_text_edit_at_pointer(response_, ctx_);
      response_.consumed = true;
      return;
    }
    // A ctrl or meta press never gets here, because a selected owner has already sent it to
    // toggle_owned. The selection stays as it is for now and e is only noted in select_on_release,
    // so the group remains selected while the button is down.
    if (!mods_.shift && owner && member_of(e, *owner) && contains(selection, *owner) && !contains(selection, e)) {
      select_.select_on_release = e;
      select_.moved = false;
      select_.pressed_on_element = false;
      select_.marquee = MarqueeKind::none;
      press_here();
      select_.pressed = true;
      show(ctx_, CursorKind::default_);
      return;
    }
    const Entity t = resolve_selection_target(ctx_, e);
    const bool in = contains(selection, t);
    if (plain) return in ? click_selected() : plain_select(t);
    if (mods_.shift) return in ? click_selected() : extend(t);
    toggle_element(t);
  }

 private:
  bool owner_in_selection(Entity owner) {
    const auto& selection = ctx_.state.selection;
    return contains(selection, owner) ||
           std::ranges::any_of(selection, [&](Entity s) { return owned_by(ctx_, s, owner); });
  }

  bool member_of(Entity e, Entity group) const {
    const auto* member = ctx_.world.get<core::GroupMember>(e);
    return member && member->group == group;
  }

  void press_here() {
    select_.press_screen = {x_, y_};
    select_.press_world = {ctx_.input.world_position.x, ctx_.input.world_position.y};
  }

  // Empty when set_selection reports no change, so callers queue no event for a selection that
  // stayed the same.
  std::optional<core::HostEvent> select_list(std::span<const Entity> list, const char* reason) {
    if (!set_selection(ctx_, list)) return std::nullopt;
    return emit_selection_update(ctx_, list, reason);
  }

  // Ends the owned-element rules: the list selected, no move armed.
  void finish(std::vector<Entity> list) {
    auto event = select_list(list, "toolbar_show");
    select_.select_on_release.reset();
    select_.moved = false;
    select_.pressed_on_element = true;
    select_.marquee = MarqueeKind::none;
    show(ctx_, CursorKind::default_);
    if (event) response_.host_events.push_back(std::move(*event));
  }

  // The new list is built only from selected entities of this owner, so the rest of the selection
  // is dropped. With a and b selected under g, a press on b leaves a; a second press on a empties
  // the list, and g itself is selected instead.
  void toggle_owned(Entity e, Entity owner) {
    std::vector<Entity> list;
    core::NextEntityOwnedBy next(ctx_.behaviors, ctx_.world, ctx_.state.selection, owner);
    while (auto s = next.next()) list.push_back(*s);
    if (auto it = std::ranges::find(list, e); it != list.end()) {
      list.erase(it);
    } else {
      list.push_back(e);
    }
    select_.last_clicked = e;
    finish(list.empty() ? std::vector<Entity>{owner} : std::move(list));
  }

  // The anchor is the last clicked element if this owner still owns it, otherwise the first
  // selected one that it owns. A successful range leaves last_clicked alone, so a further shift
  // press measures from the same element.
  void range_owned(Entity e, Entity owner) {
    std::optional<Entity> anchor;
    if (select_.last_clicked && owned_by(ctx_, *select_.last_clicked, owner)) {
      anchor = select_.last_clicked;
    } else {
      core::NextEntityOwnedBy next(ctx_.behaviors, ctx_.world, ctx_.state.selection, owner);
      anchor = next.next();
    }
    const auto from = anchor ? box_centre(ctx_.world, *anchor) : std::nullopt;
    if (!from) {
      select_.last_clicked = e;
      return finish({e});
    }
    const auto to = box_centre(ctx_.world, e);
    const auto* behavior = core::find_element_behavior(ctx_.behaviors, ctx_.world, e);
    if (to && behavior) {
      // Min and max make the span independent of direction: centres (10, 40) and (30, 20) give 10,
      // 20, 30, 40. If the behavior returns nothing for it, e alone is selected.
      const Rect span{std::min(from->x, to->x), std::min(from->y, to->y), std::max(from->x, to->x),
                      std::max(from->y, to->y)};
      if (auto owned = behavior->owned_in_rect(ctx_.world, owner, span); owned && !owned->empty()) {
        return finish(std::move(*owned));
      }
    }
    finish({e});
  }

  // A press on the selection: a move of all of it, when it may move.
  void click_selected() {
    const std::vector<Entity> selection = ctx_.state.selection;
    if (any_locked(ctx_.world, selection) || !selection_has_selectable(ctx_)) {
      show(ctx_, CursorKind::default_);
      return;
    }
    arm_move();
  }

  void plain_select(Entity t) {
    const Entity one[] = {t};
    auto event = select_list(one, "toolbar_show");
    // Only an owned element becomes the anchor for a later shift range; selecting one without an
    // owner clears the old anchor.
    if (core::element_owner_entity(ctx_.behaviors, ctx_.world, t)) {
      select_.last_clicked = t;
    } else {
      select_.last_clicked.reset();
    }
    const std::vector<Entity> selection = ctx_.state.selection;
    if (any_locked(ctx_.world, selection) || !core::element_is_selectable(ctx_.behaviors, ctx_.world, t)) {
      select_.marquee = MarqueeKind::none;
      select_.pressed_on_element = true;
      select_.select_on_release.reset();
      show(ctx_, CursorKind::default_);
    } else {
      arm_move();
    }
    // Built before the move is armed but queued last, so it follows the toolbar_hide event from
    // arm_move.
    if (event) response_.host_events.push_back(std::move(*event));
  }

  // run calls this only when t is not selected yet, so the push adds no duplicate. No move is
  // armed.
  void extend(Entity t) {
    std::vector<Entity> list = ctx_.state.selection;
    list.push_back(t);
    auto event = select_list(list, "toolbar_show");
    select_.pressed_on_element = true;
    select_.select_on_release.reset();
    show(ctx_, CursorKind::default_);
    if (event) response_.host_events.push_back(std::move(*event));
  }

  void toggle_element(Entity t) {
    std::vector<Entity> list = ctx_.state.selection;
    if (auto it = std::ranges::find(list, t); it != list.end()) {
      list.erase(it);
    } else {
      list.push_back(t);
    }
    const bool changed = set_selection(ctx_, list);
    select_.moved = false;
    select_.pressed_on_element = true;
    select_.select_on_release.reset();
    select_.marquee = MarqueeKind::none;
    press_here();
    if (changed) {
      // Removing the last entry leaves nothing selected, which is the one case here that hides the
      // toolbar.
      response_.host_events.push_back(
          emit_selection_update(ctx_, list, list.empty() ? "toolbar_hide" : "toolbar_show"));
    }
  }

  void arm_move() {
    begin_select_drag(ctx_, select_, DragKind::move(), x_, y_);
    select_.pressed_on_element = true;
    select_.select_on_release.reset();
    show(ctx_, CursorKind::grabbing);
    // Read after begin_select_drag, so the event lists the selection as it stands once the drag
    // has begun. It is sent even when the selection itself did not change.
    const std::vector<Entity> selection = ctx_.state.selection;
    response_.host_events.push_back(emit_selection_update(ctx_, selection, "toolbar_hide"));
  }

  core::ToolResponse& response_;
  core::ToolContext& ctx_;
  SelectState& select_;
  core::KeyModifiers mods_;
  float x_;
  float y_;
};

}  // namespace

void select_click_element(core::ToolResponse& response, core::ToolContext& ctx, SelectState& select,
                          const core::KeyModifiers& modifiers, float x, float y, Entity e) {
  Click(response, ctx, select, modifiers, x, y).run(e);
}

}  // namespace tarvel::renderer::tools
