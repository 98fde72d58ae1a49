#pragma once
// What changed in a world since its consumer (the canvas host's frame) last
// started from an empty tracker. The world fills it and never empties it.

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/ecs/component_id.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

using ecs::Entity;
using ComponentTypeId = ecs::ComponentId;
using EntitySet = std::unordered_set<Entity>;

// Node storage of one tracker's sets. An edit can change thousands of entities in a frame, and
// the frame's end clears them: their nodes come back here for the next frame instead of going
// to malloc's bins, which the next allocation (the commit's, on the edit's path) would sort.
// The nodes are of a few small sizes, so each size keeps a plain free list: a spawn marks a
// dozen sets, and a general pool's search for the block a node came from cost more than the
// insert itself. Bucket arrays and anything larger go to the global allocator.
class ChangeNodeResource final : public std::pmr::memory_resource {
 public:
  static constexpr std::size_t kGrain = 16;
  static constexpr std::size_t kClasses = 4;  // nodes of up to 64 bytes
  ChangeNodeResource() = default;
  ChangeNodeResource(const ChangeNodeResource&) = delete;
  ChangeNodeResource& operator=(const ChangeNodeResource&) = delete;
  ~ChangeNodeResource() override;

 private:
  struct FreeNode {
    FreeNode* next;
  };
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  FreeNode* free_[kClasses] = {};
  std::vector<void*> chunks_;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

class ChangeNodePool {
 public:
  ChangeNodePool() = default;
  // A copied or moved tracker keeps its own pool; its sets take the contents into it.
  ChangeNodePool(const ChangeNodePool&) : ChangeNodePool() {}
  ChangeNodePool& operator=(const ChangeNodePool&) { return *this; }
  std::pmr::memory_resource* resource() const { return resource_.get(); }

 private:
  std::unique_ptr<ChangeNodeResource> resource_ = std::make_unique<ChangeNodeResource>();
};

using ChangeSet = std::pmr::unordered_set<Entity>;

struct ChangeTracker {
  ChangeTracker() = default;
  ChangeTracker(const ChangeTracker& other) : ChangeTracker() { *this = other; }
  ChangeTracker(ChangeTracker&& other) : ChangeTracker() { *this = std::move(other); }
  // Element by element into this tracker's pool (the sets' allocators differ).
  ChangeTracker& operator=(const ChangeTracker&) = default;
  ChangeTracker& operator=(ChangeTracker&&) = default;

  ChangeNodePool pool;  // before the sets: they allocate from it
  ChangeSet spawned{pool.resource()};
  ChangeSet fully_changed{pool.resource()};
  ChangeSet despawned{pool.resource()};
  ChangeSet changed{pool.resource()};
  std::pmr::unordered_map<ComponentTypeId, ChangeSet> changed_by_type{pool.resource()};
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

  const ChangeSet* tracker_set_for_type(ComponentTypeId type) const;
  EntitySet changed_entities_for_types(std::span<const ComponentTypeId> types) const;
  // The same entities into `out` (replaced), sorted and each once: no set is built for them.
  void changed_entities_for_types(std::span<const ComponentTypeId> types, std::vector<Entity>& out) const;
  // Whether changed_entities_for_types would be non-empty, without building it.
  bool any_changed_for_types(std::span<const ComponentTypeId> types) const;
  bool change_tracker_is_clean() const;

 private:
  template <class Fn>
  void for_each_type_set(std::span<const ComponentTypeId> types, Fn&& fn) const {
    for (const auto type : types) {
      if (const auto* set = tracker_set_for_type(type)) fn(*set);
    }
  }
};

}  // namespace tarvel::core
