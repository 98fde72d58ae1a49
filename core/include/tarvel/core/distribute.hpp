#pragma once
// Moves for aligning and distributing selected elements: a sink that keeps a
// move only when it is large enough to matter, and equal-gap distribution
// along one axis.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;

struct EntityOffset {
  ecs::Entity entity;
  float dx = 0.0f;
  float dy = 0.0f;
  friend bool operator==(const EntityOffset&, const EntityOffset&) = default;
};

// One selected element and its world bounds.
struct BoundedEntity {
  ecs::Entity entity;
  Rect bounds;
};

// Appends the move when dx² + dy² > 1e-4 (in f32): anything up to 0.01 world
// units is dropped.
void push_offset_if_significant(std::vector<EntityOffset>& out, ecs::Entity entity, float dx, float dy);

// Lazy step over `entities` from `cursor`: the next entity that is not Locked
// and has a BoundingBox, with that box mapped by its own Transform when it has
// one. Advances `cursor` past the entity returned (or to the end).
std::optional<BoundedEntity> find_entity_with_bounds(const World& world, std::span<const ecs::Entity> entities,
                                                     std::size_t& cursor);

// Every item find_entity_with_bounds yields, in list order.
std::vector<BoundedEntity> collect_entities_with_bounds(const World& world, std::span<const ecs::Entity> entities);

// Places the items along x (horizontal) or y with equal gaps so that the first
// starts at the span's min and the last ends at its max; ties in centre keep
// the caller's order. Appends the significant moves.
void distribute_offsets(std::vector<EntityOffset>& out, std::span<const BoundedEntity> items, const Rect& span,
                        bool horizontal);

}  // namespace tarvel::core
