#pragma once
// The two-sided tree layout of one mind map: the root stays put, its children
// grow away from it on both sides of the main axis, every subtree takes a band
// of the cross axis as wide as its extent and a parent sits between its first
// and last child. Pure: records in, positions out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/plugins/mind-map/components.hpp"

namespace tarvel::plugin_mind_map {

inline constexpr float kSiblingGap = 30.0f;
inline constexpr float kLevelGap = 150.0f;

struct MindMapLayoutNode {
  std::vector<std::size_t> children;  // indices into the record list, in layout order
  Entity entity;
  std::array<float, 2> size{kDefaultNodeWidth, kDefaultNodeHeight};
  bool collapsed = false;
  MindMapDirection side = kNoSide;
};

struct MindMapLayoutPosition {
  Entity entity;
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const MindMapLayoutPosition&, const MindMapLayoutPosition&) = default;
};

// One position per record, in record order; nodes not reached from the root
// (or below a collapsed node) report (0, 0). `root` and every child index must
// index `nodes`. Each node is measured and placed once, without recursion, so
// deep chains and parent loops cost O(n).
std::vector<MindMapLayoutPosition> mindmap_layout(std::span<const MindMapLayoutNode> nodes, std::size_t root,
                                                  float root_x, float root_y, MindMapOrientation orientation,
                                                  float scale);

// The scale of a map: the root's font size over 18 (font size kept within [6, 4096]).
inline float mindmap_layout_scale(const MindMapNode& root) { return mindmap_scale_of(root); }

// What the layout input of a map is built from, one per member node.
struct MindMapMember {
  Entity entity;
  std::optional<Entity> parent;
  std::int32_t order = 0;
  float width = kDefaultNodeWidth;
  float height = kDefaultNodeHeight;
  bool collapsed = false;
  MindMapDirection side = kNoSide;
};

MindMapMember mindmap_member(Entity e, const MindMapNode& node);

struct MindMapLayoutInput {
  std::vector<MindMapLayoutNode> nodes;
  std::optional<std::size_t> root;  // none when the root is not a member
};

// One record per member in member order; a member whose parent is a member
// becomes its child, siblings sorted by order, equal orders keeping member order.
MindMapLayoutInput mindmap_layout_input(std::span<const MindMapMember> members, Entity root);

}  // namespace tarvel::plugin_mind_map
