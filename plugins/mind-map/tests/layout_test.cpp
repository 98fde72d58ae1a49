// The two-sided tree layout: the figures of both orientations, bands,
// collapsed and detached nodes, the scale, sibling order, and deep or looping
// trees against a plain recursive reference.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "tarvel/plugins/mind-map/layout.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_mind_map;

Entity ent(std::uint32_t i) { return Entity(i, 1); }
// A member without a parent.
MindMapMember top(Entity e, std::optional<Entity> parent = std::nullopt) {
  MindMapMember m;
  m.entity = e;
  m.parent = parent;
  return m;
}

std::vector<MindMapMember> root_with_two_leaves(MindMapDirection side) {
  return {top(ent(0)), MindMapMember{ent(1), ent(0), 0, 60, 42, false, side},
          MindMapMember{ent(2), ent(0), 1, 60, 42, false, side}};
}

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
  EXPECT_EQ(at(r, 1), (P{310, 14}));
}

TEST(MindMapLayout, ANodeSitsBetweenItsFirstAndLastChildInItsBand) {
  // The child X is 100 tall; its children are 10 and 30 tall: X's band starts at -50.
  const std::vector<MindMapMember> m{top(ent(0)), MindMapMember{ent(1), ent(0), 0, 60, 100, false, kSideRight},
                                     MindMapMember{ent(2), ent(1), 0, 60, 10, false, kNoSide},
                                     MindMapMember{ent(3), ent(1), 1, 60, 30, false, kNoSide}};
  const auto r = lay(m, MindMapOrientation::horizontal);
  EXPECT_FLOAT_EQ(r[1].y, -50 + 45);
  EXPECT_FLOAT_EQ(r[2].y, -30);
  EXPECT_FLOAT_EQ(r[3].y, 20);
  EXPECT_FLOAT_EQ(r[2].x, 420);
  // One child: the parent sits on it.
  const std::vector<MindMapMember> one{top(ent(0)), MindMapMember{ent(1), ent(0), 0, 60, 42, false, kSideRight},
                                       MindMapMember{ent(2), ent(1), 0, 60, 200, false, kNoSide}};
  const auto r1 = lay(one, MindMapOrientation::horizontal);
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
  EXPECT_EQ(at(r, 2), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(at(r, 3), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(at(r, 4), std::make_pair(0.0f, 0.0f));
}

TEST(MindMapLayout, ScaleAndSiblingOrder) {
  MindMapNode root;
  root.font_size = 6;
  EXPECT_FLOAT_EQ(mindmap_layout_scale(root), 1.0f / 3.0f);
  root.font_size = 72;
  EXPECT_FLOAT_EQ(mindmap_layout_scale(root), 4.0f);
  root.font_size = 2;
  EXPECT_FLOAT_EQ(mindmap_layout_scale(root), 1.0f / 3.0f);
  // A scale of 0 (or NaN) is used as 0.01: the level gap is 1.5.
  for (const float s : {0.0f, NAN, -3.0f}) {
    const auto r = lay(root_with_two_leaves(kSideRight), MindMapOrientation::horizontal, s);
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
  std::span<const MindMapLayoutNode> nodes;
  bool horizontal;
  float s;
  std::vector<std::pair<float, float>> pos;

  float main_size(std::size_t i) const { return horizontal ? nodes[i].size[0] : nodes[i].size[1]; }
  float cross_size(std::size_t i) const { return horizontal ? nodes[i].size[1] : nodes[i].size[0]; }
  float block(std::size_t i) const {
    float sum = 0;
    for (std::size_t k = 0; k < nodes[i].children.size(); ++k) sum += extent(nodes[i].children[k]) + (k ? 30 * s : 0);
    return sum;
  }
  float extent(std::size_t i) const {
    if (nodes[i].collapsed || nodes[i].children.empty()) return cross_size(i);
    const float sum = block(i);
    return std::isnan(sum) ? cross_size(i) : std::max(cross_size(i), sum);
  }
  void place(std::size_t i, float main, float start, float dir) {
    const float e = extent(i);
    if (nodes[i].collapsed || nodes[i].children.empty()) {
      pos[i] = {main, start + e / 2};
      return;
    }
    float cursor = start + (e - block(i)) / 2;
    for (const std::size_t c : nodes[i].children) {
      place(c, main + dir * (main_size(i) / 2 + 150 * s + main_size(c) / 2), cursor, dir);
      cursor += extent(c) + 30 * s;
    }
    pos[i] = {main, (pos[nodes[i].children.front()].second + pos[nodes[i].children.back()].second) / 2};
  }
};

TEST(MindMapLayout, MatchesTheRecursiveReferenceOnRandomTrees) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = 1 + rng() % 40;
    std::vector<MindMapMember> m{top(ent(0))};
    for (std::size_t i = 1; i < n; ++i) {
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
    Reference ref{in.nodes, horizontal, s, std::vector<std::pair<float, float>>(n, {0.0f, 0.0f})};
    ref.pos[0] = horizontal ? std::make_pair(5.0f, -7.0f) : std::make_pair(-7.0f, 5.0f);
    const float rm = ref.pos[0].first, rc = ref.pos[0].second;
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
      const auto want = horizontal ? ref.pos[i] : std::make_pair(ref.pos[i].second, ref.pos[i].first);
      ASSERT_EQ(at(got, i), want) << "round " << round << " node " << i;
    }
  }
}

TEST(MindMapLayout, DeepChainsAndParentLoopsEnd) {
  constexpr std::uint32_t kDepth = 100000;
  std::vector<MindMapMember> chain{top(ent(0))};
  for (std::uint32_t i = 1; i < kDepth; ++i) {
    chain.push_back(MindMapMember{ent(i), ent(i - 1), 0, 60, 42, false, kSideRight});
  }
  const auto r = lay(chain, MindMapOrientation::horizontal);
  ASSERT_EQ(r.size(), kDepth);
  EXPECT_FLOAT_EQ(r.back().x, 210.0f * (kDepth - 1));
  EXPECT_FLOAT_EQ(r.back().y, 0.0f);

  // The root is its own grandchild; two nodes parent each other; a node parents itself.
  const std::vector<MindMapMember> loops{
      top(ent(0), ent(1)), MindMapMember{ent(1), ent(0), 0, 60, 42, false, kSideRight},
      top(ent(2), ent(3)), top(ent(3), ent(2)), top(ent(4), ent(4))};
  const auto l = lay(loops, MindMapOrientation::horizontal);
  EXPECT_EQ(at(l, 0), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(at(l, 1), std::make_pair(210.0f, 0.0f));
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(at(l, i), std::make_pair(0.0f, 0.0f));
  // Records that list a child twice, or the root as a child, still end.
  std::vector<MindMapLayoutNode> odd(3);
  odd[0].children = {1, 1, 0};
  odd[1].children = {2, 0, 1};
  EXPECT_EQ(mindmap_layout(odd, 0, 0, 0, MindMapOrientation::horizontal, 1).size(), 3u);
}

}  // namespace
