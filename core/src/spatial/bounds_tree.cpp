#include "tarvel/core/spatial/bounds_tree.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/components/z_layer.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {
namespace {

float half_perimeter(const Rect& r) { return (r.max_x - r.min_x) + (r.max_y - r.min_y); }

}  // namespace

void BoundsTree::clear() {
  nodes_.clear();
  root_.reset();
  hint_.reset();
  path_.clear();
  stack_.clear();
}

std::uint32_t BoundsTree::highest_overlapping_level(const Rect& rect) {
  // The hint holds the highest level so far: overlapping it settles the answer.
  if (hint_ && rects_overlap(rect, nodes_[*hint_].bounds)) return nodes_[*hint_].max_level;
  std::uint32_t below = 0;
  if (!root_) return below;
  stack_.clear();
  stack_.push_back(*root_);
  while (!stack_.empty()) {
    const BoundsNode& node = nodes_[stack_.back()];
    stack_.pop_back();
    if (node.max_level <= below || !rects_overlap(node.bounds, rect)) continue;
    if (node.kind == BoundsNode::Kind::internal) {
      for (std::uint8_t i = 0; i < node.child_count; ++i) {
        const BoundsNodeIndex child = node.children[i];
        if (nodes_[child].max_level > below) stack_.push_back(child);
      }
    } else {
      below = std::max(below, node.level);
    }
  }
  return below;
}

BoundsNodeIndex BoundsTree::push_leaf(const Rect& rect, std::uint32_t level) {
  BoundsNode leaf;
  leaf.kind = BoundsNode::Kind::leaf;
  leaf.level = level;
  leaf.bounds = rect;
  leaf.max_level = level;
  nodes_.push_back(leaf);
  return static_cast<BoundsNodeIndex>(nodes_.size() - 1);
}

// A new internal node over an existing node and the new leaf; the one with the
// strictly higher level goes last, the existing one on ties.
BoundsNodeIndex BoundsTree::push_pair(BoundsNodeIndex existing, BoundsNodeIndex added) {
  const BoundsNode& e = nodes_[existing];
  const BoundsNode& a = nodes_[added];
  BoundsNode pair;
  pair.kind = BoundsNode::Kind::internal;
  if (a.max_level > e.max_level) {
    pair.children[0] = existing;
    pair.children[1] = added;
  } else {
    pair.children[0] = added;
    pair.children[1] = existing;
  }
  pair.child_count = 2;
  pair.bounds = rect_union(e.bounds, a.bounds);
  pair.max_level = std::max(e.max_level, a.max_level);
  nodes_.push_back(pair);
  return static_cast<BoundsNodeIndex>(nodes_.size() - 1);
}

void BoundsTree::insert(BoundsNodeIndex leaf) {
  if (!root_) {
    root_ = leaf;
    return;
  }
  if (nodes_[*root_].kind == BoundsNode::Kind::leaf) {
    root_ = push_pair(*root_, leaf);
    return;
  }

  const Rect rect = nodes_[leaf].bounds;
  const std::uint32_t level = nodes_[leaf].level;
  path_.clear();
  BoundsNodeIndex h = *root_;
  std::uint8_t chosen = 0;
  for (;;) {
    path_.push_back(h);
    const BoundsNode& node = nodes_[h];
    // Least growth of the half-perimeter; the earliest child on ties, and a
    // NaN value never wins (the first child stays the fallback).
    std::optional<std::uint8_t> best;
    float best_value = 0.0f;
    for (std::uint8_t i = 0; i < node.child_count; ++i) {
      const float v = half_perimeter(rect_union(nodes_[node.children[i]].bounds, rect));
      if (std::isnan(v)) continue;
      if (!best || v < best_value) {
        best = i;
        best_value = v;
      }
    }
    chosen = best.value_or(0);
    const BoundsNodeIndex c = node.children[chosen];
    if (nodes_[c].kind == BoundsNode::Kind::leaf) break;
    h = c;
  }

  BoundsNode& target = nodes_[h];
  if (target.child_count < BoundsNode::max_children) {
    target.children[target.child_count++] = leaf;
    if (level <= target.max_level) {
      std::swap(target.children[target.child_count - 1], target.children[target.child_count - 2]);
    }
    target.bounds = rect_union(target.bounds, rect);
    target.max_level = std::max(target.max_level, level);
  } else {
    const BoundsNodeIndex c = target.children[chosen];
    const BoundsNodeIndex pair = push_pair(c, leaf);  // may reallocate nodes_
    BoundsNode& full = nodes_[h];
    full.children[chosen] = pair;
    const std::size_t last = BoundsNode::max_children - 1;
    if (nodes_[pair].max_level > full.max_level) std::swap(full.children[chosen], full.children[last]);
  }

  // Walk back up: grow bounds and levels, and keep the child on the path last
  // wherever it now carries the highest level.
  for (std::size_t i = path_.size(); i-- > 0;) {
    BoundsNode& node = nodes_[path_[i]];
    node.bounds = rect_union(node.bounds, rect);
    if (node.max_level < level) {
      node.max_level = level;
      if (i + 1 < path_.size()) {
        const BoundsNodeIndex below = path_[i + 1];
        const std::size_t last = node.child_count - 1;
        for (std::size_t k = 0; k < last; ++k) {
          if (node.children[k] == below) {
            std::swap(node.children[k], node.children[last]);
            break;
          }
        }
      }
    }
  }
}

std::uint32_t BoundsTree::place(const Rect& rect) {
  const std::uint32_t level = highest_overlapping_level(rect) + 1;
  const BoundsNodeIndex leaf = push_leaf(rect, level);
  insert(leaf);
  if (!hint_ || nodes_[*hint_].max_level < level) hint_ = leaf;
  return level;
}

void sort_for_stacking(std::vector<StackingItem>& items) {
  std::sort(items.begin(), items.end(), [](const StackingItem& a, const StackingItem& b) {
    if (a.z != b.z) return a.z < b.z;
    return a.entity.to_bits() < b.entity.to_bits();
  });
}

void compute_stacking_levels(BoundsTree& tree, std::vector<StackingItem>& items,
                             std::vector<std::uint32_t>& levels) {
  levels.clear();
  if (items.empty()) return;
  sort_for_stacking(items);
  tree.clear();
  levels.reserve(items.size());
  for (const auto& item : items) levels.push_back(tree.place(item.rect));
}

void assign_stacking_levels(BoundsTree& tree, World& world, std::span<const std::pair<ecs::Entity, Rect>> items) {
  if (items.empty()) return;
  auto& sorted = tree.item_scratch();
  sorted.clear();
  for (const auto& [entity, rect] : items) {
    const ZIndex* z = world.get<ZIndex>(entity);
    sorted.push_back({entity, rect, z ? z->z : 0});
  }
  sort_for_stacking(sorted);
  tree.clear();
  for (const auto& item : sorted) set_z_order(world, item.entity, tree.place(item.rect));
}

}  // namespace tarvel::core
