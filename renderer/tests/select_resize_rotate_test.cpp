// Resizing and rotating through the host: the eight handles with their
// anchors, proportions kept on corners, the box path with its least size,
// rotation snapping to quarter turns, and connector children kept upright.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "select_host_fixture.hpp"
#include "tarvel/renderer/tools/handles.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"

namespace tarvel::renderer {
namespace {

using testing::SelectHost;

// One row of the resize table. The handles run clockwise from the top-left corner, so even numbers
// are corners and odd numbers are edge midpoints; handle 5, for example, sits at (150, 200), the
// middle of the bottom edge.
struct HandleCase {
  std::uint8_t handle;
  float px, py;                  // where the handle sits on the box [100, 200]²
  // Dragging the left or top side also moves the position, since the opposite side has to stay
  // put: handle 0 ends at x = 120 with scale 0.8, and 120 + 0.8 · 100 is still 200.
  core::Transform expected;      // after dragging it by (20, 20)
};

class ResizeByHandle : public SelectHost, public ::testing::WithParamInterface<HandleCase> {};

TEST_P(ResizeByHandle, ScaleFromTheOppositeAnchor) {
  const HandleCase c = GetParam();
  const Entity e = box(100, 100, 100, 100);
  select_entity(host, e);
  down(c.px, c.py);
  ASSERT_EQ(state().drag, tools::DragKind::resize(c.handle));
  move(c.px + 20, c.py + 20);
  up(c.px + 20, c.py + 20);
  const core::Transform t = transform(e);
  EXPECT_NEAR(t.x, c.expected.x, 1e-3) << int(c.handle);
  EXPECT_NEAR(t.y, c.expected.y, 1e-3) << int(c.handle);
  EXPECT_NEAR(t.scale_x, c.expected.scale_x, 1e-5) << int(c.handle);
  EXPECT_NEAR(t.scale_y, c.expected.scale_y, 1e-5) << int(c.handle);
  EXPECT_EQ(delivered_named("world_commit").size(), 1u);
}

// The diagonal drag counts on an edge handle for one axis only: handle 1 turns dy = 20 into
// scale_y 0.8 and y 120, while dx = 20 leaves x at 100 and scale_x at 1.
INSTANTIATE_TEST_SUITE_P(
    AllEight, ResizeByHandle,
    ::testing::Values(HandleCase{0, 100, 100, {120, 120, 0.8f, 0.8f, 0, 0}},
                      HandleCase{1, 150, 100, {100, 120, 1.0f, 0.8f, 0, 0}},
                      HandleCase{2, 200, 100, {100, 120, 1.2f, 0.8f, 0, 0}},
                      HandleCase{3, 200, 150, {100, 100, 1.2f, 1.0f, 0, 0}},
                      HandleCase{4, 200, 200, {100, 100, 1.2f, 1.2f, 0, 0}},
                      HandleCase{5, 150, 200, {100, 100, 1.0f, 1.2f, 0, 0}},
                      HandleCase{6, 100, 200, {120, 100, 0.8f, 1.2f, 0, 0}},
                      HandleCase{7, 100, 150, {120, 100, 0.8f, 1.0f, 0, 0}}));

struct KeepCase {
  std::uint8_t handle;
  float px, py, to_x, to_y;
  float scale_x, scale_y;
};

class KeptProportions : public SelectHost, public ::testing::WithParamInterface<KeepCase> {};

// The "keep" kind ties both scales together on a corner, where the pointer is projected on the
// box's diagonal from the anchor, while an edge handle stretches its own axis: 240 − 100 over 100
// gives scale_x 1.4 with scale_y left at 1.
TEST_P(KeptProportions, CornersScaleUniformlyEdgesStretch) {
  const KeepCase c = GetParam();
  const Entity e = element("keep", core::Transform{100, 100}, {0, 0, 100, 100});
  select_entity(host, e);
  down(c.px, c.py);
  move(c.to_x, c.to_y);
  up(c.to_x, c.to_y);
  EXPECT_NEAR(transform(e).scale_x, c.scale_x, 1e-5);
  EXPECT_NEAR(transform(e).scale_y, c.scale_y, 1e-5);
}

// In the last row the pointer lies beyond the anchor, so the projection is negative, (−60 · 100 −
// 70 · 100) / 20000 = −0.65, and the result stops at 0.01 just as it does on the anchor itself.
INSTANTIATE_TEST_SUITE_P(Cases, KeptProportions,
                         ::testing::Values(
                             // The corner's travel projected on the diagonal: (140·100 + 100·100) / 20000.
                             KeepCase{4, 200, 200, 240, 200, 1.2f, 1.2f},
                             KeepCase{3, 200, 150, 240, 150, 1.4f, 1.0f},
                             // Onto the anchor: the least uniform scale, never a mirrored box.
                             KeepCase{4, 200, 200, 100, 100, 0.01f, 0.01f},
                             KeepCase{4, 200, 200, 40, 30, 0.01f, 0.01f}));

// For the "sized" kind a resize rewrites the bounding box and leaves the scale at 1. The box is
// local to the transform and starts at 0, so its max_x is the width: a pointer at 260 with the
// left edge at 100 gives 160.
TEST_F(SelectHost, TheBoxPathResizesTheElementAndClampsAtOneUnit) {
  const Entity e = element("sized", core::Transform{100, 100}, {0, 0, 100, 100});
  select_entity(host, e);
  down(200, 150);  // handle 3
  move(260, 150);
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 160) << "the element took the new width";
  EXPECT_FLOAT_EQ(transform(e).scale_x, 1);
  move(20, 150);  // past the anchor at x = 100
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 1) << "clamped, not flipped";
  EXPECT_FLOAT_EQ(transform(e).x, 100);
  // After the clamp the pointer goes back out and the width is 250 − 100 = 150, so the earlier
  // width of 1 leaves no trace in the result.
  move(250, 150);
  up(250, 150);
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 150);
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 1u);
  ASSERT_TRUE(undo());
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 100);
}

TEST_F(SelectHost, ABoxPathChildGetsItsPositionInTheParentsSpace) {
  const Entity parent = element("frame", core::Transform{1000, 0}, {0, 0, 400, 400});
  (void)host.world.insert(parent, core::NonSelectable{});
  const Entity e = element("sized", core::Transform{10, 10}, {0, 0, 50, 50});  // world [1010, 1060] × [10, 60]
  (void)host.world.insert(e, core::Parent{parent});
  select_entity(host, e);
  const auto frame = core::element_selection_frame(host.behaviors(), host.world, e);
  ASSERT_TRUE(frame);
  // Drag the top-left corner (handle 0) by (-20, -20) in the world: the box grows up and left.
  down(frame->rect.min_x, frame->rect.min_y);
  ASSERT_EQ(state().drag, tools::DragKind::resize(0));
  // There is no release in this test: the transform below comes straight from the world, because
  // this path writes to the entity during the drag.
  move(frame->rect.min_x - 20, frame->rect.min_y - 20);
  const core::Transform stored = transform(e);
  EXPECT_NEAR(stored.x, -10, 1e-3) << "the world position 990 is -10 in the parent";
  EXPECT_NEAR(stored.y, -10, 1e-3);
  const auto world = core::world_transform(host.world, e);
  ASSERT_TRUE(world);
  EXPECT_NEAR(world->x, frame->rect.min_x - 20, 1e-3);
}

// The pointer moves in world units but the box is stored in the child's own, so the width is
// halved here: a pointer at 1126 is 106 from the left edge at 1020, which is stored as 53.
TEST_F(SelectHost, ABoxPathChildOfAScaledParentFollowsThePointer) {
  const Entity parent = element("frame", core::Transform{1000, 0, 2, 2, 0, 0}, {0, 0, 400, 400});
  (void)host.world.insert(parent, core::NonSelectable{});
  const Entity e = element("sized", core::Transform{10, 10}, {0, 0, 50, 50});  // world [1020, 1120] × [20, 120]
  (void)host.world.insert(e, core::Parent{parent});
  select_entity(host, e);
  down(1120, 70);  // handle 3
  ASSERT_EQ(state().drag, tools::DragKind::resize(3));
  // Several moves in one drag show that the parent's scale is applied once per result; if it built
  // up from move to move, the edge would drift away from the pointer after the first stop.
  for (const float to : {1126.0f, 1140.0f, 1200.0f}) {
    move(to, 70);
    const auto frame = core::element_selection_frame(host.behaviors(), host.world, e);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->rect.min_x, 1020, 1e-3) << "the left edge stays, pointer at " << to;
    EXPECT_NEAR(frame->rect.max_x, to, 1e-3) << "the right edge follows the pointer";
    EXPECT_NEAR(frame->rect.max_y - frame->rect.min_y, 100, 1e-3);
  }
  up(1200, 70);
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(e)->max_x, 90) << "180 world units are 90 in the parent";
  EXPECT_FLOAT_EQ(transform(e).x, 10);
  EXPECT_EQ(delivered_named("world_commit").size(), 1u);
}

TEST_F(SelectHost, ACancelPutsBackEverythingTheBoxPathWrote) {
  const Entity member = box(120, 120, 20, 20);
  const Entity group = element("sized", core::Transform{100, 100}, {0, 0, 100, 100});
  (void)host.world.insert(group, core::Group{});
  (void)host.world.insert(group, core::GroupMembers{{member}});
  (void)host.world.insert(member, core::GroupMember{group});
  select_entity(host, group);
  core::ToolContext ctx = context();
  const auto frame = tools::selection_frame_of(ctx, host.tool_state().selection);
  ASSERT_TRUE(frame.exists());
  down(frame.min_x, frame.min_y);  // handle 0: the box grows and moves
  // These writes go to the stored transforms of the group and its member, so the cancel has real
  // values to restore and not just a preview to drop.
  move(frame.min_x - 30, frame.min_y - 30);
  ASSERT_NE(transform(group).x, 100) << "the box path moved the group while dragging";
  ASSERT_NE(transform(member).x, 120) << "and its member";
  cancel();
  EXPECT_FLOAT_EQ(transform(group).x, 100);
  EXPECT_FLOAT_EQ(transform(group).y, 100);
  EXPECT_FLOAT_EQ(transform(member).x, 120);
  EXPECT_FLOAT_EQ(transform(member).y, 120);
  EXPECT_FLOAT_EQ(host.world.get<core::BoundingBox>(group)->max_x, 100);
  EXPECT_TRUE(host.tool_state().preview_transforms.empty());
  // The release comes after the cancel has ended the drag and must not turn into a commit.
  up(frame.min_x - 30, frame.min_y - 30);
  EXPECT_TRUE(delivered_named("world_commit").empty());
}

struct RotateCase {
  float frame_angle;  // where the pointer turns the frame to
  bool shift;
  float expected;
};

class Rotation : public SelectHost, public ::testing::WithParamInterface<RotateCase> {};

// Five degrees are about 0.087 radians. 1.60 is 0.029 away from π/2 and snaps, 1.66 is 0.089 away
// and stays, and with shift held 1.60 stays as well.
TEST_P(Rotation, SnapsToQuarterTurnsWithinFiveDegrees) {
  const RotateCase c = GetParam();
  const Entity e = element("box", core::Transform{100, 100, 1, 1, 0.1f, 0}, {0, 0, 100, 100});
  select_entity(host, e);
  core::ToolContext ctx = context();
  const tools::SelectionFrame frame = tools::selection_frame_of(ctx, host.tool_state().selection);
  ASSERT_TRUE(frame.exists());
  ASSERT_NEAR(frame.rotation, 0.1f, 1e-6);
  const core::Vec2 handle = tools::rotate_handle_center(frame, 1.0f);
  const core::Vec2 pivot = frame.pivot();
  const float start = std::atan2(handle.y - pivot.y, handle.x - pivot.x);
  // The frame already stands at 0.1, so the pointer has to travel only the difference: 1.5 radians
  // around the pivot to reach 1.60.
  const float turn = c.frame_angle - 0.1f;
  const float r = 300;
  down(handle.x, handle.y);
  ASSERT_TRUE(state().drag.is_rotate());
  move(pivot.x + r * std::cos(start + turn), pivot.y + r * std::sin(start + turn), c.shift);
  up(pivot.x + r * std::cos(start + turn), pivot.y + r * std::sin(start + turn), c.shift);
  EXPECT_NEAR(transform(e).rotation, c.expected, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rotation,
                         ::testing::Values(RotateCase{1.60f, false, std::numbers::pi_v<float> / 2},
                                           RotateCase{1.66f, false, 1.66f},
                                           RotateCase{1.60f, true, 1.60f},
                                           RotateCase{-0.05f, false, 0.0f}));

// The label is a child of the link and is not selected itself, yet it gets a preview of its own
// that takes back the link's turn. Nothing is released, so the rotations are read from the tool
// state's previews.
TEST_F(SelectHost, AConnectorsChildStaysUprightWhileItTurns) {
  const Entity other = box(0, 0, 100, 100);
  const Entity link = element("link", core::Transform{200, 0}, {0, 0, 100, 100});
  const Entity label = box(10, 10, 20, 10);
  (void)host.world.insert(label, core::Parent{link});
  const std::vector<Entity> both{other, link};
  select_entities(host, both);
  core::ToolContext ctx = context();
  const tools::SelectionFrame frame = tools::selection_frame_of(ctx, host.tool_state().selection);
  ASSERT_TRUE(frame.exists());
  const core::Vec2 handle = tools::rotate_handle_center(frame, 1.0f);
  const core::Vec2 pivot = frame.pivot();
  const float start = std::atan2(handle.y - pivot.y, handle.x - pivot.x);
  const float r = std::hypot(handle.x - pivot.x, handle.y - pivot.y);
  down(handle.x, handle.y);
  move(pivot.x + r * std::cos(start + 0.5f), pivot.y + r * std::sin(start + 0.5f), true);
  ASSERT_TRUE(host.tool_state().preview_transform(link));
  EXPECT_NEAR(host.tool_state().preview_transform(link)->rotation, 0.5f, 1e-4);
  ASSERT_TRUE(host.tool_state().preview_transform(label));
  EXPECT_NEAR(host.tool_state().preview_transform(label)->rotation, -0.5f, 1e-4);
  const auto world = core::effective_world_transform(host.tool_state(), host.world, label);
  ASSERT_TRUE(world);
  EXPECT_NEAR(world->rotation, 0.0f, 1e-4) << "upright in the world";
}

}  // namespace
}  // namespace tarvel::renderer
