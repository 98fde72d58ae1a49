/*
 * Works out the frame around a selection (box, angle, pivot, whether it may rotate) and rebuilds
 * the overlay that shows it. selection_frame_of starts a recursion: an empty list gives an empty
 * frame, a single entity is asked for its own frame, a group is replaced by its members, and
 * several entities share one box from oriented_bounds_of. Positions come from current_transform,
 * which takes the tool state as well as the world. select_refresh_selection_overlay runs this path
 * and stores the result among the tool state's overlays.
 */
#include "tarvel/renderer/tools/selection_frame.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::renderer::tools {

namespace {

// Groups nest; a document that makes a group its own member must not recurse forever.
constexpr int kMaxGroupDepth = 32;

// Declared ahead because frame_of and frame_of_one call each other as groups nest; depth counts
// the groups entered so far.
SelectionFrame frame_of(core::ToolContext& ctx, std::span<const Entity> entities, int depth);

// Gives one box around the list, turned to the members' angle if they agree. The frame is empty
// when no entity offers a frame of its own, even if some have transforms.
SelectionFrame frame_of_several(core::ToolContext& ctx, std::span<const Entity> list) {
  std::vector<float> rotations;
  for (Entity e : list) {
    auto t = current_transform(ctx.world, ctx.state, e);
    if (!t) continue;
    if (auto f = core::element_selection_frame_with(ctx.behaviors, ctx.world, e, *t)) rotations.push_back(f->rotation);
  }
  if (rotations.empty()) return {};
  const float first = rotations.front();
  // Each angle is compared with the first, not with the others, so two members may lie up to twice
  // the tolerance apart.
  const bool common =
      std::ranges::all_of(rotations, [&](float r) { return std::fabs(r - first) <= kCommonAngleTolerance; });
  const float angle = common ? first : 0.0f;

  SelectionFrame out;
  out.kind = SelectionFrame::kBox;
  std::optional<Rect> box;
  float rotation = angle;
  // With mixed angles a measured box would have to be axis-aligned, so a cached one with its own
  // rotation is preferred. The ids must match this list, which keeps out a cache left by another
  // selection, and any group in the list rules the cache out.
  if (!common && std::ranges::none_of(list, [&](Entity e) { return ctx.world.has<core::Group>(e); })) {
    if (auto cache = get_select_frame_cache(ctx.state); cache && cache->ids == frame_cache_ids(list)) {
      box = cache->box;
      rotation = cache->rotation;
    }
  }
  // Without a cache hit the box is measured along axes turned by angle, the same value rotation
  // still holds, so the two agree.
  if (!box) box = oriented_bounds_of(ctx, list, angle);
  if (!box) return {};
  out.min_x = box->min_x;
  out.min_y = box->min_y;
  out.max_x = box->max_x;
  out.max_y = box->max_y;
  out.rotation = rotation;
  out.rotatable = selection_handle_mode(ctx, list) != kNoHandles &&
                  std::ranges::none_of(list, [&](Entity e) { return ctx.world.has<core::NoRotation>(e); });
  return out;
}

// Tries in order: the members of a group, an empty frame for connectors and PreviewParentOnly,
// then the element's own frame with a pivot.
SelectionFrame frame_of_one(core::ToolContext& ctx, Entity e, int depth) {
  if (ctx.world.has<core::Group>(e)) {
    // A group with no valid members falls through and is treated like a plain element.
    if (auto members = group_member_entities(ctx.world, e)) {
      // Groups at depth 0 to 31 are opened; one met at depth 32 yields an empty frame, which ends
      // a cycle.
      if (depth >= kMaxGroupDepth) return {};
      return frame_of(ctx, *members, depth + 1);
    }
  }
  if (core::element_is_connector(ctx.behaviors, ctx.world, e) || ctx.world.has<core::PreviewParentOnly>(e)) return {};
  auto t = current_transform(ctx.world, ctx.state, e);
  if (!t) return {};
  if (auto f = core::element_selection_frame_with(ctx.behaviors, ctx.world, e, *t)) {
    SelectionFrame out;
    out.kind = SelectionFrame::kWithPivot;
    const auto* behavior = core::find_element_behavior(ctx.behaviors, ctx.world, e);
    const auto* box = ctx.world.get<core::BoundingBox>(e);
    // Without both a behavior and a bounding box there is no centre to ask for, so the transform's
    // position serves as pivot.
    const Vec2 pivot = behavior && box ? behavior->world_center(*t, *box) : Vec2{t->x, t->y};
    out.pivot_x = pivot.x;
    out.pivot_y = pivot.y;
    out.min_x = f->rect.min_x;
    out.min_y = f->rect.min_y;
    out.max_x = f->rect.max_x;
    out.max_y = f->rect.max_y;
    out.rotation = f->rotation;
    out.rotatable = !ctx.world.has<core::NoRotation>(e) &&
                    core::element_handle_mode(ctx.behaviors, ctx.world, e) != kNoHandles;
    return out;
  }
  const Entity one[] = {e};
  return frame_of_several(ctx, one);
}

SelectionFrame frame_of(core::ToolContext& ctx, std::span<const Entity> entities, int depth) {
  if (entities.empty()) return {};
  if (entities.size() == 1) return frame_of_one(ctx, entities[0], depth);
  std::vector<Entity> draggable;
  core::NextDraggableEntity next(ctx.behaviors, ctx.world, entities);
  while (auto e = next.next()) draggable.push_back(*e);
  // The draggable entities replace the list only when they are some but not all of it. With three
  // entities of which one is draggable, the frame is that one's own; with none or three, the whole
  // list is framed.
  if (!draggable.empty() && draggable.size() < entities.size()) {
    if (draggable.size() == 1) return frame_of_one(ctx, draggable[0], depth);
    return frame_of_several(ctx, draggable);
  }
  return frame_of_several(ctx, entities);
}

}  // namespace

// A frame without its own pivot turns about the middle of its box: corners (0, 0) and (10, 4) give
// (5, 2).
Vec2 SelectionFrame::pivot() const {
  if (kind == kWithPivot) return {pivot_x, pivot_y};
  return {(min_x + max_x) / 2.0f, (min_y + max_y) / 2.0f};
}

SelectionFrame selection_frame_of(core::ToolContext& ctx, std::span<const Entity> entities) {
  return frame_of(ctx, entities, 0);
}

// Finds the tightest box along axes turned by theta. The result is stored upright: turning it by
// theta about its own centre gives the real outline. Entities without a current transform are
// skipped, and nullopt means that none had one.
std::optional<Rect> oriented_bounds_of(core::ToolContext& ctx, std::span<const Entity> entities, float theta) {
  std::vector<Vec2> points;
  for (Entity e : entities) {
    auto t = current_transform(ctx.world, ctx.state, e);
    if (!t) continue;
    Rect box;
    // The rectangle is the element's own frame if it has one, else its mapped bounding box, else a
    // zero-size box that still adds the entity's position to the bounds.
    float angle = t->rotation;
    if (auto f = core::element_selection_frame_with(ctx.behaviors, ctx.world, e, *t)) {
      box = f->rect;
      angle = f->rotation;
    } else if (const auto* bb = ctx.world.get<core::BoundingBox>(e)) {
      box = core::mapped_rect(*t, *bb);
    } else {
      box = Rect{t->x, t->y, t->x, t->y};
    }
    const float cx = (box.min_x + box.max_x) / 2.0f, cy = (box.min_y + box.max_y) / 2.0f;
    const float hw = (box.max_x - box.min_x) / 2.0f, hh = (box.max_y - box.min_y) / 2.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    // Corner offsets are turned about the box centre, then moved back to it. For a quarter turn
    // the offset (2, 1) becomes (-1, 2).
    const std::array<Vec2, 4> corners{{{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}}};
    for (const Vec2 k : corners) points.push_back({cx + c * k.x - s * k.y, cy + s * k.x + c * k.y});
  }
  if (points.empty()) return std::nullopt;
  // With theta near zero the axes are those of the world, so a plain minimum and maximum over the
  // corners is enough.
  if (std::fabs(theta) < kCommonAngleTolerance) {
    Rect r{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Vec2 p : points) {
      r = Rect{std::min(r.min_x, p.x), std::min(r.min_y, p.y), std::max(r.max_x, p.x), std::max(r.max_y, p.y)};
    }
    return r;
  }
  const float c = std::cos(theta), s = std::sin(theta);
  constexpr float kMax = std::numeric_limits<float>::max();
  float min_x = kMax, min_y = kMax, max_x = -kMax, max_y = -kMax;
  for (const Vec2 p : points) {
    // Turns each point by minus theta, into axes where the wanted box is upright. For a quarter
    // turn, (0, 3) becomes (3, 0).
    const float x = p.x * c + p.y * s, y = p.y * c - p.x * s;
    min_x = std::min(min_x, x);
    min_y = std::min(min_y, y);
    max_x = std::max(max_x, x);
    max_y = std::max(max_y, y);
  }
  const float lx = (min_x + max_x) / 2.0f, ly = (min_y + max_y) / 2.0f;
  const float hw = (max_x - min_x) / 2.0f, hh = (max_y - min_y) / 2.0f;
  // Only the centre is turned back; the half sizes stay as measured along theta. Points (0, 0) and
  // (0, 3) with a quarter turn give centre (0, 1.5), half width 1.5 and half height 0.
  const float cx = c * lx - s * ly, cy = ly * c + lx * s;
  return Rect{cx - hw, cy - hh, cx + hw, cy + hh};
}

SelectionHandleMode selection_handle_mode(core::ToolContext& ctx, std::span<const Entity> entities) {
  if (entities.empty()) return 0;
  if (ctx.plugins) {
    // The first plugin with an answer other than kNoHandleMode decides, and the elements are then
    // not asked.
    for (const auto& [id, descriptor] : ctx.plugins->by_id) {
      const std::uint8_t answer = descriptor->selection_handle_mode(ctx, entities);
      if (answer != scene::kNoHandleMode) return answer;
    }
  }
  std::vector<Entity> asked(entities.begin(), entities.end());
  // A lone group without a behavior is judged by its listed members. If none of them qualifies,
  // the group itself stays in asked, so asked[0] below exists in either case.
  if (entities.size() == 1 && !core::find_element_behavior(ctx.behaviors, ctx.world, entities[0]) &&
      ctx.world.has<core::Group>(entities[0])) {
    if (const auto* members = ctx.world.get<core::GroupMembers>(entities[0])) {
      std::vector<Entity> listed;
      for (Entity m : members->members) {
        if (ctx.world.has<core::GroupMember>(m)) listed.push_back(m);
      }
      if (!listed.empty()) asked = std::move(listed);
    }
  }
  const std::uint8_t first = core::element_handle_mode(ctx.behaviors, ctx.world, asked[0]);
  for (Entity e : asked) {
    // Handles need agreement: one element with a different mode makes the result 0 for the whole
    // selection.
    if (core::element_handle_mode(ctx.behaviors, ctx.world, e) != first) return 0;
  }
  return first;
}

// Merges the group's own list with the world's lookup, list order first and without duplicates. An
// entity counts only if its GroupMember link names this group, so stale entries drop out. The
// vector is never empty: no members means nullopt.
std::optional<std::vector<Entity>> group_member_entities(const core::World& world, Entity group) {
  std::vector<Entity> out;
  auto names_group = [&](Entity m) {
    const auto* link = world.get<core::GroupMember>(m);
    return link && link->group == group;
  };
  auto add = [&](Entity m) {
    if (std::ranges::find(out, m) == out.end()) out.push_back(m);
  };
  if (const auto* members = world.get<core::GroupMembers>(group)) {
    for (Entity m : members->members) {
      if (names_group(m)) add(m);
    }
  }
  for (Entity m : world.group_members_of(group)) {
    if (names_group(m)) add(m);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// False for an entity without a Parent; only an existing parent marked NonSelectable counts.
bool parent_is_non_selectable(const core::World& world, Entity e) {
  const auto* parent = world.get<core::Parent>(e);
  return parent && world.has<core::NonSelectable>(parent->entity);
}

// Filters the old overlay items, then adds a new frame item if the selection has a frame. A given
// box or rotation wins over the computed one, and rotation is ignored unless rotation_given is
// set. changed is set even without a frame, since old items may have gone.
void select_refresh_selection_overlay(core::ToolContext& ctx, std::span<const Entity> entities, bool rotation_given,
                                      float rotation, std::optional<Rect> box_given) {
  auto& state = ctx.state;
  bool keep_edit_markers = false;
  // Whether edit markers stay is only worked out when an item of kind 15 is present. A running
  // handle edit preview answers for its own entity instead of the selection.
  if (std::ranges::any_of(state.overlays, [](const auto& item) { return core::overlay_kind(item) == 15; })) {
    if (auto preview = core::get_handle_edit_preview(state)) {
      const Entity one[] = {preview->entity()};
      keep_edit_markers = core::selection_has_element_state(ctx.behaviors, ctx.world, one, state);
    } else {
      keep_edit_markers = core::selection_has_element_state(ctx.behaviors, ctx.world, entities, state);
    }
  }
  std::vector<core::OverlayItem> kept;
  core::NextKeptOverlayItem next(state.overlays, keep_edit_markers);
  while (auto item = next.next()) kept.push_back(std::move(*item));
  state.overlays = std::move(kept);

  const SelectionFrame frame = selection_frame_of(ctx, entities);
  if (frame.exists()) {
    const Rect box = box_given.value_or(frame.box());
    const SelectionHandleMode mode = selection_handle_mode(ctx, entities);
    bool rotate_handle = frame.rotatable;
    // A caller-given rotation can bring the handle back for a frame that is not rotatable, but not
    // against kNoHandles or a NoRotation entity in the list passed in.
    if (!frame.rotatable && rotation_given && mode != kNoHandles) {
      rotate_handle = std::ranges::none_of(entities, [&](Entity e) { return ctx.world.has<core::NoRotation>(e); });
    }
    core::SelectionFrameItem item;
    item.handle_mode = mode;
    item.rotation_handle = rotate_handle ? 1 : 0;
    item.min_x = box.min_x;
    item.min_y = box.min_y;
    item.max_x = box.max_x;
    item.max_y = box.max_y;
    item.rotation = rotation_given ? rotation : frame.rotation;
    // The pivot stays the computed one even when the caller supplied another box.
    if (frame.kind == SelectionFrame::kWithPivot) {
      item.has_pivot = 1;
      item.pivot_x = frame.pivot_x;
      item.pivot_y = frame.pivot_y;
    }
    state.push_overlay_quiet(item);
  }
  state.changed = true;
}

}  // namespace tarvel::renderer::tools
