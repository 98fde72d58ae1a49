#pragma once
// Balanced bounding-box tree over the elements of one stacking layer, kept
// between frames, that answers the stacking questions: the highest level among
// the earlier elements overlapping a rectangle, and which later elements
// overlapping it might change level. A binary tree with AVL-style rotations:
// inserting, removing or moving one element costs O(log n), and a whole layer
// is built at once by median splits. Every node keeps the union of its
// subtree's rectangles, its range of stacking keys and its range of levels, so
// a search skips every subtree that cannot matter.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;

using BoundsNodeIndex = std::uint32_t;
inline constexpr BoundsNodeIndex kNoBoundsNode = 0xFFFFFFFFu;

// Stacking order: ascending z, then ascending entity bits.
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

  StackKey key() const { return {z, entity.to_bits()}; }
};

class BoundsTree {
 public:
  // Forgets every element; keeps the allocated storage.
  void clear();
  // Replaces the contents by these items, all at level 0, in one balanced build.
  // A later item for an entity already listed replaces it.
  void build(std::span<const StackingItem> items);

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
  void insert_leaf(BoundsNodeIndex leaf);
  void remove_leaf(BoundsNodeIndex leaf);
  void refit(BoundsNodeIndex index);
  BoundsNodeIndex balance(BoundsNodeIndex index);
  void refit_to_root(BoundsNodeIndex index);

  std::vector<BoundsNode> nodes_;
  BoundsNodeIndex root_ = kNoBoundsNode;
  BoundsNodeIndex free_ = kNoBoundsNode;  // free slots chained through `parent`
  std::unordered_map<ecs::Entity, BoundsNodeIndex> leaves_;
  std::vector<BoundsNodeIndex> build_scratch_;
  mutable std::vector<BoundsNodeIndex> stack_;

  friend void assign_stacking_levels(BoundsTree&, World&, std::span<const std::pair<ecs::Entity, Rect>>);
  std::vector<StackingItem> items_;  // scratch of assign_stacking_levels
};

// Sorts the items into stacking order.
void sort_for_stacking(std::vector<StackingItem>& items);

// Sorts the items into stacking order and gives each one more than the highest
// level of the earlier ones it overlaps, leaving them in the tree at those
// levels; levels[i] is the level of items[i] afterwards. An empty list leaves
// the tree as it was.
void compute_stacking_levels(BoundsTree& tree, std::vector<StackingItem>& items, std::vector<std::uint32_t>& levels);

// The stacking pass of one layer: orders the items by their entity's ZIndex z
// (0 without one) and entity bits, and writes each level into the entity's
// ZOrder. An empty list writes nothing and leaves the tree as it was.
void assign_stacking_levels(BoundsTree& tree, World& world, std::span<const std::pair<ecs::Entity, Rect>> items);

}  // namespace tarvel::core
