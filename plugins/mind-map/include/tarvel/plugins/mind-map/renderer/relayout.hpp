#pragma once
// Keeping automatically laid-out maps in place, and the small queries the
// mind-map systems share: a node's children and the nodes hidden below a
// collapsed ancestor.

#include <cstddef>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/components.hpp"

namespace tarvel::plugin_mind_map {

// Lays out every map whose root has automatic layout and moves the nodes that
// are off by more than 0.5; hidden nodes and labels being edited stay. Local
// upkeep that every client computes alike: it is never committed.
void relayout_mindmaps(core::World& world);

// The nodes whose parent is `e`, in query order.
std::vector<std::pair<core::Entity, MindMapNode>> collect_mindmap_children(const core::World& world, core::Entity e);

// Children one node shows, at most: a peer's 20,000 children of one root would
// stop the board. The rest are hidden with their subtrees, as under a collapse.
inline constexpr std::size_t kMaxMindMapChildren = 1000;

// Every node with a collapsed ancestor, or past its parent's first
// kMaxMindMapChildren children (in the pool's order), or under one. One
// memoised walk: each node is resolved once, and a parent loop ends.
std::unordered_set<core::Entity> collect_hidden_mindmap_nodes(const core::World& world);

}  // namespace tarvel::plugin_mind_map
