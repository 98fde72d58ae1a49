#pragma once
// What belongs to an element (its group members, the entities placed in it,
// the extra entities its plugin makes for it) and the ways of removing it all
// without leaving anything that points at a removed entity.

#include <vector>

#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;
class ComponentRegistry;

// Despawns the entities whose Parent names `entity` with their own subtrees
// (group members and children, as despawn_recursive); `entity` itself stays.
void despawn_with_children(World& world, ecs::Entity entity);

// Depth first: group members in list order, then children, then the entity.
// Each entity is visited once, so cycles among members and children end.
void despawn_recursive(World& world, ecs::Entity entity);

// Appends the entity's tree in post-order, each entity once, `entity` last:
// group members, entities whose GroupMember names it, children by Parent, and
// the live factory children (sorted by entity bits, without duplicates).
void collect_entity_tree(const World& world, const ComponentRegistry& registry, ecs::Entity entity,
                         std::vector<ecs::Entity>& out);

// Despawns the collected tree in its order. Links to each removed entity are
// taken off their sources (which are recorded as changed in EntityLink) when
// the world holds a LinkIndex.
void despawn_entity_tree(World& world, const ComponentRegistry& registry, ecs::Entity entity);

// Repeatedly despawns entities whose Parent is dead and owned group members
// whose group is dead, until a round finds none.
void despawn_orphans(World& world);

}  // namespace tarvel::core
