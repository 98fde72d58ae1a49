#pragma once
// What changed in a world since its consumer (the canvas host's frame) last
// started from an empty tracker. The world fills it and never empties it.

#include <span>
#include <unordered_map>
#include <unordered_set>

#include "tarvel/ecs/component_id.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

using ecs::Entity;
using ComponentTypeId = ecs::ComponentId;
using EntitySet = std::unordered_set<Entity>;

struct ChangeTracker {
  EntitySet spawned;
  EntitySet fully_changed;
  EntitySet despawned;
  EntitySet changed;
  std::unordered_map<ComponentTypeId, EntitySet> changed_by_type;
  bool resources_changed = false;
  // Set when the whole world must be looked at again (a history step).
  bool everything_changed = false;

  void mark_component_changed(ComponentTypeId type, Entity e);
  template <class T>
  void mark_changed(Entity e) {
    mark_component_changed(ecs::component_id<T>(), e);
  }
  // A component added or removed: a structural change, seen under its type too.
  void mark_component_structural(ComponentTypeId type, Entity e);
  void change_sets_insert_pair(Entity e);
  void mark_entity_spawned(Entity e);
  // Drops a despawned entity from every set but `despawned`, which gains it.
  void record_despawn(Entity e);

  const EntitySet* tracker_set_for_type(ComponentTypeId type) const;
  EntitySet changed_entities_for_types(std::span<const ComponentTypeId> types) const;
  // Whether changed_entities_for_types would be non-empty, without building it.
  bool any_changed_for_types(std::span<const ComponentTypeId> types) const;
  bool change_tracker_is_clean() const;
};

}  // namespace tarvel::core
