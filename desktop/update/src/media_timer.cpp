// The video controls (pause, mute, seek bar), the header's drop-downs and the shared board
// timer: every local timer change gets a newer revision and goes to the other participants.
#include <algorithm>
#include <cmath>
#include <utility>

#include "families.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/media/video_playback.hpp"

namespace tarvel::desktop {
namespace {

constexpr std::int64_t kTimerMaxSec = 5999;  // "99:59"
// This floor holds only while the timer is idle; a paused or running one may be cut below it.
constexpr std::int64_t kIdleTimerMinSec = 30;

// std::clamp needs low to be no greater than kTimerMaxSec, which holds for the 0, 1 and 30 passed
// here.
std::int64_t clamp_seconds(std::int64_t value, std::int64_t low) { return std::clamp(value, low, kTimerMaxSec); }

// Every local change: a newer revision, then the other participants are told.
void publish_timer(BoardTimer& timer, double now) {
  // The revision has to rise before the send, because the broadcast copies it from the timer.
  bump_timer_rev(timer, now);
  send_board_timer(timer);
}

void toggle_timer(BoardTimer& timer, double now) {
  switch (timer.status) {
    case BoardTimerStatus::Idle:
      // ends_at is an absolute time in milliseconds while durations are in seconds: 300 seconds
      // gives now + 300000.
      timer.ends_at = now + static_cast<double>(timer.duration_sec) * 1000.0;
      timer.status = BoardTimerStatus::Running;
      break;
    case BoardTimerStatus::Running:
      // The remaining time is taken while the timer still has its end and its Running status; both
      // are overwritten right after.
      timer.remaining_sec = timer_remaining_secs(timer, now);
      timer.ends_at.reset();
      timer.status = BoardTimerStatus::Paused;
      break;
    case BoardTimerStatus::Paused:
      // Resuming counts from what was left at the pause, not from the full duration.
      timer.ends_at = now + static_cast<double>(timer.remaining_sec) * 1000.0;
      timer.status = BoardTimerStatus::Running;
      break;
  }
}

// A running timer's end never moves before the present moment.
void add_timer_time(BoardTimer& timer, std::int64_t seconds, double now) {
  switch (timer.status) {
    case BoardTimerStatus::Paused:
      // A paused timer may reach zero left, but its duration stays at least 1. With 20 left of
      // 300, adding -60 gives 0 left of 240.
      timer.remaining_sec = clamp_seconds(timer.remaining_sec + seconds, 0);
      timer.duration_sec = clamp_seconds(timer.duration_sec + seconds, 1);
      break;
    case BoardTimerStatus::Running:
      // With 20 seconds left, adding -60 would put the end 40 seconds in the past, so it becomes
      // now. A missing end counts as now.
      timer.ends_at = std::max(timer.ends_at.value_or(now) + static_cast<double>(seconds) * 1000.0, now);
      timer.duration_sec = clamp_seconds(timer.duration_sec + seconds, 1);
      break;
    case BoardTimerStatus::Idle:
      // An idle timer keeps duration and remaining time equal: 60 with -60 added gives 0, raised
      // to 30 in both.
      timer.duration_sec = timer.remaining_sec = clamp_seconds(timer.duration_sec + seconds, kIdleTimerMinSec);
      break;
  }
}

void toggle_header_dropdown(AppState& state, std::string_view name) {
  // Choosing the open drop-down again closes it; another name replaces it, so at most one is open.
  if (state.open_header_dropdown == name) state.open_header_dropdown.reset();
  else state.open_header_dropdown = std::string(name);
  state.board_title_editing = false;
  state.hovered_menu_item.reset();
  state.summon_picker_open = false;
}

}  // namespace

// Sends the timer as it stands, without touching its revision, so the caller must have raised it
// already. The status is cast by value, so both enums have to keep matching enumerators.
void send_board_timer(const BoardTimer& timer) {
  board::broadcast_board_timer({timer.ends_at, timer.duration_sec, timer.remaining_sec, timer.rev,
                                static_cast<board::TimerStatus>(timer.status)});
}

AppTask update_media_and_timer(AppState& state, Message& message) {
  using K = Message::Kind;
  BoardTimer& timer = state.board_timer;
  const double now = board::now_ms();
  switch (message.kind()) {
    case K::ToggleVideoPause: media::toggle_video_pause(); break;
    case K::ToggleVideoMute: media::toggle_video_mute(); break;
    // Dragging only stores the position, kept within 0 to 1; the video is not moved until the
    // release.
    case K::MediaSeekChanged: state.pending_seek = std::clamp(message.get<Message::MediaSeekChanged>().fraction, 0.0f, 1.0f); break;
    case K::MediaSeekReleased:
      // The exchange empties the pending position as it is read, so a second release, or one
      // without a drag, seeks nowhere.
      if (const auto seek = std::exchange(state.pending_seek, std::nullopt)) media::seek_video(*seek);
      break;
    case K::ToggleSidePanel: toggle_header_dropdown(state, message.get<Message::ToggleSidePanel>().name); break;
    case K::ToggleTimerPanel:
      timer.panel_open = !timer.panel_open;
      state.open_header_dropdown.reset();
      break;
    case K::StopTimer:
      // The reset takes a newer revision itself.
      if (timer.status != BoardTimerStatus::Idle) {
        reset_timer(timer, now);
        send_board_timer(timer);
      }
      timer.panel_open = false;
      break;
    case K::ToggleTimer:
      toggle_timer(timer, now);
      publish_timer(timer, now);
      break;
    case K::ResetTimer:
      reset_timer(timer, now);
      send_board_timer(timer);
      break;
    case K::AddTimerTime:
      add_timer_time(timer, message.get<Message::AddTimerTime>().seconds, now);
      publish_timer(timer, now);
      break;
    case K::SetTimerDuration:
      // A new duration also ends a running or paused countdown: the timer goes back to idle with
      // no end time, and the next toggle starts from the full duration.
      timer.duration_sec = timer.remaining_sec = clamp_seconds(message.get<Message::SetTimerDuration>().seconds, kIdleTimerMinSec);
      timer.status = BoardTimerStatus::Idle;
      timer.ends_at.reset();
      publish_timer(timer, now);
      break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
