// Grouping and ungrouping through `update` on a real board: nothing changes when fewer than
// two members would remain, a group plus an element becomes one group, and one undo restores
// the old group.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop {
namespace {

class SelectionOps : public testing::BoardSessionTest {
 protected:
  std::vector<renderer::Entity> shapes(std::size_t n) {
    std::vector<renderer::Entity> out;
    for (std::uint64_t id : seeded_ids(n)) out.push_back(*host().world.resolve_entity(id));
    return out;
  }
  void select(std::vector<renderer::Entity> entities) { renderer::select_entities(host(), entities); }
  std::size_t pending() {
    const auto* p = host().world.resources().get<core::PendingCommands>();
    return p ? p->items.size() : 0;
  }
  std::optional<renderer::Entity> group_of(renderer::Entity e) {
    const auto* member = host().world.get<core::GroupMember>(e);
    return member ? std::optional(member->group) : std::nullopt;
  }
  std::size_t members_of(renderer::Entity g) {
    const auto* members = host().world.get<core::GroupMembers>(g);
    return members ? members->members.size() : 0;
  }
};

TEST_F(SelectionOps, GroupingNeedsTwoMembersAndChangesNothingOtherwise) {
  ASSERT_TRUE(open("group-few", 4));
  const auto s = shapes(4);
  AppState state;
  select({s[0], s[1]});
  update(state, Message::GroupSelection{});
  const auto g = group_of(s[0]);
  ASSERT_TRUE(g);
  EXPECT_EQ(group_of(s[1]), g);
  step();
  const std::size_t before = pending();

  (void)host().world.insert(s[0], core::Locked{});
  (void)host().world.insert(s[1], core::Locked{});
  (void)host().world.insert(s[2], core::Locked{});
  struct Case {
    const char* name;
    std::vector<renderer::Entity> selected;
  };
  const std::vector<Case> cases = {
      {"one element", {s[3]}},
      {"an element and a locked one", {s[3], s[2]}},
      {"a group of locked members and a locked element", {*g, s[2]}},
  };
  for (const Case& c : cases) {
    select(c.selected);
    update(state, Message::GroupSelection{});
    EXPECT_TRUE(host().world.alive(*g)) << c.name;  // the selected group is not dissolved
    EXPECT_EQ(members_of(*g), 2u) << c.name;
    EXPECT_EQ(group_of(s[0]), g) << c.name;
    EXPECT_FALSE(group_of(s[3])) << c.name;
    EXPECT_EQ(pending(), before) << c.name;
    EXPECT_EQ(renderer::selected_entities(host()), c.selected) << c.name;
  }
}

TEST_F(SelectionOps, AGroupPlusAnElementIsOneGroupAndUngroupingDissolvesIt) {
  ASSERT_TRUE(open("group-merge", 3));
  const auto s = shapes(3);
  AppState state;
  select({s[0], s[1]});
  update(state, Message::GroupSelection{});
  const auto first = group_of(s[0]);
  ASSERT_TRUE(first);
  ASSERT_EQ(pending(), 1u);
  step();  // drawn: every element now has its stacking level, which must not keep it out

  select({*first, s[2]});
  update(state, Message::GroupSelection{});
  const auto merged = group_of(s[2]);
  ASSERT_TRUE(merged);
  EXPECT_NE(merged, first);
  EXPECT_EQ(members_of(*merged), 3u);
  EXPECT_EQ(group_of(s[0]), merged);
  EXPECT_FALSE(host().world.alive(*first));
  EXPECT_EQ(renderer::selected_entities(host()), std::vector{*merged});
  // One record: the old group goes, the new one comes, the members move over.
  const auto* record = host().world.resources().get<core::PendingCommands>();
  ASSERT_TRUE(record);
  ASSERT_EQ(record->items.size(), 1u);
  const std::string forward = record->items[0].at("forward").dump();
  EXPECT_NE(forward.find(R"("type":"despawn")"), std::string::npos) << forward;
  const std::string inverse = record->items[0].at("inverse").dump();
  EXPECT_TRUE(inverse.find(R"("type":"spawn")") < inverse.find(R"("type":"despawn")")) << inverse;

  select({*merged});
  update(state, Message::UngroupSelection{});
  EXPECT_FALSE(group_of(s[0]));
  EXPECT_FALSE(host().world.alive(*merged));
  EXPECT_EQ(renderer::selected_entities(host()).size(), 3u);
}

// The stand-in gives every connection an id ordinal, as the service does; once the board has
// taken it, the new group has a stable id of the client band and the grouping is one commit
// that the service's document takes.
TEST_F(SelectionOps, AGroupingReachesTheServiceAsOneCommit) {
  ASSERT_TRUE(open("group-doc", 2));
  ASSERT_TRUE(testing::eventually([&] {
    std::vector<client::RealtimeEvent> events;
    while (auto e = session().inbox->try_recv()) events.push_back(std::move(*e));
    step(session(), std::move(events));
    return host().client_ids.client_ordinal.has_value();
  }));
  const auto s = shapes(2);
  AppState state;
  select({s[0], s[1]});
  update(state, Message::GroupSelection{});
  const auto g = group_of(s[0]);
  ASSERT_TRUE(g);
  const auto stable = host().world.entity_stable_id(*g);
  ASSERT_TRUE(stable.has_value());
  EXPECT_GE(*stable, testing::kClientBand);
  EXPECT_LT(*stable, 2 * testing::kClientBand);
  step();
  ASSERT_TRUE(testing::eventually([&] {
    return service.command({{"cmd", "ws_stats"}, {"board", "group-doc"}}).at("commits").size() == 1;
  }));
  EXPECT_TRUE(board::take_reload_requests().empty());
  ASSERT_TRUE(session().canonical && session().canonical->history);
  EXPECT_TRUE(session().canonical->history->can_undo()) << "the grouping is an undo step";
}

}  // namespace
}  // namespace tarvel::desktop
