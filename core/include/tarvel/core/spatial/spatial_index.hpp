#pragma once
// R-tree over the entities' world rectangles, at most one leaf per entity,
// answering which entities touch a rectangle.

#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class SpatialIndex {
 public:
  SpatialIndex();
  ~SpatialIndex();
  SpatialIndex(SpatialIndex&&) noexcept;
  SpatialIndex& operator=(SpatialIndex&&) noexcept;
  SpatialIndex(const SpatialIndex&) = delete;
  SpatialIndex& operator=(const SpatialIndex&) = delete;

  // Opaque R-tree; lives in the .cpp so Boost.Geometry stays out of headers.
  struct Tree;

  std::unique_ptr<Tree> tree;
  // The envelope each entity is stored under in the tree.
  std::unordered_map<ecs::Entity, Rect> envelopes;
};

SpatialIndex spatial_index_new();

// Replaces the entity's leaf with one for this rectangle. A rectangle with a
// NaN coordinate can never be found by a query and would break the tree, so
// it is not stored at all; an inverted one is stored with its corners in order.
void spatial_update_entity(SpatialIndex& index, ecs::Entity entity, const Rect& rect);

// Removes the entity's leaf; an entity that is not stored is ignored.
void rtree_remove_entity(SpatialIndex& index, ecs::Entity entity);

// Entities whose envelopes intersect the rectangle spanned by two corners,
// touching included, in no particular order.
std::vector<ecs::Entity> spatial_query_rect(const SpatialIndex& index, Vec2 a, Vec2 b);

// The same into a caller's list (emptied first), so a per-frame caller that
// keeps the list allocates nothing once it has grown.
void spatial_query_rect_into(const SpatialIndex& index, Vec2 a, Vec2 b, std::vector<ecs::Entity>& out);

// Empties the index and keeps the map's storage, ready for re-insertion.
void spatial_clear(SpatialIndex& index);

// Clears and re-inserts every item in one packed build, several times faster
// than inserting them one by one; a later entry for the same entity wins, as
// with spatial_update_entity. Queries answer the same either way.
void spatial_rebuild(SpatialIndex& index, std::span<const std::pair<ecs::Entity, Rect>> items);

}  // namespace tarvel::core
