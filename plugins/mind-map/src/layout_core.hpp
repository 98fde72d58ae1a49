#pragma once
// The passes of the tree layout over one map, for both kinds of child lists:
// the public records and the relayout's flat lists. The map is visited
// breadth-first from the root, so the children a node counts sit next to one
// another in visiting order; every later pass is then a plain loop over flat
// arrays in that order, with no per-node lookups and no recursion.

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tarvel/plugins/mind-map/layout.hpp"

namespace tarvel::plugin_mind_map {

// Children by parent in one flat array: the children of p are
// kids[offset[p] .. offset[p + 1]), in list order, then sorted stably by order
// (the order of a sort by parent, order and list place).
struct MindMapChildLists {
  std::vector<std::uint32_t> offset;
  std::vector<std::uint32_t> kids;
};

// `parent_of(i)` is a place below n, or none (any larger value).
template <class ParentOf, class OrderOf>
MindMapChildLists mindmap_child_lists(std::size_t n, ParentOf&& parent_of, OrderOf&& order_of) {
  MindMapChildLists out;
  out.offset.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (const std::size_t p = parent_of(i); p < n) ++out.offset[p + 1];
  }
  for (std::size_t p = 0; p < n; ++p) out.offset[p + 1] += out.offset[p];
  out.kids.resize(out.offset[n]);
  std::vector<std::uint32_t> fill(out.offset.begin(), out.offset.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (const std::size_t p = parent_of(i); p < n) out.kids[fill[p]++] = static_cast<std::uint32_t>(i);
  }
  const auto by_order = [&](std::uint32_t a, std::uint32_t b) { return order_of(a) < order_of(b); };
  for (std::size_t p = 0; p < n; ++p) {
    const auto first = out.kids.begin() + out.offset[p], last = out.kids.begin() + out.offset[p + 1];
    if (last - first > 1 && !std::is_sorted(first, last, by_order)) std::stable_sort(first, last, by_order);
  }
  return out;
}

// Work arrays kept between runs. `seen` is indexed by node and holds the
// number of the run that last reached it, so no run has to clear it.
struct MindMapLayoutScratch {
  // Small, so that the passes touch as little memory as they can.
  struct Box {
    float cross_size, main, dir;  // dir: +1 or -1, the way the branch grows
  };
  struct Band {
    float extent, block;  // block: the children's extents and gaps
    float at;             // the band's start, until the cross coordinate replaces it
  };
  std::vector<std::uint32_t> seen;
  std::uint32_t run = 0;
  std::vector<std::uint32_t> node;   // per visit: the node
  std::vector<std::uint32_t> first;  // per visit: its first counted child's visit; the next one's ends it
  std::vector<Box> box;
  std::vector<Band> band;

  void prepare(std::size_t nodes) {
    if (++run == 0) {  // wrapped: start again from a clean table
      std::fill(seen.begin(), seen.end(), 0);
      run = 1;
    }
    if (seen.size() < nodes) seen.resize(nodes, 0);
    if (node.size() >= nodes + 1) return;
    node.resize(nodes + 1);
    first.resize(nodes + 1);
    box.resize(nodes + 1);
    band.resize(nodes + 1);
  }
};

// This thread's scratch: a map laid out every frame does not allocate its work arrays again.
inline MindMapLayoutScratch& mindmap_layout_scratch() {
  thread_local MindMapLayoutScratch scratch;
  return scratch;
}

// `Tree` answers count(), children(i) (a range of node indices), width(i),
// height(i), collapsed(i) and side(i). `place(i, x, y)` is called once for
// every node reached from the root (the root too); the others are not named.
// A node's counted children are those it was first reached from: a loop back,
// or a child listed twice, is not followed again.
template <class Tree, class Place>
void mindmap_layout_tree(const Tree& tree, std::size_t root, float root_x, float root_y,
                         MindMapOrientation orientation, float scale, MindMapLayoutScratch& s, Place&& place) {
  using Box = MindMapLayoutScratch::Box;
  using Band = MindMapLayoutScratch::Band;
  constexpr float kHalfMax = std::numeric_limits<float>::max() / 2.0f;
  const float sc = scale > 0.01f ? scale : 0.01f;  // NaN too
  const float gap = kSiblingGap * sc;
  const float level = kLevelGap * sc;
  const bool horizontal = orientation != MindMapOrientation::vertical;
  const float root_cross = horizontal ? root_y : root_x;
  s.prepare(tree.count());
  std::uint32_t* const seen = s.seen.data();
  const std::uint32_t run = s.run;
  std::uint32_t* const node = s.node.data();
  std::uint32_t* const first = s.first.data();
  Box* const box = s.box.data();
  Band* const band = s.band.data();

  // Visits, parents before children, with each node's main coordinate and the
  // way its branch grows: the root's children by their side, the rest as their parent.
  std::size_t end = 1;
  // Pushes c below a parent of main coordinate `main` whose half size plus the
  // level gap is `near`. On a chain each node is the one pushed just before:
  // what was pushed stays in registers, not read back from the arrays.
  std::size_t last = root;
  float last_ms = 0.0f, last_main = 0.0f, last_dir = 1.0f;
  const auto push = [&](std::size_t c, float near, float main, float dir) {
    seen[c] = run;
    node[end] = static_cast<std::uint32_t>(c);
    const float w = tree.width(c), h = tree.height(c);
    const float m = horizontal ? w : h;
    last = c;
    last_ms = m;
    last_main = main + dir * (near + m / 2.0f);
    last_dir = dir;
    box[end].cross_size = horizontal ? h : w;
    box[end].main = last_main;
    box[end].dir = dir;
    ++end;
  };
  seen[root] = run;
  node[0] = static_cast<std::uint32_t>(root);
  const float root_main_size = horizontal ? tree.width(root) : tree.height(root);
  for (const auto c : tree.children(root)) {
    if (seen[c] != run) push(c, root_main_size / 2.0f + level, horizontal ? root_x : root_y, tree.side(c) % 2 == 0 ? -1.0f : 1.0f);
  }
  first[0] = 1;
  for (std::size_t q = 1; q < end; ++q) {
    std::size_t p;
    float p_ms, p_main, p_dir;
    if (q + 1 == end) {
      p = last, p_ms = last_ms, p_main = last_main, p_dir = last_dir;
    } else {
      p = node[q], p_main = box[q].main, p_dir = box[q].dir;
      p_ms = horizontal ? tree.width(p) : tree.height(p);
    }
    first[q] = static_cast<std::uint32_t>(end);
    if (tree.collapsed(p)) continue;
    const float near = p_ms / 2.0f + level;
    for (const auto c : tree.children(p)) {
      if (seen[c] != run) push(c, near, p_main, p_dir);
    }
  }
  first[end] = static_cast<std::uint32_t>(end);

  // Extents and the children's blocks, children before parents. The root's
  // extent is never read. A block that is NaN leaves the node's own size.
  // The extent just computed is the next node's first child's on a chain.
  float next_extent = 0.0f;
  for (std::size_t q = end - 1; q > 0; --q) {
    const std::size_t b = first[q], e = first[q + 1];
    float own = box[q].cross_size;
    if (b != e) {
      float sum = (b == q + 1 ? next_extent : band[b].extent) + 0.0f;
      for (std::size_t k = b + 1; k < e; ++k) sum += band[k].extent + gap;
      band[q].block = sum;
      own = std::max(own, sum);
    }
    band[q].extent = own;
    next_extent = own;
  }

  // Band starts, parents before children: the root's two sides are centred on it.
  for (const float side : {1.0f, -1.0f}) {
    float total = 0.0f;
    std::size_t k = 0;
    for (std::size_t c = first[0]; c < first[1]; ++c) {
      if (box[c].dir == side) total += band[c].extent + (k++ > 0 ? gap : 0.0f);
    }
    float cursor = root_cross - total / 2.0f;
    for (std::size_t c = first[0]; c < first[1]; ++c) {
      if (box[c].dir != side) continue;
      band[c].at = cursor;
      cursor += band[c].extent + gap;
    }
  }
  std::size_t last_set = 0;  // the band start written last, for a chain
  float last_start = 0.0f;
  for (std::size_t q = 1; q < end; ++q) {
    const std::size_t b = first[q], e = first[q + 1];
    if (b == e) continue;
    float cursor = (q == last_set ? last_start : band[q].at) + (band[q].extent - band[q].block) / 2.0f;
    last_set = e - 1;
    if (e == b + 1) {  // one child: nothing after it to advance to
      band[b].at = last_start = cursor;
      continue;
    }
    for (std::size_t k = b; k < e; ++k) {
      band[k].at = last_start = cursor;
      cursor += band[k].extent + gap;
    }
  }

  // Cross coordinates, children before parents: a leaf in the middle of its
  // band, a parent between its first and its last child.
  float next_cross = 0.0f;
  for (std::size_t q = end - 1; q > 0; --q) {
    const std::size_t b = first[q], e = first[q + 1];
    if (b == e) {
      next_cross = band[q].at + band[q].extent / 2.0f;
    } else if (b == q + 1 && e == q + 2) {
      // One child, just computed: the mean of it with itself is itself unless the sum overflows.
      if (!(std::fabs(next_cross) <= kHalfMax)) next_cross = (next_cross + next_cross) / 2.0f;
    } else {
      next_cross = (band[b].at + band[e - 1].at) / 2.0f;
    }
    band[q].at = next_cross;
    if (horizontal) {
      place(node[q], box[q].main, next_cross);
    } else {
      place(node[q], next_cross, box[q].main);
    }
  }
  place(root, root_x, root_y);
}

}  // namespace tarvel::plugin_mind_map
