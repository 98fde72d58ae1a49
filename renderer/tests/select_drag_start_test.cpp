/*
 * Checks the state that begin_select_drag records when a move, resize or rotation starts: which
 * entities are dragged, which follow, the start frame, the pivot, the snap box and the baselines
 * for undo. Most tests build entities on a SelectBoard, call begin() and inspect the SelectState
 * it returns, along with side effects left in the board. Moves, resizes and rotations treat groups
 * differently, so several tests use similar groups with another DragKind. The last two tests cover
 * the lock query, the selectable query and the notice to descriptors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "select_fixture.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/tools/drag_start.hpp"

namespace tarvel::renderer::tools {
namespace {

using nlohmann::json;
using testing::SelectBoard;
using V = std::vector<Entity>;

class DragStart : public ::testing::Test {
 protected:
  // Starts from a new SelectState on each call, so nothing carries over from an earlier drag; a
  // test about leftover values has to call begin_select_drag itself. The press is at screen (3,
  // 4), while the world position comes from board.input.
  SelectState begin(DragKind kind, V selection) {
    board.select(std::move(selection));
    SelectState select;
    auto ctx = board.ctx();
    begin_select_drag(ctx, select, kind, 3, 4);
    return select;
  }
  // Keeps the recorded order, which the tests compare as well.
  static V drag_entities(const SelectState& s) {
    V out;
    for (const auto& d : s.drag_items) out.push_back(d.entity);
    return out;
  }
  static V followers(const SelectState& s) {
    V out;
    for (const auto& f : s.follower_items) out.push_back(f.entity);
    return out;
  }
  // A group that resizes its own box, like a frame.
  Entity frame_group(V members) {
    // The group gets no Transform or BoundingBox here; a test that needs g to have its own box
    // inserts them.
    board.kind("frame").resizes = true;
    return board.group(std::move(members), "frame");
  }
  SelectBoard board;
};

TEST_F(DragStart, MovingAFrameLikeGroupCarriesItsMembers) {
  const Entity m1 = board.box(0, 0, 10, 10);
  const Entity m2 = board.box(20, 0, 10, 10);
  const Entity g = frame_group({m1, m2});
  (void)board.world.insert(g, Transform{});
  (void)board.world.insert(g, BoundingBox{0, 0, 30, 10});
  // A cached frame is planted so the test can see whether starting the drag drops it. A move keeps
  // it, while the rotation in the next test removes it.
  board.state.set_named(kSelectFrameCacheKey, SelectFrameCache{});
  const SelectState s = begin(DragKind::move(), {g});
  EXPECT_EQ(drag_entities(s), (V{g}));
  EXPECT_EQ(followers(s), (V{m1, m2}));
  // The members name g as leader, since it is g's own Transform that is dragged.
  EXPECT_EQ(s.follower_items[0].leader, g);
  EXPECT_TRUE(board.state.has_named(kSelectFrameCacheKey));
}

TEST_F(DragStart, RotatingTheSameGroupDragsItsMembers) {
  const Entity m1 = board.box(0, 0, 10, 10);
  const Entity m2 = board.box(20, 0, 10, 10);
  const Entity g = frame_group({m1, m2});
  board.state.set_named(kSelectFrameCacheKey, SelectFrameCache{});
  const SelectState s = begin(DragKind::rotate(), {g});
  // A rotation takes the members as drag items in place of the group, which leaves nobody to
  // follow.
  EXPECT_EQ(drag_entities(s), (V{m1, m2}));
  EXPECT_TRUE(s.follower_items.empty());
  EXPECT_FALSE(board.state.has_named(kSelectFrameCacheKey));
  EXPECT_EQ(s.drag, DragKind::rotate());
  EXPECT_EQ(s.press_screen, (std::pair{3.0f, 4.0f}));
}

TEST_F(DragStart, AGroupWithOneOfItsMembersGivesTheMemberOnce) {
  const Entity m1 = board.box(0, 0, 10, 10);
  const Entity m2 = board.box(20, 0, 10, 10);
  const Entity g = board.group({m1, m2});
  // m2 comes first on its own, then g expands to m1 and m2. The second m2 is skipped, so the
  // result is m2, m1 and not m2, m1, m2.
  const SelectState s = begin(DragKind::move(), {m2, g});
  EXPECT_EQ(drag_entities(s), (V{m2, m1}));
}

TEST_F(DragStart, DragItemsWithTheirCentreOffsets) {
  // The offset runs from the element's position to its centre with the scale applied: the box
  // centre (5, 5) under scale (2, 1) gives (10, 5).
  const Entity a = board.spawn("box", Transform{10, 20, 2, 1, 0, 0}, BoundingBox{0, 0, 10, 10});
  board.kind("pinned").selectable = false;
  const Entity pinned = board.spawn("pinned", Transform{}, BoundingBox{0, 0, 1, 1});
  const SelectState s = begin(DragKind::move(), {a, pinned});
  // An assertion that stops the test, because the next lines index the first item.
  ASSERT_EQ(drag_entities(s), (V{a}));
  EXPECT_EQ(s.drag_items[0].start, (Transform{10, 20, 2, 1, 0, 0}));
  EXPECT_EQ(s.drag_items[0].pivot_offset, (Vec2{10, 5}));
}

TEST_F(DragStart, OnlyTheElementThatResizesItsBoxGetsAStartSize) {
  board.kind("text").resizes = true;
  board.kind("image");
  // Not resizable, so it is left out of the drag. The image stays in but gets no start size,
  // because its kind does not resize its own box.
  board.kind("fixed").resizable = false;
  const Entity text = board.spawn("text", Transform{}, BoundingBox{0, 0, 40, 15});
  const Entity image = board.spawn("image", Transform{50, 0, 1, 1, 0, 0}, BoundingBox{0, 0, 30, 30});
  const Entity fixed = board.spawn("fixed", Transform{}, BoundingBox{0, 0, 1, 1});
  const SelectState s = begin(DragKind::resize(4), {text, image, fixed});
  EXPECT_EQ(drag_entities(s), (V{text, image}));
  EXPECT_EQ(s.start_sizes, (std::map<Entity, std::pair<float, float>>{{text, {40.0f, 15.0f}}}));
  EXPECT_TRUE(s.follower_items.empty()) << "only a move carries followers";
}

TEST_F(DragStart, FollowersOfFollowersComeAfterTheirLeaders) {
  const Entity a = board.box(0, 0, 10, 10);
  const Entity second = board.box(40, 0, 10, 10);
  const Entity first = board.box(20, 0, 10, 10);
  // Follows a box that is not dragged, so it must not be picked up.
  const Entity stranger = board.box(60, 0, 10, 10);
  // The second level is linked first, so a query meets it first.
  (void)board.world.insert(second, core::Follower{first});
  (void)board.world.insert(first, core::Follower{a});
  (void)board.world.insert(stranger, core::Follower{board.box(0, 0, 1, 1)});
  const SelectState s = begin(DragKind::move(), {a});
  EXPECT_EQ(followers(s), (V{first, second}));
  // The leader is the direct one, first, not the dragged root a.
  EXPECT_EQ(s.follower_items[1].leader, first);
}

TEST_F(DragStart, MembersOfAFollowingGroupGoWithIt) {
  const Entity a = board.box(0, 0, 10, 10);
  const Entity m = board.box(30, 0, 5, 5);
  const Entity g = board.group({m});
  (void)board.world.insert(g, Transform{});
  (void)board.world.insert(g, core::Follower{a});
  const SelectState s = begin(DragKind::move(), {a});
  // The member is not reached along Follower links: depth 0, so it sorts first.
  EXPECT_EQ(followers(s), (V{m, g}));
  // The member is tied to the dragged a, not to the group g it belongs to.
  EXPECT_EQ(s.follower_items[0].leader, a);
}

TEST_F(DragStart, StartAngleStraightAboveThePivotIsMinusHalfPi) {
  const Entity a = board.box(0, 0, 10, 10);
  // The pivot is the box centre (5, 5), so the pointer is offset by (0, -25) and atan2(-25, 0) is
  // minus half pi.
  board.input.world_position = {5, -20};
  const SelectState s = begin(DragKind::rotate(), {a});
  EXPECT_FLOAT_EQ(s.rotate_start_angle, -std::numbers::pi_v<float> / 2);
  EXPECT_EQ(s.rotate_pivot, (std::pair{5.0f, 5.0f}));
  EXPECT_EQ(s.press_world, (std::pair{5.0f, -20.0f}));
}

TEST_F(DragStart, FrameAndSnapBounds) {
  // Both boxes share the angle 0.2, so the frame is turned by it. The snap box stays upright: it
  // is the union of the two world bounds.
  const Entity a = board.box(0, 0, 10, 10, 0.2f);
  const Entity b = board.box(20, 0, 10, 10, 0.2f);
  SelectState s = begin(DragKind::move(), {a, b});
  ASSERT_TRUE(s.start_frame.present);
  EXPECT_NEAR(s.frame_rotation, 0.2f, 1e-6);
  EXPECT_EQ(s.resize_rotation, s.frame_rotation);
  ASSERT_TRUE(s.snap_bounds.present);
  const auto wa = *core::element_world_bounds(board.behaviors, board.world, a);
  const auto wb = *core::element_world_bounds(board.behaviors, board.world, b);
  EXPECT_EQ(s.snap_bounds.box, core::rect_union(wa, wb));

  // An entity without world bounds (no behaviour) leaves the snap box out.
  const Entity bare = board.world.spawn_empty_entity();
  (void)board.world.insert(bare, Transform{});
  (void)board.world.insert(bare, BoundingBox{0, 0, 1, 1});
  s = begin(DragKind::move(), {a, bare});
  // One entity without bounds drops the whole snap box rather than shrinking it to the others,
  // while the frame is still found.
  EXPECT_FALSE(s.snap_bounds.present);
  EXPECT_TRUE(s.start_frame.present);
}

TEST_F(DragStart, WithoutAFrameTheOldFrameValuesStay) {
  // A lone connector has no selection frame, so the start has nothing to write over the values set
  // below. The line itself is still dragged.
  board.kind("line").connector = true;
  const Entity line = board.spawn("line", Transform{}, BoundingBox{0, 0, 10, 10});
  board.select({line});
  SelectState s;
  s.start_frame = {true, {1, 2, 3, 4}};
  s.rotate_pivot = {9, 9};
  auto ctx = board.ctx();
  begin_select_drag(ctx, s, DragKind::move(), 0, 0);
  EXPECT_EQ(s.start_frame.box, (core::Rect{1, 2, 3, 4}));
  EXPECT_EQ(s.rotate_pivot, (std::pair{9.0f, 9.0f}));
  EXPECT_EQ(drag_entities(s), (V{line}));
}

TEST_F(DragStart, BaselinesFromTheRegistry) {
  // Limits the baseline to one component, so the size and content checked below are exact.
  board.kind("box").keys = {"transform"};
  const Entity a = board.box(1, 2, 10, 10);
  (void)board.world.insert(a, core::SerializeTransform{});
  const Entity f = board.box(5, 5, 1, 1);
  (void)board.world.insert(f, core::SerializeTransform{});
  (void)board.world.insert(f, core::Follower{a});
  SelectState s = begin(DragKind::move(), {a});
  ASSERT_TRUE(s.edit_baselines.contains(a));
  ASSERT_EQ(s.edit_baselines.at(a).size(), 1u);
  EXPECT_EQ(s.edit_baselines.at(a)[0].first, "transform");
  EXPECT_EQ(s.edit_baselines.at(a)[0].second["position"], (json{1.0, 2.0}));
  EXPECT_TRUE(s.edit_baselines.contains(f)) << "followers get baselines too";

  // ctx() reads this flag on each call, and begin() makes a new context, so the second drag runs
  // with a null registry. Baselines need the registry to write components and therefore stay
  // empty.
  board.with_registry = false;
  s = begin(DragKind::move(), {a});
  EXPECT_TRUE(s.edit_baselines.empty());
}

TEST_F(DragStart, AResizedGroupRecordsEveryMembersComponents) {
  const Entity m = board.box(0, 0, 10, 10);
  (void)board.world.insert(m, core::SerializeTransform{});
  const Entity g = frame_group({m});
  (void)board.world.insert(g, BoundingBox{0, 0, 10, 10});
  (void)board.world.insert(g, Transform{});
  const SelectState s = begin(DragKind::resize(0), {g});
  EXPECT_EQ(s.start_sizes.at(g), (std::pair{10.0f, 10.0f}));
  // The resize acts on g, but its member must have a baseline too, or an undo could not restore
  // it. No keys are set for the box kind, so component_keys gives nullopt here.
  ASSERT_TRUE(s.edit_baselines.contains(m));
  EXPECT_FALSE(s.edit_baselines.at(m).empty());
}

TEST(AnyLocked, LocksHoldsAndLockedMembers) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 1, 1);
  const Entity m = board.box(0, 0, 1, 1);
  const Entity g = board.group({m});
  // An empty list counts as not locked.
  EXPECT_FALSE(any_locked(board.world, {}));
  EXPECT_FALSE(any_locked(board.world, V{a, g}));
  (void)board.world.insert(m, core::Locked{});
  EXPECT_TRUE(any_locked(board.world, V{g})) << "only a member is locked";
  EXPECT_FALSE(any_locked(board.world, V{a}));
  // A hold by another participant counts like a lock, although a has no Locked component.
  board.world.resources().insert(RemoteLocks{{{a, "u2"}}});
  EXPECT_TRUE(any_locked(board.world, V{a}));
}

TEST(DragQueries, SelectableAndTheDragStartNotice) {
  SelectBoard board;
  board.kind("pinned").selectable = false;
  const Entity pinned = board.spawn("pinned", Transform{}, BoundingBox{0, 0, 1, 1});
  // Made before the selections below. The queries still see them, so the context works on the
  // board's live state and not on a snapshot.
  auto ctx = board.ctx();
  board.select({pinned});
  EXPECT_FALSE(selection_has_selectable(ctx));
  board.select({pinned, board.box(0, 0, 1, 1)});
  // One selectable element is enough; the pinned one beside it does not spoil the answer.
  EXPECT_TRUE(selection_has_selectable(ctx));
  notify_select_drag_start(ctx, board.state.selection);
  EXPECT_EQ(board.descriptor->drag_starts, (std::vector<V>{board.state.selection}));
  // Without a descriptor map the notice has no receiver and must simply do nothing, so the count
  // stays at one.
  core::ToolContext bare{board.world, board.input, board.behaviors, board.state, nullptr, nullptr};
  notify_select_drag_start(bare, board.state.selection);
  EXPECT_EQ(board.descriptor->drag_starts.size(), 1u);
}

}  // namespace
}  // namespace tarvel::renderer::tools
