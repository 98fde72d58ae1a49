#pragma once
// The board's entity–component world: the store, the change tracker, typed
// resources and the binding between local entities and stable entity ids.
// Main thread only, except world_reserve_entity.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/core/change_tracker.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/world_error.hpp"
#include "tarvel/ecs/resources.hpp"
#include "tarvel/ecs/store.hpp"

namespace tarvel::core {

using StableId = std::uint64_t;

// A query of a const world: the components come as const references.
template <class First, class... Rest>
class ConstView {
 public:
  explicit ConstView(ecs::View<First, Rest...> view) : view_(std::move(view)) {}
  template <class T>
  ConstView& without() {
    view_.template without<T>();
    return *this;
  }
  // Calls fn(Entity, const First&, const Rest&...) for every matching entity.
  template <class Fn>
  void each(Fn&& fn) {
    view_.each([&](Entity e, const First& first, const Rest&... rest) { fn(e, first, rest...); });
  }

 private:
  ecs::View<First, Rest...> view_;
};

class World {
 public:
  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Entity life.
  Entity spawn_empty_entity();
  void world_spawn_at(Entity e);
  std::expected<void, WorldError> world_despawn(Entity e);
  Entity world_reserve_entity() const { return store_.reserve(); }
  bool alive(Entity e) const { return store_.alive(e); }

  // Typed components. Insert replaces the old value and marks the type changed.
  // The value is taken by reference and moved (or copied) once, into its pool.
  template <class V>
  std::expected<void, WorldError> insert(Entity e, V&& value) {
    using T = std::remove_cvref_t<V>;
    ++change_count_;
    if constexpr (std::is_same_v<T, Parent>) {
      if (store_.alive(e)) reindex(children_, e, store_.get<Parent>(e), value.entity);
    } else if constexpr (std::is_same_v<T, GroupMember>) {
      if (store_.alive(e)) reindex(group_members_, e, store_.get<GroupMember>(e), value.group);
    }
    const bool added = !store_.has<T>(e);
    if (!store_.insert(e, std::forward<V>(value))) return std::unexpected(WorldError{e});
    if (added) {
      tracker_.mark_component_structural(ecs::component_id<T>(), e);
    } else {
      tracker_.mark_changed<T>(e);
    }
    return {};
  }
  // A removal is recorded as a structural change, so renderers see it.
  template <class T>
  std::optional<T> remove(Entity e) {
    ++change_count_;
    auto out = store_.remove<T>(e);
    if (out) tracker_.mark_component_structural(ecs::component_id<T>(), e);
    if constexpr (std::is_same_v<T, Parent>) {
      if (out) unindex(children_, e, out->entity);
    } else if constexpr (std::is_same_v<T, GroupMember>) {
      if (out) unindex(group_members_, e, out->group);
    }
    return out;
  }
  template <class T>
  const T* get(Entity e) const {
    return store_.get<T>(e);
  }
  // No change mark of its own: callers mark when a value really changed.
  template <class T>
  T* get_mut(Entity e) {
    static_assert(!std::is_same_v<T, Parent> && !std::is_same_v<T, GroupMember>,
                  "change Parent and GroupMember with insert, which keeps the child index");
    return store_.get_mut<T>(e);
  }
  template <class T>
  bool has(Entity e) const {
    return store_.has<T>(e);
  }
  template <class First, class... Rest>
  ecs::View<First, Rest...> view() {
    return store_.view<First, Rest...>();
  }
  // A running query only counts itself in the store, so that structural
  // changes are refused while it runs; no component is written.
  template <class First, class... Rest>
  ConstView<First, Rest...> view() const {
    return ConstView<First, Rest...>(const_cast<ecs::Store&>(store_).view<First, Rest...>());
  }

  // The entities whose Parent is `parent`, and those whose GroupMember is
  // `group`, in the order a Parent (GroupMember) query visits them.
  std::vector<Entity> children_of(Entity parent) const;
  std::vector<Entity> group_members_of(Entity group) const;

  // Read-only: every change goes through the World so the Parent and
  // GroupMember indexes and the change tracker stay right.
  const ecs::Store& store() const { return store_; }
  ChangeTracker& tracker() { return tracker_; }
  const ChangeTracker& tracker() const { return tracker_; }
  ecs::Resources& resources() { return resources_; }
  const ecs::Resources& resources() const { return resources_; }

  // Stable ids.
  std::optional<Entity> resolve_entity(StableId id) const;
  std::optional<StableId> entity_stable_id(Entity e) const;
  std::uint64_t stable_id_from_entity_bits(std::uint64_t value) const;
  std::uint64_t stable_id_to_entity_bits(std::uint64_t value) const;
  Entity resolve_or_reserve_entity(StableId id);
  Entity resolve_or_create_pending(StableId id);
  bool is_settled_stable_entity(Entity e) const;
  std::uint64_t max_stable_id_low32() const;
  StableId refresh_entity_id_floor();
  // Binds both ways and takes the entity out of `pending`.
  void bind_stable_id(StableId id, Entity e);

  const std::unordered_set<Entity>& pending() const { return pending_; }
  std::uint64_t change_count() const { return change_count_; }
  std::uint64_t id_floor() const { return id_floor_; }

 private:
  ecs::Store store_;
  ChangeTracker tracker_;
  ecs::Resources resources_;
  std::unordered_map<StableId, Entity> id_to_entity_;
  std::unordered_map<Entity, StableId> entity_to_id_;
  std::unordered_set<Entity> pending_;
  std::uint64_t change_count_ = 0;
  std::uint64_t id_floor_ = 0;

  // Reverse index of Parent and GroupMember: target -> entities pointing at it.
  using ReverseIndex = std::unordered_map<Entity, std::vector<Entity>>;
  template <class C>
  void reindex(ReverseIndex& index, Entity e, const C* old, Entity target) {
    const Entity* old_target = nullptr;
    if constexpr (std::is_same_v<C, Parent>) {
      if (old) old_target = &old->entity;
    } else {
      if (old) old_target = &old->group;
    }
    if (old_target && *old_target == target) return;
    if (old_target) unindex(index, e, *old_target);
    index[target].push_back(e);
  }
  static void unindex(ReverseIndex& index, Entity e, Entity target);
  ReverseIndex children_;
  ReverseIndex group_members_;
};

// The board's asset object keys with their presigned download URLs, a world resource.
struct PresignedUrlMap {
  std::unordered_map<std::string, std::string> entries;
};

// The value of a key when present and non-empty.
std::optional<std::string> string_map_get_nonempty(const PresignedUrlMap& map, std::string_view key);

}  // namespace tarvel::core
