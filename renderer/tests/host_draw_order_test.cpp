#include <gtest/gtest.h>

#include <optional>

#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/host/draw_order.hpp"

namespace tarvel::renderer {
namespace {

using scene::DrawBatch;
using scene::DrawBounds;
using scene::DrawItem;

Entity ent(std::uint32_t index) { return Entity(index, 1); }

DrawItem item(std::uint32_t entity, std::string_view plugin, DrawBounds bounds, std::int32_t z = 0,
              std::uint64_t key = 0, std::uint8_t layer = 1, std::uint32_t sub_order = 0) {
  return DrawItem{ent(entity), plugin, layer, 0, z, sub_order, {key, 0}, bounds};
}

// Each batch written as its entity indices in draw order.
std::vector<std::vector<std::uint32_t>> shape(const std::vector<DrawBatch>& batches) {
  std::vector<std::vector<std::uint32_t>> out;
  for (const auto& b : batches) {
    auto& row = out.emplace_back();
    for (const auto& i : b.items) row.push_back(i.entity.index());
  }
  return out;
}

struct BatchCase {
  const char* name;
  std::vector<DrawItem> items;
  std::vector<std::vector<std::uint32_t>> batches;
};

class Batching : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batching, SortsAndGroups) {
  auto list = GetParam().items;
  EXPECT_EQ(shape(sort_and_batch(list)), GetParam().batches);
}

constexpr DrawBounds kLeft{0, 0, 10, 10};
constexpr DrawBounds kRight{100, 0, 110, 10};
constexpr DrawBounds kNearRight{105, 5, 120, 20};
constexpr DrawBounds kTouchingRight{110, 0, 120, 10};
constexpr DrawBounds kFar{500, 500, 510, 510};
constexpr DrawBounds kZero{0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    DrawOrder, Batching,
    ::testing::Values(
        // Two "box" items separated by a "text" item that overlaps neither: one batch.
        BatchCase{"gap_without_overlap_merges",
                  {item(1, "box", kLeft, 0), item(2, "text", kFar, 1), item(3, "box", kRight, 2)},
                  {{1, 3}, {2}}},
        // A, C, B: C overlaps B but not A: {A}, {C}, {B} first, then {C}, {A, B}.
        BatchCase{"a_c_b", {item(1, "box", kLeft, 0), item(2, "text", kNearRight, 1), item(3, "box", kRight, 2)},
                  {{2}, {1, 3}}},
        // C overlaps both A and B: nothing merges.
        BatchCase{"overlap_blocks_both",
                  {item(1, "box", kLeft, 0), item(2, "text", {0, 0, 200, 20}, 1), item(3, "box", kRight, 2)},
                  {{1}, {2}, {3}}},
        // Touching edges count as overlap and block a merge.
        BatchCase{"touching_blocks",
                  {item(1, "box", {100, 0, 110, 10}, 0), item(2, "text", kTouchingRight, 1),
                   item(3, "box", {115, 0, 130, 10}, 2)},
                  {{1}, {2}, {3}}},
        // Other batch keys and layers never share a batch.
        BatchCase{"keys_and_layers_split",
                  {item(1, "box", kLeft, 0, 1), item(2, "box", kRight, 0, 2), item(3, "box", kFar, 0, 1, 2)},
                  {{1}, {2}, {3}}},
        // Equal layer, z, order and sub-order: entity value decides.
        BatchCase{"entity_tie_break", {item(7, "box", kLeft), item(3, "text", kLeft), item(5, "box", kLeft)},
                  {{3}, {5, 7}}},
        // Sorted by layer, then z, then sub-order.
        BatchCase{"layer_z_sub_order",
                  {item(1, "box", kLeft, 5, 0, 2), item(2, "box", kLeft, -3), item(3, "box", kLeft, 4, 0, 1, 1),
                   item(4, "box", kLeft, 4, 0, 1, 0), item(5, "box", kLeft, 9, 0, 0)},
                  {{5}, {2, 4, 3}, {1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrawOrderBounds, ZeroBoundsStayEmptyAndAreReplaced) {
  std::vector<DrawBatch> batches{
      DrawBatch{{item(1, "box", kZero), item(2, "box", kZero)}, "box"},
      DrawBatch{{item(3, "box", kZero), item(4, "box", kRight), item(5, "box", {5, 5, 10, 10})}, "box"}};
  const auto bounds = batch_bounds(batches);
  EXPECT_EQ(bounds[0], kZero);
  // The empty start is replaced by the first real bounds; the origin is not pulled in.
  EXPECT_EQ(bounds[1], (DrawBounds{5, 0, 110, 10}));
}

class DrawOrderKeys : public ::testing::Test {
 protected:
  core::World world;
  core::ToolState state;
};

TEST_F(DrawOrderKeys, ChildrenTakeTheParentsKeysUnlessOnTheirOwnLayer) {
  const Entity parent = world.spawn_empty_entity();
  (void)world.insert(parent, core::ZIndex{7, 1});
  (void)world.insert(parent, core::ZOrder{42});
  const Entity child = world.spawn_empty_entity();
  (void)world.insert(child, core::Parent{parent});
  (void)world.insert(child, core::ZIndex{-2, 1});
  const Entity overlay_child = world.spawn_empty_entity();
  (void)world.insert(overlay_child, core::Parent{parent});
  (void)world.insert(overlay_child, core::ZIndex{3, 2});
  (void)world.insert(overlay_child, core::OverlayLayer{});
  EXPECT_EQ(draw_order_key(world, parent, state), (DrawOrderKey{1, 42, 7}));
  EXPECT_EQ(draw_order_key(world, child, state), (DrawOrderKey{1, 42, 7, 0, 0, child.to_bits(), 0}));
  EXPECT_EQ(draw_order_key(world, overlay_child, state), (DrawOrderKey{2, 42, 3, 0, 0, overlay_child.to_bits(), 0}));
  const Entity bare = world.spawn_empty_entity();
  EXPECT_EQ(draw_order_key(world, bare, state), (DrawOrderKey{1, 0, 0}));
}

// Equal keys are drawn in stable-id order, which every client reads alike, whatever the local
// handles; an element without a stable id comes first.
TEST_F(DrawOrderKeys, EqualKeysDrawInStableIdOrder) {
  const Entity low_handle = world.spawn_empty_entity();
  const Entity high_handle = world.spawn_empty_entity();
  const Entity local_only = world.spawn_empty_entity();
  world.bind_stable_id((std::uint64_t{1} << 32) + 9, low_handle);
  world.bind_stable_id((std::uint64_t{1} << 32) + 2, high_handle);
  std::vector<DrawItem> list;
  for (const Entity e : {low_handle, high_handle, local_only}) {
    DrawItem i{e, "box", 1, 0, 0, 0, {0, 0}, kLeft};
    apply_order_key(i, draw_order_key(world, e, state));
    list.push_back(i);
  }
  const auto batches = sort_and_batch(list);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].items.size(), 3u);
  EXPECT_EQ(batches[0].items[0].entity, local_only);
  EXPECT_EQ(batches[0].items[1].entity, high_handle);
  EXPECT_EQ(batches[0].items[2].entity, low_handle);
}

// A plugin that makes an element's parts anew (after an undo) gets entities in no particular
// order: the parts stack by their LocalZ (a negative one under the element), parts without one as
// LocalZ 0, equal ones in the order they were made.
TEST_F(DrawOrderKeys, AnElementsPartsStackByTheirLocalZ) {
  const Entity card = world.spawn_empty_entity();
  world.bind_stable_id((std::uint64_t{1} << 32) + 5, card);
  std::vector<Entity> parts;
  for (const std::int32_t local : {2, 0, 1, -3}) {
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::Parent{card});
    (void)world.insert(e, core::LocalZ{local});
    parts.push_back(e);
  }
  const Entity plain = world.spawn_empty_entity();
  (void)world.insert(plain, core::Parent{card});
  std::vector<DrawItem> list;
  for (const Entity e : {parts[0], parts[1], parts[2], parts[3], plain, card}) {
    DrawItem i{e, "box", 1, 0, 0, 0, {0, 0}, kLeft};
    apply_order_key(i, draw_order_key(world, e, state));
    list.push_back(i);
  }
  const auto batches = sort_and_batch(list);
  ASSERT_EQ(batches.size(), 1u);
  std::vector<Entity> order;
  for (const DrawItem& i : batches[0].items) order.push_back(i.entity);
  EXPECT_EQ(order, (std::vector<Entity>{parts[3], card, parts[1], plain, parts[2], parts[0]}));
}

// Parts of one element (a frame, a note in it with an id of its own, the note's text run with
// none) stack by the element's tie and among themselves as they were made, whatever their ids: a
// clipped run drawn before its shape would find no stencil and not show, a note under its frame's fill.
TEST_F(DrawOrderKeys, AnElementsPartsTakeItsTieAndDrawInTheOrderTheyWereMade) {
  const Entity frame = world.spawn_empty_entity();
  world.bind_stable_id((std::uint64_t{1} << 32) + 14, frame);
  const Entity note = world.spawn_empty_entity();
  world.bind_stable_id((std::uint64_t{1} << 32) + 3, note);
  (void)world.insert(note, core::Parent{frame});
  const Entity run = world.spawn_empty_entity();
  (void)world.insert(run, core::Parent{note});
  std::vector<DrawItem> list;
  for (const Entity e : {run, note, frame}) {
    DrawItem i{e, "box", 1, 0, 0, 0, {0, 0}, kLeft};
    apply_order_key(i, draw_order_key(world, e, state));
    list.push_back(i);
  }
  const auto batches = sort_and_batch(list);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].items.size(), 3u);
  EXPECT_EQ(batches[0].items[0].entity, frame);
  EXPECT_EQ(batches[0].items[1].entity, note);
  EXPECT_EQ(batches[0].items[2].entity, run);
}

// An element's parts stack by their LocalZ, level by level, whatever entities they got: a card
// pasted into a reused slot (a larger handle than its newer parts) still has its panel over its
// body; a part's own LocalZ orders it only within its branch, so a shape's label in a frame stays
// under a later shape of that frame; a negative LocalZ goes under the element.
TEST_F(DrawOrderKeys, PartsStackByLocalZLevelByLevel) {
  // A handle of a reused slot: its generation makes it larger than every fresh one.
  Entity card = world.spawn_empty_entity();
  (void)world.world_despawn(card);
  card = world.spawn_empty_entity();
  const auto part = [&](Entity parent, std::optional<std::int32_t> local) {
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::Parent{parent});
    if (local) (void)world.insert(e, core::LocalZ{*local});
    return e;
  };
  const Entity panel = part(card, 2);
  const Entity body = part(card, 1);
  const Entity under = part(card, -1);
  const Entity shape_a = part(card, std::nullopt);
  const Entity label_a = part(shape_a, 1);
  const Entity shape_b = part(card, std::nullopt);
  std::vector<DrawItem> list;
  for (const Entity e : {label_a, shape_b, panel, shape_a, body, under, card}) {
    DrawItem i{e, "box", 1, 0, 0, 0, {0, 0}, kLeft};
    apply_order_key(i, draw_order_key(world, e, state));
    list.push_back(i);
  }
  const auto batches = sort_and_batch(list);
  ASSERT_EQ(batches.size(), 1u);
  std::vector<Entity> order;
  for (const DrawItem& i : batches[0].items) order.push_back(i.entity);
  EXPECT_EQ(order, (std::vector<Entity>{under, card, shape_a, label_a, shape_b, body, panel}));
}

TEST_F(DrawOrderKeys, LiftSaturatesAndTakesTheLargestOrder) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  const struct {
    std::int32_t z;
    std::int32_t lifted;
  } cases[] = {{0, 1000000}, {-5, 999995}, {kMax - 1000000, kMax}, {kMax - 999999, kMax}, {kMax, kMax}};
  for (const auto& c : cases) {
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::ZIndex{c.z, 1});
    (void)world.insert(e, core::ZOrder{3});
    state.flagged_entities = {e};
    const auto key = draw_order_key(world, e, state);
    EXPECT_EQ(key.z, c.lifted) << c.z;
    EXPECT_EQ(key.order, std::numeric_limits<std::uint32_t>::max());
  }
  // A child of a lifted entity is lifted too.
  const Entity parent = world.spawn_empty_entity();
  const Entity child = world.spawn_empty_entity();
  (void)world.insert(child, core::Parent{parent});
  state.flagged_entities = {parent};
  EXPECT_EQ(draw_order_key(world, child, state).z, 1000000);
}

// The draw-list caches across frames: keys from the world, layer 2 kept,
// fingerprint reuse.
class DrawListFrames : public ::testing::Test {
 protected:
  void cache(Entity e, DrawItem it) { caches.item_cache[e] = {PluginItems{it.plugin_id, {it}}}; }
  DrawBatchList run(const EntitySet& visible, bool full) {
    auto [batches, count] = build_draw_batches(caches, world, state, std::make_shared<const EntitySet>(visible), full);
    items = count;
    world.tracker() = {};
    return batches;
  }
  core::World world;
  core::ToolState state;
  WorldRenderCaches caches;
  std::size_t items = 0;
};

TEST_F(DrawListFrames, ReKeysFromZIndexButNeverLayerTwo) {
  const Entity a = world.spawn_empty_entity(), b = world.spawn_empty_entity(), o = world.spawn_empty_entity();
  (void)world.insert(a, core::ZIndex{5, 1});
  (void)world.insert(b, core::ZIndex{1, 1});
  (void)world.insert(o, core::ZIndex{-100, 1});
  cache(a, DrawItem{a, "box", 1, 0, 0, 0, {0, 0}, kLeft});
  cache(b, DrawItem{b, "box", 1, 0, 0, 0, {0, 0}, kLeft});
  cache(o, DrawItem{o, "overlay", 2, 9, 77, 0, {0, 0}, kLeft});
  const EntitySet visible{a, b, o};
  auto batches = run(visible, true);
  ASSERT_EQ(shape(batches).size(), 2u);
  EXPECT_EQ(batches[0].items[0].entity, b);  // z 1 below z 5
  EXPECT_EQ(batches[0].items[1].entity, a);
  EXPECT_EQ(batches[1].items[0].z, 77);      // layer 2 keeps its plugin's keys
  EXPECT_EQ(batches[1].items[0].order, 9u);

  // A ZIndex change re-keys only that entity, incrementally.
  world.get_mut<core::ZIndex>(b)->z = 9;
  world.tracker().mark_changed<core::ZIndex>(b);
  batches = run(visible, false);
  EXPECT_EQ(batches[0].items[0].entity, a);
  EXPECT_EQ(batches[0].items[1].entity, b);
  EXPECT_EQ(batches[0].items[1].z, 9);
  EXPECT_EQ(items, 3u);

  // b leaves the view and comes back: its cached item carries the new key.
  (void)run(EntitySet{a, o}, false);
  batches = run(visible, false);
  EXPECT_EQ(batches[0].items[0].entity, a);
  EXPECT_EQ(batches[0].items[1].entity, b);
}

// An element raised into the overlay layer (a selected note's reaction badge) with a part that
// its plugin prepares again (the badge's count, at a new zoom) in the frame the element's level
// in that layer changes: the element's kept item takes the new level too, and the part stays
// drawn over it. Layer-2 items their plugin keyed itself keep their keys all the while.
TEST_F(DrawListFrames, ARaisedElementsItemFollowsItsNewLevelUnderItsPreparedPart) {
  const Entity badge = world.spawn_empty_entity(), count = world.spawn_empty_entity(), o = world.spawn_empty_entity();
  (void)world.insert(badge, core::ZIndex{10001, core::kOverlayLayer});
  (void)world.insert(badge, core::ZOrder{2});
  (void)world.insert(count, core::Parent{badge});
  (void)world.insert(count, core::LocalZ{1});
  (void)world.insert(count, core::ZOrder{2});
  const auto prepared = [&](Entity e, std::string_view plugin) {
    DrawItem it{e, plugin, core::kNormalLayer, 0, 0, 0, {0, 0}, kLeft};
    apply_order_key(it, draw_order_key(world, e, state));
    cache(e, it);
    caches.changed_entities.insert(e);
  };
  prepared(badge, "shape");
  prepared(count, "text");
  cache(o, DrawItem{o, "overlay", 2, 9, 77, 0, {0, 0}, kRight});
  const EntitySet visible{badge, count, o};
  const auto drawn_order = [](const DrawBatchList& batches) {
    std::vector<std::uint32_t> out;
    for (const auto& b : batches)
      for (const auto& i : b.items) out.push_back(i.entity.index());
    return out;
  };
  EXPECT_EQ(drawn_order(run(visible, true)), (std::vector<std::uint32_t>{o.index(), badge.index(), count.index()}));

  // What it rested on went away: level 1 for the badge and its part; the part is prepared again.
  world.get_mut<core::ZOrder>(badge)->value = 1;
  world.tracker().mark_changed<core::ZOrder>(badge);
  world.get_mut<core::ZOrder>(count)->value = 1;
  world.tracker().mark_changed<core::ZOrder>(count);
  prepared(count, "text");
  const auto batches = run(visible, false);
  EXPECT_EQ(drawn_order(batches), (std::vector<std::uint32_t>{o.index(), badge.index(), count.index()}));
  for (const auto& b : batches)
    for (const auto& i : b.items) {
      if (i.entity == o) {
        EXPECT_EQ(i.order, 9u);
        EXPECT_EQ(i.z, 77);
      } else {
        EXPECT_EQ(i.order, 1u) << i.plugin_id;
        EXPECT_EQ(i.layer, core::kOverlayLayer) << i.plugin_id;
      }
    }
}

TEST_F(DrawListFrames, UnchangedListReusesTheBatchesAndAChangedItemRebuildsThem) {
  const Entity a = world.spawn_empty_entity(), b = world.spawn_empty_entity();
  cache(a, DrawItem{a, "box", 1, 0, 0, 0, {0, 0}, kLeft});
  cache(b, DrawItem{b, "box", 1, 0, 0, 0, {0, 0}, kRight});
  const EntitySet visible{a, b};
  const auto first = run(visible, true);
  const auto fingerprint = caches.draw_list.fingerprint;
  // A reuse hands on the stored batches themselves: nothing sorted again, nothing copied.
  auto again = run(visible, false);
  EXPECT_EQ(again.data(), first.data());
  EXPECT_EQ(caches.draw_list.fingerprint, fingerprint);

  // b's cached item moves: it is gathered again, the fingerprint changes, batches are rebuilt.
  cache(b, DrawItem{b, "box", 1, 0, 0, 0, {0, 0}, kFar});
  caches.changed_entities.insert(b);
  again = run(visible, false);
  EXPECT_NE(caches.draw_list.fingerprint, fingerprint);
  EXPECT_NE(again.data(), first.data());
  ASSERT_EQ(again[0].items.size(), 2u);
  EXPECT_EQ(again[0].items[1].bounds, kFar);

  // An entity that left the view leaves the draw list.
  again = run(EntitySet{a}, false);
  EXPECT_EQ(items, 1u);
  EXPECT_EQ(shape(again), (std::vector<std::vector<std::uint32_t>>{{a.index()}}));
}


// Patched frames (entities entering and leaving the view, items moving, z
// changes re-keying kept items) against a full assembly of the same frame:
// the same batches every time, whether the view is the last frame's set
// itself, an equal copy, or a new one.
TEST_F(DrawListFrames, PatchedFramesBatchAsAFullAssembly) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<Entity> all;
  const std::string_view plugins[] = {"box", "text"};
  // Keyed when prepared, as the render pass keys them.
  auto random_item = [&](Entity e) {
    const float x = float(pick(12) * 10), y = float(pick(4) * 10);
    DrawItem it{e, plugins[pick(2)], 1, 0, 0, std::uint32_t(pick(2)), {std::uint64_t(pick(2)), 0},
                {x, y, x + float(5 + pick(20)), y + 8}};
    apply_order_key(it, draw_order_key(world, e, state));
    return it;
  };
  for (int i = 0; i < 40; ++i) {
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::ZIndex{pick(3), 1});
    all.push_back(e);
    caches.item_cache[e] = {PluginItems{"box", {random_item(e)}}};
    if (pick(3) == 0) caches.item_cache[e].push_back(PluginItems{"text", {random_item(e), random_item(e)}});
  }
  auto view = std::make_shared<const EntitySet>(all.begin(), all.end());
  (void)build_draw_batches(caches, world, state, view, true);
  world.tracker() = {};
  for (int frame = 0; frame < 300; ++frame) {
    const int kind = pick(4);
    if (kind == 0) {  // the view changes
      EntitySet next;
      for (const Entity e : all)
        if (pick(4) != 0) next.insert(e);
      view = std::make_shared<const EntitySet>(std::move(next));
    } else if (kind == 1) {  // an equal copy of the view
      view = std::make_shared<const EntitySet>(*view);
    }
    if (pick(3) == 0) {  // a z change (before the render pass prepares) re-keys an entity that may be kept as it was
      const Entity e = all[std::size_t(pick(40))];
      world.get_mut<core::ZIndex>(e)->z = pick(3);
      world.tracker().mark_changed<core::ZIndex>(e);
    }
    for (int n = pick(3); n > 0; --n) {  // items re-prepared
      const Entity e = all[std::size_t(pick(40))];
      for (auto& entry : caches.item_cache[e])
        for (auto& it : entry.items) it = random_item(e);
      caches.changed_entities.insert(e);
    }
    WorldRenderCaches fresh;
    fresh.item_cache = caches.item_cache;
    const auto [expected, expected_count] = build_draw_batches(fresh, world, state, view, true);
    const auto [patched, count] = build_draw_batches(caches, world, state, view, false);
    world.tracker() = {};
    ASSERT_EQ(count, expected_count) << "frame " << frame;
    ASSERT_EQ(patched.size(), expected.size()) << "frame " << frame;
    for (std::size_t b = 0; b < expected.size(); ++b) ASSERT_EQ(patched[b], expected[b]) << "frame " << frame;
  }
}

}  // namespace
}  // namespace tarvel::renderer
