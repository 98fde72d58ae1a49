/*
 * Finds the topmost entity under the pointer, using the world position and zoom in the tool
 * manager's input state, which must be current before a call. Both pickers share one hit pass and
 * differ in their filter; only the first answers with the group in place of its member.
 */
#include "tarvel/renderer/host/picking.hpp"

#include <cmath>
#include <tuple>

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"

namespace tarvel::renderer {

namespace {

using StackKey = std::tuple<std::uint8_t, std::int32_t, std::uint32_t>;

// Tuples compare from left to right, so the layer outweighs z and z outweighs the order: {2, 0, 0}
// lies above {1, 50, 9}.
StackKey stack_key(const core::World& world, Entity e) {
  std::uint8_t layer = 1;
  std::int32_t z = 0;
  if (const auto* zi = world.get<core::ZIndex>(e)) {
    layer = zi->layer;
    z = zi->z;
  }
  const auto* order = world.get<core::ZOrder>(e);
  return {layer, z, order ? order->value : 0u};
}

template <class Accept>
std::optional<Entity> pick(const CanvasHost& host, Accept&& accept) {
  const core::World& world = host.world;
  const auto& input = host.tool_manager.input();
  const core::Vec2 p = input.world_position;
  const auto behaviors = host.behaviors();
  std::optional<Entity> best;
  StackKey best_key{};
  // One pass over the board's boxes: each hit test reuses the box and transform the pass holds.
  core::element_hits_at(behaviors, world, p.x, p.y, input.zoom, [&](Entity e) {
    if (!accept(e)) return;
    const StackKey key = stack_key(world, e);
    // On equal keys the entity visited first stays.
    if (!best || key > best_key) {
      best = e;
      best_key = key;
    }
  });
  return best;
}

}  // namespace

std::optional<Entity> pick_entity_at_point(const CanvasHost& host) {
  const auto& world = host.world;
  auto winner = pick(host, [&](Entity e) { return !world.has<core::Parent>(e) && !world.has<core::NonSelectable>(e); });
  if (!winner) return std::nullopt;
  if (const auto* member = world.get<core::GroupMember>(*winner)) return member->group;
  return winner;
}

std::optional<Entity> pick_clickable_entity_at_point(const CanvasHost& host) {
  return pick(host, [&](Entity e) { return host.world.has<core::ClickAction>(e); });
}

bool rotated_box_contains_point(float x, float y, const core::Transform& t, const core::BoundingBox& box) {
  const core::Rect r =
      core::bounds_scale_translate({box.min_x, box.min_y, box.max_x, box.max_y}, t.x, t.y, t.scale_x, t.scale_y);
  // Turns the point back about the box centre instead of turning the box. At a quarter turn the
  // offset (0, 5) becomes (5, 0), which is then tested against the upright box.
  if (std::fabs(t.rotation) >= 0.001f) {
    const core::Vec2 c = core::bounds_center(r);
    const float cs = std::cos(t.rotation), sn = std::sin(t.rotation);
    const float dx = x - c.x, dy = y - c.y;
    x = c.x + dx * cs + dy * sn;
    y = c.y - dx * sn + dy * cs;
  }
  return r.min_x <= x && x <= r.max_x && r.min_y <= y && y <= r.max_y;
}

}  // namespace tarvel::renderer
