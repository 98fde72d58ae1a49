/*
 * Spaces entities evenly inside a rectangle along one axis. The first half gathers movable
 * entities with their bounds, skipping locked ones and those without a box; the second half turns
 * those bounds into per-entity offsets. The world is only read: callers get a list of moves to
 * apply.
 */
#include "tarvel/core/distribute.hpp"

#include <algorithm>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {

void push_offset_if_significant(std::vector<EntityOffset>& out, ecs::Entity entity, float dx, float dy) {
  // Compares squared lengths to avoid a square root: 1e-4 squared corresponds to a move of 0.01
  // units.
  const float length_sq = dx * dx + dy * dy;
  if (length_sq > 1e-4f) out.push_back({entity, dx, dy});
}

// The caller owns the cursor. It has already moved past the returned entity, so passing it back
// unchanged resumes the scan after that one.
std::optional<BoundedEntity> find_entity_with_bounds(const World& world, std::span<const ecs::Entity> entities,
                                                     std::size_t& cursor) {
  while (cursor < entities.size()) {
    const ecs::Entity e = entities[cursor++];
    if (world.has<Locked>(e)) continue;
    const BoundingBox* box = world.get<BoundingBox>(e);
    if (!box) continue;
    const Rect local{box->min_x, box->min_y, box->max_x, box->max_y};
    if (const Transform* t = world.get<Transform>(e)) {
      // Uses the entity's own Transform; no parent chain is applied here.
      return BoundedEntity{e, transformed_rect_bounds(local, t->x, t->y, t->scale_x, t->scale_y, t->rotation)};
    }
    return BoundedEntity{e, local};
  }
  return std::nullopt;
}

std::vector<BoundedEntity> collect_entities_with_bounds(const World& world, std::span<const ecs::Entity> entities) {
  std::vector<BoundedEntity> out;
  std::size_t cursor = 0;
  while (auto item = find_entity_with_bounds(world, entities, cursor)) out.push_back(*item);
  return out;
}

void distribute_offsets(std::vector<EntityOffset>& out, std::span<const BoundedEntity> items, const Rect& span,
                        bool horizontal) {
  if (items.empty()) return;
  const auto lo = [horizontal](const BoundedEntity& i) { return horizontal ? i.bounds.min_x : i.bounds.min_y; };
  const auto hi = [horizontal](const BoundedEntity& i) { return horizontal ? i.bounds.max_x : i.bounds.max_y; };

  std::vector<const BoundedEntity*> sorted;
  sorted.reserve(items.size());
  for (const auto& item : items) sorted.push_back(&item);
  // Orders by centre, not by leading edge; stable, so items with equal centres keep their input
  // order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const BoundedEntity* a, const BoundedEntity* b) {
    return (lo(*a) + hi(*a)) * 0.5f < (lo(*b) + hi(*b)) * 0.5f;
  });

  const float span_min = horizontal ? span.min_x : span.min_y;
  const float span_max = horizontal ? span.max_x : span.max_y;
  float extents = 0.0f;
  for (const auto* item : sorted) extents += hi(*item) - lo(*item);
  // With one item the gap is never used; don't divide by zero for it.
  const float gap = sorted.size() > 1 ? (span_max - span_min - extents) / static_cast<float>(sorted.size() - 1) : 0.0f;

  // Packs items from the start with equal gaps. For a span of 0 to 100 and sizes 20, 30 and 10,
  // the gap is (100 - 60) / 2 = 20 and the items start at 0, 40 and 90. If the sizes exceed the
  // span, the gap is negative and the items overlap evenly.
  float cursor = span_min;
  for (const auto* item : sorted) {
    const float move = cursor - lo(*item);
    if (horizontal) {
      push_offset_if_significant(out, item->entity, move, 0.0f);
    } else {
      push_offset_if_significant(out, item->entity, 0.0f, move);
    }
    cursor += (hi(*item) - lo(*item)) + gap;
  }
}

}  // namespace tarvel::core
