#pragma once
// Balanced bounding-box tree over the elements of one stacking layer, kept
// between frames, that answers the stacking questions: the highest level among
// the earlier elements overlapping a rectangle, and which later elements
// overlapping it might change level. A binary tree with AVL-style rotations:
// inserting, removing or moving one element costs O(log n), and a whole layer
// is built at once by median splits. Every node keeps the union of its
// subtree's rectangles, its range of stacking keys and its range of levels, so
// a search skips every subtree that cannot matter.
//
// A pass over a whole layer does not go through this tree: it sweeps the
// layer in stacking order over a compact static tree of the same elements
// (small nodes, leaves of a few elements, each node's highest level so far),
// then builds the balanced tree once with the levels it found.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarvel/core/spatial/entity_map.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;

using BoundsNodeIndex = std::uint32_t;
inline constexpr BoundsNodeIndex kNoBoundsNode = 0xFFFFFFFFu;

// Stacking order: ascending z, then ascending tie value (`stacking_tie`).
struct StackKey {
  std::int32_t z = 0;
  std::uint64_t bits = 0;
  friend constexpr auto operator<=>(const StackKey&, const StackKey&) = default;
};

struct BoundsNode {
  Rect bounds;
  StackKey min_key, max_key;
  std::uint32_t min_level = 0, max_level = 0;
  BoundsNodeIndex parent = kNoBoundsNode;
  BoundsNodeIndex left = kNoBoundsNode;  // internal only
  BoundsNodeIndex right = kNoBoundsNode;
  std::int32_t height = 0;  // 0 for a leaf, -1 for a free slot
  ecs::Entity entity;       // leaf only

  bool is_leaf() const { return height == 0; }
};

// One element of a layer as the stacking pass sees it.
struct StackingItem {
  ecs::Entity entity;
  Rect rect;
  std::int32_t z = 0;
  std::uint64_t tie = 0;  // breaks equal z; 0 takes the entity bits

  StackKey key() const { return {z, tie != 0 ? tie : entity.to_bits()}; }
};

// What breaks a tie of equal z between two elements: the stable id, which every client
// reads alike from the document, else (an element only this client knows) the entity bits.
std::uint64_t stacking_tie(const World& world, ecs::Entity e);

// Scratch of the whole-layer sweep, kept between passes for its storage.
struct StackingSweep {
  // Preorder: an inner node's left child follows it; `right` names the right
  // child, or with kLeaf set the bucket of a leaf.
  struct Node {
    Rect bounds;
    std::uint32_t max_level = 0;
    std::uint32_t right = 0;
  };
  static constexpr std::uint32_t kLeaf = 0x80000000u;
  static constexpr std::uint32_t kBucket = 8;  // elements per leaf

  std::vector<Node> nodes;
  std::vector<BoundsNodeIndex> parents;
  std::vector<BoundsNodeIndex> bucket_nodes;
  std::vector<Rect> rects;              // by spatial position
  std::vector<std::uint32_t> levels;    // by spatial position, 0 until placed
  std::vector<std::uint32_t> position;  // item -> spatial position in the tree
  std::vector<std::uint64_t> order, order_scratch;

  // Where the elements are of similar size, a uniform grid answers faster:
  // the cells list every small element overlapping them, in stacking order,
  // and the tree above holds only the large ones.
  struct CellEntry {
    Rect rect;
    std::uint32_t item = 0;
  };
  std::vector<std::uint32_t> cell_start;  // cells + 1, into cell_entries
  std::vector<CellEntry> cell_entries;
  std::vector<std::uint32_t> cell_max;     // highest level placed in the cell
  std::vector<std::uint32_t> cell_prefix;  // 2D prefix sums of entry counts
  std::vector<std::uint32_t> levels_by_item;
  std::vector<std::uint8_t> kind;  // per item: 0 small, 1 large, 2 overlaps nothing
  std::vector<float> sizes;
  std::vector<StackingItem> large;
};

class BoundsTree {
 public:
  // Forgets every element; keeps the allocated storage.
  void clear();
  // Replaces the contents by these items, all at level 0, in one balanced build.
  // A later item for an entity already listed replaces it.
  void build(std::span<const StackingItem> items);

  // Items in stacking order, each entity once: levels[i] becomes one more
  // than the highest level of the earlier items overlapping items[i], and the
  // tree holds every item at its level.
  void build_stacked(std::span<const StackingItem> items, std::vector<std::uint32_t>& levels);

  // Adds an element (replacing the entity's previous one) at a level.
  void insert(const StackingItem& item, std::uint32_t level);
  // Removes the entity's element; false when it has none.
  bool remove(ecs::Entity entity);
  // Gives the entity's element a new level; false when it has none.
  bool set_level(ecs::Entity entity, std::uint32_t level);

  std::optional<std::uint32_t> level_of(ecs::Entity entity) const;
  std::size_t size() const { return leaves_.size(); }

  // The highest level among the elements ordered before `key` whose rectangle
  // overlaps `rect`; 0 when there is none.
  std::uint32_t highest_level_below(const Rect& rect, const StackKey& key) const;

  // Calls fn(entity) for every element ordered after `key` whose rectangle
  // overlaps `rect` and whose level lies in [lo, hi]. fn must not change the tree.
  template <class Fn>
  void for_each_later(const Rect& rect, const StackKey& key, std::uint32_t lo, std::uint32_t hi, Fn&& fn) const {
    if (root_ == kNoBoundsNode || lo > hi) return;
    stack_.clear();
    stack_.push_back(root_);
    while (!stack_.empty()) {
      const BoundsNode& node = nodes_[stack_.back()];
      stack_.pop_back();
      if (!(key < node.max_key) || node.max_level < lo || node.min_level > hi || !rects_overlap(node.bounds, rect)) {
        continue;
      }
      if (node.is_leaf()) {
        fn(node.entity);
      } else {
        stack_.push_back(node.left);
        stack_.push_back(node.right);
      }
    }
  }

  const std::vector<BoundsNode>& nodes() const { return nodes_; }
  BoundsNodeIndex root() const { return root_; }

 private:
  BoundsNodeIndex allocate();
  void release(BoundsNodeIndex index);
  BoundsNodeIndex build_range(std::vector<BoundsNodeIndex>& leaves, std::size_t begin, std::size_t end);
  // The items without an earlier one of the same entity that a later one replaces.
  std::span<const StackingItem> last_per_entity(std::span<const StackingItem> items);
  // Fills order_ with the item indices in Morton order of their centres.
  void spatial_order(std::span<const StackingItem> items);
  // Builds the tree from the items in order_ at these levels (none: all 0).
  void build_from_order(std::span<const StackingItem> items, std::span<const std::uint32_t> levels);
  // With order_ the items' spatial order (spatial_order).
  void sweep_levels(std::span<const StackingItem> items, std::vector<std::uint32_t>& levels);
  bool grid_sweep(std::span<const StackingItem> items, std::vector<std::uint32_t>& levels);
  void insert_leaf(BoundsNodeIndex leaf);
  void remove_leaf(BoundsNodeIndex leaf);
  void refit(BoundsNodeIndex index);
  BoundsNodeIndex balance(BoundsNodeIndex index);
  void refit_to_root(BoundsNodeIndex index);

  std::vector<BoundsNode> nodes_;
  BoundsNodeIndex root_ = kNoBoundsNode;
  BoundsNodeIndex free_ = kNoBoundsNode;  // free slots chained through `parent`
  EntityMap<BoundsNodeIndex> leaves_;
  std::vector<BoundsNodeIndex> build_scratch_;
  std::vector<std::uint64_t> order_, order_scratch_;  // spatial order of a build
  std::vector<StackingItem> distinct_;                 // scratch of last_per_entity
  StackingSweep sweep_;
  mutable std::vector<BoundsNodeIndex> stack_;

  friend void compute_stacking_levels(BoundsTree&, std::vector<StackingItem>&, std::vector<std::uint32_t>&);
  friend void assign_stacking_levels(BoundsTree&, World&, std::span<const std::pair<ecs::Entity, Rect>>);
  std::vector<StackingItem> items_;  // scratch of assign_stacking_levels
};

// Sorts the items into stacking order.
void sort_for_stacking(std::vector<StackingItem>& items);

// Sorts the items into stacking order and gives each one more than the highest
// level of the earlier ones it overlaps, leaving them in the tree at those
// levels; levels[i] is the level of items[i] afterwards. An entity listed
// twice keeps its last item only. An empty list leaves the tree as it was.
void compute_stacking_levels(BoundsTree& tree, std::vector<StackingItem>& items, std::vector<std::uint32_t>& levels);

// The stacking pass of one layer: orders the items by their entity's ZIndex z
// (0 without one) and `stacking_tie`, and writes each level into the entity's
// ZOrder. An empty list writes nothing and leaves the tree as it was.
void assign_stacking_levels(BoundsTree& tree, World& world, std::span<const std::pair<ecs::Entity, Rect>> items);

}  // namespace tarvel::core
