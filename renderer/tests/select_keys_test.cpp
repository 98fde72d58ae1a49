// The select tool's keys through the host: arrow nudges with their own
// commit (no previews left behind, children moved in their parents' space,
// locked followers left alone), Delete of what nobody holds, arrows and typing
// into owned cells.

#include <gtest/gtest.h>

#include "select_host_fixture.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using testing::SelectHost;

// `dx` and `dy` are the expected move in world units, with y growing downwards.
struct NudgeCase {
  std::string code;
  bool shift;
  float zoom;
  float dx, dy;
};

class Nudge : public SelectHost, public ::testing::WithParamInterface<NudgeCase> {};

TEST_P(Nudge, MovesBySteppedScreenPixelsAndCommits) {
  const NudgeCase c = GetParam();
  camera(0, 0, c.zoom);
  const Entity a = box(10, 20, 30, 30);
  select_entity(host, a);
  // Events from the setup are flushed and dropped, so the commits counted below come from the key
  // press alone.
  flush_host_events(host);
  delivered.clear();
  key(c.code, c.shift);
  EXPECT_NEAR(transform(a).x, 10 + c.dx, 1e-3);
  EXPECT_NEAR(transform(a).y, 20 + c.dy, 1e-3);
  EXPECT_TRUE(host.tool_state().preview_transforms.empty()) << "a nudge leaves no preview behind";
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 1u);
  // The inverse action holds the position from before the nudge, which is what undo puts back.
  EXPECT_EQ(commits[0]["actions"][0]["inverse"][0]["component"]["position"], json::array({10.0, 20.0}));
  ASSERT_TRUE(undo());
  EXPECT_FLOAT_EQ(transform(a).x, 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, Nudge,
                         ::testing::Values(NudgeCase{"ArrowRight", false, 1, 1, 0},
                                           NudgeCase{"ArrowLeft", true, 1, -10, 0},
                                           NudgeCase{"ArrowRight", true, 2, 5, 0},
                                           NudgeCase{"ArrowUp", false, 0.02f, 0, -50},
                                           NudgeCase{"ArrowDown", false, 4, 0, 0.25f}));

// The parent's scale of 2 halves the step in the child's own space: 10 world units become 5, so
// the stored x goes from 10 to 15.
TEST_F(SelectHost, ANudgedChildMovesInItsParentsSpace) {
  const Entity parent = element("frame", core::Transform{100, 0, 2, 2, 0, 0}, {0, 0, 400, 400});
  const Entity child = box(10, 10, 20, 20);
  (void)host.world.insert(child, core::Parent{parent});
  select_entity(host, child);
  flush_host_events(host);
  delivered.clear();
  key("ArrowRight", true);  // 10 world units
  EXPECT_NEAR(transform(child).x, 15, 1e-3) << "5 in a parent scaled by 2";
  EXPECT_NEAR(transform(child).y, 10, 1e-3);
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 1u);
  // The commit carries the position in the parent's space, 15, and not the world position, which
  // would be 100 + 2 * 15 = 130.
  EXPECT_NEAR(commits[0]["actions"][0]["forward"][0]["component"]["position"][0].get<double>(), 15, 1e-3);
  ASSERT_TRUE(undo());
  EXPECT_FLOAT_EQ(transform(child).x, 10);
}

// Only the leader is selected; the others could move only through their Follower link. The free
// one keeps its distance of 50 from the leader, while the locked one stays at 80.
TEST_F(SelectHost, ANudgeCarriesFollowersButNotLockedOnes) {
  const Entity leader = box(0, 0, 10, 10);
  const Entity follower = box(50, 0, 10, 10);
  const Entity locked = box(80, 0, 10, 10);
  (void)host.world.insert(follower, core::Follower{leader});
  (void)host.world.insert(locked, core::Follower{leader});
  (void)host.world.insert(locked, core::Locked{});
  select_entity(host, leader);
  key("ArrowRight");
  EXPECT_FLOAT_EQ(transform(leader).x, 1);
  EXPECT_FLOAT_EQ(transform(follower).x, 51);
  EXPECT_FLOAT_EQ(transform(locked).x, 80);
}

TEST_F(SelectHost, ALockedSelectionIsNotNudged) {
  const Entity a = box(0, 0, 10, 10);
  (void)host.world.insert(a, core::Locked{});
  select_entity(host, a);
  flush_host_events(host);
  delivered.clear();
  key("ArrowRight");
  EXPECT_FLOAT_EQ(transform(a).x, 0);
  // A refused nudge must also send no commit, as an unchanged position alone would not show that.
  EXPECT_TRUE(delivered_named("world_commit").empty());
}

TEST_F(SelectHost, DeleteRemovesTopLevelElementsNobodyHolds) {
  const Entity plain = box(0, 0, 10, 10);
  const Entity locked = box(20, 0, 10, 10);
  (void)host.world.insert(locked, core::Locked{});
  const Entity held = box(40, 0, 10, 10);
  host.world.resources().insert(RemoteLocks{});
  // The table maps an entity to whoever holds it, and an entry here is enough to keep the element
  // from being deleted.
  host.world.resources().get<RemoteLocks>()->holders[held] = "someone";
  const Entity child = box(1, 1, 2, 2);
  (void)host.world.insert(child, core::Parent{plain});
  const std::vector<Entity> all{plain, locked, held, child};
  select_entities(host, all);
  key("Delete");
  EXPECT_FALSE(host.world.alive(plain));
  EXPECT_TRUE(host.world.alive(locked));
  EXPECT_TRUE(host.world.alive(held));
  // The selection is emptied completely, even though the locked and held elements survive.
  EXPECT_TRUE(host.tool_state().selection.empty());
  // The whole key press makes one commit, however many elements were selected.
  EXPECT_EQ(delivered_named("world_commit").size(), 1u);
}

class Cells : public SelectHost {
 protected:
  // Two cells lie side by side, the second starting at x = 100 where the first ends. Membership is
  // written in both directions, on the group and on each cell, and each test starts with the first
  // cell selected and no events pending.
  Cells() {
    table = element("table", core::Transform{0, 0}, {0, 0, 200, 100});
    first = element("cell", core::Transform{0, 0}, {0, 0, 100, 100});
    second = element("cell", core::Transform{100, 0}, {0, 0, 100, 100});
    (void)host.world.insert(table, core::Group{});
    (void)host.world.insert(table, core::GroupMembers{{first, second}});
    (void)host.world.insert(first, core::GroupMember{table});
    (void)host.world.insert(second, core::GroupMember{table});
    select_entity(host, first);
    flush_host_events(host);
    delivered.clear();
  }
  Entity table, first, second;
};

TEST_F(Cells, AnArrowSelectsTheNeighbourOrNothingMoves) {
  key("ArrowRight");
  EXPECT_EQ(host.tool_state().selection, std::vector<Entity>{second});
  // The last clicked element follows the selection even though no pointer was used.
  EXPECT_EQ(state().last_clicked, second);
  key("ArrowRight");  // no neighbour: consumed, no nudge
  EXPECT_EQ(host.tool_state().selection, std::vector<Entity>{second});
  // A nudge would have left the cell at 101.
  EXPECT_FLOAT_EQ(transform(second).x, 100);
  EXPECT_TRUE(delivered_named("world_commit").empty());
}

TEST_F(Cells, TypingOffersTheTextToTheCell) {
  key("KeyA", false, "a");
  EXPECT_EQ(host.tool_state().editing, std::vector<Entity>{first}) << "the cell accepted and is edited";
  key("Enter");  // goes to the edit, which Enter ends
  EXPECT_TRUE(host.tool_state().editing.empty());
  key("Enter");  // Enter offers no text
  EXPECT_EQ(host.tool_state().editing, std::vector<Entity>{first});
  // The edit has to be closed first, or the next key would go to it and prove nothing about ctrl.
  stop_text_editing(host);
  key("KeyB", false, "b", true);  // ctrl: nothing offered
  // Four keys give two offers: the Enter that ended the edit and ctrl with "b" add none.
  EXPECT_EQ(cells->offered, (std::vector<std::string>{"a", "<none>"}));
}

}  // namespace
}  // namespace tarvel::renderer
