/*
 * Picks the tick interval from current activity: the fast reasons are tested first, then the slow
 * ones, and idle is what remains.
 */
#include "tarvel/desktop/shell/tick_rule.hpp"

namespace tarvel::desktop::shell {
namespace {

constexpr double kRecentInputMs = 300;
constexpr double kRecentActivityMs = 800;

}  // namespace

std::chrono::milliseconds tick_interval(const TickInputs& in) {
  const BoardPacing board = in.board.value_or(BoardPacing{});
  // The limit is exclusive: input 299.9 ms ago is recent, 300 ms ago is not.
  const bool recent_input = in.last_input_ms && in.now_ms - *in.last_input_ms < kRecentInputMs;
  if (recent_input || in.video_active || board.text_editing || in.now_ms - in.board_activity_ms < kRecentActivityMs ||
      board.camera_moving) {
    return kFastTick;
  }
  if (in.timer_panel_open || in.uploads_in_flight > 0 || board.frame_pending || board.fonts_loading) return kSlowTick;
  return kIdleTick;
}

}  // namespace tarvel::desktop::shell
