/*
 * Ties entities to stable ids and tracks their parents and groups. Ids are bound in two maps, one
 * per direction, and `pending_` marks entities created for an id that was only referred to so far;
 * binding or reserving the id settles them. New bindings are announced to waiting links. The
 * reverse indexes may hold stale entries, which lookups filter against the store. Spawns and
 * despawns raise the change count and reach the tracker.
 */
#include "tarvel/core/world.hpp"

#include <algorithm>

#include "tarvel/core/entity_link.hpp"
#include "tarvel/ecs/first_generation.hpp"

namespace tarvel::core {

namespace {
// The low 32 bits of this base are zero, so for ids built on it max_stable_id_low32 reads back
// just the added floor, as long as that fits in 32 bits.
constexpr std::uint64_t kWorldIdBase = std::uint64_t{1} << 52;

// Links that named the id before its element arrived get their entries now.
void links_target_bound(ecs::Resources& resources, StableId id, Entity e) {
  if (LinkIndex* index = resources.get<LinkIndex>(); index && !index->waiting.empty())
    link_index_target_bound(*index, id, e);
}
}

Entity World::spawn_empty_entity() {
  ++change_count_;
  const Entity e = store_.spawn();
  tracker_.change_sets_insert_pair(e);
  return e;
}

void World::world_spawn_at(Entity e) {
  ++change_count_;
  store_.spawn_at(e);
  tracker_.change_sets_insert_pair(e);
}

std::expected<void, WorldError> World::world_despawn(Entity e) {
  ++change_count_;
  // The reverse indexes are cleaned first, because the components naming the parent and the group
  // are gone once the store despawns the entity. The change count goes up even if the despawn then
  // fails.
  if (const auto* p = store_.get<Parent>(e)) unindex(children_, e, p->entity);
  if (const auto* m = store_.get<GroupMember>(e)) unindex(group_members_, e, m->group);
  if (!store_.despawn(e)) return std::unexpected(WorldError{e});
  if (const auto it = entity_to_id_.find(e); it != entity_to_id_.end()) {
    // Only drop the forward binding when it still points at this entity.
    if (const auto fwd = id_to_entity_.find(it->second); fwd != id_to_entity_.end() && fwd->second == e) {
      id_to_entity_.erase(fwd);
    }
  }
  pending_.erase(e);
  tracker_.record_despawn(e);
  return {};
}

// Drops the whole entry once its list is empty, so targets without remaining entities do not pile
// up in the index.
void World::unindex(ReverseIndex& index, Entity e, Entity target) {
  const auto it = index.find(target);
  if (it == index.end()) return;
  std::erase(it->second, e);
  if (it->second.empty()) index.erase(it);
}

namespace {

// Candidates of a reverse index that still point at the target (entities
// replaced by world_spawn_at leave stale entries), in query order.
template <class C, class Target>
std::vector<Entity> pointing_at(const ecs::Store& store, const std::unordered_map<Entity, std::vector<Entity>>& index,
                                Entity target, Target field) {
  // Pairs each entity with its component's position in the store as sort key. An entity listed
  // twice has the same position both times, so sorting puts the copies side by side and unique
  // removes them.
  std::vector<std::pair<std::uint32_t, Entity>> found;
  if (const auto it = index.find(target); it != index.end()) {
    for (const Entity e : it->second) {
      const C* c = store.get<C>(e);
      if (c == nullptr || c->*field != target) continue;
      found.emplace_back(*store.position<C>(e), e);
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<Entity> out;
  out.reserve(found.size());
  for (const auto& [at, e] : found) out.push_back(e);
  return out;
}

}  // namespace

std::vector<Entity> World::children_of(Entity parent) const {
  return pointing_at<Parent>(store_, children_, parent, &Parent::entity);
}

std::vector<Entity> World::group_members_of(Entity group) const {
  return pointing_at<GroupMember>(store_, group_members_, group, &GroupMember::group);
}

std::optional<Entity> World::resolve_entity(StableId id) const {
  const auto it = id_to_entity_.find(id);
  if (it == id_to_entity_.end()) return std::nullopt;
  return it->second;
}

std::optional<StableId> World::entity_stable_id(Entity e) const {
  const auto it = entity_to_id_.find(e);
  if (it == entity_to_id_.end()) return std::nullopt;
  return it->second;
}

// Values that are no entity bits, or whose entity has no stable id, come back unchanged.
std::uint64_t World::stable_id_from_entity_bits(std::uint64_t value) const {
  const auto e = Entity::from_bits(value);
  if (!e) return value;
  return entity_stable_id(*e).value_or(value);
}

std::uint64_t World::stable_id_to_entity_bits(std::uint64_t value) const {
  if (const auto e = resolve_entity(value)) return e->to_bits();
  // An unbound stable id stays itself: below the bits of every entity the
  // store makes, it is never read as one. A value up there is no stable id
  // and names nothing.
  return value < ecs::kFirstEntityBits ? value : 0;
}

// Binding an id that already has an entity repoints only the forward map; the former entity still
// maps to the id. world_despawn therefore checks the forward binding before erasing it, or
// despawning the old entity would unbind the new one.
void World::bind_stable_id(StableId id, Entity e) {
  id_to_entity_[id] = e;
  entity_to_id_[e] = id;
  pending_.erase(e);
  links_target_bound(resources_, id, e);
}


// For the element that owns the id: an entity made earlier as a placeholder is reused and leaves
// `pending_`, so references to it stay valid.
Entity World::resolve_or_reserve_entity(StableId id) {
  if (const auto e = resolve_entity(id)) {
    pending_.erase(*e);
    return *e;
  }
  const Entity e = spawn_empty_entity();
  id_to_entity_[id] = e;
  entity_to_id_[e] = id;
  links_target_bound(resources_, id, e);
  return e;
}

// For references to an id whose element may not exist yet. A new entity is marked pending, but one
// already bound keeps its status, settled or not.
Entity World::resolve_or_create_pending(StableId id) {
  if (const auto e = resolve_entity(id)) return *e;
  const Entity e = spawn_empty_entity();
  id_to_entity_[id] = e;
  entity_to_id_[e] = id;
  pending_.insert(e);
  links_target_bound(resources_, id, e);
  return e;
}

bool World::is_settled_stable_entity(Entity e) const {
  return entity_to_id_.contains(e) && !pending_.contains(e);
}

std::uint64_t World::max_stable_id_low32() const {
  std::uint64_t best = 0;
  for (const auto& [id, e] : id_to_entity_) best = std::max<std::uint64_t>(best, id & 0xFFFFFFFFu);
  return best;
}

// Each call raises the floor by at least one, even if nothing was spawned. With highest live index
// 7, highest low word 9 and floor 0 the floor becomes 10 and the result is the base plus 10; the
// next call gives 11.
StableId World::refresh_entity_id_floor() {
  const std::uint64_t highest = store_.highest_live_index().value_or(0);
  id_floor_ = 1 + std::max({highest, max_stable_id_low32(), id_floor_});
  return kWorldIdBase + id_floor_;
}

// A missing key and an empty entry look the same to the caller: nullopt.
std::optional<std::string> string_map_get_nonempty(const PresignedUrlMap& map, std::string_view key) {
  const auto it = map.entries.find(std::string(key));
  if (it == map.entries.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace tarvel::core
