/*
 * Swaps the selection together with the overlays that show it, and builds the event that describes
 * it to the host. Changing the selection works out one frame for the new entities, pushes it with
 * an outline per element when there are several, and marks the transforms of old and new entities
 * as changed. Building the event leaves the selection alone and works out the frames afresh, using
 * the effective transforms of group members.
 */
#include "tarvel/renderer/tools/selection.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/host/selection_events.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::renderer::tools {

namespace {

using nlohmann::json;

// No value is altered; the mark alone makes the tracker report these entities.
void mark_transforms(core::World& world, std::span<const Entity> entities) {
  for (Entity e : entities) world.tracker().mark_changed<core::Transform>(e);
}

// The frame the chrome shows for a new selection, with its pivot and rotate-handle flag.
struct Chrome {
  Rect box;
  float rotation = 0.0f;
  std::optional<Vec2> pivot;
  bool rotate_handle = false;
};

// Needs at least one entity, as it reads the first; set_selection returns before this for an empty
// list. Several entities or a group share a combined frame, while a lone element uses its own. A
// lone connector has no chrome.
std::optional<Chrome> chrome_of(core::ToolContext& ctx, std::span<const Entity> entities) {
  if (entities.size() > 1 || ctx.world.has<core::Group>(entities[0])) {
    const SelectionFrame f = selection_frame_of(ctx, entities);
    if (!f.exists()) return std::nullopt;
    Chrome c{f.box(), f.rotation, std::nullopt, f.rotatable};
    if (f.kind == SelectionFrame::kWithPivot) c.pivot = Vec2{f.pivot_x, f.pivot_y};
    return c;
  }
  const Entity e = entities[0];
  if (core::element_is_connector(ctx.behaviors, ctx.world, e)) return std::nullopt;
  auto f = core::element_selection_frame(ctx.behaviors, ctx.world, e);
  if (!f) return std::nullopt;
  return Chrome{f->rect, f->rotation, core::element_world_center(ctx.behaviors, ctx.world, e),
                !ctx.world.has<core::NoRotation>(e)};
}

// The first rectangle is taken as it is, so an empty start does not pull the union toward the
// origin.
void widen(std::optional<Rect>& acc, const Rect& r) { acc = acc ? core::rect_union(*acc, r) : r; }

json entity_type_json(const core::World& world, Entity e) {
  const auto* type = world.get<core::EntityType>(e);
  return type ? json(type->name) : json(nullptr);
}

}  // namespace

// The given span must not view state.selection, which is emptied before the new entities are
// copied in. The result tells whether the list differs, order included: going from a, b to b, a
// counts as changed.
bool set_selection(core::ToolContext& ctx, std::span<const Entity> entities) {
  auto& state = ctx.state;
  // Kept because the old entities are still needed for marking after the list is cleared.
  const std::vector<Entity> old = state.selection;
  const bool changed = !std::ranges::equal(old, entities);
  state.clear_overlays();
  state.selection.clear();
  if (entities.empty()) {
    mark_transforms(ctx.world, old);
    state.changed = true;
    return changed;
  }
  // Dropped before the frame is worked out, so a newly selected group does not start from an
  // earlier selection's cache entry.
  if (entities.size() == 1 && ctx.world.has<core::Group>(entities[0])) state.remove_named(kSelectFrameCacheKey);
  state.selection.assign(entities.begin(), entities.end());

  const auto chrome = chrome_of(ctx, entities);
  // The selection stands even when there is no frame to draw.
  if (!chrome) {
    state.changed = true;
    return changed;
  }
  core::SelectionFrameItem item;
  item.handle_mode = selection_handle_mode(ctx, entities);
  item.rotation_handle = chrome->rotate_handle ? 1 : 0;
  item.min_x = chrome->box.min_x;
  item.min_y = chrome->box.min_y;
  item.max_x = chrome->box.max_x;
  item.max_y = chrome->box.max_y;
  item.rotation = chrome->rotation;
  if (chrome->pivot) {
    item.has_pivot = 1;
    item.pivot_x = chrome->pivot->x;
    item.pivot_y = chrome->pivot->y;
  }
  state.push_overlay_quiet(item);
  if (entities.size() >= 2) {
    // Elements without a frame are passed over, so there may be fewer outlines than selected
    // entities.
    for (Entity e : entities) {
      if (auto f = core::element_selection_frame(ctx.behaviors, ctx.world, e)) {
        state.push_overlay_quiet(
            core::ElementOutline{f->rotation, f->rect.min_x, f->rect.min_y, f->rect.max_x, f->rect.max_y});
      }
    }
  }
  mark_transforms(ctx.world, old);
  mark_transforms(ctx.world, entities);
  state.changed = true;
  return changed;
}

// Makes one record per entity, in the order given. The oriented frame goes into the record, while
// the contribution, taken from world bounds where there are some, widens the overall box. An
// entity with no frame still gets its record but adds nothing to that box.
core::HostEvent emit_selection_update(core::ToolContext& ctx, std::span<const Entity> entities,
                                      std::string_view reason) {
  const core::World& world = ctx.world;
  json records = json::array();
  std::optional<Rect> overall;
  for (Entity e : entities) {
    std::optional<core::OrientedFrame> frame;
    std::optional<Rect> contribution;
    if (world.has<core::Group>(e)) {
      if (const auto* members = world.get<core::GroupMembers>(e)) {
        std::optional<Rect> bounds;
        std::vector<float> rotations;
        std::optional<Rect> world_bounds;
        for (Entity m : members->members) {
          // The effective transform is preferred, and the stored one stands in when there is none;
          // a member with neither is skipped.
          auto t = core::effective_world_transform(ctx.state, world, m);
          if (!t) {
            if (const auto* stored = world.get<core::Transform>(m)) t = *stored;
          }
          if (!t) continue;
          auto f = core::element_selection_frame_with(ctx.behaviors, world, m, *t);
          if (!f) continue;
          widen(bounds, f->rect);
          rotations.push_back(f->rotation);
          if (auto wb = core::element_world_bounds(ctx.behaviors, world, m)) widen(world_bounds, *wb);
        }
        if (bounds) {
          // Bounds and rotations are filled together, so there is a first rotation whenever bounds
          // is set.
          const float first = rotations.front();
          // Each angle is compared with the first. Members all turned by 0.3 give a frame rotation
          // of 0.3; if one is off by more than the tolerance, the frame is reported as 0.
          const bool common = std::ranges::all_of(
              rotations, [&](float r) { return std::fabs(r - first) <= kCommonAngleTolerance; });
          frame = core::OrientedFrame{*bounds, common ? first : 0.0f};
          contribution = world_bounds ? world_bounds : bounds;
        }
      }
    } else if (auto f = core::element_selection_frame(ctx.behaviors, world, e)) {
      frame = *f;
      auto wb = core::element_world_bounds(ctx.behaviors, world, e);
      contribution = wb ? *wb : f->rect;
    }
    if (contribution) widen(overall, *contribution);
    records.push_back(selection_record_json(world, ctx.plugins, e, frame,
                                            [&](Entity m) { return entity_type_json(world, m); }));
  }
  return selection_event_of(std::move(records), overall, reason);
}

json selection_bounds_json(const Rect& r) { return world_rect_json(r); }

}  // namespace tarvel::renderer::tools
