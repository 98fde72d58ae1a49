/*
 * Finds entities by area. Each indexed entity has one leaf in an R-tree and the same box in
 * `envelopes`, and the two must stay in step, because removal uses the stored envelope to locate
 * the leaf. Updates remove the old leaf before inserting the new one, a rebuild fills `envelopes`
 * first and packs the tree from it, and queries read the tree alone. Rectangles with a NaN side
 * are kept out of both.
 */
#include "tarvel/core/spatial/spatial_index.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/function_output_iterator.hpp>

namespace tarvel::core {
namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Point = bg::model::point<float, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Leaf = std::pair<Box, ecs::Entity>;

Box to_box(const Rect& r) { return Box(Point(r.min_x, r.min_y), Point(r.max_x, r.max_y)); }

// The R-tree refuses (asserts, or worse without checks) a box whose min lies
// above its max, so an inverted box from bad element data is stored with its
// corners put in order per axis.
Rect ordered(const Rect& r) {
  return {std::min(r.min_x, r.max_x), std::min(r.min_y, r.max_y), std::max(r.min_x, r.max_x),
          std::max(r.min_y, r.max_y)};
}

}  // namespace

// Holds the Boost tree behind a pointer. The special members below are defaulted after this
// definition because destroying the owned Tree needs the complete type.
struct SpatialIndex::Tree {
  using RTree = bgi::rtree<Leaf, bgi::rstar<16>>;
  RTree rtree;
};

SpatialIndex::SpatialIndex() : tree(std::make_unique<Tree>()) {}
SpatialIndex::~SpatialIndex() = default;
// Moving hands the tree over and leaves the source without one, which is why the functions below
// test `index.tree` before using it.
SpatialIndex::SpatialIndex(SpatialIndex&&) noexcept = default;
SpatialIndex& SpatialIndex::operator=(SpatialIndex&&) noexcept = default;

SpatialIndex spatial_index_new() { return SpatialIndex(); }

void rtree_remove_entity(SpatialIndex& index, ecs::Entity entity) {
  const auto it = index.envelopes.find(entity);
  if (it == index.envelopes.end()) return;
  const Box stored = to_box(it->second);
  index.envelopes.erase(it);
  if (!index.tree) return;
  auto& rtree = index.tree->rtree;
  std::vector<Leaf> found;
  // The stored envelope narrows the search to leaves around the old position, and the predicate
  // picks this entity among neighbours that overlap it. The leaf is copied out first because the
  // tree removes by value and must not change during its own query.
  rtree.query(bgi::intersects(stored) && bgi::satisfies([entity](const Leaf& l) { return l.second == entity; }),
              std::back_inserter(found));
  if (!found.empty()) rtree.remove(found.front());
}

// Acts as insert and as move. The old leaf goes before the NaN test, so an entity whose new
// rectangle is broken drops out of the index instead of staying at its former place.
void spatial_update_entity(SpatialIndex& index, ecs::Entity entity, const Rect& rect) {
  if (!index.tree) index.tree = std::make_unique<SpatialIndex::Tree>();
  rtree_remove_entity(index, entity);
  if (rect_has_nan(rect)) return;
  const Rect envelope = ordered(rect);
  index.envelopes[entity] = envelope;
  index.tree->rtree.insert(Leaf(to_box(envelope), entity));
}

// The corners a and b may come in either order. `out` is emptied even when there is no tree, so
// results of an earlier query never remain. Boxes that merely touch the query edge count as hits,
// unlike in rects_overlap.
void spatial_query_rect_into(const SpatialIndex& index, Vec2 a, Vec2 b, std::vector<ecs::Entity>& out) {
  out.clear();
  if (!index.tree || index.tree->rtree.empty()) return;
  const Box query(Point(std::min(a.x, b.x), std::min(a.y, b.y)), Point(std::max(a.x, b.x), std::max(a.y, b.y)));
  index.tree->rtree.query(bgi::intersects(query),
                          boost::make_function_output_iterator([&out](const Leaf& l) { out.push_back(l.second); }));
}

std::vector<ecs::Entity> spatial_query_rect(const SpatialIndex& index, Vec2 a, Vec2 b) {
  std::vector<ecs::Entity> out;
  spatial_query_rect_into(index, a, b, out);
  return out;
}

void spatial_clear(SpatialIndex& index) {
  if (index.tree) {
    index.tree->rtree.clear();
  } else {
    index.tree = std::make_unique<SpatialIndex::Tree>();
  }
  index.envelopes.clear();
}

// For an entity listed twice the last entry wins, as with successive updates: a valid rectangle
// followed by a NaN one leaves it unindexed.
void spatial_rebuild(SpatialIndex& index, std::span<const std::pair<ecs::Entity, Rect>> items) {
  spatial_clear(index);
  for (const auto& [entity, rect] : items) {
    if (rect_has_nan(rect)) {
      index.envelopes.erase(entity);
    } else {
      index.envelopes[entity] = ordered(rect);
    }
  }
  // Leaves come from `envelopes` rather than `items`, which gives one leaf per entity even with
  // duplicates in the input.
  std::vector<Leaf> leaves;
  leaves.reserve(index.envelopes.size());
  for (const auto& [entity, rect] : index.envelopes) leaves.emplace_back(to_box(rect), entity);
  // The range constructor packs the leaves (sort-tile-recursive).
  index.tree->rtree = SpatialIndex::Tree::RTree(leaves.begin(), leaves.end());
}

}  // namespace tarvel::core
