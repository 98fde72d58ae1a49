// The layout system: which containers it arranges, the explicit and the automatic grid, the
// drag's gap and placeholder, and the boards it must survive.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "layout_board.hpp"
#include "tarvel/plugins/layout/drag_state.hpp"
#include "tarvel/plugins/layout/placement.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_layout;
using tarvel::plugin_layout::layout_testing::LayoutBoard;

constexpr float kSlack = 0.01f;
// 1e39 read as a 32-bit float.
constexpr float kFar = std::numeric_limits<float>::infinity();

void expect_inside(const std::array<float, 4>& box, const std::array<float, 4>& area, const char* what) {
  EXPECT_GE(box[0], area[0] - kSlack) << what;
  EXPECT_GE(box[1], area[1] - kSlack) << what;
  EXPECT_LE(box[2], area[2] + kSlack) << what;
  EXPECT_LE(box[3], area[3] + kSlack) << what;
}

TEST(LayoutSystem, LeavesNoneContainersAlone) {
  LayoutBoard b;
  LayoutContainer none = LayoutBoard::grid();
  none.mode = LayoutMode::None;
  const auto c = b.container(0, 0, 400, 400, none);
  const auto m = b.member(c, 0, 50, 50, 300, 300);
  b.settle();
  EXPECT_EQ(b.t(m).x, 300);
  EXPECT_EQ(b.t(m).y, 300);
}

TEST(LayoutSystem, AutomaticGridFillsRowsAndShrinksThemAllByOneFactor) {
  LayoutBoard b;
  LayoutContainer c = LayoutBoard::grid();
  c.gap_x = c.gap_y = 10;
  c.padding_left = c.padding_top = c.padding_right = c.padding_bottom = 20;
  const auto fits = b.container(0, 0, 640, 200, c);  // content 600 x 160
  std::vector<ecs::Entity> ms;
  for (int i = 0; i < 12; ++i) ms.push_back(b.member(fits, i, 100, 100));
  b.settle();
  const float left = -320 + 20, top = -100 + 20;
  const auto first = b.box(ms[0]);
  const float side = first[2] - first[0];
  EXPECT_LT(side, 100.0f);  // 12 squares of 100 do not fit at scale 1
  for (std::size_t i = 0; i < ms.size(); ++i) {
    const auto box = b.box(ms[i]);
    EXPECT_NEAR(box[2] - box[0], side, 0.01f) << i;
    EXPECT_NEAR(box[3] - box[1], side, 0.01f) << i;
    expect_inside(box, {left, top, 320 - 20, 100 - 20}, "inside the content area");
  }
  // Left to right, then top to bottom.
  EXPECT_NEAR(b.box(ms[1])[0], first[2] + 10, 0.01f);
  EXPECT_NEAR(first[0], left, 0.01f);
  EXPECT_NEAR(first[1], top, 0.01f);
  EXPECT_GT(b.box(ms[11])[1], first[1]);
}

TEST(LayoutSystem, ExplicitGridsGiveEqualCells) {
  struct Case {
    std::uint32_t columns, rows;
    int members;
    float w, h, side;
    int want_columns, want_rows;
  };
  // Small members lie in their cells; members larger than a cell are cut to one and kept
  // inside the content area.
  for (const Case& k : {Case{3, 0, 7, 600, 600, 100, 3, 3}, Case{0, 2, 6, 600, 300, 50, 3, 2},
                        Case{3, 0, 7, 600, 600, 500, 3, 3}}) {
    LayoutBoard b;
    const auto c = b.container(0, 0, k.w, k.h, LayoutBoard::grid(k.columns, k.rows));
    std::vector<ecs::Entity> ms;
    for (int i = 0; i < k.members; ++i) ms.push_back(b.member(c, i, k.side, k.side));
    b.settle();
    const float cw = k.w / static_cast<float>(k.want_columns), ch = k.h / static_cast<float>(k.want_rows);
    for (int i = 0; i < k.members; ++i) {
      const auto box = b.box(ms[static_cast<std::size_t>(i)]);
      EXPECT_LE(box[2] - box[0], cw + kSlack);
      EXPECT_LE(box[3] - box[1], ch + kSlack);
      expect_inside(box, {-k.w / 2, -k.h / 2, k.w / 2, k.h / 2}, "inside the content area");
      if (k.side > cw) continue;
      const int col = i % k.want_columns, row = i / k.want_columns;
      const float x0 = -k.w / 2 + static_cast<float>(col) * cw, y0 = -k.h / 2 + static_cast<float>(row) * ch;
      expect_inside(box, {x0, y0, x0 + cw, y0 + ch}, "inside its cell");
    }
  }
}

TEST(LayoutSystem, ClampsPercentagesAndKeepsProportions) {
  LayoutBoard b;
  const auto c = b.container(0, 0, 400, 200, LayoutBoard::grid(2, 1));  // cells of 200 x 200
  const auto wide = b.member(c, 0);
  b.world.get_mut<LayoutItem>(wide)->width = {LayoutLengthKind::Percent, 150};
  b.world.get_mut<LayoutItem>(wide)->height = {LayoutLengthKind::Percent, -10};
  const auto keeps = b.member(c, 1, 100, 50, 0, 0, "keeps");
  b.world.get_mut<LayoutItem>(keeps)->width = {LayoutLengthKind::Px, 200};
  b.world.get_mut<LayoutItem>(keeps)->height = {LayoutLengthKind::Px, 200};
  b.settle();
  const auto w = b.box(wide);
  EXPECT_NEAR(w[2] - w[0], 200, 0.01f);
  EXPECT_LT(w[3] - w[1], 0.01f);  // no height: the smallest scale
  const auto k = b.box(keeps);
  EXPECT_NEAR(k[2] - k[0], 200, 0.01f);
  EXPECT_NEAR(k[3] - k[1], 100, 0.01f);
  EXPECT_NEAR(b.t(keeps).x, 100, 0.01f);
  EXPECT_NEAR(b.t(keeps).y, 0, 0.01f);  // centred in the 200 x 200 the engine gives it
}

TEST(LayoutSystem, NestedContainersOnlyMoveAndSkippedMembersStay) {
  LayoutBoard b;
  const auto outer = b.container(0, 0, 400, 200, LayoutBoard::grid(2, 1));
  const auto inner = b.container(500, 500, 100, 80, LayoutBoard::grid());
  (void)b.world.insert(inner, LayoutItem{{}, {}, outer, 0});
  const auto marked = b.member(outer, 1, 50, 50, 900, 900);
  (void)b.world.insert(marked, NonLayoutItem{});
  const auto line = b.member(outer, 2, 50, 50, 800, 800, "line");
  const auto last = b.member(outer, 3);
  b.settle();
  EXPECT_EQ(b.world.get<core::BoundingBox>(inner)->max_x, 50);
  EXPECT_EQ(b.t(inner).scale_x, 1);
  EXPECT_NEAR(b.t(inner).x, -150, 0.01f);  // top-left of the first cell, its own size
  EXPECT_EQ(b.t(marked).x, 900);
  EXPECT_EQ(b.t(line).x, 800);
  EXPECT_LT(b.t(last).x, 200);  // takes the second cell: the skipped ones take none
  EXPECT_GT(b.t(last).x, 0);
}

TEST(LayoutSystem, DragClosesTheSourceGapAndOpensTheTargetSlot) {
  LayoutBoard b;
  const auto source = b.container(0, 0, 400, 100, LayoutBoard::grid(4, 1));
  const auto target = b.container(0, 1000, 400, 100, LayoutBoard::grid(4, 1));
  std::vector<ecs::Entity> s, t;
  for (int i = 0; i < 3; ++i) s.push_back(b.member(source, i));
  for (int i = 0; i < 2; ++i) t.push_back(b.member(target, i));
  b.settle();
  LayoutDrag d;
  d.dragged = s[0];
  d.source = source;
  d.target = target;
  d.index = 0;
  d.size = {50, 50};
  set_layout_drag_state(b.state, d);
  b.settle();
  EXPECT_NEAR(b.t(s[1]).x, b.box(s[0])[0] + 25, 0.01f);  // moved into the first cell
  EXPECT_NEAR(b.t(t[0]).x, -100 + 25, 0.01f);  // the placeholder took the first cell
  d.index = 99;  // past the end: the gap goes last
  set_layout_drag_state(b.state, d);
  b.settle();
  EXPECT_NEAR(b.t(t[0]).x, -200 + 25, 0.01f);

  // The same target and index again: only containers of moving members are looked at.
  b.state.set_preview_transform(t[0], b.t(t[0]));
  b.frame();
  EXPECT_EQ(b.system.last_arranged(), 1u);
}

TEST(LayoutSystem, AStableArrangementMarksNothing) {
  LayoutBoard b;
  const auto c = b.container(0, 0, 400, 400, LayoutBoard::grid(2, 0));
  for (int i = 0; i < 4; ++i) b.member(c, i);
  b.settle();
  b.world.tracker().mark_changed<LayoutContainer>(c);
  b.system.run_layout_system(b.world, &b.state);
  EXPECT_EQ(b.system.last_arranged(), 1u);
  const auto* moved = b.world.tracker().tracker_set_for_type(ecs::component_id<core::Transform>());
  EXPECT_TRUE(moved == nullptr || moved->empty());
}

TEST(LayoutSystem, SurvivesBadBoards) {
  LayoutBoard b;
  // Four billion columns: bounded, the stored value stays.
  const auto huge = b.container(0, 0, 400, 400, LayoutBoard::grid(4294967295u, 4294967295u));
  const auto m = b.member(huge, 0);
  // A container that is its own member, and two that hold each other.
  const auto self = b.container(2000, 0, 300, 300, LayoutBoard::grid());
  (void)b.world.insert(self, LayoutItem{{}, {}, self, 0});
  const auto a = b.container(4000, 0, 300, 300, LayoutBoard::grid());
  const auto c = b.container(6000, 0, 300, 300, LayoutBoard::grid());
  (void)b.world.insert(a, LayoutItem{{}, {}, c, 0});
  (void)b.world.insert(c, LayoutItem{{}, {}, a, 0});
  // No area; members far out or of no size.
  const auto flat = b.container(8000, 0, 0, 300, LayoutBoard::grid());
  b.member(flat, 0);
  const auto far = b.container(10000, 0, 300, 300, LayoutBoard::grid());
  const auto lost = b.member(far, 0, 50, 50, kFar, kFar);
  const auto zero = b.member(far, 1, 0, 0);
  b.settle();
  EXPECT_EQ(b.world.get<LayoutContainer>(huge)->grid_columns, 4294967295u);
  EXPECT_TRUE(std::isfinite(b.t(m).x));
  EXPECT_EQ(b.t(self).x, 2000);
  EXPECT_EQ(b.t(a).x, 4000);
  EXPECT_EQ(b.t(c).x, 6000);
  EXPECT_TRUE(std::isfinite(b.t(lost).x));
  EXPECT_TRUE(std::isfinite(b.t(zero).x));
  // Settled: a further frame writes nothing.
  b.world.tracker().everything_changed = true;
  b.system.run_layout_system(b.world, &b.state);
  const auto* moved = b.world.tracker().tracker_set_for_type(ecs::component_id<core::Transform>());
  EXPECT_TRUE(moved == nullptr || moved->empty());
}

// A peer's container of 100,000 members arranges its first kMaxLayoutMembers; the rest, and the
// container beside it, keep their own places.
TEST(LayoutSystem, AContainerArrangesAtMostItsBoundOfMembers) {
  LayoutBoard b;
  const auto big = b.container(0, 0, 4000, 4000, LayoutBoard::grid());
  std::vector<ecs::Entity> ms;
  for (int i = 0; i < 100000; ++i) ms.push_back(b.member(big, i, 50, 50, 9000, 9000));
  const auto small = b.container(20000, 0, 400, 400, LayoutBoard::grid());
  const auto one = b.member(small, 0, 50, 50, 0, 0);
  b.frame();
  std::size_t placed = 0;
  for (const auto e : ms) placed += b.t(e).x != 9000 ? 1 : 0;
  EXPECT_EQ(placed, kMaxLayoutMembers);
  EXPECT_NE(b.t(ms[kMaxLayoutMembers - 1]).x, 9000);
  EXPECT_EQ(b.t(ms[kMaxLayoutMembers]).x, 9000);
  expect_inside(b.box(one), {20000 - 200, -200, 20000 + 200, 200}, "the other container's member");
}

TEST(LayoutPlacement, WrapsAndPlaces) {
  const std::vector<WrapItem> items{{50, 10, 0}, {50, 20, 1}, {50, 30, 2}};
  const WrapLines lines = wrap_items_into_lines({items, 10, 110, 5}, 1.0f);
  ASSERT_EQ(lines.line_count, 2u);
  EXPECT_EQ(lines.lines[0].size(), 2u);
  EXPECT_EQ(lines.total_height, 20 + 5 + 30);
  EXPECT_TRUE(wrap_fits_at_scale({std::span(items).first(1), 0, 10, 0}, 0, 0.1f));  // 1 x 0.1 against 1

  core::World world;
  const auto e = world.spawn_empty_entity();
  (void)world.insert(e, core::Transform{0, 0, -1, 1, 0, 0});
  layout_testing::KeepsAspect keeps;
  place_layout_item(world, &keeps, e, 100, 50, -1, 1, 80, 80, 10, 20);
  const auto& t = *world.get<core::Transform>(e);
  EXPECT_FLOAT_EQ(t.scale_x, -0.8f);  // mirroring kept
  EXPECT_FLOAT_EQ(t.scale_y, 0.8f);
  EXPECT_EQ(t.x, 10);
  world.tracker() = core::ChangeTracker{};
  place_layout_item(world, &keeps, e, 100, 50, -0.8f, 0.8f, 80, 80, 10.005f, 20);
  EXPECT_EQ(world.tracker().tracker_set_for_type(ecs::component_id<core::Transform>()), nullptr);
}

}  // namespace
