#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/spatial/bounds_tree.hpp"
#include "tarvel/core/world.hpp"

namespace {

using tarvel::core::BoundsNode;
using tarvel::core::BoundsTree;
using tarvel::core::Rect;
using tarvel::core::StackingItem;
using tarvel::ecs::Entity;

Entity e(std::uint32_t index, std::uint32_t generation = 1) { return Entity(index, generation); }

std::map<Entity, std::uint32_t> levels_by_entity(std::vector<StackingItem> items) {
  BoundsTree tree;
  std::vector<std::uint32_t> levels;
  tarvel::core::compute_stacking_levels(tree, items, levels);
  std::map<Entity, std::uint32_t> out;
  for (std::size_t i = 0; i < items.size(); ++i) out[items[i].entity] = levels[i];
  return out;
}

// Checks the tree's structure against its leaves and returns how many leaves
// the subtree holds.
std::size_t check_subtree(const BoundsTree& tree, tarvel::core::BoundsNodeIndex index) {
  const BoundsNode& n = tree.nodes().at(index);
  if (n.is_leaf()) {
    EXPECT_EQ(n.max_level, n.min_level);
    EXPECT_EQ(n.max_key, n.min_key);
    EXPECT_EQ(tree.level_of(n.entity), n.max_level);
    return 1;
  }
  const BoundsNode& l = tree.nodes().at(n.left);
  const BoundsNode& r = tree.nodes().at(n.right);
  EXPECT_EQ(l.parent, index);
  EXPECT_EQ(r.parent, index);
  const std::size_t leaves = check_subtree(tree, n.left) + check_subtree(tree, n.right);
  // Bit for bit, so a NaN corner that both children share compares equal.
  const Rect joined = tarvel::core::rect_union(l.bounds, r.bounds);
  EXPECT_EQ(std::memcmp(&n.bounds, &joined, sizeof(Rect)), 0);
  EXPECT_EQ(n.min_key, std::min(l.min_key, r.min_key));
  EXPECT_EQ(n.max_key, std::max(l.max_key, r.max_key));
  EXPECT_EQ(n.min_level, std::min(l.min_level, r.min_level));
  EXPECT_EQ(n.max_level, std::max(l.max_level, r.max_level));
  EXPECT_EQ(n.height, 1 + std::max(l.height, r.height));
  return leaves;
}

// Also checks the balance: the height stays within twice the least possible.
std::size_t check_tree(const BoundsTree& tree) {
  if (tree.root() == tarvel::core::kNoBoundsNode) return 0;
  EXPECT_EQ(tree.nodes().at(tree.root()).parent, tarvel::core::kNoBoundsNode);
  const std::size_t leaves = check_subtree(tree, tree.root());
  EXPECT_EQ(leaves, tree.size());
  const double least = std::ceil(std::log2(static_cast<double>(leaves)));
  EXPECT_LE(tree.nodes().at(tree.root()).height, 2.0 * least + 1.0) << leaves << " leaves";
  return leaves;
}

struct Placed {
  std::uint32_t index;
  Rect rect;
  std::int32_t z;
};

struct Fixture {
  const char* what;
  std::vector<Placed> items;
  std::map<std::uint32_t, std::uint32_t> want;  // entity index -> level
};

// Small drawings whose levels can be read off by eye.
TEST(BoundsTreeLevels, HandDrawnFixtures) {
  const Fixture fixtures[] = {
      {"one item", {{1, {0, 0, 10, 10}, 0}}, {{1, 1}}},
      {"shared edge only", {{1, {0, 0, 10, 10}, 0}, {2, {10, 0, 20, 10}, 0}}, {{1, 1}, {2, 1}}},
      {"shared corner only", {{1, {0, 0, 10, 10}, 0}, {2, {10, 10, 20, 20}, 0}}, {{1, 1}, {2, 1}}},
      {"overlap by a sliver", {{1, {0, 0, 10, 10}, 0}, {2, {9.5f, 0, 20, 10}, 0}}, {{1, 1}, {2, 2}}},
      {"z decides before input order",
       {{2, {5, 5, 15, 15}, 1}, {1, {0, 0, 10, 10}, 0}, {3, {20, 20, 30, 30}, 0}},
       {{1, 1}, {3, 1}, {2, 2}}},
      {"equal z: smaller entity bits below", {{7, {0, 0, 10, 10}, 0}, {3, {5, 5, 15, 15}, 0}}, {{3, 1}, {7, 2}}},
      {"negative z sorts first", {{1, {0, 0, 10, 10}, 0}, {2, {5, 5, 15, 15}, -4}}, {{2, 1}, {1, 2}}},
      // A chain where each overlaps only the previous: 1, 2, 3, ...
      {"staircase",
       {{1, {0, 0, 10, 10}, 0}, {2, {8, 0, 18, 10}, 1}, {3, {16, 0, 26, 10}, 2}, {4, {24, 0, 34, 10}, 3}},
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      // A tall pile on the left, then a card on the right touching only the
      // bottom card of the pile: it sits just above that card, not the pile.
      {"level comes from the overlapped item, not the highest",
       {{1, {0, 0, 10, 10}, 0},
        {2, {1, 1, 9, 9}, 1},
        {3, {2, 2, 8, 8}, 2},
        {4, {9, 0, 20, 3}, 3}},
       {{1, 1}, {2, 2}, {3, 3}, {4, 2}}},
      // Two separate piles: levels in each start at 1.
      {"separate piles",
       {{1, {0, 0, 10, 10}, 0},
        {2, {100, 100, 110, 110}, 0},
        {3, {5, 5, 15, 15}, 1},
        {4, {105, 105, 115, 115}, 1},
        {5, {104, 104, 106, 106}, 2}},
       {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}}},
      // A bridge over both piles sits above the higher one.
      {"bridge over two piles",
       {{1, {0, 0, 10, 10}, 0},
        {2, {2, 2, 8, 8}, 1},
        {3, {3, 3, 7, 7}, 2},
        {4, {30, 0, 40, 10}, 3},
        {5, {5, 4, 35, 6}, 4}},
       {{1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 4}}},
  };
  for (const auto& f : fixtures) {
    std::vector<StackingItem> items;
    for (const auto& p : f.items) items.push_back({e(p.index), p.rect, p.z});
    const auto got = levels_by_entity(items);
    for (const auto& [index, level] : f.want) {
      ASSERT_TRUE(got.contains(e(index))) << f.what;
      EXPECT_EQ(got.at(e(index)), level) << f.what << ": entity " << index;
    }
  }
}

TEST(BoundsTreeLevels, EqualZOrdersByFullEntityBits) {
  // Index 1 generation 2 has larger bits than index 9 generation 1.
  const auto got = levels_by_entity({{e(1, 2), {0, 0, 10, 10}, 0}, {e(9, 1), {5, 5, 15, 15}, 0}});
  EXPECT_EQ(got.at(e(9, 1)), 1u);
  EXPECT_EQ(got.at(e(1, 2)), 2u);
}

TEST(BoundsTreeLevels, EmptyListLeavesTheTreeAsItWas) {
  BoundsTree tree;
  std::vector<StackingItem> items{{e(1), {0, 0, 1, 1}, 0}, {e(2), {0, 0, 1, 1}, 0}};
  std::vector<std::uint32_t> levels;
  tarvel::core::compute_stacking_levels(tree, items, levels);
  const auto nodes_before = tree.nodes().size();
  std::vector<StackingItem> none;
  tarvel::core::compute_stacking_levels(tree, none, levels);
  EXPECT_TRUE(levels.empty());
  EXPECT_EQ(tree.nodes().size(), nodes_before);
  EXPECT_EQ(tree.size(), 2u);
}

TEST(BoundsTreeLevels, PileOfThirtyKeepsTheTreeBalanced) {
  std::vector<StackingItem> items;
  for (std::uint32_t i = 0; i < 30; ++i) {
    const float d = static_cast<float>(i);
    items.push_back({e(100 - i), {d, d, d + 50, d + 50}, static_cast<std::int32_t>(i)});
  }
  BoundsTree tree;
  std::vector<std::uint32_t> levels;
  tarvel::core::compute_stacking_levels(tree, items, levels);
  for (std::uint32_t i = 0; i < 30; ++i) EXPECT_EQ(levels[i], i + 1);
  EXPECT_EQ(check_tree(tree), 30u);
}

// The levels must equal those of the plain quadratic definition on random
// scenes of every density, and the tree's invariants must hold throughout.
TEST(BoundsTreeLevels, MatchesTheQuadraticDefinitionOnRandomScenes) {
  std::mt19937 rng(12345);
  struct Density {
    float world;
    float max_size;
  };
  const Density densities[] = {{1000, 20}, {1000, 200}, {200, 150}, {50, 50}};
  BoundsTree tree;  // reused, like the canvas host does
  for (const auto& d : densities) {
    std::uniform_real_distribution<float> pos(0, d.world);
    std::uniform_real_distribution<float> size(0, d.max_size);
    std::uniform_int_distribution<int> z(-5, 5);
    std::vector<StackingItem> items;
    for (std::uint32_t i = 0; i < 400; ++i) {
      const float x = pos(rng), y = pos(rng);
      items.push_back({e(i + 1), {x, y, x + size(rng), y + size(rng)}, z(rng)});
    }
    std::vector<std::uint32_t> levels;
    tarvel::core::compute_stacking_levels(tree, items, levels);
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::uint32_t below = 0;
      for (std::size_t j = 0; j < i; ++j) {
        if (tarvel::core::rects_overlap(items[j].rect, items[i].rect)) below = std::max(below, levels[j]);
      }
      ASSERT_EQ(levels[i], below + 1) << "world " << d.world << " item " << i;
    }
    EXPECT_EQ(check_tree(tree), items.size());
    EXPECT_EQ(tree.nodes()[tree.root()].max_level, *std::max_element(levels.begin(), levels.end()));
  }
}

// The whole-layer pass picks a grid or the tree by the scene's shape; every
// shape must give the levels of the plain quadratic definition.
TEST(BoundsTreeLevels, EveryKindOfSceneMatchesTheQuadraticDefinition) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Scene {
    const char* what;
    std::function<Rect(std::uint32_t, std::mt19937&)> rect;
  };
  const auto random_box = [](std::mt19937& rng, float world, float lo, float hi) {
    const float x = std::uniform_real_distribution<float>(0, world)(rng);
    const float y = std::uniform_real_distribution<float>(0, world)(rng);
    const float w = std::uniform_real_distribution<float>(lo, hi)(rng);
    const float h = std::uniform_real_distribution<float>(lo, hi)(rng);
    return Rect{x, y, x + w, y + h};
  };
  const Scene scenes[] = {
      {"overlapping grid of equal boxes",
       [](std::uint32_t i, std::mt19937&) {
         const float x = float(i % 25) * 15, y = float(i / 25) * 15;
         return Rect{x, y, x + 20, y + 20};
       }},
      {"boxes on cell edges only touch",
       [](std::uint32_t i, std::mt19937&) {
         const float x = float(i % 25) * 20, y = float(i / 25) * 20;
         return Rect{x, y, x + 20, y + 20};
       }},
      {"similar sizes scattered", [&](std::uint32_t, std::mt19937& rng) { return random_box(rng, 600, 10, 40); }},
      {"a few frames over small cards",
       [&](std::uint32_t i, std::mt19937& rng) {
         return i % 50 == 7 ? random_box(rng, 400, 150, 400) : random_box(rng, 600, 10, 30);
       }},
      {"sizes of every order", [&](std::uint32_t i, std::mt19937& rng) { return random_box(rng, 800, 0.5f, float(1u << (i % 11))); }},
      {"one pile", [](std::uint32_t i, std::mt19937&) { return Rect{float(i % 3), 0, 50, 50}; }},
      {"points and lines",
       [&](std::uint32_t i, std::mt19937& rng) {
         Rect r = random_box(rng, 100, 0, 5);
         if (i % 2) r.max_x = r.min_x;
         return r;
       }},
      {"all on one vertical line", [](std::uint32_t i, std::mt19937&) { return Rect{5, float(i), 5, float(i) + 3}; }},
      // Inverted, it overlaps only what spans it whole: the boxes around it.
      {"inverted rectangles amid boxes",
       [](std::uint32_t i, std::mt19937&) {
         const float x = float(i % 20) * 30, y = float(i / 20) * 30;
         return i % 10 == 5 ? Rect{x + 30, y + 30, x + 10, y + 10} : Rect{x, y, x + 40, y + 40};
       }},
      {"broken rectangles among good ones",
       [&](std::uint32_t i, std::mt19937& rng) {
         switch (i % 23) {
           case 3: return Rect{nan, 0, 10, 10};
           case 5: return Rect{-inf, -inf, inf, inf};
           case 8: return Rect{0, 0, inf, 30};
           case 11: return Rect{40, 40, 10, 10};  // inverted
           case 13: return Rect{0, nan, nan, 5};
           default: return random_box(rng, 300, 5, 25);
         }
       }},
  };
  std::mt19937 rng(2024);
  BoundsTree tree;  // reused across scenes, like the canvas host does
  for (const auto& scene : scenes) {
    for (const std::uint32_t count : {40u, 700u}) {
      std::vector<StackingItem> items;
      for (std::uint32_t i = 0; i < count; ++i) {
        items.push_back({e(i + 1), scene.rect(i, rng), std::uniform_int_distribution<int>(-2, 2)(rng)});
      }
      std::vector<std::uint32_t> levels;
      tarvel::core::compute_stacking_levels(tree, items, levels);
      ASSERT_EQ(levels.size(), items.size()) << scene.what;
      for (std::size_t i = 0; i < items.size(); ++i) {
        std::uint32_t below = 0;
        for (std::size_t j = 0; j < i; ++j) {
          if (tarvel::core::rects_overlap(items[j].rect, items[i].rect)) below = std::max(below, levels[j]);
        }
        ASSERT_EQ(levels[i], below + 1) << scene.what << ", " << count << " items, item " << i;
        ASSERT_EQ(tree.level_of(items[i].entity), levels[i]) << scene.what;
      }
      EXPECT_EQ(check_tree(tree), items.size()) << scene.what;
    }
  }
}

// An entity listed twice takes part once, with its last item.
TEST(BoundsTreeLevels, EntityListedTwiceKeepsItsLastItem) {
  std::vector<StackingItem> items{{e(1), {0, 0, 10, 10}, 0}, {e(2), {5, 5, 15, 15}, 1}, {e(1), {50, 50, 60, 60}, 2}};
  BoundsTree tree;
  std::vector<std::uint32_t> levels;
  tarvel::core::compute_stacking_levels(tree, items, levels);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(tree.level_of(e(1)), 1u);  // alone at (50, 50)
  EXPECT_EQ(tree.level_of(e(2)), 1u);  // the first item of entity 1 is gone
  EXPECT_EQ(check_tree(tree), 2u);
}

// A NaN rectangle overlaps nothing; placed first or in the middle it must not
// hide the others from later searches.
TEST(BoundsTreeLevels, NanRectangleOverlapsNothingAndSpoilsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const std::int32_t nan_z : {-1, 1, 5}) {
    std::vector<StackingItem> items{{e(2), {nan, 0, 10, 10}, nan_z}};
    for (std::uint32_t i = 0; i < 4; ++i) {
      const float d = static_cast<float>(i);
      items.push_back({e(10 + i), {d, d, d + 10, d + 10}, static_cast<std::int32_t>(2 * i)});
    }
    items.push_back({e(20), {50, 50, 60, 60}, 9});
    items.push_back({e(21), {55, 55, 65, 65}, 10});
    const auto got = levels_by_entity(items);
    EXPECT_EQ(got.at(e(2)), 1u) << nan_z;
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(got.at(e(10 + i)), i + 1) << nan_z;
    EXPECT_EQ(got.at(e(21)), 2u) << nan_z;
  }
}

// The tree as the host keeps it between frames: elements inserted, moved,
// re-levelled and removed one at a time. Both searches must answer as a plain
// scan of the same elements does, and the tree must stay balanced.
TEST(BoundsTreeEdits, SearchesMatchAPlainScanThroughRandomEdits) {
  struct Model {
    Rect rect;
    std::int32_t z;
    std::uint32_t level;
  };
  std::mt19937 rng(777);
  std::uniform_real_distribution<float> pos(0, 300);
  std::uniform_real_distribution<float> size(1, 60);
  std::uniform_int_distribution<int> z(-3, 3);
  std::uniform_int_distribution<std::uint32_t> level(0, 12);
  std::uniform_int_distribution<std::uint32_t> pick(1, 250);
  std::uniform_int_distribution<int> op(0, 3);
  const auto random_rect = [&] {
    const float x = pos(rng), y = pos(rng);
    return Rect{x, y, x + size(rng), y + size(rng)};
  };
  BoundsTree tree;
  std::map<Entity, Model> model;
  for (int step = 0; step < 3000; ++step) {
    const Entity who = e(pick(rng));
    switch (op(rng)) {
      case 0:
      case 1: {  // insert, or move an element already there
        const Model m{random_rect(), z(rng), level(rng)};
        tree.insert({who, m.rect, m.z}, m.level);
        model[who] = m;
        break;
      }
      case 2:
        EXPECT_EQ(tree.remove(who), model.erase(who) == 1);
        break;
      default: {
        const std::uint32_t l = level(rng);
        EXPECT_EQ(tree.set_level(who, l), model.contains(who));
        if (auto it = model.find(who); it != model.end()) it->second.level = l;
      }
    }
    if (step % 100 != 0) continue;
    ASSERT_EQ(check_tree(tree), model.size()) << "step " << step;
    for (int q = 0; q < 40; ++q) {
      const Rect r = random_rect();
      const tarvel::core::StackKey key{z(rng), e(pick(rng)).to_bits()};
      std::uint32_t below = 0;
      std::set<Entity> later_want;
      const std::uint32_t lo = level(rng), hi = lo + 3;
      for (const auto& [ent, m] : model) {
        const tarvel::core::StackKey k{m.z, ent.to_bits()};
        if (!tarvel::core::rects_overlap(m.rect, r)) continue;
        if (k < key) below = std::max(below, m.level);
        if (key < k && m.level >= lo && m.level <= hi) later_want.insert(ent);
      }
      EXPECT_EQ(tree.highest_level_below(r, key), below) << "step " << step;
      std::set<Entity> later_got;
      tree.for_each_later(r, key, lo, hi, [&](Entity ent) { EXPECT_TRUE(later_got.insert(ent).second); });
      EXPECT_EQ(later_got, later_want) << "step " << step;
    }
  }
}

// Elements added one by one in a row, the order that turns an unbalanced tree
// into a list, then each moved to the far end: the height stays logarithmic.
TEST(BoundsTreeEdits, StaysBalancedWhenFedInOrder) {
  BoundsTree tree;
  constexpr std::uint32_t n = 4096;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) * 10.0f;
    tree.insert({e(i + 1), {x, 0, x + 5, 5}, 0}, i);
  }
  EXPECT_EQ(check_tree(tree), n);
  EXPECT_LE(tree.nodes()[tree.root()].height, 24);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(n + i) * 10.0f;
    tree.insert({e(i + 1), {x, 0, x + 5, 5}, 0}, i);
  }
  EXPECT_EQ(check_tree(tree), n);
  EXPECT_LE(tree.nodes()[tree.root()].height, 24);
  // Removing everything leaves an empty tree that can be filled again.
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(tree.remove(e(i + 1)));
  EXPECT_EQ(tree.root(), tarvel::core::kNoBoundsNode);
  EXPECT_FALSE(tree.remove(e(1)));
  tree.insert({e(1), {0, 0, 1, 1}, 0}, 3);
  EXPECT_EQ(tree.level_of(e(1)), 3u);
  EXPECT_EQ(check_tree(tree), 1u);
}

}  // namespace

namespace {

TEST(AssignStackingLevels, WritesZOrderFromZIndex) {
  tarvel::core::World world;
  const Entity a = world.spawn_empty_entity();
  const Entity b = world.spawn_empty_entity();
  const Entity c = world.spawn_empty_entity();  // no ZIndex: counts as z 0
  ASSERT_TRUE(world.insert(a, tarvel::core::ZIndex{0, 1}));
  ASSERT_TRUE(world.insert(b, tarvel::core::ZIndex{1, 1}));
  // B is listed first but lies above A by z; C does not touch either.
  const std::vector<std::pair<Entity, Rect>> items{{b, {5, 5, 15, 15}}, {a, {0, 0, 10, 10}}, {c, {20, 20, 30, 30}}};
  BoundsTree tree;
  tarvel::core::assign_stacking_levels(tree, world, items);
  ASSERT_TRUE(world.get<tarvel::core::ZOrder>(a));
  EXPECT_EQ(world.get<tarvel::core::ZOrder>(a)->value, 1u);
  EXPECT_EQ(world.get<tarvel::core::ZOrder>(b)->value, 2u);
  EXPECT_EQ(world.get<tarvel::core::ZOrder>(c)->value, 1u);

  // Raising A above B swaps their levels.
  world.get_mut<tarvel::core::ZIndex>(a)->z = 5;
  tarvel::core::assign_stacking_levels(tree, world, items);
  EXPECT_EQ(world.get<tarvel::core::ZOrder>(a)->value, 2u);
  EXPECT_EQ(world.get<tarvel::core::ZOrder>(b)->value, 1u);
}

TEST(AssignStackingLevels, EmptyListWritesNoZOrder) {
  tarvel::core::World world;
  const Entity a = world.spawn_empty_entity();
  BoundsTree tree;
  tarvel::core::assign_stacking_levels(tree, world, {});
  EXPECT_FALSE(world.has<tarvel::core::ZOrder>(a));
}

}  // namespace
