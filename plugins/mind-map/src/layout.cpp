/*
 * Connects the public layout calls to the shared tree passes in two steps. mindmap_layout_input
 * resolves each member's parent entity to a position in the list and gives every record its
 * ordered child positions. mindmap_layout runs the passes over such records through a small
 * adapter and writes each coordinate back by position. Output i belongs to input i in both steps,
 * so child positions are valid only for the list they were built from.
 */
#include "tarvel/plugins/mind-map/layout.hpp"

#include <algorithm>
#include <cmath>

#include "dense_index.hpp"
#include "layout_core.hpp"

namespace tarvel::plugin_mind_map {

namespace {

constexpr std::size_t kNone = DenseIndex::kNone;

struct RecordTree {
  std::span<const MindMapLayoutNode> nodes;
  std::size_t count() const { return nodes.size(); }
  const std::vector<std::size_t>& children(std::size_t i) const { return nodes[i].children; }
  float width(std::size_t i) const { return nodes[i].size[0]; }
  float height(std::size_t i) const { return nodes[i].size[1]; }
  bool collapsed(std::size_t i) const { return nodes[i].collapsed; }
  MindMapDirection side(std::size_t i) const { return nodes[i].side; }
};

}  // namespace

std::vector<MindMapLayoutPosition> mindmap_layout(std::span<const MindMapLayoutNode> nodes, std::size_t root,
                                                  float root_x, float root_y, MindMapOrientation orientation,
                                                  float scale) {
  std::vector<MindMapLayoutPosition> out(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) out[i].entity = nodes[i].entity;
  // Nodes that root does not reach are never placed and keep the coordinates they were created
  // with. The passes index by root without a bounds check, so it must be below nodes.size().
  mindmap_layout_tree(RecordTree{nodes}, root, root_x, root_y, orientation, scale, mindmap_layout_scratch(),
                      [&](std::size_t i, float x, float y) {
                        out[i].x = x;
                        out[i].y = y;
                      });
  return out;
}

MindMapMember mindmap_member(Entity e, const MindMapNode& node) {
  return MindMapMember{e, node.parent, node.order, node.width, node.height, node.collapsed, node.side};
}

MindMapLayoutInput mindmap_layout_input(std::span<const MindMapMember> members, Entity root) {
  const std::size_t n = members.size();
  const DenseIndex index(n, [&](std::size_t i) { return members[i].entity; });
  // An absent or unlisted parent gives kNone, which the list builder skips, so such a member
  // becomes no one's child.
  const MindMapChildLists lists = mindmap_child_lists(
      n, [&](std::size_t i) { return members[i].parent ? index.find(*members[i].parent) : kNone; },
      [&](std::size_t i) { return members[i].order; });
  MindMapLayoutInput out;
  out.nodes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const MindMapMember& m = members[i];
    // With three members and offsets {0, 2, 2, 2}, member 0 copies kids[0] and kids[1] and the
    // other two get empty child lists.
    out.nodes.push_back(MindMapLayoutNode{{lists.kids.begin() + lists.offset[i], lists.kids.begin() + lists.offset[i + 1]},
                                          m.entity, {m.width, m.height}, m.collapsed, m.side});
  }
  // A root that is not among the members leaves out.root as it was constructed.
  if (const std::size_t r = index.find(root); r != kNone) out.root = r;
  return out;
}

}  // namespace tarvel::plugin_mind_map
