#pragma once
// The board timer as every participant of a board sees it: a countdown whose last state the
// service or a peer told us, merged by revision; what the card shows is derived from it on
// every redraw.

#include <cstdint>
#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::desktop {

enum class BoardTimerStatus : std::uint8_t { Idle = 0, Running = 1, Paused = 2 };

struct BoardTimer {
  std::optional<double> ends_at;  // ms since the Unix epoch, while running
  std::int64_t duration_sec = 300;
  std::int64_t remaining_sec = 300;  // while not running
  double rev = 0;                    // of the last applied state
  bool panel_open = false;
  BoardTimerStatus status = BoardTimerStatus::Idle;
  friend bool operator==(const BoardTimer&, const BoardTimer&) = default;
};

// ceil((end_ms − now_ms) / 1000) as an i64, saturated (NaN gives 0), never below 0.
std::int64_t whole_seconds_left(double end_ms, double now_ms);

// Seconds left, never negative: from `ends_at` (0 when absent) while running, else `remaining_sec`.
std::int64_t timer_remaining_secs(const BoardTimer& timer, double now_ms);
// Idle and rewound to the duration, with a new revision.
void reset_timer(BoardTimer& timer, double now_ms);
// A local change's revision: above the last one seen and at least the wall clock.
void bump_timer_rev(BoardTimer& timer, double now_ms);

// The timer states the board's collaboration channel delivered, oldest first: each applies only
// when its "rev" is newer; a started or paused timer opens the panel for everybody. A countdown
// that has run out stays running: whoever ends it also rings and tells the others.
void merge_timer_items(BoardTimer& timer, std::span<const nlohmann::json> items);

}  // namespace tarvel::desktop
