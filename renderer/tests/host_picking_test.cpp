/*
 * Tests which entity a click finds. The fixture puts a world position into the tool input and then
 * asks one of two picks, the selecting one or the clickable one, so no screen coordinates are
 * involved. Stacking key, group membership, parenthood and markers decide among the boxes under
 * the point, and the rotated box test is checked on its own at the end.
 */
#include <gtest/gtest.h>

#include "box_board.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/renderer/host/picking.hpp"

namespace tarvel::renderer {
namespace {

class Picking : public testing::BoxBoard {
 protected:
  Entity box_at(float x, float y) { return add_box(x, y, 40, 40, {1, 0, 0, 1}); }
  std::optional<Entity> pick(float x, float y) {
    host.tool_manager.input().world_position = {x, y};
    return pick_entity_at_point(host);
  }
  std::optional<Entity> pick_clickable(float x, float y) {
    host.tool_manager.input().world_position = {x, y};
    return pick_clickable_entity_at_point(host);
  }
};

TEST_F(Picking, HighestStackingKeyWinsAndEqualKeysKeepTheFirstHit) {
  const Entity first = box_at(0, 0);
  const Entity second = box_at(10, 10);
  EXPECT_EQ(pick(20, 20), first);  // equal keys: the first in query order
  (void)host.world.insert(second, core::ZOrder{1});
  EXPECT_EQ(pick(20, 20), second);
  (void)host.world.insert(first, core::ZIndex{1, 1});
  EXPECT_EQ(pick(20, 20), first);  // z beats order
  (void)host.world.insert(second, core::ZIndex{-5, 2});
  // ZIndex holds z and then the layer: -5 in layer 2 still wins over 1 in layer 1.
  EXPECT_EQ(pick(20, 20), second);  // layer beats z
  EXPECT_EQ(pick(200, 200), std::nullopt);
}

TEST_F(Picking, GroupsAnswerForMembersAndChildrenAreNeverPicked) {
  // The group needs no box of its own: the hit is on the member and the answer is the group.
  const Entity group = host.world.spawn_empty_entity();
  const Entity member = box_at(0, 0);
  (void)host.world.insert(member, core::GroupMember{group});
  EXPECT_EQ(pick(5, 5), group);
  const Entity parent = host.world.spawn_empty_entity();
  const Entity child = box_at(100, 0);
  (void)host.world.insert(child, core::Parent{parent});
  EXPECT_EQ(pick(105, 5), std::nullopt);
}

TEST_F(Picking, ClickableControlsAreFoundOnlyByTheClickablePick) {
  const Entity control = box_at(0, 0);
  (void)host.world.insert(control, core::NonSelectable{});
  (void)host.world.insert(control, core::ClickAction{"open", nlohmann::json::object()});
  const Entity member = box_at(100, 0);
  (void)host.world.insert(member, core::GroupMember{control});
  (void)host.world.insert(member, core::ClickAction{"vote", nlohmann::json(nullptr)});
  EXPECT_EQ(pick(5, 5), std::nullopt);
  EXPECT_EQ(pick_clickable(5, 5), control);
  EXPECT_EQ(pick_clickable(105, 5), member);  // no group redirection
}

// The box turns about its own centre, here (50, 10). After a quarter turn it covers x 40 to 60 and
// y -40 to 60, so (50, 45) is inside and (95, 10), which the unturned box holds, is outside. A
// scale of -1 mirrors it to x -100 to 0.
TEST(RotatedBox, EdgesInsideAndTinyRotationsIgnored) {
  const core::BoundingBox box{0, 0, 100, 20};
  const struct {
    const char* name;
    core::Transform t;
    float x, y;
    bool inside;
  } cases[] = {
      {"edge", {10, 10}, 110, 30, true},
      {"just outside", {10, 10}, 110.01f, 30, false},
      {"mirrored scale", {0, 0, -1, 1}, -50, 10, true},
      {"tiny rotation tests the plain box", {0, 0, 1, 1, 0.0005f}, 100, 20, true},
      {"quarter turn", {0, 0, 1, 1, 1.5707964f}, 50, 45, true},
      {"quarter turn outside", {0, 0, 1, 1, 1.5707964f}, 95, 10, false},
  };
  for (const auto& c : cases) EXPECT_EQ(rotated_box_contains_point(c.x, c.y, c.t, box), c.inside) << c.name;
}

}  // namespace
}  // namespace tarvel::renderer
