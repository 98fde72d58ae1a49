#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "tarvel/core/camera_bounds.hpp"

#include "box_board.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/spatial/world_bounds_index.hpp"
#include "host/internals.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::renderer {
namespace {

using testing::BoxBoard;

constexpr std::array<float, 4> kRed{1, 0, 0, 1};
constexpr std::array<float, 4> kGreen{0, 1, 0, 1};
constexpr std::array<float, 4> kBlue{0, 0, 1, 1};

// Dirty and item counts of the box plugin in a frame; none when it was skipped.
std::optional<std::pair<std::uint32_t, std::uint32_t>> box_stats(const WorldRenderResult& r) {
  for (const auto& s : r.stats)
    if (s.plugin_id == "box") return std::pair{s.dirty, s.items};
  return std::nullopt;
}

using Counts = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

class RenderWorld : public BoxBoard {
 protected:
  const core::SpatialIndex& bounds_index() { return host.world.resources().get<core::WorldBoundsIndex>()->index; }
  // `count` boxes (at least 8) for the tool-state cases: every fourth out of view, and the last
  // four children of the first four.
  std::vector<Entity> add_tool_state_boxes(int count) {
    std::vector<Entity> boxes;
    for (int i = 0; i < count; ++i) {
      const float x = i % 4 == 3 ? 3000.0f + float(40 * i) : float(10 * i);
      boxes.push_back(add_box(x, float(8 * i), 20, 20, kRed));
    }
    for (int i = count - 4; i < count; ++i)
      (void)host.world.insert(boxes[std::size_t(i)], core::Parent{boxes[std::size_t(i - (count - 4))]});
    return boxes;
  }
  // One random change of the tool state on one of `boxes`: a preview to x below `max_x`, its
  // removal or all of them, a lift, a reset or a selection.
  void change_tool_state_at_random(std::mt19937& random, const std::vector<Entity>& boxes, std::size_t max_x) {
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    core::ToolState& state = host.tool_state();
    const Entity e = boxes[pick(boxes.size())];
    switch (pick(6)) {
      case 0: state.set_preview_transform(e, core::Transform{float(pick(max_x)), float(pick(80))}); break;
      case 1: state.remove_preview_transform(e); break;
      case 2: state.clear_preview_transforms(); break;
      case 3: state.flag_entity(e); break;
      case 4: state.reset(); break;
      default: state.selection = {e}; state.changed = true; break;
    }
  }
};

TEST_F(RenderWorld, NoGpuContextTouchesNothing) {
  add_box(10, 10, 20, 20, kRed);
  const auto r = render_world(host, host.world, camera, nullptr, host.tool_state(), 1.0f);
  EXPECT_TRUE(r.batches.empty());
  EXPECT_TRUE(r.stats.empty());
  EXPECT_EQ(internals(host).render_caches.world.render_count, 0u);
  EXPECT_TRUE(internals(host).render_caches.world.item_cache.empty());
}

TEST_F(RenderWorld, IdleFramePreparesNothingAndOneChangePreparesOne) {
  const Entity a = add_box(10, 10, 20, 20, kRed);
  add_box(50, 10, 20, 20, kGreen);
  add_box(1000, 10, 20, 20, kBlue);  // out of view
  auto r = frame();
  EXPECT_EQ(box_stats(r), (Counts{{3u, 3u}}));
  EXPECT_EQ(r.item_count, 2u);  // only the visible two are in the draw list
  EXPECT_EQ(r.batch_count, 1u);
  EXPECT_EQ(r.entity_count, 3u);

  r = frame();
  EXPECT_EQ(box_stats(r), std::nullopt);
  EXPECT_EQ(r.item_count, 2u);
  EXPECT_EQ(r.batches.size(), 1u);

  host.world.get_mut<core::Transform>(a)->x = 30;
  host.world.tracker().mark_changed<core::Transform>(a);
  r = frame();
  EXPECT_EQ(box_stats(r), (Counts{{1u, 1u}}));
  EXPECT_EQ(box->prepared.back(), a);
  ASSERT_EQ(r.batches.size(), 1u);
  EXPECT_EQ(r.batches[0].items.size(), 2u);
}

// A still frame takes the last visible set and batches as they are; any
// move or despawn finds them again.
TEST_F(RenderWorld, AStillFrameKeepsItsVisibleSetUntilTheIndexChanges) {
  const Entity a = add_box(10, 10, 20, 20, kRed);
  const Entity b = add_box(1000, 10, 20, 20, kBlue);  // out of view
  const auto first = frame();
  const auto still = frame();
  EXPECT_EQ(still.extended_visible.get(), first.extended_visible.get());
  EXPECT_EQ(still.batches.data(), first.batches.data());

  host.world.get_mut<core::Transform>(b)->x = 60;
  host.world.tracker().mark_changed<core::Transform>(b);
  const auto moved = frame();
  EXPECT_TRUE(moved.extended_visible->contains(b));
  EXPECT_EQ(moved.item_count, 2u);
  EXPECT_FALSE(first.extended_visible->contains(b));  // what an earlier frame saw stays as it was

  ASSERT_TRUE(host.world.world_despawn(a).has_value());
  const auto gone = frame();
  EXPECT_FALSE(gone.extended_visible->contains(a));
  EXPECT_EQ(gone.item_count, 1u);
}

// Moves under a still camera patch the visible set instead of querying the
// index again; after every frame it is what its definition gives (index hits
// in the view and its band, and their direct children), and a frame whose moves changed nothing in
// view keeps the set itself.
TEST_F(RenderWorld, MovesKeepTheVisibleSetAsAQueryFindsIt) {
  std::mt19937 rng(11);
  auto coord = [&](float span) { return float(rng() % 1000) / 1000.0f * span; };
  const core::Rect view = core::camera_visible_bounds(camera);
  const float w = view.max_x - view.min_x, h = view.max_y - view.min_y;
  std::vector<Entity> boxes;
  for (int i = 0; i < 60; ++i) boxes.push_back(add_box(coord(2 * w) - w / 2, coord(2 * h) - h / 2, 20, 20, kRed));
  // Children placed from their parents, one of them without bounds of its own.
  for (int i = 0; i < 8; ++i) (void)host.world.insert(boxes[std::size_t(i)], core::Parent{boxes[std::size_t(20 + i)]});
  (void)host.world.remove<core::BoundingBox>(boxes[0]);
  const core::Rect reach = camera_visible_reach(camera);
  auto expected = [&] {
    EntitySet hits;
    host.world.view<core::BoundingBox>().each([&](Entity e, core::BoundingBox& b) {
      const core::Rect r = entity_world_bounds(b, core::world_transform(host.world, e));
      if (r.min_x <= reach.max_x && reach.min_x <= r.max_x && r.min_y <= reach.max_y && reach.min_y <= r.max_y)
        hits.insert(e);
    });
    EntitySet out = hits;
    host.world.view<core::Parent>().each([&](Entity e, core::Parent& p) {
      if (hits.contains(p.entity)) out.insert(e);
    });
    return out;
  };
  (void)frame();
  int kept = 0, patched = 0;
  for (int f = 0; f < 120; ++f) {
    const auto before = internals(host).render_caches.world.visible;
    // Mostly one to three moves (a parent's carries its children); now and then many.
    const int moves = f % 15 == 14 ? 30 : 1 + int(rng() % 3);
    for (int m = 0; m < moves; ++m) {
      const Entity e = boxes[std::size_t(8 + rng() % 52)];
      auto* t = host.world.get_mut<core::Transform>(e);
      t->x = coord(2 * w) - w / 2;
      t->y = coord(2 * h) - h / 2;
      host.world.tracker().mark_changed<core::Transform>(e);
    }
    (void)frame();
    const auto& visible = internals(host).render_caches.world.visible;
    ASSERT_EQ(*visible, expected()) << "frame " << f;
    (visible == before ? kept : patched) += 1;
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(patched, 0);
}

TEST_F(RenderWorld, PurePanPreparesOnlyNewlyVisibleEntities) {
  box->lazy = true;
  add_box(10, 10, 20, 20, kRed);
  const Entity right = add_box(200, 10, 20, 20, kGreen);
  add_box(400, 10, 20, 20, kBlue);
  auto r = frame();
  EXPECT_EQ(box_stats(r), (Counts{{3u, 1u}}));

  camera.x = 280;  // shows x 200..360
  box->prepared.clear();
  r = frame();
  EXPECT_EQ(box_stats(r), (Counts{{1u, 1u}}));
  EXPECT_EQ(box->prepared, std::vector<Entity>{right});

  r = frame();  // still
  EXPECT_EQ(box_stats(r), std::nullopt);

  camera.x = 80;  // back where everything is prepared
  r = frame();
  EXPECT_EQ(box_stats(r), std::nullopt);
  EXPECT_EQ(r.item_count, 1u);
}

TEST_F(RenderWorld, ZoomRefreshesFixedScreenSizeEntitiesAndPanDoesNot) {
  const Entity fixed = add_box(10, 10, 20, 20, kRed);
  (void)host.world.insert(fixed, core::FixedScreenSize{});
  add_box(50, 10, 20, 20, kGreen);
  frame();
  const struct {
    const char* name;
    float x, zoom, width;
    Counts stats;
  } steps[] = {
      {"pan", 70, 1.0f, 160, std::nullopt},
      {"zoom", 70, 1.5f, 160, Counts{{1u, 1u}}},
      {"resize", 70, 1.5f, 150, Counts{{1u, 1u}}},
      {"still", 70, 1.5f, 150, std::nullopt},
  };
  for (const auto& s : steps) {
    camera.x = s.x;
    camera.zoom = s.zoom;
    camera.viewport_width = s.width;
    box->prepared.clear();
    EXPECT_EQ(box_stats(frame()), s.stats) << s.name;
    if (s.stats) {
      EXPECT_EQ(box->prepared, std::vector<Entity>{fixed}) << s.name;
    }
  }
}

TEST_F(RenderWorld, DespawnEmptiesTheIndexAndLeavesNoEmptyCacheEntry) {
  const Entity a = add_box(10, 10, 20, 20, kRed);
  const Entity b = add_box(50, 10, 20, 20, kGreen);
  frame();
  ASSERT_TRUE(internals(host).render_caches.world.item_cache.contains(a));
  ASSERT_TRUE(host.world.world_despawn(a).has_value());
  const auto r = frame();
  const auto& caches = internals(host).render_caches.world;
  EXPECT_FALSE(bounds_index().envelopes.contains(a));
  EXPECT_FALSE(caches.item_cache.contains(a));
  EXPECT_FALSE(caches.plugin_entities.at("box").contains(a));
  EXPECT_EQ(r.entity_count, 1u);
  ASSERT_EQ(r.batches.size(), 1u);
  ASSERT_EQ(r.batches[0].items.size(), 1u);
  EXPECT_EQ(r.batches[0].items[0].entity, b);
  // Later frames do not bring it back.
  frame();
  EXPECT_FALSE(caches.item_cache.contains(a));
}

// Forgetting a plugin takes its entries, also those it made after an earlier forget; a plugin
// without entries leaves the others' alone.
TEST_F(RenderWorld, ForgettingAPluginTakesItsEntriesEachTime) {
  const Entity a = add_box(10, 10, 20, 20, kRed);
  frame();
  auto& caches = internals(host).render_caches.world;
  forget_plugin_items(caches, "text");
  ASSERT_TRUE(caches.item_cache.contains(a));
  forget_plugin_items(caches, "box");
  EXPECT_FALSE(caches.item_cache.contains(a));
  host.world.get_mut<core::Transform>(a)->x = 30;
  host.world.tracker().mark_changed<core::Transform>(a);
  frame();
  ASSERT_TRUE(caches.item_cache.contains(a));
  forget_plugin_items(caches, "box");
  EXPECT_FALSE(caches.item_cache.contains(a));
}

TEST_F(RenderWorld, DespawningEveryEntityMakesTheNextFrameFull) {
  const Entity a = add_box(10, 10, 20, 20, kRed);
  frame();
  ASSERT_TRUE(host.world.world_despawn(a).has_value());
  frame();
  EXPECT_TRUE(internals(host).render_caches.world.item_cache.empty());
  add_box(50, 10, 20, 20, kGreen);
  const auto r = frame();
  EXPECT_EQ(box_stats(r), (Counts{{1u, 1u}}));  // the full pass scans the world
  EXPECT_EQ(r.item_count, 1u);
}

TEST_F(RenderWorld, ChildrenFollowTheirParentIntoTheIndex) {
  const Entity parent = add_box(10, 10, 20, 20, kRed);
  const Entity child = add_box(5, 5, 10, 10, kGreen);
  (void)host.world.insert(child, core::Parent{parent});
  frame();
  EXPECT_EQ(bounds_index().envelopes.at(child), (core::Rect{15, 15, 25, 25}));
  host.world.get_mut<core::Transform>(parent)->x = 40;
  host.world.tracker().mark_changed<core::Transform>(parent);
  const auto r = frame();
  EXPECT_EQ(bounds_index().envelopes.at(child), (core::Rect{45, 15, 55, 15 + 10}));
  EXPECT_EQ(box_stats(r), (Counts{{2u, 2u}}));  // the parent and, through it, the child
}

TEST_F(RenderWorld, StackingByZIndexAndZOrderInPixels) {
  // Green (z 1) under blue (z 1, a higher stacking order) under red (z 2); spawned in reverse.
  const Entity red = add_box(50, 30, 60, 60, kRed);
  (void)host.world.insert(red, core::ZIndex{2, 1});
  const Entity blue = add_box(30, 20, 60, 60, kBlue);
  (void)host.world.insert(blue, core::ZIndex{1, 1});
  (void)host.world.insert(blue, core::ZOrder{5});
  const Entity green = add_box(10, 10, 60, 60, kGreen);
  (void)host.world.insert(green, core::ZIndex{1, 1});
  const auto r = frame();
  EXPECT_EQ(draw(r.batches), 1u);  // one box batch: nothing of another plugin in between
  const auto image = pixels();
  write_png(image, "render_world_stacking");
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(pixel(image, 15, 15), (Px{0, 255, 0, 255}));     // green alone
  EXPECT_EQ(pixel(image, 35, 25), (Px{0, 0, 255, 255}));     // blue over green
  EXPECT_EQ(pixel(image, 60, 40), (Px{255, 0, 0, 255}));     // red over both
  EXPECT_EQ(pixel(image, 150, 110), (Px{255, 255, 255, 255}));  // the clear colour

  // Lowering red below green re-keys and re-sorts without preparing anything.
  host.world.get_mut<core::ZIndex>(red)->z = 0;
  host.world.tracker().mark_changed<core::ZIndex>(red);
  const auto again = frame();
  EXPECT_EQ(box_stats(again), std::nullopt);
  draw(again.batches);
  const auto lowered = pixels();
  write_png(lowered, "render_world_stacking_lowered");
  EXPECT_EQ(pixel(lowered, 60, 40), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel(lowered, 100, 80), (Px{255, 0, 0, 255}));
}

// Previews, lifts and selections come and go at random on boxes, some of them children and a
// quarter out of view until a preview brings them in; after every frame the incremental draw
// list equals the one a full pass makes from the same state, for a plugin that reads the tool
// state per entity and for one that redraws on every change of it.
class ToolStateRedraw : public RenderWorld, public ::testing::WithParamInterface<std::tuple<std::uint32_t, bool>> {};

TEST_P(ToolStateRedraw, RedrawsWhatAFullPassWould) {
  box->tool_redraw = std::get<1>(GetParam());
  using Item = std::tuple<std::uint64_t, std::uint8_t, std::int32_t, std::uint32_t, float, float, float, float>;
  const auto items_of = [](const WorldRenderResult& r) {
    std::vector<Item> out;
    for (const auto& batch : r.batches)
      for (const auto& i : batch.items)
        out.emplace_back(i.entity.to_bits(), i.layer, i.z, i.order, i.bounds.min_x, i.bounds.min_y, i.bounds.max_x,
                         i.bounds.max_y);
    std::ranges::sort(out);
    return out;
  };
  std::mt19937 random(std::get<0>(GetParam()));
  const std::vector<Entity> boxes = add_tool_state_boxes(12);
  frame();
  core::ToolState& state = host.tool_state();
  for (int step = 0; step < 80; ++step) {
    change_tool_state_at_random(random, boxes, 100);
    const auto incremental = render_world(host, host.world, camera, host.backend()->target_mut(), state, 1.0f);
    const WorldRenderCaches kept = internals(host).render_caches.world;
    host.world.tracker().everything_changed = true;
    const auto full = render_world(host, host.world, camera, host.backend()->target_mut(), state, 1.0f);
    internals(host).render_caches.world = kept;
    host.world.tracker() = {};
    ASSERT_EQ(items_of(incremental), items_of(full)) << "step " << step;
  }
}
INSTANTIATE_TEST_SUITE_P(Seeds, ToolStateRedraw, ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u, 5u), ::testing::Bool()));

// A plugin that redraws on tool state changes would get the shown boxes a second time in a full
// pass, where it has every box already: under random previews, lifts and selections on boxes in
// and out of view, each full pass prepares every box once, in order.
class ToolStateRedrawFullPass : public RenderWorld, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(ToolStateRedrawFullPass, PreparesEveryBoxOnceInOrder) {
  box->tool_redraw = true;
  std::mt19937 random(GetParam());
  const std::vector<Entity> boxes = add_tool_state_boxes(16);
  std::vector<Entity> in_order = boxes;
  std::ranges::sort(in_order);
  core::ToolState& state = host.tool_state();
  for (int step = 0; step < 60; ++step) {
    change_tool_state_at_random(random, boxes, 3000);
    host.world.tracker().everything_changed = true;
    box->prepared.clear();
    (void)render_world(host, host.world, camera, host.backend()->target_mut(), state, 1.0f);
    ASSERT_EQ(box->prepared, in_order) << "step " << step;
    host.world.tracker() = {};
  }
}
INSTANTIATE_TEST_SUITE_P(Seeds, ToolStateRedrawFullPass, ::testing::Values(11u, 12u, 13u, 14u, 15u));

}  // namespace
}  // namespace tarvel::renderer
