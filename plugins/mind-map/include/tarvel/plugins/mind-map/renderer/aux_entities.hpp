#pragma once
// The local entities a mind map draws beside its nodes: a connector from
// every child node to its parent, and a numbered badge beside every collapsed
// node with hidden descendants. Never stored; reconciled with the nodes.

#include <cstdint>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/components.hpp"

namespace tarvel::plugin_mind_map {

struct MindMapConnector {
  static constexpr const char* component_name = "tarvel_plugin_mind_map::components::MindMapConnector";
  Entity root;
  Entity node;  // the child whose link to its parent this draws
  friend bool operator==(const MindMapConnector&, const MindMapConnector&) = default;
};

// The collapse badge's side in world units at scale 1.
inline constexpr float kCollapseBadgeSize = 22.0f;

struct MindMapCollapseBadge {
  static constexpr const char* component_name = "tarvel_plugin_mind_map::components::MindMapCollapseBadge";
  Entity node;
  MindMapDirection side = kSideRight;
  friend bool operator==(const MindMapCollapseBadge&, const MindMapCollapseBadge&) = default;
};

// Makes a connector for every child node that lacks one (existing ones stay
// untouched) and despawns those whose node is gone or has no parent.
void reconcile_mindmap_connectors(core::World& world);

// One badge per collapsed, visible node and side with hidden descendants,
// showing their count; a badge is reused while its key stays wanted.
void reconcile_mindmap_badges(core::World& world);

}  // namespace tarvel::plugin_mind_map
