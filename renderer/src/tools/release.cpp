/*
 * Finishes a select-tool press when the pointer goes up. SelectState records what the press had
 * become, and Release::run picks the one matching ending: plugin drag, pending click, delayed
 * selection, text drag, element drag, handle edit, or marquee and plain click. Element drags and
 * handle edits compare the world with values kept from their start and send the difference to the
 * host as a world_commit event with forward and inverse commands. Each ending reads what it needs
 * from SelectState before clearing it, so the order of those steps matters.
 */
#include "tarvel/renderer/tools/release.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"
#include "tarvel/renderer/tools/selection.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"
#include "tarvel/renderer/tools/text_edit.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::renderer::tools {

namespace {

using core::CursorKind;

// Share of the element's own bounds that a rectangle marquee must cover. For a 100 by 40 element,
// covering 50 by 40 gives 2000 / 4000 = 0.5 and takes it; 49 by 40 gives 0.49 and does not.
constexpr float kMarqueeShare = 0.5f;
constexpr float kLassoEpsilon = 1e-6f;

void show(core::ToolContext& ctx, CursorKind kind) { ctx.state.set_cursor(core::Cursor::named(kind)); }

void add_selection_event(core::ToolResponse& response, core::ToolContext& ctx, std::span<const Entity> list,
                         std::string_view reason) {
  response.host_events.push_back(emit_selection_update(ctx, list, reason));
}

bool contains(std::span<const Entity> list, Entity e) { return std::ranges::find(list, e) != list.end(); }

// The group a marquee selects an element through, when it is alive.
Entity marquee_unit(const core::World& world, Entity e) {
  const auto* member = world.get<core::GroupMember>(e);
  return member && world.alive(member->group) ? member->group : e;
}

// Even-odd test: each edge crossed to the right of the point flips the result. In the square
// (0,0), (10,0), (10,10), (0,10), the point (5,5) crosses only the right edge and is inside.
// Starting i at the last point adds the closing edge. An empty list skips the loop and returns
// false.
bool in_lasso(const std::vector<std::pair<float, float>>& points, Vec2 c) {
  bool inside = false;
  std::size_t i = points.size() - 1;
  for (std::size_t j = 0; j < points.size(); i = j++) {
    const auto [xj, yj] = points[j];
    const auto [xi, yi] = points[i];
    if ((c.y < yj) != (c.y < yi) && c.x < (c.y - yj) * (xi - xj) / (yi - yj + kLassoEpsilon) + xj) inside = !inside;
  }
  return inside;
}

// The entities the marquee covers, as their selection units, in query order.
void collect_marquee(core::ToolContext& ctx, const SelectState& select, std::vector<Entity>& list) {
  const bool lasso = select.marquee == MarqueeKind::lasso;
  // Two points or fewer enclose no area.
  if (lasso && select.lasso_world_points.size() <= 2) return;
  const Vec2 w = ctx.input.world_position;
  // The pointer may have moved in any direction from the press, so the corners are sorted here.
  const Rect r{std::min(select.press_world.first, w.x), std::min(select.press_world.second, w.y),
               std::max(select.press_world.first, w.x), std::max(select.press_world.second, w.y)};
  ctx.world.view<core::BoundingBox, core::Transform>().each([&](Entity e, core::BoundingBox&, core::Transform&) {
    // Children are not picked by a marquee themselves, and neither are elements marked
    // NonSelectable.
    if (ctx.world.has<core::Parent>(e) || ctx.world.has<core::NonSelectable>(e)) return;
    const Entity unit = marquee_unit(ctx.world, e);
    const auto b = core::element_world_bounds(ctx.behaviors, ctx.world, e);
    if (!b) return;
    bool takes = false;
    if (lasso) {
      takes = in_lasso(select.lasso_world_points, core::bounds_center(*b));
    } else {
      // Overlap per axis, zero or negative when the two are apart. Both axes are checked before
      // multiplying, because two negative overlaps would give a positive area.
      const float ox = std::min(b->max_x, r.max_x) - std::max(b->min_x, r.min_x);
      const float oy = std::min(b->max_y, r.max_y) - std::max(b->min_y, r.min_y);
      const float area = (b->max_x - b->min_x) * (b->max_y - b->min_y);
      takes = ox > 0 && oy > 0 && area > 0 && ox * oy / area >= kMarqueeShare;
    }
    // One covered member is enough to take its whole group. The check keeps the group from being
    // added again by the next member, and keeps entries the list already held from being doubled.
    if (takes && !contains(list, unit)) list.push_back(unit);
  });
}

// Writes the previews of the dragged entities into their stored Transforms.
void write_back(core::ToolContext& ctx, Entity e) {
  if (auto preview = ctx.state.preview_transform(e)) {
    if (auto* stored = ctx.world.get_mut<Transform>(e); stored && transform_differs(*stored, *preview)) {
      *stored = *preview;
      ctx.world.tracker().mark_changed<Transform>(e);
    }
    return;
  }
  // Without a preview the stored Transform stands, but the entity is still entered as changed.
  ctx.world.tracker().changed.insert(e);
}

// Lives for a single pointer-up and holds only references, so whatever must last until the next
// event belongs in SelectState or the tool state.
class Release {
 public:
  Release(core::ToolContext& ctx, SelectState& select) : ctx_(ctx), select_(select) {}

  // The first matching state wins, so the order of the checks is part of the behavior: an active
  // drag is finished before a handle grab is looked at, and a text drag ends only when neither
  // exists. Buttons other than 0 leave all state untouched.
  core::ToolResponse run(std::uint16_t button, bool shift) {
    if (button != 0) return core::tool_response_empty();
    if (select_.plugin_drag) return end_plugin_drag();
    if (select_.pending_click) return fire_pending_click();
    if (select_.select_on_release) return select_pressed_element();
    if (!ctx_.state.editing.empty() && select_.drag.is_none() && !select_.handle_grab) return end_text_drag();
    if (!select_.drag.is_none()) return select_.drag_started ? finish_drag() : drop_unstarted_drag();
    if (select_.handle_grab) return finish_handle_edit();
    return marquee_or_click(shift);
  }

 private:
  core::ToolResponse end_plugin_drag() {
    // Moved out first, since the reset below destroys the stored drag while select_entity is still
    // needed.
    PluginDrag drag = std::move(*select_.plugin_drag);
    select_.plugin_drag.reset();
    select_.moved = false;
    select_.marquee = MarqueeKind::none;
    select_.pressed = false;
    show(ctx_, CursorKind::default_);
    core::ToolResponse response = core::tool_response_consumed();
    if (drag.select_entity) {
      const Entity e = *drag.select_entity;
      const bool changed = set_selection(ctx_, std::span(&e, 1));
      if (changed) add_selection_event(response, ctx_, std::span(&e, 1), "toolbar_show");
      return response;
    }
    return response;
  }

  // The click is taken out of SelectState before its action runs. An action that
  // apply_text_scroll_action handles stays in the world; any other goes to the host with its
  // payload.
  core::ToolResponse fire_pending_click() {
    PendingClick click = std::move(*select_.pending_click);
    select_.pending_click.reset();
    select_.moved = false;
    select_.marquee = MarqueeKind::none;
    select_.pressed_on_element = false;
    select_.pressed = false;
    core::ToolResponse response = core::tool_response_consumed();
    if (click.action && !apply_text_scroll_action(ctx_.world, *click.action)) {
      response.host_events.push_back(core::HostEvent{click.action->action, click.action->payload});
    }
    return response;
  }

  // Completes a selection that was put off until release. Unlike the end of a plugin drag, it
  // reports the selection even if it did not change.
  core::ToolResponse select_pressed_element() {
    const Entity e = *select_.select_on_release;
    select_.select_on_release.reset();
    select_.moved = false;
    select_.pressed_on_element = false;
    select_.marquee = MarqueeKind::none;
    select_.pressed = false;
    select_.last_clicked = e;
    set_selection(ctx_, std::span(&e, 1));
    show(ctx_, CursorKind::default_);
    core::ToolResponse response;
    add_selection_event(response, ctx_, std::span(&e, 1), "toolbar_show");
    return response;
  }

  // Needs a non-empty editing list, which run has checked. Only the last entry is told that the
  // drag ended; the list itself is not changed here, so editing goes on.
  core::ToolResponse end_text_drag() {
    const Entity e = ctx_.state.editing.back();
    if (const auto* behavior = core::find_element_behavior(ctx_.behaviors, ctx_.world, e)) {
      behavior->text_drag_end(ctx_.world, e);
    }
    select_.moved = false;
    select_.marquee = MarqueeKind::none;
    select_.pressed = false;
    core::ToolResponse response;
    const std::vector<Entity> selection = ctx_.state.selection;
    if (!parent_is_non_selectable(ctx_.world, e) && !selection.empty()) {
      add_selection_event(response, ctx_, selection, "toolbar_show");
    }
    return response;
  }

  // Leaves drag_items and edit_baselines in place, because finish_drag still reads them
  // afterwards. The follower items and the frame rotation are lost, so they must be used before
  // this call.
  void reset_drag() {
    select_.drag = DragKind::none();
    select_.drag_started = false;
    select_.follower_items.clear();
    select_.start_sizes.clear();
    select_.frame_rotation = 0.0f;
  }

  // Stores the final Transforms, lets the behaviors finish, clears the drag, and then builds one
  // commit from the differences to the start values.
  core::ToolResponse finish_drag() {
    core::ToolResponse response;
    if (ctx_.plugins) {
      // The first plugin that returns an event owns the result: the write-back and the commit
      // below are skipped.
      for (const auto& [id, descriptor] : ctx_.plugins->by_id) {
        auto event = descriptor->finish_drag(ctx_);
        if (!event) continue;
        select_.pressed = false;
        reset_drag();
        show(ctx_, CursorKind::default_);
        const std::vector<Entity> selection = ctx_.state.selection;
        set_selection(ctx_, selection);
        response.host_events.push_back(std::move(*event));
        return response;
      }
    }
    // Read now because reset_drag clears the drag kind.
    const bool is_move = select_.drag.is_move();
    const bool resized = select_.drag.is_resize();
    // The dragged Transforms are all written before the first finish_transform call, so a behavior
    // that looks at another dragged element finds it at its final place. This must also precede
    // clear_preview_transforms, which drops the values being written.
    for (const DragItem& item : select_.drag_items) write_back(ctx_, item.entity);
    if (is_move) {
      for (const FollowerItem& item : select_.follower_items) write_back(ctx_, item.entity);
    }
    for (const DragItem& item : select_.drag_items) finish_element(item.entity, resized);
    for (const FollowerItem& item : select_.follower_items) finish_element(item.entity, resized);
    ctx_.state.clear_preview_transforms();
    ctx_.state.drag_texture_requested = false;
    core::set_select_dragging(ctx_.state, false);
    ctx_.state.remove_named(kSelectDragTextureReadyKey);

    const std::vector<Entity> selection = ctx_.state.selection;
    // Must run before reset_drag, which sets the frame rotation to zero.
    store_frame_cache(selection, is_move || resized);

    // The commit compares against what the drag started from; followers leave with the reset.
    std::vector<std::pair<Entity, Transform>> starts;
    // The first start recorded for an entity wins. One that is both dragged and a follower thus
    // gets a single entry, with the start of its drag item.
    auto add_start = [&](Entity e, const Transform& t) {
      if (std::ranges::none_of(starts, [&](const auto& s) { return s.first == e; })) starts.emplace_back(e, t);
    };
    for (const DragItem& item : select_.drag_items) add_start(item.entity, item.stored_start);
    for (const FollowerItem& item : select_.follower_items) add_start(item.entity, item.start);

    reset_drag();
    set_selection(ctx_, selection);
    show(ctx_, CursorKind::default_);
    add_selection_event(response, ctx_, selection, "toolbar_show");

    // The document gets only what the drag changed: a field a collaborator wrote meanwhile,
    // received or still on its way, stands; an element deleted meanwhile gets nothing.
    std::vector<core::WorldCommand> forward, inverse;
    nlohmann::json ops = nlohmann::json::array();
    for (const auto& [e, start] : starts) {
      const auto* now = ctx_.world.get<Transform>(e);
      if (!now || !transform_differs(*now, start)) continue;
      forward.emplace_back(core::WorldCommand::SetComponent{e.to_bits(), select_transform_json(*now)});
      inverse.emplace_back(core::WorldCommand::SetComponent{e.to_bits(), select_transform_json(start)});
      // The ops are derived from the command just appended, so both describe the same change.
      for (const auto& m : core::yrs_map::world_command_to_yrs_mutations(core::world_command_to_json_value(forward.back()),
                                                                         ctx_.registry))
        ops.push_back(core::yrs_mutation_to_json(m));
    }
    if (ctx_.registry) {
      for (const auto& [e, baseline] : select_.edit_baselines) {
        if (!ctx_.world.alive(e)) continue;
        for (const auto& [key, before] : baseline) {
          auto now = core::component_json_by_key(*ctx_.registry, ctx_.world, e, key);
          if (now && utils::json_strict_equal(*now, before)) continue;
          // Snapshots with this one key keep the diff from touching other components. If the
          // component is gone now, the second snapshot stays empty and the diff sees a removal.
          core::yrs_map::ComponentSnapshot was{{key, before}}, is;
          if (now) is.emplace(key, *now);
          for (const auto& m : core::yrs_map::diff_components_to_yrs_mutations_plain(e.to_bits(), was, is, ctx_.registry))
            ops.push_back(core::yrs_mutation_to_json(m));
          const ComponentValue after = now ? ComponentValue(std::pair{key, std::move(*now)}) : std::nullopt;
          component_change_commands(forward, inverse, e, std::pair{key, before}, after, ctx_.registry);
        }
      }
      // Stays inside the registry check because write_own_place dereferences the registry.
      for (const auto& [e, start] : starts) write_own_place(e, start, forward, inverse, ops);
    }
    if (!forward.empty()) {
      // Commands were appended in the order of the changes, so undoing has to run from the last
      // one back. Reversing once here covers the transforms, the baselines and the own places
      // together.
      std::ranges::reverse(inverse);
      core::HostEvent commit = select_world_commit(forward, inverse);
      // Index 0 is valid because select_world_commit builds exactly one action.
      commit.payload->get()["actions"][0]["ops"] = std::move(ops);
      response.host_events.push_back(std::move(commit));
    }
    if (!selection.empty()) add_selection_event(response, ctx_, selection, "toolbar_show");
    return response;
  }

  // A kind that keeps its place in its own "x" and "y" too gets them with the transform, unless
  // the edit's baseline already writes that component: a reader of either finds the element there.
  void write_own_place(Entity e, const Transform& start, std::vector<core::WorldCommand>& forward,
                       std::vector<core::WorldCommand>& inverse, nlohmann::json& ops) {
    const auto* now = ctx_.world.get<Transform>(e);
    if (!now || !ctx_.world.alive(e) || !transform_differs(*now, start)) return;
    const auto keys = core::element_declared_component_keys(*ctx_.registry, ctx_.world, e);
    if (!keys) return;
    const auto baseline = select_.edit_baselines.find(e);
    for (const std::string_view key : *keys) {
      if (baseline != select_.edit_baselines.end() &&
          std::ranges::any_of(baseline->second, [&](const auto& b) { return b.first == key; }))
        continue;
      auto is = core::component_json_by_key(*ctx_.registry, ctx_.world, e, std::string(key));
      if (!is || !is->is_object() || !is->contains("x") || !is->contains("y")) continue;
      // Only where "x" and "y" are the place the transform holds.
      if (!utils::json_strict_equal((*is)["x"], utils::json_f32(now->x)) ||
          !utils::json_strict_equal((*is)["y"], utils::json_f32(now->y)))
        continue;
      // The earlier value is the present one with only the place put back, so other fields cannot
      // show up in the diff. From (10, 20) to (30, 20), just x differs. A drag that changed only
      // scale or rotation gives two equal values and is skipped below.
      nlohmann::json was = *is;
      was["x"] = utils::json_f32(start.x);
      was["y"] = utils::json_f32(start.y);
      if (utils::json_strict_equal(was, *is)) continue;
      core::yrs_map::ComponentSnapshot before{{std::string(key), was}}, after{{std::string(key), *is}};
      for (const auto& m : core::yrs_map::diff_components_to_yrs_mutations_plain(e.to_bits(), before, after, ctx_.registry))
        ops.push_back(core::yrs_mutation_to_json(m));
      component_change_commands(forward, inverse, e, std::pair{std::string(key), std::move(was)},
                                ComponentValue(std::pair{std::string(key), std::move(*is)}), ctx_.registry);
    }
  }

  void finish_element(Entity e, bool resized) {
    if (const auto* behavior = core::find_element_behavior(ctx_.behaviors, ctx_.world, e)) {
      behavior->finish_transform(ctx_.world, e, resized);
    }
  }

  // The multi-selection's frame as the drag left it, so the next frame keeps its angle.
  void store_frame_cache(std::span<const Entity> selection, bool keep_cached_angle) {
    // A single element has no shared frame to remember, and one element that does not join keeps
    // the whole selection from being cached.
    if (selection.size() <= 1) return;
    const auto joins = [&](Entity e) { return core::element_joins_frame_cache(ctx_.behaviors, ctx_.world, e); };
    if (!std::ranges::all_of(selection, joins)) return;
    std::vector<std::uint64_t> ids = frame_cache_ids(selection);
    float angle = select_.frame_rotation;
    // A move or resize does not turn the frame, so the cached angle is kept if it belongs to the
    // same ids. Other drags use the angle they left in frame_rotation.
    if (keep_cached_angle) {
      if (auto cached = get_select_frame_cache(ctx_.state); cached && cached->ids == ids) angle = cached->rotation;
    }
    if (auto box = oriented_bounds_of(ctx_, selection, angle)) {
      ctx_.state.set_named(kSelectFrameCacheKey, SelectFrameCache{std::move(ids), *box, angle});
    }
  }

  // The press grabbed something but the drag did not start, so previews and plugin drag state are
  // dropped without a write or a commit.
  core::ToolResponse drop_unstarted_drag() {
    reset_drag();
    ctx_.state.clear_preview_transforms();
    ctx_.state.drag_texture_requested = false;
    core::set_select_dragging(ctx_.state, false);
    if (ctx_.plugins) {
      for (const auto& [id, descriptor] : ctx_.plugins->by_id) descriptor->clear_drag_state(ctx_);
    }
    select_.pressed = false;
    show(ctx_, CursorKind::default_);
    core::ToolResponse response;
    const std::vector<Entity> selection = ctx_.state.selection;
    if (!selection.empty()) add_selection_event(response, ctx_, selection, "toolbar_show");
    return response;
  }

  // Removes the preview that finish_handle_edit reads its point from, so it may run only after the
  // point is taken and the handle applied.
  void end_handle_preview(Entity e) {
    ctx_.state.remove_named(core::kHandleEditPreviewKey);
    core::element_clear_transient_state(ctx_.behaviors, ctx_.world, e, ctx_.state);
    ctx_.state.clear_preview_transforms();
  }

  core::ToolResponse finish_handle_edit() {
    HandleGrab grab = std::move(*select_.handle_grab);
    select_.handle_grab.reset();
    core::ToolResponse consumed = core::tool_response_consumed();
    if (!grab.started) {
      end_handle_preview(grab.entity);
      select_.pressed = false;
      show(ctx_, CursorKind::default_);
      return consumed;
    }
    const Vec2 w = ctx_.input.world_position;
    // Pointer travel since the press, added to the grab point. Press at (100, 100), pointer at
    // (130, 90) and grab at (40, 40) give (70, 30).
    Vec2 point{w.x - select_.press_world.first + grab.grab.x, w.y - select_.press_world.second + grab.grab.y};
    // A preview for the same entity and handle overrides the computed point, so the edit lands
    // where the preview showed it. One for another handle is ignored.
    if (auto preview = core::get_handle_edit_preview(ctx_.state);
        preview && preview->entity() == grab.entity && preview->handle_id == grab.handle_id) {
      point = Vec2{preview->x, preview->y};
    }
    const auto* behavior = core::find_element_behavior(ctx_.behaviors, ctx_.world, grab.entity);
    const bool applied =
        behavior && behavior->apply_handle(grab.entity, grab.handle_id, point, ctx_.world, ctx_.state,
                                           ctx_.input.zoom);
    end_handle_preview(grab.entity);
    // A missing behavior or a refused edit ends here, with no commit and no selection event.
    if (!applied) {
      select_.pressed = false;
      show(ctx_, CursorKind::default_);
      return consumed;
    }
    if (!behavior || behavior->refreshes_after_handle(grab.handle_id)) ctx_.world.tracker().changed.insert(grab.entity);
    const std::vector<Entity> selection = ctx_.state.selection;
    set_selection(ctx_, selection);
    std::vector<core::WorldCommand> forward, inverse;
    // The snapshots were taken before the edit and are compared with the world as it is now, one
    // entity at a time.
    for (const EntitySnapshot& before : grab.snapshots) {
      const auto after =
          core::element_component_snapshot(ctx_.behaviors, ctx_.registry, ctx_.world, before.entity);
      auto find_after = [&](const std::string& key) -> ComponentValue {
        for (const auto& entry : after) {
          if (entry.first == key) return entry;
        }
        return std::nullopt;
      };
      // First the components that existed before, changed or gone, then those that are new. A
      // component replaced by another is therefore removed before its successor is added in the
      // forward list.
      for (const auto& entry : before.components) {
        component_change_commands(forward, inverse, before.entity, entry, find_after(entry.first), ctx_.registry);
      }
      for (const auto& entry : after) {
        const bool had = std::ranges::any_of(before.components, [&](const auto& b) { return b.first == entry.first; });
        if (!had) component_change_commands(forward, inverse, before.entity, std::nullopt, entry, ctx_.registry);
      }
    }
    // Undone last step first: a connector turned from a line into a polyline
    // must lose the polyline before its line can come back.
    std::ranges::reverse(inverse);
    core::ToolResponse response;
    if (!forward.empty()) response.host_events.push_back(select_world_commit(forward, inverse));
    add_selection_event(response, ctx_, selection, "toolbar_show");
    select_.pressed = false;
    show(ctx_, CursorKind::default_);
    return response;
  }

  core::ToolResponse marquee_or_click(bool shift) {
    // With shift the result builds on the current selection; without it the list starts empty, so
    // a click that hits nothing clears the selection.
    std::vector<Entity> list = shift ? ctx_.state.selection : std::vector<Entity>{};
    if (!shift && select_.pressed_on_element) {
      // A plain click on an element with a ClickAction is consumed here and leaves the selection
      // as it is.
      if (auto hit = pick_top_level_hit(ctx_); hit && ctx_.world.has<core::ClickAction>(*hit)) {
        select_.moved = false;
        select_.pressed_on_element = false;
        select_.marquee = MarqueeKind::none;
        return core::tool_response_consumed();
      }
    }
    if (select_.moved && select_.marquee != MarqueeKind::none) {
      collect_marquee(ctx_, select_, list);
    } else if (!shift && select_.pressed_on_element) {
      // The press landed on an element, so the present selection is kept and not picked anew.
      list = ctx_.state.selection;
    } else if (auto e = pick_click_target(ctx_)) {
      if (ctx_.world.has<core::ClickAction>(*e)) {
        // Shift-clicking such an element, too, keeps the selection unchanged.
        list = ctx_.state.selection;
      } else if (!contains(list, *e)) {
        // A shift-click only adds: a target already in the list stays selected.
        list.push_back(*e);
      }
    }
    const bool changed = set_selection(ctx_, list);
    select_.moved = false;
    select_.pressed_on_element = false;
    select_.pressed = false;
    select_.drag_started = false;
    select_.marquee = MarqueeKind::none;
    select_.drag = DragKind::none();
    select_.lasso_screen_points.clear();
    select_.lasso_world_points.clear();
    ctx_.state.remove_named(kSelectDragTextureReadyKey);
    core::ToolResponse response;
    // An emptied selection hides the toolbar and a non-empty one shows it, changed or not. If it
    // was empty and stays empty, no event is sent.
    if (changed && !list.empty()) {
      add_selection_event(response, ctx_, list, "toolbar_show");
    } else if (changed) {
      add_selection_event(response, ctx_, list, "toolbar_hide");
    } else if (!list.empty()) {
      add_selection_event(response, ctx_, list, "toolbar_show");
    }
    return response;
  }

  core::ToolContext& ctx_;
  SelectState& select_;
};

}  // namespace

core::ToolResponse select_pointer_up(core::ToolContext& ctx, SelectState& select, std::uint16_t button, bool shift) {
  return Release(ctx, select).run(button, shift);
}

// Expects the inverse commands already in the order they are to be undone; nothing is reversed
// here. Both lists go into a single action, to which finish_drag adds its ops.
core::HostEvent select_world_commit(std::span<const core::WorldCommand> forward,
                                    std::span<const core::WorldCommand> inverse) {
  nlohmann::json action{{"forward", core::world_commands_to_json(forward)},
                        {"inverse", core::world_commands_to_json(inverse)}};
  return core::HostEvent{"world_commit", utils::JsonBox(nlohmann::json{{"actions", nlohmann::json::array({action})}})};
}

}  // namespace tarvel::renderer::tools
