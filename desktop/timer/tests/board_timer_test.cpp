/*
 * Pins down the countdown arithmetic, the revision rule and the merging of channel items. The
 * clock is passed in as plain numbers, so no test waits or depends on the real time. Items are
 * built as JSON the way the channel delivers them, including malformed ones.
 */
#include "tarvel/desktop/timer/board_timer.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Leaves the other members at their defaults; nullopt stands for a running timer that was never
// given an end.
BoardTimer running_until(std::optional<double> ends_at) {
  BoardTimer timer;
  timer.status = BoardTimerStatus::Running;
  timer.ends_at = ends_at;
  return timer;
}

TEST(BoardTimer, RemainingSecondsRoundUpSaturateAndNeverGoNegative) {
  struct Case {
    const char* what;
    BoardTimer timer;
    double now_ms;
    std::int64_t expected;
  };
  BoardTimer paused;
  paused.status = BoardTimerStatus::Paused;
  paused.remaining_sec = 42;
  BoardTimer idle_below_zero;
  idle_below_zero.remaining_sec = -5;
  // Each row names its edge case. For the first, 10,001 ms is 10.001 s and rounds up to 11; for
  // the missing end, (0 - 1,000) / 1,000 is -1 and reads 0.
  const std::vector<Case> cases{
      {"a started second counts whole", running_until(10'001), 0, 11},
      {"exactly ten seconds", running_until(10'000), 0, 10},
      {"past the end", running_until(1'000), 5'000, 0},
      {"running without an end reads 0", running_until(std::nullopt), 1'000, 0},
      {"a NaN end reads 0", running_until(std::nan("")), 0, 0},
      {"beyond the i64 range saturates", running_until(1e300), 0, std::numeric_limits<std::int64_t>::max()},
      {"paused shows the stored seconds", paused, 1e12, 42},
      {"a negative stored value reads 0", idle_below_zero, 0, 0},
      {"the default idle timer", BoardTimer{}, 0, 300},
  };
  for (const Case& c : cases) EXPECT_EQ(timer_remaining_secs(c.timer, c.now_ms), c.expected) << c.what;
}

TEST(BoardTimer, ALocalChangeAlwaysCarriesANewerRevision) {
  BoardTimer timer;
  timer.rev = 5'000;
  bump_timer_rev(timer, 1'000);  // a clock behind the last revision seen
  EXPECT_EQ(timer.rev, 5'001);
  // The last revision plus one is 5,002, below the clock, so the clock wins.
  bump_timer_rev(timer, 9'000);
  EXPECT_EQ(timer.rev, 9'000);

  timer.status = BoardTimerStatus::Paused;
  timer.duration_sec = 180;
  timer.remaining_sec = 12;
  // A leftover end time, there to show that the reset clears it.
  timer.ends_at = 4.0;
  reset_timer(timer, 9'500);
  EXPECT_EQ(timer.status, BoardTimerStatus::Idle);
  EXPECT_EQ(timer.remaining_sec, 180);
  EXPECT_EQ(timer.ends_at, std::nullopt);
  EXPECT_EQ(timer.rev, 9'500);
}

TEST(BoardTimer, ItemsMergeByRevisionOldestFirst) {
  BoardTimer timer;
  timer.rev = 10;
  timer.duration_sec = 90;
  // Revision 12 raises the bar before 11 arrives, so the last item must be skipped even though it
  // is newer than the starting 10.
  const std::vector<json> items{
      {{"rev", 10}, {"status", "running"}, {"endsAt", 1e9}},  // equal: ignored
      {{"rev", 12}, {"status", "paused"}, {"remainingSec", 40}, {"endsAt", 5}},
      {{"rev", 11}, {"status", "running"}},  // older than the one before it
  };
  merge_timer_items(timer, items);
  EXPECT_EQ(timer.rev, 12);
  EXPECT_EQ(timer.status, BoardTimerStatus::Paused);
  EXPECT_EQ(timer.duration_sec, 90) << "no durationSec keeps the old duration";
  EXPECT_EQ(timer.remaining_sec, 40);
  EXPECT_EQ(timer.ends_at, 5.0);
  EXPECT_TRUE(timer.panel_open) << "a paused timer opens the panel";

  // The revision is newer, so the item applies, but each of its other values is unusable: an
  // unknown status, a fractional duration and an end time that is text.
  const std::vector<json> later{{{"rev", 13}, {"status", "bogus"}, {"durationSec", 2.5}, {"endsAt", "soon"}}};
  merge_timer_items(timer, later);
  EXPECT_EQ(timer.status, BoardTimerStatus::Idle);
  EXPECT_EQ(timer.duration_sec, 90) << "a non-integer duration is not taken";
  EXPECT_EQ(timer.ends_at, std::nullopt) << "endsAt is always written";
}

TEST(BoardTimer, ARunningTimerWithoutTimeLeftStaysRunningAfterTheMerge) {
  // The tick that sees it ended resets it, rings and tells the others; a reset in the merge
  // would leave it nothing to see.
  BoardTimer timer;
  timer.duration_sec = 60;
  const std::vector<json> items{{{"rev", 3}, {"status", "running"}, {"durationSec", 60}}};  // no endsAt
  merge_timer_items(timer, items);
  EXPECT_EQ(timer.status, BoardTimerStatus::Running);
  // The absent end counts as 0, which lies 20 seconds before this clock, so nothing is left
  // although the status is still Running.
  EXPECT_EQ(timer_remaining_secs(timer, 20'000), 0);
  EXPECT_TRUE(timer.panel_open);

  BoardTimer live;
  const std::vector<json> running{{{"rev", 1}, {"status", "running"}, {"endsAt", 80'000}}};
  merge_timer_items(live, running);
  EXPECT_EQ(live.status, BoardTimerStatus::Running);
  // 80,000 - 20,000 ms leaves 60 seconds, the contrast to the run-out timer above.
  EXPECT_EQ(timer_remaining_secs(live, 20'000), 60);
}

}  // namespace
}  // namespace tarvel::desktop
