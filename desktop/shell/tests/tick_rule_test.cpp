/*
 * Checks the tick interval against a fixed clock, so limits can be tested to a fraction of a
 * millisecond without waiting. Each table case starts from idle inputs and changes what it is
 * about. A second test moves the clock forward after one input.
 */
#include <gtest/gtest.h>

#include "tarvel/desktop/shell/tick_rule.hpp"

namespace tarvel::desktop::shell {
namespace {

// Doubles of this size are about 0.0002 apart, so kNow - 299.9 stays distinct from kNow - 300.
constexpr double kNow = 1'700'000'000'000.0;

// Sets the clock alone; the first table case confirms that the remaining defaults count as nothing
// going on.
TickInputs idle() {
  TickInputs in;
  in.now_ms = kNow;
  return in;
}

TEST(TickRule, FastSlowOrIdleByTheFirstRuleThatHolds) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*set)(TickInputs&);
    std::chrono::milliseconds interval;
  };
  // Both time limits are tested on each side: 299.9 and 799 ms still give fast ticks, 300 and 800
  // ms do not.
  const Case cases[] = {
      {"nothing going on, no board drawn", [](TickInputs&) {}, kIdleTick},
      {"a board with nothing pending", [](TickInputs& in) { in.board = BoardPacing{}; }, kIdleTick},
      {"board input 299.9 ms ago", [](TickInputs& in) { in.last_input_ms = kNow - 299.9; }, kFastTick},
      {"board input exactly 300 ms ago", [](TickInputs& in) { in.last_input_ms = kNow - 300; }, kIdleTick},
      {"a video plays", [](TickInputs& in) { in.video_active = true; }, kFastTick},
      {"text editing", [](TickInputs& in) { in.board = BoardPacing{.text_editing = true}; }, kFastTick},
      {"camera moving", [](TickInputs& in) { in.board = BoardPacing{.camera_moving = true}; }, kFastTick},
      {"board activity 799 ms ago", [](TickInputs& in) { in.board_activity_ms = kNow - 799; }, kFastTick},
      {"board activity exactly 800 ms ago", [](TickInputs& in) { in.board_activity_ms = kNow - 800; }, kIdleTick},
      {"timer panel open", [](TickInputs& in) { in.timer_panel_open = true; }, kSlowTick},
      {"an upload in flight", [](TickInputs& in) { in.uploads_in_flight = 1; }, kSlowTick},
      {"a frame pending", [](TickInputs& in) { in.board = BoardPacing{.frame_pending = true}; }, kSlowTick},
      {"fonts loading", [](TickInputs& in) { in.board = BoardPacing{.fonts_loading = true}; }, kSlowTick},
      {"fast wins over slow",
       [](TickInputs& in) {
         // Two slow reasons are set along with a fast one, and the order of the rules lets the
         // fast one decide.
         in.timer_panel_open = true;
         in.uploads_in_flight = 3;
         in.last_input_ms = kNow - 10;
       },
       kFastTick},
  };
  for (const auto& c : cases) {
    TickInputs in = idle();
    c.set(in);
    EXPECT_EQ(tick_interval(in), c.interval) << c.what;
  }
}

TEST(TickRule, APointerMoveGivesFastTicksFor300MsThenFallsBack) {
  TickInputs in = idle();
  // A slow reason is held throughout, so the end of the fast period must uncover the slow interval
  // and not jump to idle.
  in.timer_panel_open = true;
  in.last_input_ms = kNow;
  // Steps of 16 ms end at t = 288, still inside the 300 ms period.
  for (double t = 0; t < 300; t += 16) {
    in.now_ms = kNow + t;
    EXPECT_EQ(tick_interval(in), kFastTick) << t;
  }
  in.now_ms = kNow + 300;
  EXPECT_EQ(tick_interval(in), kSlowTick);
  // With the panel closed too, no reason is left and the same inputs give idle.
  in.timer_panel_open = false;
  EXPECT_EQ(tick_interval(in), kIdleTick);
}

}  // namespace
}  // namespace tarvel::desktop::shell
