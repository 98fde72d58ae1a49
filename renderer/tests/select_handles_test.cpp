/*
 * Checks what the select tool finds under a point: a resize handle, the rotate handle, an
 * element's own handle or the entity a click should select. Each test fills a SelectBoard with
 * elements, a selection, a pointer position and a zoom, takes a context from it and calls the
 * hit-test functions directly, with no host or event loop between. The later tests cover what
 * those picks build on: resolving children and group members to their targets, holds by remote
 * users, and mapping the pointer into an element's own box. The fixtures take a new context for
 * each query, so a test can change the board between two of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "select_fixture.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/tools/handles.hpp"

namespace tarvel::renderer::tools {
namespace {

using testing::SelectBoard;
constexpr float kPi = std::numbers::pi_v<float>;

// Handles are numbered clockwise from the top-left corner: even numbers are corners and odd ones
// edge midpoints, so 4 is the corner at (100, 50) and 7 the left edge. An empty `expected` means
// that no handle is hit.
struct HandleCase {
  std::string name;
  // 0 offers all eight handles, 1 the corners, 2 the edges and 3 none.
  std::uint8_t mode;
  // The reach is 13 screen pixels, so 13 / zoom in board units: 26 at zoom 0.5 and 6.5 at zoom 2.
  // A distance equal to the reach still hits.
  float zoom;
  float rotation;
  core::Vec2 point;
  std::optional<std::uint8_t> expected;
};

class ResizeHandles : public ::testing::TestWithParam<HandleCase> {};

// One selected 100 x 50 element at the origin: corners (0, 0), (100, 0),
// (100, 50), (0, 50); edge midpoints between them; pivot (50, 25).
TEST_P(ResizeHandles, UnderThePoint) {
  const auto& c = GetParam();
  SelectBoard board;
  board.kind("box").mode = c.mode;
  board.select({board.box(0, 0, 100, 50, c.rotation)});
  board.input.zoom = c.zoom;
  auto ctx = board.ctx();
  EXPECT_EQ(select_handle_at_point(ctx, c.point.x, c.point.y), c.expected);
}

// The nearest handle wins and a corner wins a tie: (0, 12.5) is 12.5 from both the corner and the
// left midpoint (0, 25), while (0, 13) is 13 from the corner but 12 from the midpoint. A quarter
// turn about (50, 25) takes the corner's offset (-50, -25) to (25, -50), hence (75, -25). In the
// last row an unlimited zoom would give a reach of 13 / 0.00001 = 1,300,000 units and hit a point
// 200,000 from the corner; the miss shows that the zoom is held at a higher floor.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeHandles,
    ::testing::Values(HandleCase{"ZoomHalfToleranceIs26", 0, 0.5f, 0, {-25, 0}, 0},
                      HandleCase{"ZoomHalfBeyond26", 0, 0.5f, 0, {-27, 0}, std::nullopt},
                      HandleCase{"ZoomTwoWithinSixAndAHalf", 0, 2.0f, 0, {106, 50}, 4},
                      HandleCase{"ZoomTwoBeyondSixAndAHalf", 0, 2.0f, 0, {107, 50}, std::nullopt},
                      HandleCase{"ExactlyThirteenIsAHit", 0, 1.0f, 0, {-13, 0}, 0},
                      HandleCase{"EquidistantCornerBeatsEdge", 0, 1.0f, 0, {0, 12.5f}, 0},
                      HandleCase{"NearerEdgeBeatsCorner", 0, 1.0f, 0, {0, 13}, 7},
                      HandleCase{"TopEdge", 0, 1.0f, 0, {50, -3}, 1},
                      HandleCase{"ModeThreeHasNone", 3, 1.0f, 0, {0, 0}, std::nullopt},
                      HandleCase{"CornersOnlySkipEdges", 1, 1.0f, 0, {50, 0}, std::nullopt},
                      HandleCase{"CornersOnlyKeepCorners", 1, 1.0f, 0, {100, 50}, 4},
                      HandleCase{"EdgesOnlySkipCorners", 2, 1.0f, 0, {0, 0}, std::nullopt},
                      HandleCase{"EdgesOnlyKeepEdges", 2, 1.0f, 0, {50, 0}, 1},
                      HandleCase{"Turned90MovesHandleZero", 0, 1.0f, kPi / 2, {75, -25}, 0},
                      HandleCase{"Turned90LeavesTheOldPlace", 0, 1.0f, kPi / 2, {0, 0}, std::nullopt},
                      // Turned by 0.00009 the corner would sit just beyond 13 units.
                      HandleCase{"TinyRotationIsNoRotation", 0, 1.0f, 0.00009f, {-13, 0}, 0},
                      HandleCase{"ZoomBelowTheFloorCountsAsTheFloor", 0, 0.00001f, 0, {200100, 50}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Without a selection there is no frame to carry handles. A connector selected alone has none
// either, even with the point exactly on its box corner.
TEST(ResizeHandles, NoFrameNoHandle) {
  SelectBoard board;
  auto ctx = board.ctx();
  EXPECT_EQ(select_handle_at_point(ctx, 0, 0), std::nullopt);
  board.kind("line").connector = true;
  board.select({board.spawn("line", Transform{}, BoundingBox{0, 0, 10, 10})});
  EXPECT_EQ(select_handle_at_point(ctx, 0, 0), std::nullopt);
}

// Opposite handles, four apart in the numbering, share a cursor. The function is given only the
// handle's number, so a turned frame keeps the same cursors.
TEST(HandleCursors, FixedPerHandleWhateverTheRotation) {
  const std::vector<std::string> names{"nwse-resize", "ns-resize", "nesw-resize", "ew-resize",
                                       "nwse-resize", "ns-resize", "nesw-resize", "ew-resize"};
  for (std::uint8_t h = 0; h < 8; ++h) EXPECT_EQ(core::cursor_css_name(handle_cursor(h)), names[h]) << int(h);
  EXPECT_EQ(core::cursor_css_name(handle_cursor(kNoHandle)), "default");
}

struct RotateCase {
  std::string name;
  float zoom;
  float rotation;
  core::Vec2 center;  // expected centre of the rotate handle
  float radius;
};

class RotateHandle : public ::testing::TestWithParam<RotateCase> {};

// The centre is computed from the frame, then the hit test is probed just inside and just outside
// the radius. The margins of 1 and 2 percent keep float rounding from deciding the result.
TEST_P(RotateHandle, PositionAndRadius) {
  const auto& c = GetParam();
  SelectBoard board;
  board.select({board.box(0, 0, 100, 50, c.rotation)});
  board.input.zoom = c.zoom;
  auto ctx = board.ctx();
  const Vec2 at = rotate_handle_center(selection_frame_of(ctx, board.state.selection), c.zoom);
  EXPECT_NEAR(at.x, c.center.x, 1e-3);
  EXPECT_NEAR(at.y, c.center.y, 1e-3);
  EXPECT_TRUE(select_rotate_handle_at_point(ctx, c.center.x + c.radius * 0.99f, c.center.y));
  EXPECT_FALSE(select_rotate_handle_at_point(ctx, c.center.x + c.radius * 1.02f, c.center.y));
}

// The handle lies 24 screen pixels diagonally out from the bottom-left corner, so each axis gets
// 24 × 0.7071, about 16.97 units at zoom 1. Both this offset and the radius of 12 are divided by
// the zoom, which keeps the handle the same size on screen.
const float kOut = 0.70710677f * 24.0f;

INSTANTIATE_TEST_SUITE_P(
    Cases, RotateHandle,
    ::testing::Values(RotateCase{"ZoomOne", 1.0f, 0.0f, {-kOut, 50 + kOut}, 12},
                      RotateCase{"ZoomTwo", 2.0f, 0.0f, {-kOut / 2, 50 + kOut / 2}, 6},
                      RotateCase{"ZoomHalf", 0.5f, 0.0f, {-kOut * 2, 50 + kOut * 2}, 24},
                      // Turned half a circle the bottom-left corner is at (100, 0) and the handle points up-right.
                      RotateCase{"TurnedHalfACircle", 1.0f, kPi, {100 + kOut, -kOut}, 12}),
    [](const auto& info) { return info.param.name; });

// The point is the exact centre from the ZoomOne row, where an element that may turn would be hit.
TEST(RotateHandle, AbsentWhenTheFrameCannotTurn) {
  SelectBoard board;
  const Entity e = board.box(0, 0, 100, 50);
  (void)board.world.insert(e, core::NoRotation{});
  board.select({e});
  auto ctx = board.ctx();
  EXPECT_FALSE(select_rotate_handle_at_point(ctx, -kOut, 50 + kOut));
}

class ElementHandles : public ::testing::Test {
 protected:
  // An element whose handle sits at (10, 10) with the given flags.
  Entity with_handle(const std::string& type, std::uint32_t flags, float x = 0, float y = 0, float hx = 10,
                     float hy = 10) {
    // The handle belongs to the kind and not to the entity, so elements that need different flags
    // must be given different type names. 42 is an arbitrary id that the hit has to carry back.
    board.kind(type).handle = core::HandleHit{hx, hy, 42, flags};
    return board.spawn(type, Transform{x, y, 1, 1, 0, 0}, BoundingBox{0, 0, 20, 20});
  }
  std::optional<ElementHandleHit> at(float x, float y) {
    auto ctx = board.ctx();
    return select_element_handle_at_point(ctx, x, y);
  }
  SelectBoard board;
};

// With a single element selected, its handle is offered even with flags 0. Unselected, the same
// element would need the kHandleUsableUnselected flag.
TEST_F(ElementHandles, TheSelectedElementsHandleWhateverItsFlags) {
  const Entity e = with_handle("line", 0);
  EXPECT_EQ(at(10, 10), std::nullopt) << "unselected and not free";
  board.select({e});
  EXPECT_EQ(at(10, 10), (ElementHandleHit{e, 10, 10, 42, 0}));
}

TEST_F(ElementHandles, AFreeHandleOfAnUnselectedElement) {
  const Entity e = with_handle("anchor", core::kHandleUsableUnselected);
  EXPECT_EQ(core::kHandleUsableUnselected, 8u);
  EXPECT_EQ(at(10, 10)->entity, e);
  // The selected box offers no handle of its own, so the search goes on to the unselected
  // elements.
  board.select({board.box(500, 500, 10, 10)});
  EXPECT_EQ(at(10, 10)->entity, e) << "found by the scan beside another selection";
  // With two entities selected no single element is asked for its handle, and the scan passes over
  // `e` because it is selected, so nothing is left to find.
  board.select({e, board.box(600, 600, 1, 1)});
  EXPECT_EQ(at(10, 10), std::nullopt) << "selected entities are skipped by the scan";
}

TEST_F(ElementHandles, OnlyElementsWhoseCentreIsNear) {
  // The element's bounds centre is 501 units from the pointer; its handle is under it.
  with_handle("far", core::kHandleUsableUnselected, 491, -10, 0, 0);
  board.input.zoom = 1.0f;
  EXPECT_EQ(at(0, 0), std::nullopt);
  // The scan reaches 500 screen pixels from the pointer to an element's centre: 500 / 0.99 is
  // about 505 units, enough for 501, whereas at zoom 1 the reach of 500 falls one short.
  board.input.zoom = 0.99f;  // 505 units reach it
  EXPECT_TRUE(at(0, 0));
}

// All three handles lie under the point, so the order alone decides. Layer is compared first, then
// z, then the stacking order; the child is never the answer, whatever its parent's place.
TEST_F(ElementHandles, ChildrenAreSkippedAndTheTopMostWins) {
  const Entity low = with_handle("low", core::kHandleUsableUnselected);
  const Entity high = with_handle("high", core::kHandleUsableUnselected);
  const Entity child = with_handle("child", core::kHandleUsableUnselected);
  board.child_of(child, low);
  (void)board.world.insert(high, core::ZIndex{5, core::kNormalLayer});
  EXPECT_EQ(at(10, 10)->entity, high);
  (void)board.world.insert(low, core::ZIndex{0, core::kOverlayLayer});
  EXPECT_EQ(at(10, 10)->entity, low) << "the layer comes before z";
  (void)board.world.insert(high, core::ZIndex{0, core::kOverlayLayer});
  (void)board.world.insert(high, core::ZOrder{3});
  EXPECT_EQ(at(10, 10)->entity, high) << "then the stacking order";
}

// The group is the single selected entity, but the search looks into its members and passes over
// `plain`, whose flags are 0. A member needs the free flag even though its group is selected.
TEST_F(ElementHandles, MembersOfTheSelectedGroup) {
  const Entity plain = with_handle("plain", 0);
  const Entity free = with_handle("free", core::kHandleUsableUnselected);
  const Entity g = board.group({plain, free});
  board.select({g});
  EXPECT_EQ(at(10, 10)->entity, free) << "the first member with a free handle";
  EXPECT_EQ(at(10, 10)->flags, core::kHandleUsableUnselected);
  // Unselected, the group's members are not tested at all.
  board.select({});
  EXPECT_EQ(at(10, 10), std::nullopt);
}

// The three helpers read the pointer from the board's input, so a test must call point_at before
// asking any of them.
class ClickTargets : public ::testing::Test {
 protected:
  std::optional<Entity> top() {
    auto ctx = board.ctx();
    return pick_top_level_hit(ctx);
  }
  std::optional<Entity> text_child() {
    auto ctx = board.ctx();
    return pick_text_child_hit(ctx);
  }
  std::optional<Entity> target() {
    auto ctx = board.ctx();
    return pick_click_target(ctx);
  }
  SelectBoard board;
};

// The button cannot be selected and lies under an overlay element, yet its click action puts it
// first. Once the action is removed it drops out altogether, and the element above it is found.
TEST_F(ClickTargets, AClickableControlWinsOverASelectableAboveIt) {
  const Entity button = board.box(0, 0, 20, 20);
  (void)board.world.insert(button, core::NonSelectable{});
  (void)board.world.insert(button, core::ClickAction{"open", std::nullopt});
  const Entity above = board.box(0, 0, 20, 20);
  (void)board.world.insert(above, core::ZIndex{10, core::kOverlayLayer});
  board.point_at(5, 5);
  EXPECT_EQ(top(), button);
  (void)board.world.remove<core::ClickAction>(button);
  EXPECT_EQ(top(), above);
  (void)board.world.insert(above, core::NonSelectable{});
  EXPECT_EQ(top(), std::nullopt) << "non-selectable without a click action is ignored";
}

TEST_F(ClickTargets, StackingAndTies) {
  const Entity first = board.box(0, 0, 20, 20);
  const Entity second = board.box(0, 0, 20, 20);
  board.point_at(5, 5);
  // A later element must have a strictly greater key to replace an earlier one, so without an
  // explicit order the one spawned first is kept.
  EXPECT_EQ(top(), first) << "equal keys: the first found";
  (void)board.world.insert(second, core::ZOrder{1});
  EXPECT_EQ(top(), second);
  board.point_at(30, 5);
  EXPECT_EQ(top(), std::nullopt);
}

// Both children cover the pointer, but only the one whose kind is marked as text counts. Making it
// non-selectable removes it, and the plain child does not take its place.
TEST_F(ClickTargets, TextChildren) {
  board.kind("label").text = true;
  const Entity shape = board.box(0, 0, 50, 50);
  const Entity label = board.spawn("label", Transform{10, 10, 1, 1, 0, 0}, BoundingBox{0, 0, 10, 10});
  const Entity plain = board.box(10, 10, 10, 10);
  board.child_of(label, shape);
  board.child_of(plain, shape);
  board.point_at(15, 15);  // the label sits at (10, 10)-(20, 20) on the board
  EXPECT_EQ(text_child(), label);
  (void)board.world.insert(label, core::NonSelectable{});
  EXPECT_EQ(text_child(), std::nullopt);
  EXPECT_EQ(top(), shape) << "children are not top-level hits";
}

// The member outlives its group here, so the click must fall back to the member instead of naming
// an entity that no longer exists.
TEST_F(ClickTargets, GroupsResolveToTheGroupUnlessItIsGone) {
  const Entity member = board.box(0, 0, 20, 20);
  const Entity g = board.group({member});
  board.point_at(5, 5);
  EXPECT_EQ(target(), g);
  (void)board.world.world_despawn(g);
  EXPECT_EQ(target(), member);
}

// Unlike a plain group, an owner lets clicks through once it is open, which means that either the
// owner itself or one of its other members is selected.
TEST_F(ClickTargets, OwnedMembersResolveToTheirOwnerUntilItIsOpen) {
  const Entity cell = board.spawn("cell", Transform{}, BoundingBox{0, 0, 20, 20});
  const Entity sibling = board.spawn("cell", Transform{20, 0, 1, 1, 0, 0}, BoundingBox{0, 0, 20, 20});
  const Entity table = board.group({cell, sibling}, "table");
  board.point_at(5, 5);
  EXPECT_EQ(target(), table);
  board.select({table});
  EXPECT_EQ(target(), cell) << "the table is selected";
  board.select({sibling});
  EXPECT_EQ(target(), cell) << "a cell of the table is selected";
}

// A child resolves to its parent, and on to the parent's group if there is one. A parent that
// cannot be selected leaves the child as its own target, unless the child is marked
// PreviewParentOnly: then it goes up to the group all the same.
TEST_F(ClickTargets, ChildTargets) {
  const Entity parent = board.box(0, 0, 50, 50);
  const Entity child = board.box(0, 0, 10, 10);
  board.child_of(child, parent);
  EXPECT_EQ(resolve_child_target(board.world, child), parent);
  const Entity g = board.group({parent});
  EXPECT_EQ(resolve_child_target(board.world, child), g);
  (void)board.world.insert(parent, core::NonSelectable{});
  EXPECT_EQ(resolve_child_target(board.world, child), child);
  (void)board.world.insert(child, core::PreviewParentOnly{});
  EXPECT_EQ(resolve_child_target(board.world, child), g);
}

// A group counts as held as soon as a member is in the lock list, though the group itself is not
// listed. A missing lock resource means that nothing is held.
TEST(RemoteHolds, LockListAndGroupsOfLockedMembers) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 1, 1);
  const Entity b = board.box(0, 0, 1, 1);
  const Entity g = board.group({a});
  EXPECT_FALSE(is_held_by_remote_user(board.world, a)) << "no lock resource";
  board.world.resources().insert(RemoteLocks{{{a, "u2"}}});
  EXPECT_TRUE(is_held_by_remote_user(board.world, a));
  EXPECT_TRUE(is_held_by_remote_user(board.world, g));
  EXPECT_FALSE(is_held_by_remote_user(board.world, b));
}

// The result is measured from the box's min corner. (2, 24) is (-8, 4) from the origin (10, 20);
// undoing the quarter turn gives (4, 8), dividing by the scale (2, 4) gives (2, 2), and
// subtracting the min (-5, -5) gives (7, 7). With the preview at the origin, unscaled and
// unturned, only the last step is left: (2 + 5, 24 + 5) = (7, 29). An entity with no box gives
// nothing.
TEST(LocalBox, ThePointerInTheElementsOwnBox) {
  SelectBoard board;
  const Entity e = board.spawn("box", Transform{10, 20, 2, 4, kPi / 2, 0}, BoundingBox{-5, -5, 5, 5});
  board.point_at(2, 24);
  auto ctx = board.ctx();
  auto local = pointer_in_local_box(ctx, e);
  ASSERT_TRUE(local);
  EXPECT_NEAR(local->x, 7.0f, 1e-4);
  EXPECT_NEAR(local->y, 7.0f, 1e-4);
  // A preview moves the box with it.
  board.state.set_preview_transform(e, Transform{0, 0, 1, 1, 0, 0});
  local = pointer_in_local_box(ctx, e);
  EXPECT_NEAR(local->x, 7.0f, 1e-4);
  EXPECT_NEAR(local->y, 29.0f, 1e-4);
  EXPECT_EQ(pointer_in_local_box(ctx, board.world.spawn_empty_entity()), std::nullopt);
}

// An angle as small as 0.00009 returns the point exactly, hence the strict comparison. A positive
// quarter turn takes +x to +y: the offset (1, 0) becomes (0, 1).
TEST(RotatePoint, AboutACentre) {
  EXPECT_EQ(rotate_point_about(3, 4, 1, 1, 0.00009f), (Vec2{3, 4}));
  const Vec2 p = rotate_point_about(2, 1, 1, 1, kPi / 2);
  EXPECT_NEAR(p.x, 1.0f, 1e-6);
  EXPECT_NEAR(p.y, 2.0f, 1e-6);
}

}  // namespace
}  // namespace tarvel::renderer::tools
