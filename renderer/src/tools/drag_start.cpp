/*
 * Sets up a drag of the selection before any step moves it. begin_select_drag turns the selection
 * into a list of entities, measures their common frame, and stores in SelectState where each
 * participant started and which component values it had. For a move it also gathers the elements
 * carried along, ordered so that leaders come before what follows them. The drag steps add pointer
 * deltas to these stored starts, so the setup has to run before the first step. The remaining
 * functions test whether a selection may be dragged and tell the plugins that a drag begins.
 */
#include "tarvel/renderer/tools/drag_start.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"
#include "resize_rotate.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::renderer::tools {

namespace {

bool contains(std::span<const Entity> list, Entity e) { return std::ranges::find(list, e) != list.end(); }

// An element with no behavior found for it counts as resizable; only a behavior can refuse.
bool is_resizable(core::ToolContext& ctx, Entity e) {
  const auto* behavior = core::find_element_behavior(ctx.behaviors, ctx.world, e);
  return !behavior || behavior->is_resizable(ctx.world, e);
}

// Asks the behavior which component keys to remember, passing 1 for a resize and 0 otherwise, and
// reads each as JSON. Keys that give no value are skipped, so the result may be empty. The
// registry is dereferenced unchecked, so callers test ctx.registry first.
ComponentValues baseline_of(core::ToolContext& ctx, Entity e, bool resize) {
  ComponentValues out;
  for (std::string_view key : core::element_component_keys(ctx.behaviors, ctx.world, e, resize ? 1u : 0u)) {
    if (auto value = core::component_json_by_key(*ctx.registry, ctx.world, e, key)) {
      out.emplace_back(std::string(key), std::move(*value));
    }
  }
  return out;
}

// Unlike baseline_of this takes what the registry can serialise for the entity, using each value's
// "type" string as its key. Values without such a string are dropped.
ComponentValues all_components_of(core::ToolContext& ctx, Entity e) {
  ComponentValues out;
  for (auto& value : core::entity_components_to_json(*ctx.registry, ctx.world, e)) {
    auto type = value.find("type");
    if (type == value.end() || !type->is_string()) continue;
    // The key is copied out before value is moved, because type points into value.
    std::string key = type->get<std::string>();
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace

// Leaves drag_started false, so a caller that wants the drag running at once sets it after this
// call. Both press positions are overwritten: the screen one from x and y, the world one from the
// current pointer. A caller that must keep an earlier press has to save and restore it.
void begin_select_drag(core::ToolContext& ctx, SelectState& select, DragKind kind, float x, float y) {
  core::World& world = ctx.world;
  select.drag = kind;
  select.drag_started = false;
  select.move_held = false;
  select.press_screen = {x, y};
  select.press_world = {ctx.input.world_position.x, ctx.input.world_position.y};
  // Entries left from an earlier drag would otherwise be moved, resized or restored together with
  // this one.
  select.drag_items.clear();
  select.follower_items.clear();
  select.start_sizes.clear();
  select.edit_baselines.clear();

  // The selection expanded: groups scaled as a whole, or rotated, give way to their members.
  std::vector<Entity> list;
  std::unordered_set<Entity> group_members;
  auto add = [&](Entity e) {
    if (!contains(list, e)) list.push_back(e);
  };
  const std::vector<Entity> selection = ctx.state.selection;
  for (Entity e : selection) {
    if (!world.has<core::Group>(e)) {
      add(e);
      continue;
    }
    // A group stays a single item for a move or a resize if its behavior resizes boxes. For a
    // rotation no group is kept, whatever its behavior says.
    const bool kept = (kind.is_resize() || kind.is_move()) && core::element_resizes_box(ctx.behaviors, world, e);
    if (kept) {
      add(e);
      continue;
    }
    // The cached frame is dropped before selection_frame_of runs below on a list where members
    // stand in for their group.
    ctx.state.remove_named(kSelectFrameCacheKey);
    if (auto members = group_member_entities(world, e)) {
      for (Entity m : *members) {
        add(m);
        // Members that replaced their group are noted so that they skip the participation test
        // further down.
        group_members.insert(m);
      }
    } else {
      add(e);
    }
  }

  const SelectionFrame frame = selection_frame_of(ctx, list);
  if (frame.exists()) {
    select.start_frame = OptionalBox{true, frame.box()};
    std::optional<Rect> snap;
    bool all_bounded = true;
    // One element without bounds leaves snap_bounds empty, since a union of the others would not
    // cover the whole selection.
    for (Entity e : list) {
      auto b = core::element_world_bounds(ctx.behaviors, world, e);
      if (!b) {
        all_bounded = false;
        break;
      }
      // The first box is taken as it is and later ones widen it: x ranges 0 to 10 and 5 to 30
      // become 0 to 30.
      snap = snap ? core::rect_union(*snap, *b) : *b;
    }
    select.snap_bounds = all_bounded && snap ? OptionalBox{true, *snap} : OptionalBox{};
    select.resize_rotation = frame.rotation;
    select.frame_rotation = frame.rotation;
    const Vec2 pivot = frame.pivot();
    select.rotate_pivot = {pivot.x, pivot.y};
    if (kind.is_rotate()) {
      // The angle from the pivot to the pointer at the press. A pointer 10 units from the pivot
      // along positive y gives atan2(10, 0), a quarter turn.
      select.rotate_start_angle =
          std::atan2(ctx.input.world_position.y - pivot.y, ctx.input.world_position.x - pivot.x);
    }
  }

  for (Entity e : list) {
    // Expanded members take part unconditionally. Others must be resizable for a resize or
    // selectable for a move or rotation, and any other drag kind leaves them out.
    bool takes_part = group_members.contains(e);
    if (!takes_part) {
      takes_part = kind.is_resize() ? is_resizable(ctx, e)
                                    : (kind.is_move() || kind.is_rotate()) &&
                                          core::element_is_selectable(ctx.behaviors, world, e);
    }
    if (!takes_part) continue;
    auto t = current_transform(world, ctx.state, e);
    if (!t) continue;
    const Vec2 center = core::element_world_center(ctx.behaviors, world, e).value_or(Vec2{t->x, t->y});
    const auto* stored = world.get<core::Transform>(e);
    // Keeps the centre as an offset from the transform's position: position (100, 50) with centre
    // (130, 70) stores (30, 20). The stored component is kept beside the current transform because
    // the two can differ for an element inside a parent.
    select.drag_items.push_back(DragItem{e, *t, Vec2{center.x - t->x, center.y - t->y}, stored ? *stored : *t});
    if (ctx.registry) {
      if (auto values = baseline_of(ctx, e, kind.is_resize()); !values.empty()) {
        // These values are what a cancelled drag is compared with and put back to.
        select.edit_baselines[e] = std::move(values);
      }
    }
    if (kind.is_resize() && core::element_resizes_box_for(ctx.behaviors, world, e, resize_kind_of(kind.handle()))) {
      if (const auto* box = world.get<core::BoundingBox>(e)) select.start_sizes[e] = {box->width(), box->height()};
      // Resizing a group as one box can reach into its members, so their full component sets are
      // remembered. This replaces an entry a member may already have.
      if (world.has<core::Group>(e) && ctx.registry) {
        for (Entity m : group_member_entities(world, e).value_or(std::vector<Entity>{})) {
          if (auto values = all_components_of(ctx, m); !values.empty()) select.edit_baselines[m] = std::move(values);
        }
      }
    }
  }

  if (kind.is_move()) {
    // A follower inside a parent moves in world space like its leader.
    auto world_start_of = [&](Entity f, const core::Transform& stored) {
      return current_transform(world, ctx.state, f).value_or(stored);
    };
    auto is_follower = [&](Entity e) {
      return std::ranges::any_of(select.follower_items, [&](const FollowerItem& f) { return f.entity == e; });
    };
    auto is_drag_item = [&](Entity e) {
      return std::ranges::any_of(select.drag_items, [&](const DragItem& d) { return d.entity == e; });
    };
    // Members of groups that move as one.
    for (const DragItem& d : select.drag_items) {
      if (!world.has<core::Group>(d.entity) || !core::element_resizes_box(ctx.behaviors, world, d.entity)) continue;
      for (Entity m : group_member_entities(world, d.entity).value_or(std::vector<Entity>{})) {
        const auto* t = world.get<core::Transform>(m);
        // Members already in the list move as drag items, and is_follower keeps an entity from
        // being carried twice.
        if (!t || contains(list, m) || is_follower(m)) continue;
        select.follower_items.push_back(FollowerItem{m, *t, d.entity, world_start_of(m, *t)});
      }
    }
    // Elements following the dragged ones, at any depth.
    EntityDepths start;
    // Dragged elements are depth 0, the base from which descendant_depths counts the chain of
    // followers.
    for (const DragItem& d : select.drag_items) start.emplace(d.entity, 0);
    const EntityDepths depths = descendant_depths(world, start);
    // Collected apart from follower_items because the loop after it looks for groups among just
    // these.
    std::vector<FollowerItem> following;
    world.view<core::Follower, core::Transform>().each([&](Entity f, core::Follower& link, core::Transform& t) {
      if (is_drag_item(f) || !depths.contains(f) || is_follower(f)) return;
      following.push_back(FollowerItem{f, t, link.leader, world_start_of(f, t)});
    });
    for (const FollowerItem& f : following) select.follower_items.push_back(f);
    // And the members of those that are groups.
    for (const FollowerItem& f : following) {
      const auto* members = world.get<core::GroupMembers>(f.entity);
      if (!members) continue;
      for (Entity m : members->members) {
        const auto* t = world.get<core::Transform>(m);
        if (!t || contains(list, m) || is_follower(m)) continue;
        // The member gets the leader of its group, not the group itself, so it moves under the
        // same condition as the group.
        select.follower_items.push_back(FollowerItem{m, *t, f.leader, world_start_of(m, *t)});
      }
    }
    if (select.follower_items.size() >= 2) {
      auto depth_of = [&](Entity e) {
        auto it = depths.find(e);
        return it == depths.end() ? 0u : it->second;
      };
      // move_step skips a follower whose leader has no preview yet. If B follows the dragged A and
      // C follows B, their depths 1 and 2 put B first. Entities missing from depths count as 0,
      // and the stable sort keeps the gathering order among equals.
      std::ranges::stable_sort(select.follower_items, {},
                               [&](const FollowerItem& f) { return depth_of(f.entity); });
    }
    if (ctx.registry) {
      for (const FollowerItem& f : select.follower_items) {
        if (select.edit_baselines.contains(f.entity)) continue;
        if (auto values = baseline_of(ctx, f.entity, false); !values.empty()) {
          select.edit_baselines[f.entity] = std::move(values);
        }
      }
    }
  }
  ctx.state.changed = true;
}

// True as soon as one entity is locked or remotely held, or one member of a group is locked. An
// empty list gives false.
bool any_locked(const core::World& world, std::span<const Entity> entities) {
  for (Entity e : entities) {
    if (world.has<core::Locked>(e) || is_held_by_remote_user(world, e)) return true;
    if (world.has<core::Group>(e)) {
      for (Entity m : group_member_entities(world, e).value_or(std::vector<Entity>{})) {
        if (world.has<core::Locked>(m)) return true;
      }
    }
  }
  return false;
}

// One selectable element is enough for the whole selection, and an empty selection gives false.
bool selection_has_selectable(core::ToolContext& ctx) {
  return std::ranges::any_of(ctx.state.selection,
                             [&](Entity e) { return core::element_is_selectable(ctx.behaviors, ctx.world, e); });
}

void notify_select_drag_start(core::ToolContext& ctx, std::span<const Entity> entities) {
  if (!ctx.plugins) return;
  for (const auto& [id, descriptor] : ctx.plugins->by_id) descriptor->on_select_drag_start(ctx, entities);
}

}  // namespace tarvel::renderer::tools
