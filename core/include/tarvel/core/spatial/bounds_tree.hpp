#pragma once
// Scratch tree that turns a sequence of rectangles into stacking levels: each
// placed rectangle gets one more than the highest level of the earlier ones it
// overlaps. It never splits or rebalances; a full node grows downward by
// replacing one of its leaves with a new internal node. Every node's last child
// carries its highest level, and each node keeps the union of its subtree and
// that highest level, so a search skips every subtree that cannot raise the
// answer. Storage is kept across clear() so a steady frame allocates nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;

using BoundsNodeIndex = std::uint32_t;

struct BoundsNode {
  enum class Kind : std::uint32_t { leaf = 0, internal = 1 };
  static constexpr std::size_t max_children = 12;

  Kind kind = Kind::leaf;
  std::uint32_t level = 0;  // leaf only
  std::array<BoundsNodeIndex, max_children> children{};  // internal only
  std::uint8_t child_count = 0;  // internal only
  Rect bounds;
  std::uint32_t max_level = 0;
};

// One element of a layer as the stacking pass sees it.
struct StackingItem {
  ecs::Entity entity;
  Rect rect;
  std::int32_t z = 0;
};

class BoundsTree {
 public:
  // Forgets every node; keeps the allocated storage.
  void clear();

  // Places the next rectangle of the stacking order and returns its level.
  std::uint32_t place(const Rect& rect);

  const std::vector<BoundsNode>& nodes() const { return nodes_; }
  std::optional<BoundsNodeIndex> root() const { return root_; }
  std::optional<BoundsNodeIndex> hint() const { return hint_; }

  // Scratch list for callers that gather a layer's items before placing them.
  std::vector<StackingItem>& item_scratch() { return items_; }

 private:
  std::uint32_t highest_overlapping_level(const Rect& rect);
  BoundsNodeIndex push_leaf(const Rect& rect, std::uint32_t level);
  BoundsNodeIndex push_pair(BoundsNodeIndex existing, BoundsNodeIndex added);
  void insert(BoundsNodeIndex leaf);

  std::vector<BoundsNode> nodes_;
  std::optional<BoundsNodeIndex> root_;
  std::optional<BoundsNodeIndex> hint_;
  std::vector<BoundsNodeIndex> path_;
  std::vector<BoundsNodeIndex> stack_;
  std::vector<StackingItem> items_;
};

// Stacking order: ascending z, then ascending entity bits.
void sort_for_stacking(std::vector<StackingItem>& items);

// Sorts the items into stacking order and places them in a cleared tree;
// levels[i] is the level of items[i] afterwards. An empty list leaves the tree
// as it was.
void compute_stacking_levels(BoundsTree& tree, std::vector<StackingItem>& items,
                             std::vector<std::uint32_t>& levels);

// The stacking pass of one layer: orders the items by their entity's ZIndex z
// (0 without one) and entity bits, and writes each level into the entity's
// ZOrder. An empty list writes nothing and leaves the tree as it was.
void assign_stacking_levels(BoundsTree& tree, World& world, std::span<const std::pair<ecs::Entity, Rect>> items);

}  // namespace tarvel::core
