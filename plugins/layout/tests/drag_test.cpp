// Dragging into, within and out of containers: the drag state, the target, the index and the
// preview; the membership of pasted elements; despawned members.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "layout_board.hpp"
#include "tarvel/plugins/layout/drag.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_layout;
using nlohmann::json;
using tarvel::plugin_layout::layout_testing::grid_container;
using tarvel::plugin_layout::layout_testing::LayoutBoard;

struct DragBoard : LayoutBoard {
  void begin(std::vector<ecs::Entity> dragged, float px, float py) {
    input.world_position = {px, py};
    auto c = ctx();
    begin_layout_drag(c, dragged);
  }
  const LayoutDrag* move(float px, float py) {
    input.world_position = {px, py};
    auto c = ctx();
    update_layout_drag(c);
    return layout_drag_state(state);
  }
};

TEST(LayoutDrag, StartsOnlyForOneFreeOrMemberElement) {
  DragBoard b;
  const auto c = b.container(0, 0, 400, 400);
  const auto m = b.member(c, 0);
  const auto other = b.member(c, 1);
  const auto marked = b.member(c, 2);
  (void)b.world.insert(marked, NonLayoutItem{});
  // Refused are two elements at once, a container, and a member marked NonLayoutItem; no drag
  // state may appear.
  for (const auto& dragged : std::vector<std::vector<ecs::Entity>>{{m, other}, {c}, {marked}}) {
    b.begin(dragged, 0, 0);
    EXPECT_EQ(layout_drag_state(b.state), nullptr);
  }
  const auto free = b.world.spawn_empty_entity();
  (void)b.world.insert(free, core::Transform{1000, 0, 1, 1, 0, 0});
  (void)b.world.insert(free, core::BoundingBox{-20, -10, 20, 10});
  // The grab offset is the element's centre minus the pointer: 1000 - 990 = 10. The size 40 x 20
  // comes from the bounding box.
  b.begin({free}, 990, 0);
  ASSERT_NE(layout_drag_state(b.state), nullptr);
  EXPECT_FALSE(layout_drag_state(b.state)->source);
  EXPECT_EQ(layout_drag_state(b.state)->size, (std::array<float, 2>{40, 20}));
  EXPECT_EQ(layout_drag_state(b.state)->grab_offset, (std::array<float, 2>{10, 0}));
  EXPECT_TRUE(b.state.flagged_entities.empty());

  // A member, unlike a free element, starts with its container as source and its place there as
  // index, and it stays flagged until the drag is cleared.
  b.begin({other}, 0, 0);
  ASSERT_NE(layout_drag_state(b.state), nullptr);
  EXPECT_EQ(layout_drag_state(b.state)->source, c);
  EXPECT_EQ(layout_drag_state(b.state)->index, 1u);
  EXPECT_TRUE(b.state.flagged_entities.contains(other));
  clear_layout_drag(b.state);
  EXPECT_EQ(layout_drag_state(b.state), nullptr);
  EXPECT_TRUE(b.state.flagged_entities.empty());
}

TEST(LayoutDrag, TheInnermostGridContainerIsTheTarget) {
  DragBoard b;
  const auto outer = b.container(0, 0, 1000, 1000);
  const auto inner = b.container(100, 100, 200, 200);
  const auto twin = b.container(100, 100, 200, 200);
  LayoutContainer none = grid_container();
  none.mode = LayoutMode::None;
  const auto plain = b.container(-300, -300, 100, 100, none);
  // Inner and twin cover the same area; the expected answer is the one spawned first.
  EXPECT_EQ(layout_container_at(b.world, 100, 100), inner);
  EXPECT_EQ(layout_container_at(b.world, 450, 450), outer);
  // The point is the middle of plain, but a container of mode None is passed over, and outer,
  // which reaches from -500 to 500, takes it.
  EXPECT_EQ(layout_container_at(b.world, -300, -300), outer);
  EXPECT_EQ(layout_container_at(b.world, 5000, 0), std::nullopt);
  (void)twin;
  (void)plain;
}

TEST(LayoutDrag, ExplicitGridIndexFollowsTheDraggedCentre) {
  DragBoard b;
  // Content 300 x 200 from (-150, -100): 3 columns of 100, ceil(6 / 3) = 2 rows of 100.
  const auto c = b.container(0, 0, 300, 200, grid_container(3));
  // The members lie far below the container at y 1000, so the index must come from the cells, not
  // from where members stand.
  for (int i = 0; i < 5; ++i) b.member(c, i, 20, 20, 0, 1000);
  const auto free = b.world.spawn_empty_entity();
  (void)b.world.insert(free, core::Transform{2000, 0, 1, 1, 0, 0});
  (void)b.world.insert(free, core::BoundingBox{-40, -40, 40, 40});
  b.begin({free}, 2000, 0);
  struct Case {
    float px, py;
    std::uint64_t index;
  };
  // The element was grabbed at its centre, so its centre is the pointer. For (-5, 50): column
  // floor(145 / 100) = 1, row floor(150 / 100) = 1, index 1 * 3 + 1 = 4. The last case gives 5,
  // the place after the five members.
  for (const Case& k : {Case{-5, 50, 4}, Case{-149, -99, 0}, Case{-150, 99, 3}, Case{140, 99, 5}}) {
    const LayoutDrag* d = b.move(k.px, k.py);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->target, c) << k.px << "," << k.py;
    EXPECT_EQ(d->index, k.index) << k.px << "," << k.py;
  }
  // Centre left of the content area (grabbed at its right edge): column 0.
  b.begin({free}, 2030, 0);
  // The grab offset is -30, so the centre lies at -170, left of the content edge at -150, and is
  // held to the first column.
  EXPECT_EQ(b.move(-140, -50)->index, 0u);
  const LayoutDrag* d = b.move(-60, 50);
  EXPECT_EQ(d->index, 3u);
  EXPECT_TRUE(d->preview_valid);
  // Cell 3 starts at (-150, 0), and the 80 x 80 element keeps its size in the 100 x 100 cell.
  EXPECT_EQ(d->preview, (std::array<float, 4>{-150, 0, -70, 80}));
  EXPECT_EQ(b.state.overlays.size(), 2u);
}

TEST(LayoutDrag, AutomaticGridIndexFollowsThePointerAlongTheRow) {
  DragBoard b;
  const auto c = b.container(0, 0, 600, 200, grid_container());
  for (int i = 0; i < 3; ++i) b.member(c, i, 50, 50, -200 + 100.0f * static_cast<float>(i), 0);
  const auto free = b.world.spawn_empty_entity();
  (void)b.world.insert(free, core::Transform{2000, 0, 1, 1, 0, 0});
  (void)b.world.insert(free, core::BoundingBox{-30, -30, 30, 30});
  b.begin({free}, 2000, 0);
  // The members are centred at x -200, -100 and 0, and -240 is left of them all. The preview takes
  // the first member's box, 50 wide rather than the dragged 60.
  const LayoutDrag* d = b.move(-240, 0);
  EXPECT_EQ(d->index, 0u);
  EXPECT_EQ(d->preview, (std::array<float, 4>{-225, -25, -175, 25}));  // capped by the member's size
  d = b.move(250, 0);
  EXPECT_EQ(d->index, 3u);
  EXPECT_EQ(d->preview, (std::array<float, 4>{25, -25, 85, 35}));  // after the last, gap 0
  // -190 is already right of the first member's centre at -200, so the place after it is chosen.
  d = b.move(-190, 10);
  EXPECT_EQ(d->index, 1u);

  const auto empty = b.container(0, 1000, 300, 300, [] {
    auto g = grid_container();
    g.padding_left = 10;
    g.padding_top = 20;
    return g;
  }());
  d = b.move(0, 1000);
  EXPECT_EQ(d->target, empty);
  EXPECT_EQ(d->index, 0u);
  // The container starts at (-150, 850); padding 10 and 20 move the content to (-140, 870), where
  // the 60 x 60 element is placed.
  EXPECT_EQ(d->preview, (std::array<float, 4>{-140, 870, -80, 930}));
  d = b.move(5000, 5000);
  EXPECT_FALSE(d->target);
  EXPECT_FALSE(d->preview_valid);
  EXPECT_TRUE(b.state.overlays.empty());
}

TEST(LayoutDrag, PastedElementsJoinOrLeaveContainers) {
  core::World world;
  struct Case {
    const char* components;
    std::optional<std::uint64_t> container;
    const char* want;
  };
  // The list is edited in place. An element that is itself a layout stays as it is; another gains
  // an item, or has its container and order replaced while its width is kept. Without a container
  // the item is dropped.
  const Case cases[] = {
      {R"([{"type": "layout"}, {"type": "shape"}])", 8589934593, R"([{"type": "layout"}, {"type": "shape"}])"},
      {R"([{"type": "sticker"}])", 8589934593,
       R"([{"type": "sticker"}, {"type": "layout-item", "container": 8589934593, "order": 7,
           "width": {"kind": "auto"}, "height": {"kind": "auto"}}])"},
      {R"([{"type": "layout-item", "container": 5, "order": 1, "width": {"kind": "px", "value": 3}}])", 8589934593,
       R"([{"type": "layout-item", "container": 8589934593, "order": 7, "width": {"kind": "px", "value": 3},
           "height": {"kind": "auto"}}])"},
      {R"([{"type": "shape"}, {"type": "layout-item", "container": 5}])", std::nullopt, R"([{"type": "shape"}])"},
  };
  for (const Case& k : cases) {
    std::vector<json> list = json::parse(k.components).get<std::vector<json>>();
    assign_layout_item(world, std::nullopt, list, k.container, 7);
    EXPECT_EQ(json(list), json::parse(k.want)) << k.components;
  }
  const auto marked = world.spawn_empty_entity();
  (void)world.insert(marked, NonLayoutItem{});
  std::vector<json> list{json{{"type", "shape"}}};
  // The marked source entity keeps its copy from joining, although a container is given.
  assign_layout_item(world, marked, list, 8589934593, 0);
  EXPECT_EQ(list.size(), 1u);
}

TEST(LayoutDrag, DespawnedMembersReportTheirContainerOnce) {
  LayoutBoard b;
  const auto c = b.container(0, 0, 400, 400, grid_container(2));
  const auto a = b.member(c, 0), d = b.member(c, 1), e = b.member(c, 2);
  b.settle();
  const std::vector<ecs::Entity> gone{a, d};
  // Must run before the despawn, while the members' items can still be read. Two members of the
  // same container yield one entry.
  const auto containers = containers_of_despawned(b.world, gone);
  EXPECT_EQ(containers, std::vector<ecs::Entity>{c});
  for (auto x : gone) (void)b.world.world_despawn(x);
  relayout_despawn_containers(b.world, containers);
  b.frame();
  // With no padding the first column starts at the left edge, -200, and half the 50 wide member
  // puts its centre at -175.
  EXPECT_NEAR(b.t(e).x, -200 + 25, 0.01f);  // the gap is closed
}

}  // namespace
