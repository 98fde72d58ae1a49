/*
 * Finds what lies under the pointer: frame handles, the rotate handle, an element's own handles,
 * or an element itself. Tolerances are screen pixels divided by the zoom, so they feel the same at
 * any scale. The element pickers take the highest stacking key, and pick_click_target then turns
 * the raw hit into what a click should select, which may be a parent or a group. Helpers shared
 * with the drag code rotate points, report remote holds and map the pointer into an element's own
 * box.
 */
#include "tarvel/renderer/tools/handles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/world_bounds_index.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"

namespace tarvel::renderer::tools {

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
// Screen pixels: at zoom 2 the margin is 6 world units, at zoom 0.5 it is 24.
constexpr float kClickMarginPx = 12.0f;
constexpr float kHandleScanRadiusPx = 500.0f;
constexpr float kDiagonal = 0.70710677f;

// Keeps the first of equal keys.
struct TopMost {
  // entity and key change together; key means nothing while entity is empty.
  std::optional<Entity> entity;
  StackingKey key;
  template <class Hit>
  void offer(const core::World& world, Entity e, Hit&& hit) {
    const StackingKey k = stacking_key(world, e);
    if (entity && !(k > key)) return;
    // The test comes after the key comparison, so an element that could not win is never hit
    // tested.
    if (!hit()) return;
    entity = e;
    key = k;
  }
};

bool contains(std::span<const Entity> list, Entity e) { return std::ranges::find(list, e) != list.end(); }

}  // namespace

// Missing components read as the normal layer, z 0 and order 0, so any two entities can be
// compared.
StackingKey stacking_key(const core::World& world, Entity e) {
  const auto* z = world.get<core::ZIndex>(e);
  const auto* order = world.get<core::ZOrder>(e);
  return {z ? z->layer : core::kNormalLayer, z ? z->z : 0, order ? order->value : 0u};
}

// Angles under 0.0001 radians return the point untouched, free of rounding. A quarter turn takes
// (10, 0) about the origin to (0, 10).
Vec2 rotate_point_about(float x, float y, float cx, float cy, float angle) {
  if (std::fabs(angle) < 0.0001f) return {x, y};
  const float dx = x - cx, dy = y - cy;
  const float c = std::cos(angle), s = std::sin(angle);
  return {cx + dx * c - dy * s, cy + dy * c + dx * s};
}

// Even ids are corners, starting at min x, min y and going round through max x; each odd id is the
// edge between its neighbours. The handles are turned with the frame before distances are
// measured, and the nearest one within tolerance wins.
std::optional<std::uint8_t> select_handle_at_point(core::ToolContext& ctx, float x, float y) {
  const auto& selection = ctx.state.selection;
  const SelectionFrame frame = selection_frame_of(ctx, selection);
  if (!frame.exists()) return std::nullopt;
  const SelectionHandleMode mode = selection_handle_mode(ctx, selection);
  if (mode == kNoHandles) return std::nullopt;
  const Vec2 pivot = frame.pivot();
  auto turned = [&](float px, float py) { return rotate_point_about(px, py, pivot.x, pivot.y, frame.rotation); };
  std::array<Vec2, 8> at;
  at[0] = turned(frame.min_x, frame.min_y);
  at[2] = turned(frame.max_x, frame.min_y);
  at[4] = turned(frame.max_x, frame.max_y);
  at[6] = turned(frame.min_x, frame.max_y);
  // Edge handles are midpoints of corners already turned, so they need no rotation of their own.
  // Edge 7 wraps round: (7 + 1) % 8 is 0, which puts it between corners 6 and 0.
  for (int edge = 1; edge < 8; edge += 2) {
    const Vec2 a = at[edge - 1], b = at[(edge + 1) % 8];
    at[edge] = {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f};
  }
  // The lower bound on zoom keeps the division finite at zoom 0.
  const float tolerance = kHandleTolerancePx / std::max(ctx.input.zoom, 0.0001f);
  std::optional<std::uint8_t> taken;
  float taken_distance = 0.0f;
  // Corners are tried first and a later handle must be strictly nearer, so on a frame squeezed
  // flat a corner beats an edge at the same distance.
  constexpr std::array<std::uint8_t, 8> order{0, 2, 4, 6, 1, 3, 5, 7};
  for (std::uint8_t id : order) {
    const bool corner = id % 2 == 0;
    // Mode 1 leaves only the corners and mode 2 only the edges.
    if ((corner && mode == 2) || (!corner && mode == 1)) continue;
    const float d = std::hypot(x - at[id].x, y - at[id].y);
    if (d <= tolerance && (!taken || d < taken_distance)) {
      taken = id;
      taken_distance = d;
    }
  }
  return taken;
}

// Opposite handles share a cursor, which is why the table repeats after four entries. An id of 8
// or more gets the default cursor.
core::Cursor handle_cursor(std::uint8_t handle) {
  using K = core::CursorKind;
  static constexpr std::array<K, 8> kinds{K::nwse_resize, K::ns_resize, K::nesw_resize, K::ew_resize,
                                          K::nwse_resize, K::ns_resize, K::nesw_resize, K::ew_resize};
  return core::Cursor::named(handle < 8 ? kinds[handle] : K::default_);
}

// Starts at the turned corner of min x and max y and goes outwards along the diagonal. The outward
// step is turned by the frame's rotation as well, or it would point the wrong way on a rotated
// frame.
Vec2 rotate_handle_center(const SelectionFrame& frame, float zoom) {
  const float z = std::max(zoom, 0.0001f);
  const Vec2 pivot = frame.pivot();
  const Vec2 corner = rotate_point_about(frame.min_x, frame.max_y, pivot.x, pivot.y, frame.rotation);
  // Splits the offset evenly over both axes: an offset of 20 at zoom 1 would give about 14.14 on
  // each, and 20 along the diagonal.
  const float d = kDiagonal * kRotateHandleOffsetPx / z;
  const Vec2 out = rotate_point_about(-d, d, 0.0f, 0.0f, frame.rotation);
  return {corner.x + out.x, corner.y + out.y};
}

bool select_rotate_handle_at_point(core::ToolContext& ctx, float x, float y) {
  const SelectionFrame frame = selection_frame_of(ctx, ctx.state.selection);
  if (!frame.exists() || !frame.rotatable) return false;
  const Vec2 c = rotate_handle_center(frame, ctx.input.zoom);
  return std::hypot(x - c.x, y - c.y) <= kRotateHandleRadiusPx / std::max(ctx.input.zoom, 0.0001f);
}

// A single selected element is asked first and may answer with any handle. After it come the
// members of a selected group and then unselected elements nearby, and from those only handles
// flagged as usable while unselected count.
std::optional<ElementHandleHit> select_element_handle_at_point(core::ToolContext& ctx, float x, float y) {
  const float zoom = ctx.input.zoom;
  const auto& selection = ctx.state.selection;
  auto hit_of = [&](Entity e) -> std::optional<ElementHandleHit> {
    auto h = core::element_handle_at_point(ctx.behaviors, ctx.world, e, x, y, zoom);
    if (!h) return std::nullopt;
    return ElementHandleHit{e, h->x, h->y, h->id, h->flags};
  };
  auto free = [](const std::optional<ElementHandleHit>& h) {
    return h && (h->flags & core::kHandleUsableUnselected) != 0;
  };
  if (selection.size() == 1) {
    if (auto h = hit_of(selection[0])) return h;
    if (ctx.world.has<core::Group>(selection[0])) {
      if (const auto* members = ctx.world.get<core::GroupMembers>(selection[0])) {
        for (Entity m : members->members) {
          if (auto h = hit_of(m); free(h)) return h;
        }
      }
    }
  }
  const float radius = kHandleScanRadiusPx / std::max(zoom, 0.01f);
  std::unordered_set<Entity> groups_met;
  std::optional<ElementHandleHit> best;
  StackingKey best_key{};
  auto consider = [&](Entity e) {
    if (ctx.world.has<core::Parent>(e) || contains(selection, e)) return;
    const auto* member = ctx.world.get<core::GroupMember>(e);
    // A group member is considered only if its group is selected, and then only the first one met
    // for each group.
    if (member && (!contains(selection, member->group) || !groups_met.insert(member->group).second)) return;
    // Only a strictly higher candidate can win, so the costlier tests wait for the key.
    const StackingKey key = stacking_key(ctx.world, e);
    if (best && !(key > best_key)) return;
    if (!member) {
      auto bounds = core::element_world_bounds(ctx.behaviors, ctx.world, e);
      if (!bounds) return;
      const Vec2 c = core::bounds_center(*bounds);
      const float dx = c.x - x, dy = c.y - y;
      // Compares squares to spare the root. Group members skip this distance test.
      if (dx * dx + dy * dy > radius * radius) return;
    }
    if (auto h = hit_of(e); free(h)) {
      best = h;
      best_key = key;
    }
  };
  // A centre within the radius lies in bounds that reach the square around the point, so the
  // host's bounds index answers the candidates; a selected group's members are met only by a scan.
  const auto* bounds = ctx.world.resources().get<core::WorldBoundsIndex>();
  const bool group_selected = std::ranges::any_of(
      selection, [&](Entity s) { return ctx.world.has<core::Group>(s) || ctx.world.has<core::GroupMembers>(s); });
  if (bounds && !bounds->index.envelopes.empty() && !group_selected) {
    std::vector<Entity> near = core::spatial_query_rect(bounds->index, {x - radius, y - radius}, {x + radius, y + radius});
    // Equal stacking keys keep the first candidate, so sorting makes the winner independent of the
    // order in which the index answers.
    std::sort(near.begin(), near.end());
    for (Entity e : near) {
      // Repeats for indexed entities what the scan below demands through its view, and skips those
      // no longer alive.
      if (ctx.world.alive(e) && ctx.world.has<core::BoundingBox>(e) && ctx.world.has<core::Transform>(e)) consider(e);
    }
  } else {
    ctx.world.view<core::BoundingBox, core::Transform>().each(
        [&](Entity e, core::BoundingBox&, core::Transform&) { consider(e); });
  }
  return best;
}

// Keeps two winners apart. A non-selectable element with a click action beats any selectable one,
// even one stacked above it; a non-selectable element without an action lets the pointer through.
std::optional<Entity> pick_top_level_hit(core::ToolContext& ctx) {
  const float x = ctx.input.world_position.x, y = ctx.input.world_position.y, zoom = ctx.input.zoom;
  const float margin = kClickMarginPx / std::max(std::fabs(zoom), kEpsilon);
  TopMost clickable, selectable;
  ctx.world.view<core::BoundingBox, core::Transform>().without<core::Parent>().each(
      [&](Entity e, core::BoundingBox&, core::Transform&) {
        const bool non_selectable = ctx.world.has<core::NonSelectable>(e);
        if (non_selectable && !ctx.world.has<core::ClickAction>(e)) return;
        auto hit = [&] {
          auto b = core::element_world_bounds(ctx.behaviors, ctx.world, e);
          // A cheap rejection by bounds, widened by the click margin, before the element's own hit
          // test decides.
          if (!b || x < b->min_x - margin || x > b->max_x + margin || y < b->min_y - margin || y > b->max_y + margin) {
            return false;
          }
          return core::element_hit_test(ctx.behaviors, ctx.world, e, x, y, zoom);
        };
        (non_selectable ? clickable : selectable).offer(ctx.world, e, hit);
      });
  return clickable.entity ? clickable.entity : selectable.entity;
}

// Looks only at elements inside a parent, which pick_top_level_hit leaves out, and of those only
// at ones that have text.
std::optional<Entity> pick_text_child_hit(core::ToolContext& ctx) {
  const float x = ctx.input.world_position.x, y = ctx.input.world_position.y, zoom = ctx.input.zoom;
  TopMost best;
  ctx.world.view<core::BoundingBox, core::Transform, core::Parent>().without<core::NonSelectable>().each(
      [&](Entity e, core::BoundingBox&, core::Transform&, core::Parent&) {
        best.offer(ctx.world, e, [&] {
          return core::element_has_text(ctx.behaviors, ctx.world, e) &&
                 core::element_hit_test(ctx.behaviors, ctx.world, e, x, y, zoom);
        });
      });
  return best.entity;
}

std::optional<Entity> pick_click_target(core::ToolContext& ctx) {
  auto hit = pick_top_level_hit(ctx);
  if (!hit) hit = pick_text_child_hit(ctx);
  if (!hit) return std::nullopt;
  return resolve_selection_target(ctx, *hit);
}

// A child goes to resolve_child_target and a group member normally yields its group. A member that
// has an owner is returned itself once the group, or another element owned by that group, is
// selected, so a further click reaches inside. A member whose group is no longer alive stands for
// itself.
Entity resolve_selection_target(core::ToolContext& ctx, Entity e) {
  if (ctx.world.has<core::Parent>(e)) return resolve_child_target(ctx.world, e);
  const auto* member = ctx.world.get<core::GroupMember>(e);
  if (!member || !ctx.world.alive(member->group)) return e;
  const Entity group = member->group;
  if (core::element_owner_entity(ctx.behaviors, ctx.world, e)) {
    const auto& selection = ctx.state.selection;
    if (contains(selection, group)) return e;
    for (Entity s : selection) {
      if (core::element_owner_entity(ctx.behaviors, ctx.world, s) == group) return e;
    }
  }
  return group;
}

// The child stands for itself when its parent is non-selectable, unless it is marked
// PreviewParentOnly. Otherwise the parent is chosen, or the parent's group if it belongs to one.
Entity resolve_child_target(const core::World& world, Entity child) {
  const auto* parent = world.get<core::Parent>(child);
  if (!parent) return child;
  const Entity p = parent->entity;
  if (!world.has<core::PreviewParentOnly>(child) && world.has<core::NonSelectable>(p)) return child;
  if (const auto* member = world.get<core::GroupMember>(p)) return member->group;
  return p;
}

// A group counts as held when any one of its members is held.
bool is_held_by_remote_user(const core::World& world, Entity e) {
  const auto* locks = world.resources().get<RemoteLocks>();
  if (!locks) return false;
  if (locks->holders.contains(e)) return true;
  const auto* members = world.get<core::GroupMembers>(e);
  return members && std::ranges::any_of(members->members, [&](Entity m) { return locks->holders.contains(m); });
}

// Undoes the element's transform in reverse order: position, rotation, scale, then the box's
// minimum corner. With the element at (100, 50), scale 2 and a box starting at 0, a pointer at
// (120, 60) becomes (10, 5).
std::optional<Vec2> pointer_in_local_box(core::ToolContext& ctx, Entity e) {
  auto t = current_transform(ctx.world, ctx.state, e);
  if (!t) return std::nullopt;
  float dx = ctx.input.world_position.x - t->x, dy = ctx.input.world_position.y - t->y;
  if (std::fabs(t->rotation) > 0.0001f) {
    const float c = std::cos(t->rotation), s = std::sin(t->rotation);
    // Both results need the old dx and dy, so neither may be overwritten before both are computed.
    const float rx = dx * c + dy * s, ry = dy * c - dx * s;
    dx = rx;
    dy = ry;
  }
  // A scale of practically zero is left out, as dividing by it would blow the coordinate up.
  if (std::fabs(t->scale_x) > kEpsilon) dx /= t->scale_x;
  if (std::fabs(t->scale_y) > kEpsilon) dy /= t->scale_y;
  if (const auto* box = ctx.world.get<core::BoundingBox>(e)) {
    dx -= box->min_x;
    dy -= box->min_y;
  }
  return Vec2{dx, dy};
}

}  // namespace tarvel::renderer::tools
