/*
 * Converts Transforms between world and parent space, keeps previews and stored Transforms in
 * step, and turns component changes into paired forward and inverse commands.
 * set_world_preview_transform touches only the tool state, while apply_preview_transforms also
 * writes the stored value and marks descendants as changed. transform_differs decides whether a
 * stored Transform needs a write at all. component_change_commands appends to lists the caller
 * shares across several calls, and the caller reverses the inverse list once at the end.
 */
#include "tarvel/renderer/tools/preview_transforms.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::renderer::tools {

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
constexpr int kMarkedLevels = 32;

core::Vec2 box_center(const core::BoundingBox* box) {
  if (!box) return {};
  return {(box->min_x + box->max_x) / 2.0f, (box->min_y + box->max_y) / 2.0f};
}

}  // namespace

std::optional<Transform> current_transform(const core::World& world, const core::ToolState& state, Entity e) {
  if (auto t = core::effective_world_transform(state, world, e)) return t;
  const auto* stored = world.get<Transform>(e);
  return stored ? std::optional<Transform>(*stored) : std::nullopt;
}

// Takes the pivot-relative offset from the parent, turns it back by the parent's rotation around
// its box center, then divides out the scale. Parent at (100, 50), scale 2, box center (10, 10), t
// at (140, 90): dx and dy are 20. Unrotated, a and b are 40, giving (20, 20); at a quarter turn a
// is 40 and b is 0, giving (20, 0). Without a parent, or a transform for it, t comes back
// unchanged.
Transform to_parent_space(const core::World& world, const core::ToolState& state, Entity e, const Transform& t) {
  const auto* parent = world.get<core::Parent>(e);
  if (!parent) return t;
  const auto p = current_transform(world, state, parent->entity);
  if (!p) return t;
  const core::Vec2 c = box_center(world.get<core::BoundingBox>(parent->entity));
  const float dx = t.x - p->x - c.x * p->scale_x;
  const float dy = t.y - p->y - c.y * p->scale_y;
  const float cs = std::cos(p->rotation), sn = std::sin(p->rotation);
  const float a = sn * dy + cs * dx + c.x * p->scale_x;
  const float b = cs * dy - sn * dx + c.y * p->scale_y;
  // A scale near zero has no usable inverse, so that axis is left undivided instead of producing
  // infinity.
  const float kx = std::fabs(p->scale_x) > kEpsilon ? 1.0f / p->scale_x : 1.0f;
  const float ky = std::fabs(p->scale_y) > kEpsilon ? 1.0f / p->scale_y : 1.0f;
  return Transform{kx * a, ky * b, t.scale_x * kx, t.scale_y * ky, t.rotation - p->rotation, 0.0f};
}

void set_world_preview_transform(const core::World& world, core::ToolState& state, Entity e,
                                 const Transform& t) {
  state.set_preview_transform(e, to_parent_space(world, state, e, t));
}

// Holds direct children at their stored Transforms while the parent is previewed. A child marked
// PreviewParentOnly loses its own preview instead.
void pin_child_previews(const core::World& world, core::ToolState& state, Entity e) {
  for (Entity child : world.children_of(e)) {
    const auto* t = world.get<Transform>(child);
    if (!t) continue;
    if (world.has<core::PreviewParentOnly>(child)) {
      state.remove_preview_transform(child);
    } else {
      state.set_preview_transform(child, *t);
    }
  }
}

// Each transform is used as given for both preview and stored value, so it must already be in the
// space of the stored Transform.
void apply_preview_transforms(core::World& world, core::ToolState& state,
                              std::span<const std::pair<Entity, Transform>> transforms) {
  for (const auto& [e, t] : transforms) {
    state.set_preview_transform(e, t);
    if (auto* stored = world.get_mut<Transform>(e); stored && transform_differs(*stored, t)) {
      *stored = t;
      world.tracker().mark_changed<Transform>(e);
    }
    std::vector<Entity> level{e};
    // Descendants are marked even when the entity's own value did not change. The level limit also
    // ends the walk if the child links form a loop.
    for (int depth = 0; depth < kMarkedLevels && !level.empty(); ++depth) {
      std::vector<Entity> next;
      for (Entity at : level) {
        for (Entity child : world.children_of(at)) {
          if (world.has<Transform>(child)) world.tracker().mark_changed<Transform>(child);
          next.push_back(child);
        }
      }
      level = std::move(next);
    }
  }
}

// Breadth-first walk from leaders to followers. With start {A: 0}, B following A and C following
// B, the result is {B: 1, C: 2}. Start entities are left out, and the first path to reach an
// entity fixes its depth, which also ends loops.
EntityDepths descendant_depths(const core::World& world, const EntityDepths& start) {
  std::unordered_map<Entity, std::vector<Entity>> followers;
  world.view<core::Follower>().each([&](Entity e, const core::Follower& f) { followers[f.leader].push_back(e); });
  EntityDepths found;
  std::deque<std::pair<Entity, std::uint32_t>> queue(start.begin(), start.end());
  while (!queue.empty()) {
    const auto [leader, depth] = queue.front();
    queue.pop_front();
    auto it = followers.find(leader);
    if (it == followers.end()) continue;
    for (Entity f : it->second) {
      if (start.contains(f) || found.contains(f)) continue;
      found.emplace(f, depth + 1);
      queue.emplace_back(f, depth + 1);
    }
  }
  return found;
}

// Touching edges count as visible, and a viewport without size accepts any rectangle. An 800 by
// 600 viewport at zoom 2 spans 400 by 300 world units around the camera.
bool rect_in_viewport(const core::InputState& input, const core::Rect& r) {
  const float w = input.viewport_size.x, h = input.viewport_size.y;
  if (w <= 0.0f || h <= 0.0f) return true;
  const float z = std::max(std::fabs(input.zoom), kEpsilon);
  const float cx = input.camera_position.x, cy = input.camera_position.y;
  const float min_x = cx - w / (2.0f * z), max_x = cx + w / (2.0f * z);
  const float min_y = cy - h / (2.0f * z), max_y = cy + h / (2.0f * z);
  return r.min_x <= max_x && r.max_x >= min_x && r.min_y <= max_y && r.max_y >= min_y;
}

nlohmann::json select_transform_json(const Transform& t) {
  return nlohmann::json{{"type", "transform"},
                        {"position", {t.x, t.y}},
                        {"rotation", t.rotation},
                        {"scale", {t.scale_x, t.scale_y}}};
}

namespace {

// The document keeps a field_lww component field by field and a change only
// sets the fields it has, so a field missing from `after` would stay behind
// (a connector's "points" after it turned straight).
bool field_map_loses_a_field(const core::ComponentRegistry* registry, const std::string& key,
                             const nlohmann::json& before, const nlohmann::json& after) {
  if (!registry || !before.is_object() || !after.is_object()) return false;
  if (core::component_storage_mode(*registry, key) != static_cast<std::uint8_t>(core::StorageMode::field_lww)) {
    return false;
  }
  // Only losses matter here: fields that are new in after can be set normally.
  for (const auto& [name, value] : before.items()) {
    if (name != "type" && !after.contains(name)) return true;
  }
  return false;
}

}  // namespace

// An empty value means the component is absent on that side, so its appearance is undone by a
// removal and its removal by an add. Strictly equal JSON under the same key adds no command.
void component_change_commands(std::vector<core::WorldCommand>& forward, std::vector<core::WorldCommand>& inverse,
                               Entity e, const ComponentValue& before, const ComponentValue& after,
                               const core::ComponentRegistry* registry) {
  const std::uint64_t id = e.to_bits();
  using Add = core::WorldCommand::AddComponent;
  using Remove = core::WorldCommand::RemoveComponent;
  using Set = core::WorldCommand::SetComponent;
  if (!before && !after) return;
  if (!before) {
    forward.emplace_back(Add{id, after->second});
    inverse.emplace_back(Remove{id, after->first});
    return;
  }
  if (!after) {
    forward.emplace_back(Remove{id, before->first});
    inverse.emplace_back(Add{id, before->second});
    return;
  }
  if (before->first == after->first) {
    if (utils::json_strict_equal(before->second, after->second)) return;
    if (field_map_loses_a_field(registry, before->first, before->second, after->second)) {
      forward.emplace_back(Remove{id, before->first});
      forward.emplace_back(Add{id, after->second});
      // Reversed by the caller: the component goes, then comes back as it was.
      inverse.emplace_back(Add{id, before->second});
      inverse.emplace_back(Remove{id, before->first});
      return;
    }
    forward.emplace_back(Set{id, after->second});
    inverse.emplace_back(Set{id, before->second});
    return;
  }
  forward.emplace_back(Remove{id, before->first});
  forward.emplace_back(Add{id, after->second});
  inverse.emplace_back(Remove{id, after->first});
  inverse.emplace_back(Add{id, before->second});
}

// Exact comparison without tolerance; a NaN in any field makes the two differ, even from itself.
bool transform_differs(const Transform& a, const Transform& b) {
  return !(a.x == b.x && a.y == b.y && a.scale_x == b.scale_x && a.scale_y == b.scale_y &&
           a.rotation == b.rotation && a.extra == b.extra);
}

}  // namespace tarvel::renderer::tools
