#include "tarvel/plugins/mind-map/layout.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

namespace tarvel::plugin_mind_map {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Axes {
  bool horizontal;
  float main_size(const MindMapLayoutNode& n) const { return horizontal ? n.size[0] : n.size[1]; }
  float cross_size(const MindMapLayoutNode& n) const { return horizontal ? n.size[1] : n.size[0]; }
};

}  // namespace

std::vector<MindMapLayoutPosition> mindmap_layout(std::span<const MindMapLayoutNode> nodes, std::size_t root,
                                                  float root_x, float root_y, MindMapOrientation orientation,
                                                  float scale) {
  const float s = scale > 0.01f ? scale : 0.01f;  // NaN too
  const float gap = kSiblingGap * s;
  const float level = kLevelGap * s;
  const Axes ax{orientation != MindMapOrientation::vertical};
  const std::size_t n = nodes.size();
  const float root_main = ax.horizontal ? root_x : root_y;
  const float root_cross = ax.horizontal ? root_y : root_x;

  // The tree reached from the root, parents before children. A node's counted
  // children are those it was first reached from; a loop back is not followed.
  std::vector<std::size_t> tree_parent(n, kNone);
  std::vector<std::size_t> seq;
  seq.reserve(n);
  std::vector<char> seen(n, 0);
  seen[root] = 1;
  seq.push_back(root);
  for (std::size_t at = 0; at < seq.size(); ++at) {
    const std::size_t p = seq[at];
    if (p != root && nodes[p].collapsed) continue;
    for (const std::size_t c : nodes[p].children) {
      if (seen[c]) continue;
      seen[c] = 1;
      tree_parent[c] = p;
      seq.push_back(c);
    }
  }
  const auto counted = [&](std::size_t p, std::size_t c) { return tree_parent[c] == p; };

  // Extents and children's blocks, children before parents.
  std::vector<float> extent(n, 0.0f), block(n, 0.0f);
  std::vector<char> has_kids(n, 0);
  for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
    const std::size_t i = *it;
    const float own = ax.cross_size(nodes[i]);
    float sum = 0.0f;
    std::size_t k = 0;
    if (i != root && !nodes[i].collapsed) {
      for (const std::size_t c : nodes[i].children) {
        if (!counted(i, c)) continue;
        sum += extent[c] + (k > 0 ? gap : 0.0f);
        ++k;
      }
    }
    has_kids[i] = k > 0;
    block[i] = sum;
    extent[i] = k == 0 || std::isnan(sum) ? own : std::max(own, sum);
  }

  // Main coordinate, band start and growth direction, parents before children.
  std::vector<float> main(n, 0.0f), start(n, 0.0f), cross(n, 0.0f);
  std::vector<float> dir(n, 1.0f);
  const auto lay_children = [&](std::size_t p, float cursor, auto&& pick) {
    for (const std::size_t c : nodes[p].children) {
      if (!counted(p, c) || !pick(c)) continue;
      main[c] = main[p] + dir[c] * (ax.main_size(nodes[p]) / 2.0f + level + ax.main_size(nodes[c]) / 2.0f);
      start[c] = cursor;
      cursor += extent[c] + gap;
    }
  };
  main[root] = root_main;
  for (const float side_dir : {1.0f, -1.0f}) {
    const auto on_side = [&](std::size_t c) { return ((nodes[c].side % 2 == 0) ? -1.0f : 1.0f) == side_dir; };
    float total = 0.0f;
    std::size_t k = 0;
    for (const std::size_t c : nodes[root].children) {
      if (!counted(root, c) || !on_side(c)) continue;
      dir[c] = side_dir;
      total += extent[c] + (k++ > 0 ? gap : 0.0f);
    }
    lay_children(root, root_cross - total / 2.0f, on_side);
  }
  for (std::size_t at = 1; at < seq.size(); ++at) {
    const std::size_t i = seq[at];
    if (!has_kids[i]) continue;
    for (const std::size_t c : nodes[i].children) {
      if (counted(i, c)) dir[c] = dir[i];
    }
    lay_children(i, start[i] + (extent[i] - block[i]) / 2.0f, [](std::size_t) { return true; });
  }

  // Cross coordinates, children before parents: between the first and the last child.
  for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
    const std::size_t i = *it;
    if (i == root) continue;
    if (!has_kids[i]) {
      cross[i] = start[i] + extent[i] / 2.0f;
      continue;
    }
    std::size_t first = kNone, last = kNone;
    for (const std::size_t c : nodes[i].children) {
      if (!counted(i, c)) continue;
      if (first == kNone) first = c;
      last = c;
    }
    cross[i] = (cross[first] + cross[last]) / 2.0f;
  }
  cross[root] = root_cross;

  std::vector<MindMapLayoutPosition> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    float m = 0.0f, c = 0.0f;
    if (seen[i]) {
      m = main[i];
      c = cross[i];
    }
    out.push_back(ax.horizontal ? MindMapLayoutPosition{nodes[i].entity, m, c}
                                : MindMapLayoutPosition{nodes[i].entity, c, m});
  }
  return out;
}

MindMapMember mindmap_member(Entity e, const MindMapNode& node) {
  return MindMapMember{e, node.parent, node.order, node.width, node.height, node.collapsed, node.side};
}

MindMapLayoutInput mindmap_layout_input(std::span<const MindMapMember> members, Entity root) {
  MindMapLayoutInput out;
  out.nodes.reserve(members.size());
  std::unordered_map<Entity, std::size_t> index;
  index.reserve(members.size());
  for (const MindMapMember& m : members) {
    // A second record of one entity keeps the first one's index.
    index.try_emplace(m.entity, out.nodes.size());
    out.nodes.push_back(MindMapLayoutNode{{}, m.entity, {m.width, m.height}, m.collapsed, m.side});
  }
  if (const auto it = index.find(root); it != index.end()) out.root = it->second;
  struct Edge {
    std::size_t parent;
    std::int32_t order;
    std::size_t child;
  };
  std::vector<Edge> edges;
  edges.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].parent) continue;
    const auto it = index.find(*members[i].parent);
    if (it != index.end()) edges.push_back(Edge{it->second, members[i].order, i});
  }
  std::ranges::sort(edges, [](const Edge& a, const Edge& b) {
    return std::tie(a.parent, a.order, a.child) < std::tie(b.parent, b.order, b.child);
  });
  for (const Edge& e : edges) out.nodes[e.parent].children.push_back(e.child);
  return out;
}

}  // namespace tarvel::plugin_mind_map
