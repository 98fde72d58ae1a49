#include "tarvel/plugins/mind-map/layout.hpp"

#include <algorithm>
#include <cmath>

#include "dense_index.hpp"
#include "layout_input.hpp"

namespace tarvel::plugin_mind_map {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint32_t kNoParent = static_cast<std::uint32_t>(-1);

struct Axes {
  bool horizontal;
  float main_size(const MindMapLayoutNode& n) const { return horizontal ? n.size[0] : n.size[1]; }
  float cross_size(const MindMapLayoutNode& n) const { return horizontal ? n.size[1] : n.size[0]; }
};

// What the layout keeps per node, in one allocation.
// Kept small: the layout's time goes mostly into touching this memory.
struct Work {
  std::uint32_t parent = kNoParent;  // the node it was first reached from
  float extent = 0.0f;
  float block = 0.0f;  // the children's extents and gaps
  float main = 0.0f;
  float start = 0.0f;  // low edge of its band
  float cross = 0.0f;
  std::uint32_t first_kid = kNoParent;  // the first and last counted child, for the cross coordinate
  std::uint32_t last_kid = kNoParent;
  std::int8_t dir = 1;
  bool seen = false;
  bool has_kids = false;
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
  std::vector<Work> w(n);
  std::vector<std::uint32_t> seq;
  seq.reserve(n);
  w[root].seen = 1;
  seq.push_back(static_cast<std::uint32_t>(root));
  for (std::size_t at = 0; at < seq.size(); ++at) {
    const std::size_t p = seq[at];
    if (p != root && nodes[p].collapsed) continue;
    for (const std::size_t c : nodes[p].children) {
      if (w[c].seen) continue;
      w[c].seen = 1;
      w[c].parent = static_cast<std::uint32_t>(p);
      seq.push_back(static_cast<std::uint32_t>(c));
    }
  }
  const auto counted = [&](std::size_t p, std::size_t c) { return w[c].parent == static_cast<std::uint32_t>(p); };

  // Extents and children's blocks, children before parents.
  for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
    const std::size_t i = *it;
    const float own = ax.cross_size(nodes[i]);
    float sum = 0.0f;
    std::size_t k = 0;
    if (i != root && !nodes[i].collapsed) {
      for (const std::size_t c : nodes[i].children) {
        if (!counted(i, c)) continue;
        sum += w[c].extent + (k > 0 ? gap : 0.0f);
        if (k == 0) w[i].first_kid = static_cast<std::uint32_t>(c);
        w[i].last_kid = static_cast<std::uint32_t>(c);
        ++k;
      }
    }
    w[i].has_kids = k > 0;
    w[i].block = sum;
    w[i].extent = k == 0 || std::isnan(sum) ? own : std::max(own, sum);
  }

  // Main coordinate, band start and growth direction, parents before children.
  const auto lay_children = [&](std::size_t p, float cursor, auto&& pick) {
    for (const std::size_t c : nodes[p].children) {
      if (!counted(p, c) || !pick(c)) continue;
      if (p != root) w[c].dir = w[p].dir;  // descendants grow the way their branch does
      w[c].main = w[p].main + static_cast<float>(w[c].dir) * (ax.main_size(nodes[p]) / 2.0f + level + ax.main_size(nodes[c]) / 2.0f);
      w[c].start = cursor;
      cursor += w[c].extent + gap;
    }
  };
  w[root].main = root_main;
  for (const float side_dir : {1.0f, -1.0f}) {
    const auto on_side = [&](std::size_t c) { return ((nodes[c].side % 2 == 0) ? -1.0f : 1.0f) == side_dir; };
    float total = 0.0f;
    std::size_t k = 0;
    for (const std::size_t c : nodes[root].children) {
      if (!counted(root, c) || !on_side(c)) continue;
      w[c].dir = side_dir > 0.0f ? 1 : -1;
      total += w[c].extent + (k++ > 0 ? gap : 0.0f);
    }
    lay_children(root, root_cross - total / 2.0f, on_side);
  }
  for (std::size_t at = 1; at < seq.size(); ++at) {
    const std::size_t i = seq[at];
    if (!w[i].has_kids) continue;
    lay_children(i, w[i].start + (w[i].extent - w[i].block) / 2.0f, [](std::size_t) { return true; });
  }

  // Cross coordinates, children before parents: between the first and the last child.
  for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
    const std::size_t i = *it;
    if (i == root) continue;
    if (!w[i].has_kids) {
      w[i].cross = w[i].start + w[i].extent / 2.0f;
      continue;
    }
    w[i].cross = (w[w[i].first_kid].cross + w[w[i].last_kid].cross) / 2.0f;
  }
  w[root].cross = root_cross;

  std::vector<MindMapLayoutPosition> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    float m = 0.0f, c = 0.0f;
    if (w[i].seen) {
      m = w[i].main;
      c = w[i].cross;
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
  const std::size_t n = members.size();
  const DenseIndex index(n, [&](std::size_t i) { return members[i].entity; });
  std::vector<std::size_t> parent_of(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    if (members[i].parent) parent_of[i] = index.find(*members[i].parent);
  }
  MindMapLayoutInput out = layout_input_with_parents(members, parent_of);
  if (const std::size_t r = index.find(root); r != DenseIndex::kNone) out.root = r;
  return out;
}

MindMapLayoutInput layout_input_with_parents(std::span<const MindMapMember> members,
                                             std::span<const std::size_t> parent_of) {
  MindMapLayoutInput out;
  const std::size_t n = members.size();
  out.nodes.reserve(n);
  for (const MindMapMember& m : members) {
    out.nodes.push_back(MindMapLayoutNode{{}, m.entity, {m.width, m.height}, m.collapsed, m.side});
  }
  // Edges bucketed by parent in member order, then each bucket sorted stably by order:
  // the order of a sort by (parent, order, child).
  std::vector<std::size_t> start(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (parent_of[i] != kNone) ++start[parent_of[i] + 1];
  }
  for (std::size_t p = 0; p < n; ++p) start[p + 1] += start[p];
  std::vector<std::size_t> edges(start[n]);
  for (std::size_t i = 0; i < n; ++i) {
    if (parent_of[i] != kNone) edges[start[parent_of[i]]++] = i;
  }
  // Each start now sits at the next bucket's beginning.
  const auto by_order = [&](std::size_t a, std::size_t b) { return members[a].order < members[b].order; };
  std::size_t from = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t to = start[p];
    if (to == from) continue;
    const auto first = edges.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = edges.begin() + static_cast<std::ptrdiff_t>(to);
    if (!std::is_sorted(first, last, by_order)) std::stable_sort(first, last, by_order);
    out.nodes[p].children.assign(first, last);
    from = to;
  }
  return out;
}

}  // namespace tarvel::plugin_mind_map
