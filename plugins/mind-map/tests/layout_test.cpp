// The two-sided tree layout: the figures of both orientations, bands,
// collapsed and detached nodes, the scale, sibling order, and deep or looping
// trees against a plain recursive reference and the previous passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <functional>
#include <random>

#include "tarvel/plugins/mind-map/layout.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;

// Equal indices give equal entities, so a parent can be named again with ent(0) instead of being
// kept in a variable.
Entity ent(std::uint32_t i) { return Entity(i, 1); }
// A member without a parent.
MindMapMember top(Entity e, std::optional<Entity> parent = std::nullopt) {
  // Width and height keep their defaults, and the expected figures rest on these being 60 by 42:
  // across to a 60 wide child is 30 + 150 + 30 = 210, down to a 42 tall one is 21 + 150 + 21 =
  // 192.
  MindMapMember m;
  m.entity = e;
  m.parent = parent;
  return m;
}

std::vector<MindMapMember> root_with_two_leaves(MindMapDirection side) {
  return {top(ent(0)), MindMapMember{ent(1), ent(0), 0, 60, 42, false, side},
          MindMapMember{ent(2), ent(0), 1, 60, 42, false, side}};
}

// The first member is taken as the root, so the span must not be empty. The tests read r[i] as the
// position of member i.
std::vector<MindMapLayoutPosition> lay(std::span<const MindMapMember> members, MindMapOrientation o,
                                       float scale = 1.0f, float x = 0.0f, float y = 0.0f) {
  const auto in = mindmap_layout_input(members, members.front().entity);
  return mindmap_layout(in.nodes, *in.root, x, y, o, scale);
}

std::pair<float, float> at(const std::vector<MindMapLayoutPosition>& r, std::size_t i) { return {r[i].x, r[i].y}; }

TEST(MindMapLayout, TwoLeavesOnEachSideAndOrientation) {
  using P = std::pair<float, float>;
  struct Case {
    MindMapOrientation o;
    MindMapDirection side;
    P first, second;
  };
  const auto H = MindMapOrientation::horizontal;
  const auto V = MindMapOrientation::vertical;
  // Two leaves 42 tall with a gap of 30 fill 114, so the first starts at -57 and is centred at
  // -36. In the vertical layout two 60 wide ones fill 150, which gives -45 and 45. Right, down and
  // no side all mean forward in both orientations; left and up mean backward.
  const std::vector<Case> cases{
      {H, kSideRight, {210, -36}, {210, 36}}, {H, kNoSide, {210, -36}, {210, 36}},
      {H, kSideDown, {210, -36}, {210, 36}},  {H, kSideLeft, {-210, -36}, {-210, 36}},
      {H, kSideUp, {-210, -36}, {-210, 36}},  {V, kSideRight, {-45, 192}, {45, 192}},
      {V, kSideDown, {-45, 192}, {45, 192}},  {V, kNoSide, {-45, 192}, {45, 192}},
      {V, kSideLeft, {-45, -192}, {45, -192}}, {V, kSideUp, {-45, -192}, {45, -192}},
  };
  for (const auto& c : cases) {
    const auto r = lay(root_with_two_leaves(c.side), c.o);
    SCOPED_TRACE(std::to_string(static_cast<int>(c.o)) + " side " + std::to_string(c.side));
    EXPECT_EQ(at(r, 0), (P{0, 0}));
    EXPECT_EQ(at(r, 1), c.first);
    EXPECT_EQ(at(r, 2), c.second);
  }
  // The root's position carries over; the root never moves.
  const auto r = lay(root_with_two_leaves(kSideRight), H, 1.0f, 100, 50);
  EXPECT_EQ(at(r, 0), (P{100, 50}));
  // 100 + 210 and 50 - 36.
  EXPECT_EQ(at(r, 1), (P{310, 14}));
}

TEST(MindMapLayout, ANodeSitsBetweenItsFirstAndLastChildInItsBand) {
  // The child X is 100 tall; its children are 10 and 30 tall: X's band starts at -50.
  const std::vector<MindMapMember> m{top(ent(0)), MindMapMember{ent(1), ent(0), 0, 60, 100, false, kSideRight},
                                     MindMapMember{ent(2), ent(1), 0, 60, 10, false, kNoSide},
                                     MindMapMember{ent(3), ent(1), 1, 60, 30, false, kNoSide}};
  const auto r = lay(m, MindMapOrientation::horizontal);
  // The children and their gap fill 10 + 30 + 30 = 70 of the 100, so they start 15 into the band,
  // at -35. Their centres are -35 + 5 = -30 and 5 + 15 = 20. The parent takes the middle of those
  // two, -5, not the middle of its band, 0.
  EXPECT_FLOAT_EQ(r[1].y, -50 + 45);
  EXPECT_FLOAT_EQ(r[2].y, -30);
  EXPECT_FLOAT_EQ(r[3].y, 20);
  // 210 for the first level, then 30 + 150 + 30 for the second.
  EXPECT_FLOAT_EQ(r[2].x, 420);
  // One child: the parent sits on it.
  const std::vector<MindMapMember> one{top(ent(0)), MindMapMember{ent(1), ent(0), 0, 60, 42, false, kSideRight},
                                       MindMapMember{ent(2), ent(1), 0, 60, 200, false, kNoSide}};
  const auto r1 = lay(one, MindMapOrientation::horizontal);
  // The child's 200 sets the band from -100 to 100, so both are centred on 0 although the parent
  // is only 42 tall.
  EXPECT_FLOAT_EQ(r1[1].y, r1[2].y);
}

TEST(MindMapLayout, CollapsedAndDetachedNodesAreNotPlaced) {
  const std::vector<MindMapMember> m{
      top(ent(0)),
      MindMapMember{ent(1), ent(0), 0, 60, 42, true, kSideRight},   // collapsed: placed as a leaf
      MindMapMember{ent(2), ent(1), 0, 60, 500, false, kNoSide},    // below it: not placed, not measured
      MindMapMember{ent(3), ent(9), 0, 60, 42, false, kSideRight},  // parent outside the map
      MindMapMember{ent(4), ent(3), 0, 60, 42, false, kNoSide},
  };
  const auto r = lay(m, MindMapOrientation::horizontal);
  EXPECT_EQ(at(r, 1), std::make_pair(210.0f, 0.0f));
  // Unplaced nodes keep their slot in the result, at (0, 0), so the indices still match the
  // members. Node 4 does have its parent in the map, but that parent is itself cut off from the
  // root.
  EXPECT_EQ(at(r, 2), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(at(r, 3), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(at(r, 4), std::make_pair(0.0f, 0.0f));
}

TEST(MindMapLayout, ScaleAndSiblingOrder) {
  MindMapNode root;
  root.font_size = 6;
  // The figures fit font size over 18: 6 / 18 and 72 / 18. For size 2 that would be 1/9, but the
  // scale does not go below 1/3.
  EXPECT_FLOAT_EQ(mindmap_layout_scale(root), 1.0f / 3.0f);
  root.font_size = 72;
  EXPECT_FLOAT_EQ(mindmap_layout_scale(root), 4.0f);
  root.font_size = 2;
  EXPECT_FLOAT_EQ(mindmap_layout_scale(root), 1.0f / 3.0f);
  // A scale of 0 (or NaN) is used as 0.01: the level gap is 1.5.
  for (const float s : {0.0f, NAN, -3.0f}) {
    const auto r = lay(root_with_two_leaves(kSideRight), MindMapOrientation::horizontal, s);
    // 30 + 1.5 + 30 across: node sizes are not scaled, only the gaps. The sibling gap shrinks to
    // 0.3, so the leaves fill 84.3 and the first is centred at -42.15 + 21 = -21.15.
    EXPECT_FLOAT_EQ(r[1].x, 61.5f);
    EXPECT_FLOAT_EQ(r[1].y, -21.15f);
  }
  // Order -1 goes first; equal orders keep member order.
  const std::vector<MindMapMember> m{top(ent(0)), MindMapMember{ent(1), ent(0), 0, 60, 42, false, kSideRight},
                                     MindMapMember{ent(2), ent(0), -1, 60, 42, false, kSideRight},
                                     MindMapMember{ent(3), ent(0), 0, 60, 42, false, kSideRight}};
  const auto r = lay(m, MindMapOrientation::horizontal);
  EXPECT_LT(r[2].y, r[1].y);
  EXPECT_LT(r[1].y, r[3].y);
}

// The layout as first written: extents recomputed where needed, one call per level.
struct Reference {
  // Borrowed from the layout input, which must outlive this struct.
  std::span<const MindMapLayoutNode> nodes;
  bool horizontal;
  float s;
  // Pairs of (main, cross), not (x, y): main runs away from the root, cross runs along the
  // siblings.
  std::vector<std::pair<float, float>> pos;

  float main_size(std::size_t i) const { return horizontal ? nodes[i].size[0] : nodes[i].size[1]; }
  float cross_size(std::size_t i) const { return horizontal ? nodes[i].size[1] : nodes[i].size[0]; }
  float block(std::size_t i) const {
    float sum = 0;
    // The gap is added to the extent first and then to the sum. The tests compare floats exactly,
    // and another grouping could round differently.
    for (std::size_t k = 0; k < nodes[i].children.size(); ++k) sum += extent(nodes[i].children[k]) + (k ? 30 * s : 0);
    return sum;
  }
  float extent(std::size_t i) const {
    // A collapsed node counts as a leaf: only its own size matters, whatever hangs below it.
    if (nodes[i].collapsed || nodes[i].children.empty()) return cross_size(i);
    const float sum = block(i);
    return std::isnan(sum) ? cross_size(i) : std::max(cross_size(i), sum);
  }
  // Places the subtree of i in the band that begins at start. main is the centre of i on the
  // growth axis, and dir, 1 or -1, is the way its children go. The nodes must form a tree, since
  // nothing here stops a loop.
  void place(std::size_t i, float main, float start, float dir) {
    const float e = extent(i);
    if (nodes[i].collapsed || nodes[i].children.empty()) {
      pos[i] = {main, start + e / 2};
      return;
    }
    // When the node is larger than its children together, the slack is split evenly before and
    // after them.
    float cursor = start + (e - block(i)) / 2;
    for (const std::size_t c : nodes[i].children) {
      place(c, main + dir * (main_size(i) / 2 + 150 * s + main_size(c) / 2), cursor, dir);
      cursor += extent(c) + 30 * s;
    }
    // Must follow the recursion, which fills in the children's positions read here.
    pos[i] = {main, (pos[nodes[i].children.front()].second + pos[nodes[i].children.back()].second) / 2};
  }
};

TEST(MindMapLayout, MatchesTheRecursiveReferenceOnRandomTrees) {
  // With a fixed seed each run draws the same trees, so the round named in a failure can be
  // replayed.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = 1 + rng() % 40;
    std::vector<MindMapMember> m{top(ent(0))};
    for (std::size_t i = 1; i < n; ++i) {
      // A parent always has a lower index than its child, so there are no loops and the
      // reference's recursion ends.
      const auto parent = static_cast<std::uint32_t>(rng() % i);
      m.push_back(MindMapMember{ent(static_cast<std::uint32_t>(i)), ent(parent), static_cast<std::int32_t>(rng() % 3) - 1,
                                static_cast<float>(20 + rng() % 80), static_cast<float>(10 + rng() % 90), rng() % 7 == 0,
                                static_cast<MindMapDirection>(rng() % 5 == 4 ? kNoSide : rng() % 4)});
    }
    const bool horizontal = rng() % 2 == 0;
    const float s = 0.5f + static_cast<float>(rng() % 4);
    const auto in = mindmap_layout_input(m, ent(0));
    const auto got = mindmap_layout(in.nodes, 0, 5, -7, horizontal ? MindMapOrientation::horizontal
                                                                     : MindMapOrientation::vertical, s);
    // Nodes below a collapsed one are never placed by the reference and keep these zeros, which is
    // what the layout must return for them.
    Reference ref{in.nodes, horizontal, s, std::vector<std::pair<float, float>>(n, {0.0f, 0.0f})};
    // x is 5 and y is -7; in the vertical layout y is the main axis, so the pair is swapped.
    ref.pos[0] = horizontal ? std::make_pair(5.0f, -7.0f) : std::make_pair(-7.0f, 5.0f);
    const float rm = ref.pos[0].first, rc = ref.pos[0].second;
    // Each side is stacked and centred on the root by itself, so a tall right side does not shift
    // the left one. The root's own cross size plays no part.
    for (const float dir : {1.0f, -1.0f}) {
      std::vector<std::size_t> group;
      for (const std::size_t c : in.nodes[0].children) {
        if ((in.nodes[c].side % 2 == 0 ? -1.0f : 1.0f) == dir) group.push_back(c);
      }
      float total = 0;
      for (std::size_t k = 0; k < group.size(); ++k) total += ref.extent(group[k]) + (k ? 30 * s : 0);
      float cursor = rc - total / 2;
      for (const std::size_t c : group) {
        ref.place(c, rm + dir * (ref.main_size(0) / 2 + 150 * s + ref.main_size(c) / 2), cursor, dir);
        cursor += ref.extent(c) + 30 * s;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      // Turns (main, cross) back into (x, y) for vertical maps.
      const auto want = horizontal ? ref.pos[i] : std::make_pair(ref.pos[i].second, ref.pos[i].first);
      ASSERT_EQ(at(got, i), want) << "round " << round << " node " << i;
    }
  }
}

// The layout as it stood before its passes ran over visiting order: extents
// once per node, indexed by node, children read through their lists.
constexpr std::uint32_t kNoParent = static_cast<std::uint32_t>(-1);

struct PreviousAxes {
  bool horizontal;
  // A horizontal map grows along x, so the width is its main size; a vertical one swaps the two.
  float main_size(const MindMapLayoutNode& n) const { return horizontal ? n.size[0] : n.size[1]; }
  float cross_size(const MindMapLayoutNode& n) const { return horizontal ? n.size[1] : n.size[0]; }
};

// What the layout keeps per node, in one allocation.
// Kept small: the layout's time goes mostly into touching this memory.
struct PreviousWork {
  std::uint32_t parent = kNoParent;  // the node it was first reached from
  float extent = 0.0f;
  float block = 0.0f;  // the children's extents and gaps
  // Centre of the node on the growth axis; cross is its centre on the other one.
  float main = 0.0f;
  float start = 0.0f;  // low edge of its band
  float cross = 0.0f;
  std::uint32_t first_kid = kNoParent;  // the first and last counted child, for the cross coordinate
  std::uint32_t last_kid = kNoParent;
  // 1 or -1 along the main axis, set for the root's children from their side and inherited below
  // them.
  std::int8_t dir = 1;
  bool seen = false;
  // Counts only children that are laid out through this node, so it stays false for a collapsed
  // node. It is also false for the root, whose children are placed side by side in a step of their
  // own.
  bool has_kids = false;
};

// Works in four passes over one breadth-first list: collect the reachable nodes, measure from the
// leaves up, hand out bands from the root down, then take cross centres from the leaves up. There
// is no recursion, so depth costs memory but no stack.
std::vector<MindMapLayoutPosition> previous_layout(std::span<const MindMapLayoutNode> nodes, std::size_t root,
                                                   float root_x, float root_y, MindMapOrientation orientation,
                                                   float scale) {
  const float s = scale > 0.01f ? scale : 0.01f;  // NaN too
  const float gap = kSiblingGap * s;
  const float level = kLevelGap * s;
  const PreviousAxes ax{orientation != MindMapOrientation::vertical};
  const std::size_t n = nodes.size();
  const float root_main = ax.horizontal ? root_x : root_y;
  const float root_cross = ax.horizontal ? root_y : root_x;

  // The tree reached from the root, parents before children. A node's counted
  // children are those it was first reached from; a loop back is not followed.
  std::vector<PreviousWork> w(n);
  std::vector<std::uint32_t> seq;
  seq.reserve(n);
  // Marked before the walk, so a child list that names the root cannot add it again.
  w[root].seen = 1;
  seq.push_back(static_cast<std::uint32_t>(root));
  // seq grows while it is read. Each node enters once at most, so the loop ends after n steps even
  // when the parents form a loop.
  for (std::size_t at = 0; at < seq.size(); ++at) {
    const std::size_t p = seq[at];
    // A collapsed node stays in the list as a leaf, but its children are not reached through it.
    // The root opens its children even when collapsed.
    if (p != root && nodes[p].collapsed) continue;
    for (const std::size_t c : nodes[p].children) {
      if (w[c].seen) continue;
      w[c].seen = 1;
      w[c].parent = static_cast<std::uint32_t>(p);
      seq.push_back(static_cast<std::uint32_t>(c));
    }
  }
  // Turns away a child that another parent reached first, and the root, whose parent stays
  // kNoParent.
  const auto counted = [&](std::size_t p, std::size_t c) { return w[c].parent == static_cast<std::uint32_t>(p); };

  // Extents and children's blocks, children before parents.
  for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
    const std::size_t i = *it;
    const float own = ax.cross_size(nodes[i]);
    float sum = 0.0f;
    std::size_t k = 0;
    // The root's children split over two sides, so one sum over all of them would be of no use;
    // the sides are totalled further down.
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
    // A NaN sum falls back to the node's own size, while an infinite one is kept.
    w[i].extent = k == 0 || std::isnan(sum) ? own : std::max(own, sum);
  }

  // Main coordinate, band start and growth direction, parents before children.
  const auto lay_children = [&](std::size_t p, float cursor, auto&& pick) {
    for (const std::size_t c : nodes[p].children) {
      if (!counted(p, c) || !pick(c)) continue;
      // Must come before the next line, which uses the direction.
      if (p != root) w[c].dir = w[p].dir;  // descendants grow the way their branch does
      w[c].main = w[p].main + static_cast<float>(w[c].dir) * (ax.main_size(nodes[p]) / 2.0f + level + ax.main_size(nodes[c]) / 2.0f);
      w[c].start = cursor;
      cursor += w[c].extent + gap;
    }
  };
  w[root].main = root_main;
  for (const float side_dir : {1.0f, -1.0f}) {
    const auto on_side = [&](std::size_t c) { return ((nodes[c].side % 2 == 0) ? -1.0f : 1.0f) == side_dir; };
    // One total per side, centred on the root: 42 + 30 + 42 = 114 starts that side 57 before it.
    // The loop also sets each child's direction, which lay_children reads for the main coordinate.
    float total = 0.0f;
    std::size_t k = 0;
    for (const std::size_t c : nodes[root].children) {
      if (!counted(root, c) || !on_side(c)) continue;
      w[c].dir = side_dir > 0.0f ? 1 : -1;
      total += w[c].extent + (k++ > 0 ? gap : 0.0f);
    }
    lay_children(root, root_cross - total / 2.0f, on_side);
  }
  // Starts at 1 because entry 0 is the root. The list order ensures that a node's own band is set
  // before its children are placed in it.
  for (std::size_t at = 1; at < seq.size(); ++at) {
    const std::size_t i = seq[at];
    if (!w[i].has_kids) continue;
    // With an extent of 100 and a block of 70 the children start 15 into the band.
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
    // Nodes never reached from the root come out as (0, 0), still in input order.
    if (w[i].seen) {
      m = w[i].main;
      c = w[i].cross;
    }
    out.push_back(ax.horizontal ? MindMapLayoutPosition{nodes[i].entity, m, c}
                                : MindMapLayoutPosition{nodes[i].entity, c, m});
  }
  return out;
}

TEST(MindMapLayout, MatchesThePreviousPassesBitForBitWithLoopsAndOddSizes) {
  std::mt19937 rng(11);
  // Infinity, and 1e38, of which four together already overflow a float, drive the sums to
  // infinity and the positions to NaN. Dividing by 7 gives fractions that show any change in the
  // order of rounding.
  const auto size = [&] {
    switch (rng() % 8) {
      case 0: return std::numeric_limits<float>::infinity();
      case 1: return 1e38f;
      case 2: return 0.0f;
      default: return static_cast<float>(rng() % 100000) / 7.0f;
    }
  };
  for (int round = 0; round < 2000; ++round) {
    // At most 60 nodes, so ent(999) below is never one of them.
    const std::size_t n = 1 + rng() % 60;
    std::vector<MindMapMember> m;
    for (std::size_t i = 0; i < n; ++i) {
      MindMapMember x;
      x.entity = ent(static_cast<std::uint32_t>(i));
      // Any member (itself too), one outside the map, or none.
      if (const auto r = rng() % (n + 2); r < n) x.parent = ent(static_cast<std::uint32_t>(r));
      else if (r == n) x.parent = ent(999);
      x.order = static_cast<std::int32_t>(rng() % 5) - 2;
      x.width = size();
      x.height = size();
      x.collapsed = rng() % 6 == 0;
      x.side = static_cast<MindMapDirection>(rng() % 5 == 4 ? kNoSide : rng() % 4);
      m.push_back(x);
    }
    // Any member may be the root, even one that has a parent or sits in a loop.
    const auto in = mindmap_layout_input(m, ent(static_cast<std::uint32_t>(rng() % n)));
    const auto o = rng() % 2 ? MindMapOrientation::horizontal : MindMapOrientation::vertical;
    const float s = std::array{0.0f, 0.3f, 1.0f, 1.7f, 4.0f}[rng() % 5];
    const float x = static_cast<float>(rng() % 2001) / 3.0f - 300.0f, y = static_cast<float>(rng() % 999) / 9.0f;
    const auto got = mindmap_layout(in.nodes, *in.root, x, y, o, s);
    const auto want = previous_layout(in.nodes, *in.root, x, y, o, s);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(got[i].entity, want[i].entity);
      // Compared as bits because NaN is not equal to itself, and because 0 and -0 would pass as
      // equal floats.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].x), std::bit_cast<std::uint32_t>(want[i].x)) << "round " << round << " node " << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].y), std::bit_cast<std::uint32_t>(want[i].y)) << "round " << round << " node " << i;
    }
  }
}

TEST(MindMapLayout, DeepChainsAndParentLoopsEnd) {
  // Deep enough that one call per level could exhaust the stack.
  constexpr std::uint32_t kDepth = 100000;
  std::vector<MindMapMember> chain{top(ent(0))};
  for (std::uint32_t i = 1; i < kDepth; ++i) {
    chain.push_back(MindMapMember{ent(i), ent(i - 1), 0, 60, 42, false, kSideRight});
  }
  const auto r = lay(chain, MindMapOrientation::horizontal);
  ASSERT_EQ(r.size(), kDepth);
  // 210 × 99999 = 20999790 is above 2^24, where floats step by 2, but each partial sum is even, so
  // nothing is lost on the way.
  EXPECT_FLOAT_EQ(r.back().x, 210.0f * (kDepth - 1));
  EXPECT_FLOAT_EQ(r.back().y, 0.0f);

  // The root is its own grandchild; two nodes parent each other; a node parents itself.
  const std::vector<MindMapMember> loops{
      top(ent(0), ent(1)), MindMapMember{ent(1), ent(0), 0, 60, 42, false, kSideRight},
      top(ent(2), ent(3)), top(ent(3), ent(2)), top(ent(4), ent(4))};
  // Members 2 to 4 only lead to each other or to themselves, so the walk from the root never meets
  // them.
  const auto l = lay(loops, MindMapOrientation::horizontal);
  EXPECT_EQ(at(l, 0), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(at(l, 1), std::make_pair(210.0f, 0.0f));
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(at(l, i), std::make_pair(0.0f, 0.0f));
  // Records that list a child twice, or the root as a child, still end.
  std::vector<MindMapLayoutNode> odd(3);
  odd[0].children = {1, 1, 0};
  odd[1].children = {2, 0, 1};
  // Only the end of the run and one position per node are checked here, not the figures.
  EXPECT_EQ(mindmap_layout(odd, 0, 0, 0, MindMapOrientation::horizontal, 1).size(), 3u);
}

}  // namespace
