#include <gtest/gtest.h>

#include "all_messages.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

using Dispatch = testing::UpdateTest;

TEST_F(Dispatch, EveryMessageButTheTickAndPointerMovesStampsActivity) {
  const auto messages = testing::one_message_of_each_variant();
  ASSERT_EQ(messages.size(), Message::variant_count);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    ASSERT_EQ(messages[i].index(), i);
    AppState state;
    board::board_last_activity_ms_tls() = -1;
    now_ = 5000.0 + static_cast<double>(i);
    update(state, messages[i]);
    const double expected = (i == 0 || i == 112) ? -1 : now_;
    EXPECT_EQ(board::board_last_activity_ms_tls(), expected) << "variant " << i;
  }
}

// A board command on the home tab changes nothing and starts nothing, yet counts as activity.
TEST_F(Dispatch, ZoomOnTheHomeTabStampsButDoesNothing) {
  AppState state;
  board::board_last_activity_ms_tls() = 0;
  now_ = 42'000;
  AppTask task = update(state, Message::ZoomIn{});
  EXPECT_TRUE(task.empty());
  EXPECT_EQ(board::board_last_activity_ms_tls(), 42'000);
  EXPECT_FALSE(state.zoom_menu_open);
}

}  // namespace
}  // namespace tarvel::desktop
