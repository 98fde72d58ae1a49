#include <gtest/gtest.h>

#include "all_messages.hpp"
#include "families.hpp"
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

// Every family's list, with more lists after them.
template <typename... More>
constexpr bool every_family_and(MessageTypes<>, More...) {
  return every_variant_has_one_family<
      TickMessages, BoardHeaderMessages, SupportReportMessages, FollowMessages, AvatarsMessages, ToolsMessages,
      MediaInsertionMessages, EmbedEditorMessages, PickersMessages, TabsMessages, DashboardProjectsMessages,
      DashboardBoardsMessages, ShareAndExportMessages, WindowMessages, SelectionOperationsMessages,
      LinkAndColorsMessages, PdfFileFlipCardMessages, PopupsAndTaskCardsMessages, StyleSettersMessages,
      SignInMessages, MediaBytesMessages, MediaAndTimerMessages, VotingMessages, ElementClipboardMessages,
      TextClipboardMessages, BoardSettingsMessages, More...>();
}

// The route check itself: the real families pass it; a variant named by two families, or one
// that no family names, fails it.
TEST(FamilyRouting, EveryVariantHasExactlyOneFamily) {
  EXPECT_TRUE(every_family_and(MessageTypes<>{}));
  EXPECT_FALSE(every_family_and(MessageTypes<>{}, MessageTypes<Message::ZoomIn>{}));
  EXPECT_FALSE(every_variant_has_one_family<BoardHeaderMessages>());
  const auto counts = families_per_variant<BoardHeaderMessages, MessageTypes<Message::ZoomIn>>();
  EXPECT_EQ(counts[static_cast<std::size_t>(Message::Kind::ZoomIn)], 2);
  EXPECT_EQ(counts[static_cast<std::size_t>(Message::Kind::ZoomOut)], 1);
  EXPECT_EQ(counts[static_cast<std::size_t>(Message::Kind::Tick)], 0);
}

}  // namespace
}  // namespace tarvel::desktop
