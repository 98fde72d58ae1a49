// The shared board timer, the header's drop-downs and the video seek bar through `update`, on
// a clock the test sets; and the timer message as a second client on the stand-in gets it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "board_session_fixture.hpp"
#include "families.hpp"
#include "tarvel/client/realtime_types.hpp"
#include "tarvel/desktop/board/snapshot.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class MediaTimer : public testing::UpdateTest {};

// Durations and the time left are in seconds, but `ends_at` is a clock time in milliseconds, so
// 300 s ahead is `now + 300'000`. The revision and the panel flag keep their defaults.
BoardTimer timer_with(BoardTimerStatus status, std::int64_t duration, std::int64_t remaining,
                      std::optional<double> ends_at = std::nullopt) {
  BoardTimer t;
  t.status = status;
  t.duration_sec = duration;
  t.remaining_sec = remaining;
  t.ends_at = ends_at;
  return t;
}

// Each row runs one message on a state of its own, so the rows do not depend on each other's
// order. A paused or idle timer keeps its count in `remaining_sec`; a running one is measured by
// `ends_at`, and its `remaining_sec` is left as it was at the start.
TEST_F(MediaTimer, TimerChangesAsTheirTable) {
  using S = BoardTimerStatus;
  // The clock stands still during the test, so the ends worked out from this copy can be compared
  // exactly.
  const double now = now_;
  struct Case {
    const char* name;
    BoardTimer before;
    Message message;
    S status;
    std::int64_t duration;
    std::int64_t remaining;
    std::optional<double> ends_at;
  };
  std::vector<Case> cases;
  // 5900 + 300 would be 6200; both the duration and the time left stop at 5999, which is 99:59.
  cases.push_back({"+5м on a paused timer with 5,900 s left", timer_with(S::Paused, 5900, 5900), Message::AddTimerTime{300},
                   S::Paused, 5999, 5999, std::nullopt});
  // The two values are limited separately: 100 - 60 leaves a duration of 40, while 20 - 60 is
  // below zero and becomes 0.
  cases.push_back({"a negative addition stops at 0 left", timer_with(S::Paused, 100, 20), Message::AddTimerTime{-60},
                   S::Paused, 40, 0, std::nullopt});
  // 60 - 60 is 0, raised to 30; on an idle timer the time left follows the duration.
  cases.push_back({"an idle duration stays at least 30 s", timer_with(S::Idle, 60, 60), Message::AddTimerTime{-60}, S::Idle,
                   30, 30, std::nullopt});
  // The addition moves the end, not the time left: -10 s + 30 s is 20 s ahead, the duration grows
  // to 90 and `remaining_sec` stays 60.
  cases.push_back({"an end 10 s in the past plus 30 s is 20 s ahead", timer_with(S::Running, 60, 60, now - 10'000),
                   Message::AddTimerTime{30}, S::Running, 90, 60, now + 20'000});
  // -10 s + 5 s would still be 5 s in the past, so the end is raised to the present.
  cases.push_back({"an end 10 s in the past plus 5 s is now", timer_with(S::Running, 60, 60, now - 10'000),
                   Message::AddTimerTime{5}, S::Running, 65, 60, now});
  // Setting a duration also stops a running timer: it goes back to idle and its end is dropped.
  cases.push_back({"a duration of 10 gives 30", timer_with(S::Running, 300, 300, now + 5'000), Message::SetTimerDuration{10},
                   S::Idle, 30, 30, std::nullopt});
  cases.push_back({"a duration above 99:59 gives 5,999", timer_with(S::Idle, 300, 300), Message::SetTimerDuration{9000},
                   S::Idle, 5999, 5999, std::nullopt});
  cases.push_back({"idle starts", timer_with(S::Idle, 300, 300), Message::ToggleTimer{}, S::Running, 300, 300, now + 300'000});
  // 12,300 ms are 12.3 s, kept as 13, so a pause does not take away a part of a second.
  cases.push_back({"running pauses with the seconds left, rounded up", timer_with(S::Running, 300, 300, now + 12'300),
                   Message::ToggleTimer{}, S::Paused, 300, 13, std::nullopt});
  // The new end comes from the 13 s left, not from the full duration of 300.
  cases.push_back({"paused resumes", timer_with(S::Paused, 300, 13), Message::ToggleTimer{}, S::Running, 300, 13, now + 13'000});
  cases.push_back({"reset", timer_with(S::Paused, 300, 13), Message::ResetTimer{}, S::Idle, 300, 300, std::nullopt});
  cases.push_back({"stop resets a running timer", timer_with(S::Running, 120, 120, now + 1'000), Message::StopTimer{}, S::Idle,
                   120, 120, std::nullopt});
  for (Case& c : cases) {
    AppState state;
    state.board_timer = c.before;
    // A revision below the clock, so the expected new one is the clock itself and not 5 + 1.
    state.board_timer.rev = 5;
    update(state, std::move(c.message));
    EXPECT_EQ(state.board_timer.status, c.status) << c.name;
    EXPECT_EQ(state.board_timer.duration_sec, c.duration) << c.name;
    EXPECT_EQ(state.board_timer.remaining_sec, c.remaining) << c.name;
    EXPECT_EQ(state.board_timer.ends_at, c.ends_at) << c.name;
    EXPECT_EQ(state.board_timer.rev, now) << c.name;  // every change is published with a newer revision
  }
}

// A new revision is the clock's time or the old revision plus one, whichever is greater, so it
// grows even when the clock has not moved.
TEST_F(MediaTimer, RevisionsStayOrderedWithinOneMillisecond) {
  AppState state;
  update(state, Message::ToggleTimer{});
  const double first = state.board_timer.rev;
  update(state, Message::ToggleTimer{});
  EXPECT_EQ(first, now_);
  EXPECT_EQ(state.board_timer.rev, first + 1);
  BoardTimer ahead;
  ahead.rev = 2e12;  // a revision from a clock ahead of ours
  // The clock given here is 10, far behind the revision, so the result comes from the revision
  // alone.
  bump_timer_rev(ahead, 10);
  EXPECT_EQ(ahead.rev, 2e12 + 1);

  // Stopping an idle timer publishes nothing and closes the panel.
  state.board_timer = BoardTimer{};
  state.board_timer.panel_open = true;
  update(state, Message::StopTimer{});
  EXPECT_EQ(state.board_timer.rev, 0);
  EXPECT_FALSE(state.board_timer.panel_open);
}

TEST_F(MediaTimer, PanelsDropDownsAndTheSeekBar) {
  AppState state;
  // One header panel shows at a time: opening the timer's panel closes the drop-down that was
  // open.
  state.open_header_dropdown = "participants";
  update(state, Message::ToggleTimerPanel{});
  EXPECT_TRUE(state.board_timer.panel_open);
  EXPECT_FALSE(state.open_header_dropdown);

  // Three leftovers of other header and menu actions, set so that opening a side panel has
  // something to clear.
  state.board_title_editing = true;
  state.summon_picker_open = true;
  state.hovered_menu_item = "grid";
  update(state, Message::ToggleSidePanel{"settings"});
  EXPECT_EQ(state.open_header_dropdown, "settings");
  EXPECT_FALSE(state.board_title_editing);
  EXPECT_FALSE(state.summon_picker_open);
  EXPECT_FALSE(state.hovered_menu_item);
  update(state, Message::ToggleSidePanel{"settings"});  // the same button again closes it
  EXPECT_FALSE(state.open_header_dropdown);

  update(state, Message::MediaSeekReleased{});  // never moved: nothing
  update(state, Message::MediaSeekChanged{0.25f});
  EXPECT_EQ(state.pending_seek, 0.25f);
  update(state, Message::MediaSeekReleased{});  // no video plays: the value is taken all the same
  EXPECT_FALSE(state.pending_seek);
  update(state, Message::ToggleVideoMute{});  // nothing plays: nothing happens
  update(state, Message::ToggleVideoPause{});
}

class MediaTimerOnBoard : public testing::BoardSessionTest {};

// The message travels as a preview; its fields keep the order the peers read them in.
TEST_F(MediaTimerOnBoard, ASecondClientGetsTheTimerWithItsKeysInOrder) {
  board::BoardSession* ours = open("timer");
  ASSERT_TRUE(ours);
  auto theirs = build("timer");
  ASSERT_TRUE(theirs);
  // The timer change goes out as a preview, which a client whose socket is not yet connected could
  // miss, so both sockets must be there first.
  ASSERT_TRUE(testing::eventually([&] { return service.command({{"cmd", "ws_stats"}, {"board", "timer"}}).at("sockets") == 2; }));
  // The board frame publishes what the board shares, its session id among it.
  board::publish_board_shared(board::build_board_snapshot(*ours, "timer"));

  AppState state;
  update(state, Message::ToggleTimer{});
  std::optional<client::PresenceEvent> received;
  ASSERT_TRUE(testing::eventually([&] {
    // Each poll empties the queue without blocking and drops events that carry no timer.
    while (auto p = theirs->named_events->try_recv())
      if (p->payload.contains("timer")) received = std::move(*p);
    return received.has_value();
  }));
  const json& timer = received->payload.at("timer");
  EXPECT_EQ(timer.at("status"), "running");
  EXPECT_EQ(timer.at("durationSec"), 300);
  EXPECT_EQ(timer.at("endsAt"), now_ + 300'000);
  EXPECT_EQ(timer.at("byId"), ours->session_id);

  // The order is checked on the raw text, because a parsed `nlohmann::json` object sorts its keys
  // and would hide the order they were sent in.
  const json previews = service.command({{"cmd", "previews"}, {"board", "timer"}}).at("previews");
  std::optional<std::string> text;
  for (const json& p : previews)
    if (p.get<std::string>().find("\"timer\"") != std::string::npos) text = p.get<std::string>();
  ASSERT_TRUE(text);
  // `find` gives `npos`, the largest value, for a missing key. Before a key that is found it
  // breaks the ascending order; at the end it would still count as sorted, hence the separate
  // check of the last offset.
  std::vector<std::size_t> at;
  for (const char* key : {"\"status\"", "\"durationSec\"", "\"remainingSec\"", "\"endsAt\"", "\"rev\"", "\"byId\""})
    at.push_back(text->find(key));
  EXPECT_TRUE(std::ranges::is_sorted(at) && at.back() != std::string::npos) << *text;
}

}  // namespace
}  // namespace tarvel::desktop
