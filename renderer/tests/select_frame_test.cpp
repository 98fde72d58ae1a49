/*
 * Checks the frame drawn around a selection: its box, angle, pivot and rotate handle, and which
 * handles it shows. The table of FrameCase entries drives selection_frame_of through single
 * elements, sets, groups and selections that have no frame. Separate tests cover the cached frame,
 * the preview transform, the handle mode of a set and the member list of a group. The last tests
 * call select_refresh_selection_overlay and read the frame item it leaves at the end of the
 * overlay list. Where a frame is turned, its box is given in the turned axes, so it does not match
 * the upright bounds on the board.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "select_fixture.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"

namespace tarvel::renderer::tools {
namespace {

using testing::SelectBoard;

constexpr float kDeg30 = std::numbers::pi_v<float> / 6.0f;

struct FrameCase {
  std::string name;
  // Builds the board and answers the entities to frame.
  std::function<std::vector<Entity>(SelectBoard&)> setup;
  // One of the SelectionFrame kinds: kNone for no frame, kWithPivot for a single element and kBox
  // for several. The number counted is the one left after groups are expanded and undraggable
  // elements are dropped.
  std::uint8_t kind;
  core::Rect box;
  // The angle common to the framed elements, or 0 when they differ. Angles within 1e-4 count as
  // equal and the first one is used: 0.0009 with 0.00095 gives 0.0009, but 0.0009 with 0.0011
  // gives an upright frame.
  float rotation = 0.0f;
  bool rotatable = false;
  // Left empty, it means that the pivot is not compared, not that the frame has none; some
  // kWithPivot cases omit it.
  std::optional<core::Vec2> pivot = std::nullopt;
};

class SelectionFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SelectionFrames, BoxAngleAndPivot) {
  const FrameCase& c = GetParam();
  SelectBoard board;
  const auto entities = c.setup(board);
  // Made after setup, which may register further kinds and change the world.
  auto ctx = board.ctx();
  const SelectionFrame f = selection_frame_of(ctx, entities);
  ASSERT_EQ(f.kind, c.kind);
  // Without a frame the remaining fields carry no expectation, so the comparison ends here.
  if (c.kind == SelectionFrame::kNone) return;
  // The tolerance allows for the rounding of sine and cosine in turned frames.
  EXPECT_NEAR(f.min_x, c.box.min_x, 1e-3);
  EXPECT_NEAR(f.min_y, c.box.min_y, 1e-3);
  EXPECT_NEAR(f.max_x, c.box.max_x, 1e-3);
  EXPECT_NEAR(f.max_y, c.box.max_y, 1e-3);
  // Much tighter than the box check, so that the first angle can be told from an average: for 0.3
  // and 0.30005 the mean would be off by 0.000025 and fail.
  EXPECT_NEAR(f.rotation, c.rotation, 1e-6);
  EXPECT_EQ(f.rotatable, c.rotatable);
  if (c.pivot) {
    EXPECT_NEAR(f.pivot_x, c.pivot->x, 1e-3);
    EXPECT_NEAR(f.pivot_y, c.pivot->y, 1e-3);
  }
}

// Two 10 x 10 boxes, both at 30 degrees, side by side along x: in the turned
// frame they span 20 cos 30 + 10 by 20 sin 30 + 10 about the midpoint (15, 5).
const float kTurnedHalfW = (20.0f * std::cos(kDeg30) + 10.0f) / 2.0f;
// In numbers the half width is about 13.66 and the half height 10, so the frame runs from 1.34 to
// 28.66 by -5 to 15 in its turned axes.
const float kTurnedHalfH = (20.0f * std::sin(kDeg30) + 10.0f) / 2.0f;

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionFrames,
    ::testing::Values(
        FrameCase{"OneElement", [](SelectBoard& b) { return std::vector{b.box(10, 20, 30, 40)}; },
                  SelectionFrame::kWithPivot, {10, 20, 40, 60}, 0.0f, true, core::Vec2{25, 40}},
        FrameCase{"OneElementTurned30",
                  [](SelectBoard& b) { return std::vector{b.box(0, 0, 10, 20, kDeg30)}; },
                  SelectionFrame::kWithPivot, {0, 0, 10, 20}, kDeg30, true, core::Vec2{5, 10}},
        FrameCase{"OneElementWithoutRotationHandle",
                  [](SelectBoard& b) {
                    // NoRotation takes away the rotate handle but leaves the kind and the box of
                    // the frame as they are.
                    const Entity e = b.box(0, 0, 10, 10);
                    (void)b.world.insert(e, core::NoRotation{});
                    return std::vector{e};
                  },
                  SelectionFrame::kWithPivot, {0, 0, 10, 10}, 0.0f, false},
        FrameCase{"OneElementWithoutHandles",
                  [](SelectBoard& b) {
                    // Mode 3 has the same effect as NoRotation on the rotatable flag, though it
                    // comes from the behaviour and not from a component.
                    b.kind("sticker").mode = 3;
                    return std::vector{b.spawn("sticker", Transform{}, BoundingBox{0, 0, 4, 4})};
                  },
                  SelectionFrame::kWithPivot, {0, 0, 4, 4}, 0.0f, false},
        FrameCase{"TwoAligned",
                  [](SelectBoard& b) { return std::vector{b.box(0, 0, 10, 10), b.box(20, 5, 10, 10)}; },
                  SelectionFrame::kBox, {0, 0, 30, 15}, 0.0f, true},
        FrameCase{"TwoTurnedTheSame",
                  [](SelectBoard& b) {
                    return std::vector{b.box(0, 0, 10, 10, kDeg30), b.box(20, 0, 10, 10, kDeg30)};
                  },
                  SelectionFrame::kBox,
                  {15 - kTurnedHalfW, 5 - kTurnedHalfH, 15 + kTurnedHalfW, 5 + kTurnedHalfH}, kDeg30, true},
        FrameCase{"RotationsWithinTheToleranceShareTheFirst",
                  [](SelectBoard& b) { return std::vector{b.box(0, 0, 10, 10, 0.3f), b.box(0, 0, 10, 10, 0.30005f)}; },
                  SelectionFrame::kBox, {0, 0, 10, 10}, 0.3f, true},
        FrameCase{"MixedRotationsGiveAnUprightFrame",
                  [](SelectBoard& b) {
                    // A quarter turn about its centre leaves a 10 x 10 square in place, so the
                    // upright union is simply 0 to 30 by 0 to 10.
                    return std::vector{b.box(0, 0, 10, 10, std::numbers::pi_v<float> / 2), b.box(20, 0, 10, 4)};
                  },
                  SelectionFrame::kBox, {0, 0, 30, 10}, 0.0f, true},
        // 0.0009 and 0.0011 differ by more than 1e-4: mixed, so upright; the
        // boxes' own tilt still widens the bounds a little.
        FrameCase{"Rotations0009And0011AreMixed",
                  [](SelectBoard& b) { return std::vector{b.box(0, 0, 10, 10, 0.0009f), b.box(0, 0, 10, 10, 0.0011f)}; },
                  SelectionFrame::kBox, {-0.0055f, -0.0055f, 10.0055f, 10.0055f}, 0.0f, true},
        FrameCase{"Rotations0009And00095AreCommon",
                  [](SelectBoard& b) { return std::vector{b.box(0, 0, 10, 10, 0.0009f), b.box(0, 0, 10, 10, 0.00095f)}; },
                  SelectionFrame::kBox, {0, 0, 10, 10}, 0.0009f, true},
        FrameCase{"GroupIsFramedByItsMembers",
                  [](SelectBoard& b) { return std::vector{b.group({b.box(0, 0, 10, 10), b.box(30, 30, 10, 10)})}; },
                  SelectionFrame::kBox, {0, 0, 40, 40}, 0.0f, true},
        FrameCase{"GroupOfTurnedMembersKeepsTheirAngle",
                  [](SelectBoard& b) {
                    // The group has no angle or box of its own; the result equals that of
                    // selecting the two members directly, as in TwoTurnedTheSame.
                    return std::vector{b.group({b.box(0, 0, 10, 10, kDeg30), b.box(20, 0, 10, 10, kDeg30)})};
                  },
                  SelectionFrame::kBox,
                  {15 - kTurnedHalfW, 5 - kTurnedHalfH, 15 + kTurnedHalfW, 5 + kTurnedHalfH}, kDeg30, true},
        FrameCase{"NoRotationInAMultiSelectionHidesTheRotateHandle",
                  [](SelectBoard& b) {
                    // One element that must not turn is enough to take the rotate handle from the
                    // whole set.
                    const Entity e = b.box(20, 0, 10, 10);
                    (void)b.world.insert(e, core::NoRotation{});
                    return std::vector{b.box(0, 0, 10, 10), e};
                  },
                  SelectionFrame::kBox, {0, 0, 30, 10}, 0.0f, false},
        FrameCase{"OnlyTheDraggableOnesOfAMix",
                  [](SelectBoard& b) {
                    // The pinned element at (50, 50) would stretch the box to 55. It is dropped,
                    // and since one element then remains, the frame is of the single kind with its
                    // pivot at (5, 5).
                    b.kind("pinned").draggable = false;
                    return std::vector{b.box(0, 0, 10, 10), b.spawn("pinned", Transform{50, 50}, BoundingBox{0, 0, 5, 5})};
                  },
                  SelectionFrame::kWithPivot, {0, 0, 10, 10}, 0.0f, true, core::Vec2{5, 5}},
        FrameCase{"SingleConnectorHasNone",
                  [](SelectBoard& b) {
                    // A connector selected alone gets no frame even though it has a Transform and
                    // a box.
                    b.kind("line").connector = true;
                    return std::vector{b.spawn("line", Transform{}, BoundingBox{0, 0, 10, 10})};
                  },
                  SelectionFrame::kNone, {}},
        FrameCase{"GroupOfOneConnectorHasNone",
                  [](SelectBoard& b) {
                    // The group is expanded before the connector rule applies, so wrapping the
                    // line in a group does not give it a frame.
                    b.kind("line").connector = true;
                    return std::vector{b.group({b.spawn("line", Transform{}, BoundingBox{0, 0, 10, 10})})};
                  },
                  SelectionFrame::kNone, {}},
        FrameCase{"EntityWithoutTransformHasNone",
                  [](SelectBoard& b) {
                    // The element keeps its type and box, but without a Transform there is nothing
                    // to place the box with.
                    const Entity e = b.box(0, 0, 10, 10);
                    (void)b.world.remove<core::Transform>(e);
                    return std::vector{e};
                  },
                  SelectionFrame::kNone, {}},
        FrameCase{"EmptyListHasNone", [](SelectBoard&) { return std::vector<Entity>{}; }, SelectionFrame::kNone, {}},
        FrameCase{"GroupThatIsItsOwnMemberEndsWithoutFrame",
                  [](SelectBoard& b) {
                    // Built by hand, since group() creates its entity itself and cannot be told to
                    // list it as a member. Expanding g leads back to g, so the expansion has to
                    // stop on an entity it has already met instead of running on without end.
                    const Entity g = b.world.spawn_empty_entity();
                    (void)b.world.insert(g, core::Group{});
                    (void)b.world.insert(g, core::GroupMember{g});
                    (void)b.world.insert(g, core::GroupMembers{{g}});
                    return std::vector{g};
                  },
                  SelectionFrame::kNone, {}}),
    [](const auto& info) { return info.param.name; });

TEST(SelectionFrameCache, UsedOnlyForMixedRotationsOfExactlyItsEntities) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 10, 10, 0.3f);
  const Entity b = board.box(20, 0, 10, 10, 0.5f);
  const Entity c = board.box(40, 0, 10, 10, 0.5f);
  const std::vector<Entity> both{b, a};
  // The cached box and the angle 0.7 could not be computed from these elements, so finding them in
  // the result proves that the cache was read. The angles 0.3 and 0.5 are mixed, which is the
  // condition for using it.
  board.state.set_named(kSelectFrameCacheKey, SelectFrameCache{frame_cache_ids(both), {1, 2, 3, 4}, 0.7f});
  auto ctx = board.ctx();
  SelectionFrame f = selection_frame_of(ctx, both);
  EXPECT_EQ(f.box(), (core::Rect{1, 2, 3, 4}));
  EXPECT_EQ(f.rotation, 0.7f);

  // Contains both cached entities plus one more. Overlap is not enough, so the frame is computed
  // and comes out upright for the mixed angles.
  const std::vector<Entity> three{a, b, c};
  f = selection_frame_of(ctx, three);
  EXPECT_EQ(f.rotation, 0.0f) << "another set of entities computes afresh";
  EXPECT_NE(f.box(), (core::Rect{1, 2, 3, 4}));

  const std::vector<Entity> same_angle{b, c};
  // The ids match this time, but b and c share 0.5; the computed angle wins over the cached 0.7.
  board.state.set_named(kSelectFrameCacheKey, SelectFrameCache{frame_cache_ids(same_angle), {1, 2, 3, 4}, 0.7f});
  f = selection_frame_of(ctx, same_angle);
  EXPECT_NEAR(f.rotation, 0.5f, 1e-6) << "a common angle needs no cache";

  // The named slot can hold a value of any type. An int there has to be treated as no cache, not
  // as an error.
  board.state.set_named(kSelectFrameCacheKey, 5);
  f = selection_frame_of(ctx, both);
  EXPECT_EQ(f.rotation, 0.0f) << "a cache of another type is not read";
}

TEST(SelectionFramePreview, ThePreviewTransformMovesTheFrame) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 10, 10);
  // The world still holds the element at (0, 0). The frame follows the preview, so its 10 x 10 box
  // starts at (100, 50).
  board.state.set_preview_transform(a, Transform{100, 50, 1, 1, 0, 0});
  auto ctx = board.ctx();
  const std::vector<Entity> one{a};
  EXPECT_EQ(selection_frame_of(ctx, one).box(), (core::Rect{100, 50, 110, 60}));
}

// Modes of the elements and the answer expected for the set. The elements' common mode is kept,
// differing modes give 0, and so does an empty set.
struct ModeCase {
  std::string name;
  std::vector<std::uint8_t> member_modes;
  // Wraps the elements in one group, to check that the group answers for its members.
  bool grouped;
  // 255 stands for a descriptor without an answer; another value overrides the elements, as in
  // DescriptorDecides, where 2 wins over 1 and 1.
  std::uint8_t descriptor_answer;
  std::uint8_t expected;
};

class HandleModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(HandleModes, OfASet) {
  const ModeCase& c = GetParam();
  SelectBoard board;
  board.descriptor->handle_mode_answer = c.descriptor_answer;
  std::vector<Entity> entities;
  for (std::size_t i = 0; i < c.member_modes.size(); ++i) {
    // The mode belongs to the kind, so each element needs a type of its own; with a shared type
    // the last mode would apply to all of them.
    const std::string type = "kind" + std::to_string(i);
    board.kind(type).mode = c.member_modes[i];
    entities.push_back(board.spawn(type, Transform{}, BoundingBox{0, 0, 1, 1}));
  }
  // The group is made from the old list before the assignment replaces that list with the group
  // alone.
  if (c.grouped) entities = {board.group(entities)};
  auto ctx = board.ctx();
  EXPECT_EQ(selection_handle_mode(ctx, entities), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandleModes,
                         ::testing::Values(ModeCase{"Empty", {}, false, 255, 0},
                                           ModeCase{"GroupAllCorners", {1, 1}, true, 255, 1},
                                           ModeCase{"GroupOneMemberAll", {1, 0}, true, 255, 0},
                                           ModeCase{"SeveralAllNone", {3, 3}, false, 255, 3},
                                           ModeCase{"SeveralDiffer", {2, 1}, false, 255, 0},
                                           ModeCase{"DescriptorDecides", {1, 1}, false, 2, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(GroupMembers, ListedMembersFirstThenOthersNamingTheGroupOnce) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 1, 1);
  const Entity b = board.box(0, 0, 1, 1);
  const Entity stray = board.box(0, 0, 1, 1);
  // Listed in the reverse of creation order, so the result shows that the list decides and not the
  // entity order.
  const Entity g = board.group({b, a});
  const Entity other = board.group({});
  (void)board.world.insert(stray, core::GroupMember{g});
  // A listed entity that names another group is not a member.
  const Entity foreign = board.box(0, 0, 1, 1);
  (void)board.world.insert(foreign, core::GroupMember{other});
  // Touches the list side only; foreign's own GroupMember still names the other group. Membership
  // needs that component to name g, which is why stray is found without being listed and foreign
  // is left out.
  board.world.get_mut<core::GroupMembers>(g)->members.push_back(foreign);
  EXPECT_EQ(group_member_entities(board.world, g), (std::vector<Entity>{b, a, stray}));
  // A group without members answers nullopt, not an empty list.
  EXPECT_EQ(group_member_entities(board.world, board.group({})), std::nullopt);
}

TEST(SelectionChrome, RefreshKeepsMarkersAndPushesTheFrame) {
  SelectBoard board;
  const Entity a = board.box(0, 0, 10, 10);
  const Entity b = board.box(20, 0, 10, 10);
  board.state.push_overlay(core::DropRect{1, 1, 2, 2});
  board.state.push_overlay(core::GuideLine{});
  board.state.push_overlay(core::HandleMarker{});
  // Cleared because the set-up above may have set it, so the check at the end can only pass
  // through the refresh itself.
  board.state.changed = false;
  auto ctx = board.ctx();
  const std::vector<Entity> both{a, b};
  // Both the angle 0.25 and the box are given, and they replace the computed ones: the two
  // elements alone would reach x = 30, not 5.
  select_refresh_selection_overlay(ctx, both, true, 0.25f, core::Rect{0, 0, 5, 5});
  ASSERT_EQ(board.state.overlays.size(), 2u) << "the guide and the stale handle marker are dropped";
  // The drop rectangle is the one marker that survives, and it stays in front of the new frame.
  EXPECT_EQ(core::overlay_kind(board.state.overlays[0]), 3);
  const auto& frame = std::get<core::SelectionFrameItem>(board.state.overlays[1]);
  EXPECT_EQ(frame.rotation, 0.25f);
  EXPECT_EQ(frame.max_x, 5.0f);
  // A frame around two elements has no pivot; the single element below does.
  EXPECT_EQ(frame.has_pivot, 0u);
  EXPECT_EQ(frame.rotation_handle, 1);
  EXPECT_TRUE(board.state.changed);

  // A single element's frame carries its pivot.
  const std::vector<Entity> one{a};
  // With neither an angle nor a box given, the frame comes from the element itself, hence the
  // pivot at the centre, x = 5.
  select_refresh_selection_overlay(ctx, one, false, 0.0f, std::nullopt);
  const auto& single = std::get<core::SelectionFrameItem>(board.state.overlays.back());
  EXPECT_EQ(single.has_pivot, 1u);
  EXPECT_EQ(single.pivot_x, 5.0f);
}

TEST(SelectionChrome, GivenRotationOfAFrameThatCannotTurn) {
  // The element's own mode (3) makes its frame not rotatable; a descriptor
  // gives the set mode 0. With a rotation given the rotate handle then shows
  // unless an element forbids it; without one the frame's flag stands.
  SelectBoard board;
  board.kind("fixed").mode = 3;
  board.descriptor->handle_mode_answer = 0;
  const Entity a = board.spawn("fixed", Transform{}, BoundingBox{0, 0, 10, 10});
  auto ctx = board.ctx();
  const std::vector<Entity> one{a};
  // Looks up the last overlay anew on each call and copies it, because each refresh replaces the
  // frame item and a kept reference could go stale.
  auto frame_item = [&] { return std::get<core::SelectionFrameItem>(board.state.overlays.back()); };
  select_refresh_selection_overlay(ctx, one, true, 0.5f, std::nullopt);
  EXPECT_EQ(frame_item().handle_mode, 0);
  EXPECT_EQ(frame_item().rotation_handle, 1);
  EXPECT_EQ(frame_item().rotation, 0.5f);

  select_refresh_selection_overlay(ctx, one, false, 0.0f, std::nullopt);
  EXPECT_EQ(frame_item().rotation_handle, 0);

  (void)board.world.insert(a, core::NoRotation{});
  // A given angle does not outweigh NoRotation; the mode is still 0 here, so the component alone
  // hides the handle.
  select_refresh_selection_overlay(ctx, one, true, 0.5f, std::nullopt);
  EXPECT_EQ(frame_item().rotation_handle, 0);

  // The descriptor now answers 3 and NoRotation is taken away again, so the mode is the sole
  // reason left for the hidden handle.
  board.descriptor->handle_mode_answer = 3;
  (void)board.world.remove<core::NoRotation>(a);
  select_refresh_selection_overlay(ctx, one, true, 0.5f, std::nullopt);
  EXPECT_EQ(frame_item().rotation_handle, 0) << "mode 3 keeps the frame's own flag";
}

TEST(SelectionChrome, ParentIsNonSelectable) {
  SelectBoard board;
  const Entity parent = board.box(0, 0, 10, 10);
  const Entity child = board.box(0, 0, 1, 1);
  board.child_of(child, parent);
  EXPECT_FALSE(parent_is_non_selectable(board.world, child));
  (void)board.world.insert(parent, core::NonSelectable{});
  EXPECT_TRUE(parent_is_non_selectable(board.world, child));
  // Looks at the parent and not at the entity itself: parent is marked NonSelectable but has no
  // Parent, so the answer is false.
  EXPECT_FALSE(parent_is_non_selectable(board.world, parent));
}

}  // namespace
}  // namespace tarvel::renderer::tools
