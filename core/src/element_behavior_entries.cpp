#include "tarvel/core/element_behavior_entries.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"

namespace tarvel::core {

const ElementBehavior* find_element_behavior(ElementBehaviors entries, const World& world, Entity e) {
  for (const auto& entry : entries) {
    if (entry.matcher && entry.matcher(world, e)) return entry.behavior.get();
  }
  return nullptr;
}

std::shared_ptr<const ElementBehavior> find_element_behavior_arc(ElementBehaviors entries, const World& world,
                                                                 Entity e) {
  for (const auto& entry : entries) {
    if (entry.matcher && entry.matcher(world, e)) return entry.behavior;
  }
  return nullptr;
}

std::optional<Transform> world_transform(const World& world, Entity e) {
  return compose_world_transform(world, e, [&](Entity x) -> std::optional<Transform> {
    const auto* t = world.get<Transform>(x);
    return t ? std::optional<Transform>(*t) : std::nullopt;
  }, /*missing_parent_is_none=*/false);
}

namespace {

struct Geometry {
  const ElementBehavior* behavior;
  Transform wt;
  BoundingBox box;
};

std::optional<Geometry> geometry(ElementBehaviors b, const World& world, Entity e) {
  const auto* behavior = find_element_behavior(b, world, e);
  if (!behavior) return std::nullopt;
  const auto* box = world.get<BoundingBox>(e);
  if (!box) return std::nullopt;
  auto wt = world_transform(world, e);
  if (!wt) return std::nullopt;
  return Geometry{behavior, *wt, *box};
}

}  // namespace

std::optional<Rect> element_world_bounds(ElementBehaviors b, const World& world, Entity e) {
  auto g = geometry(b, world, e);
  if (!g) return std::nullopt;
  return g->behavior->world_bounds(g->wt, g->box);
}

bool element_hit_test(ElementBehaviors b, const World& world, Entity e, float x, float y, float zoom) {
  auto g = geometry(b, world, e);
  return g && g->behavior->hit_test(Vec2{x, y}, g->wt, g->box, world, e, zoom);
}

std::optional<HandleHit> element_handle_at_point(ElementBehaviors b, const World& world, Entity e, float x,
                                                     float y, float zoom) {
  auto g = geometry(b, world, e);
  if (!g) return std::nullopt;
  return g->behavior->handle_at_point(Vec2{x, y}, g->wt, g->box, world, e, zoom);
}

Vec2 element_adjust_point(ElementBehaviors b, const World& world, Entity e, std::uint32_t handle_id, Vec2 p,
                          ToolState& state, float zoom) {
  const auto* behavior = find_element_behavior(b, world, e);
  return behavior ? behavior->adjust_point(world, e, handle_id, p, state, zoom) : p;
}

void element_clear_transient_state(ElementBehaviors b, const World& world, Entity e, ToolState& state) {
  if (const auto* behavior = find_element_behavior(b, world, e)) behavior->clear_transient_state(state);
}

bool selection_has_element_state(ElementBehaviors b, const World& world, std::span<const Entity> entities,
                                 const ToolState& state) {
  return std::ranges::any_of(entities, [&](Entity e) {
    const auto* behavior = find_element_behavior(b, world, e);
    return behavior && behavior->has_transient_state(state);
  });
}

bool element_is_selectable(ElementBehaviors b, const World& world, Entity e) {
  const auto* behavior = find_element_behavior(b, world, e);
  return !behavior || behavior->is_selectable(world, e).value_or(true);
}

std::optional<Entity> element_owner_entity(ElementBehaviors b, const World& world, Entity e) {
  const auto* behavior = find_element_behavior(b, world, e);
  return behavior ? behavior->owner_entity(world, e) : std::nullopt;
}

bool element_is_draggable(ElementBehaviors b, const World& world, Entity e) {
  const auto* behavior = find_element_behavior(b, world, e);
  return !behavior || behavior->is_draggable(world, e).value_or(true);
}

std::optional<Vec2> element_world_center(ElementBehaviors b, const World& world, Entity e) {
  auto g = geometry(b, world, e);
  if (!g) return std::nullopt;
  return g->behavior->world_center(g->wt, g->box);
}

std::optional<OrientedFrame> element_selection_frame(ElementBehaviors b, const World& world, Entity e) {
  auto g = geometry(b, world, e);
  if (!g) return std::nullopt;
  return g->behavior->selection_frame(g->wt, g->box, world, e);
}

std::optional<OrientedFrame> element_selection_frame_with(ElementBehaviors b, const World& world, Entity e,
                                                          const Transform& t) {
  const auto* behavior = find_element_behavior(b, world, e);
  const auto* box = world.get<BoundingBox>(e);
  if (!behavior || !box) return std::nullopt;
  return behavior->selection_frame(t, *box, world, e);
}

#define TARVEL_FLAG_WRAPPER(name, op, fallback)                                    \
  bool name(ElementBehaviors b, const World& world, Entity e) {                    \
    const auto* behavior = find_element_behavior(b, world, e);                     \
    return behavior ? behavior->op() : fallback;                                   \
  }
TARVEL_FLAG_WRAPPER(element_is_connector, is_connector, false)
TARVEL_FLAG_WRAPPER(element_uses_preview_geometry, uses_preview_geometry, false)
TARVEL_FLAG_WRAPPER(element_keeps_aspect_ratio, keeps_aspect_ratio, false)
TARVEL_FLAG_WRAPPER(element_resizes_box, resizes_box, false)
TARVEL_FLAG_WRAPPER(element_has_text, has_text, false)
TARVEL_FLAG_WRAPPER(element_counter_transforms_children, counter_transforms_children, false)
#undef TARVEL_FLAG_WRAPPER

std::uint8_t element_handle_mode(ElementBehaviors b, const World& world, Entity e) {
  const auto* behavior = find_element_behavior(b, world, e);
  return behavior ? behavior->handle_mode() : 0;
}


void element_apply_size(ElementBehaviors b, World& world, Entity e, float width, float height) {
  // Held for the call: the behaviour may change the world it was found in.
  if (auto behavior = find_element_behavior_arc(b, world, e)) behavior->apply_size(width, height, 1, world, e);
}

std::vector<std::string_view> element_component_keys(ElementBehaviors b, const World& world, Entity e,
                                                     std::uint32_t variant) {
  const auto* behavior = find_element_behavior(b, world, e);
  if (!behavior) return {};
  return behavior->component_keys(variant).value_or(std::vector<std::string_view>{});
}

std::optional<std::string_view> element_text_owner_key(ElementBehaviors b, const World& world, Entity e) {
  const auto* behavior = find_element_behavior(b, world, e);
  return behavior ? behavior->text_owner_key() : std::nullopt;
}

void element_begin_text_edit(ElementBehaviors b, World& world, Entity e, std::optional<Vec2> pointer) {
  if (auto behavior = find_element_behavior_arc(b, world, e)) behavior->begin_text_edit(world, e, pointer);
}

void element_text_pointer(ElementBehaviors b, World& world, Entity e, Vec2 local_point,
                          const ToolInputEvent& event) {
  if (auto behavior = find_element_behavior_arc(b, world, e)) behavior->text_pointer(world, e, local_point, event);
}

void element_end_text_edit(ElementBehaviors b, World& world, Entity e) {
  if (auto behavior = find_element_behavior_arc(b, world, e)) behavior->end_text_edit(world, e);
}

bool element_text_key(ElementBehaviors b, World& world, Entity e, std::string_view key, std::string_view text,
                      const KeyModifiers& modifiers) {
  auto behavior = find_element_behavior_arc(b, world, e);
  return behavior && behavior->text_key(world, e, key, text, modifiers);
}

std::optional<Entity> element_text_input(ElementBehaviors b, World& world, Entity e, std::string_view code) {
  auto behavior = find_element_behavior_arc(b, world, e);
  return behavior ? behavior->text_input(world, e, code) : std::nullopt;
}

bool element_insert_text(ElementBehaviors b, World& world, Entity e, std::optional<std::string> text) {
  auto behavior = find_element_behavior_arc(b, world, e);
  return behavior && behavior->insert_text(world, e, std::move(text));
}

std::optional<TextEditState> element_text_edit_state(ElementBehaviors b, const World& world, Entity e) {
  auto behavior = find_element_behavior_arc(b, world, e);
  return behavior ? behavior->text_edit_state(world, e) : std::nullopt;
}

void element_text_drag_start(ElementBehaviors b, World& world, Entity e, float x, float y) {
  if (auto behavior = find_element_behavior_arc(b, world, e)) behavior->text_drag_start(world, e, x, y);
}

std::vector<std::pair<Entity, Transform>> element_anchor_points(ElementBehaviors b, const World& world, Entity e,
                                                                std::uint32_t handle_id, Vec2 point) {
  const auto* behavior = find_element_behavior(b, world, e);
  return behavior ? behavior->anchor_points(world, e, handle_id, point) : std::vector<std::pair<Entity, Transform>>{};
}

std::vector<std::pair<std::string, nlohmann::json>> element_component_snapshot(ElementBehaviors b,
                                                                               const ComponentRegistry* registry,
                                                                               const World& world, Entity e) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  const auto* behavior = find_element_behavior(b, world, e);
  if (!behavior || !registry) return out;

  const ComponentFactory* primary = nullptr;
  if (const auto* type = world.get<EntityType>(e)) {
    if (auto key = registry->element_type_component(type->name)) primary = registry->lookup(*key);
  }
  std::vector<std::string> seen;
  for (std::string_view raw : behavior->snapshot_component_keys()) {
    std::string key = primary ? primary->owner_component_key(raw) : std::string(raw);
    if (std::ranges::find(seen, key) != seen.end()) continue;
    seen.push_back(key);
    if (auto json = component_json_by_key(*registry, world, e, key)) out.emplace_back(key, std::move(*json));
  }
  return out;
}

std::optional<Entity> NextDraggableEntity::next() {
  while (at_ < entities_.size()) {
    const Entity e = entities_[at_++];
    if (element_is_draggable(behaviors_, world_, e)) return e;
  }
  return std::nullopt;
}

std::optional<Entity> NextEntityOwnedBy::next() {
  while (at_ < entities_.size()) {
    const Entity e = entities_[at_++];
    if (e == target_) continue;
    if (element_owner_entity(behaviors_, world_, e) == target_) return e;
  }
  return std::nullopt;
}

}  // namespace tarvel::core
