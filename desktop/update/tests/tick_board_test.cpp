// The tick's first step on a real board: remote events waiting in the shown board's inbox
// reach its world before the next frame.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"

namespace tarvel::desktop {
namespace {

using TickOnBoard = testing::BoardSessionTest;

TEST_F(TickOnBoard, RemoteEventsOfTheShownBoardAreApplied) {
  board::BoardSession* session = open("remote");
  ASSERT_TRUE(session);
  ASSERT_TRUE(testing::eventually(
      [&] { return service.command({{"cmd", "ws_stats"}, {"board", "remote"}}).at("sockets").get<int>() >= 1; }));
  // Told to the socket: a catch-up that ran before the seed would never see it.
  service.command({{"cmd", "seed_shapes"}, {"board", "remote"}, {"count", 3}, {"broadcast", true}});
  const std::uint64_t first = testing::kClientBand;
  AppState state;
  board::set_board_activity_ms(0);
  now_ = 7'000'000;
  ASSERT_TRUE(testing::eventually([&] {
    update(state, Message::Tick{});
    return session->scene->world.resolve_entity(first + 2).has_value();
  }));
  EXPECT_TRUE(session->scene->world.resolve_entity(first).has_value());
  EXPECT_EQ(board::board_activity_ms(), 7'000'000);
}

TEST_F(TickOnBoard, WithoutASessionTheLaterStepsStillRun) {
  board::active_board_id_tls() = "not-built";
  board::host_tool_tls() = "pen";
  AppState state;
  EXPECT_TRUE(update(state, Message::Tick{}).empty());
  EXPECT_EQ(state.current_tool, "pen");
}

}  // namespace
}  // namespace tarvel::desktop
