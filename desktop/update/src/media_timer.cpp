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
constexpr std::int64_t kIdleTimerMinSec = 30;

std::int64_t clamp_seconds(std::int64_t value, std::int64_t low) { return std::clamp(value, low, kTimerMaxSec); }

std::int64_t seconds_left(const BoardTimer& timer, double now) {
  if (timer.status != BoardTimerStatus::Running || !timer.ends_at) return timer.remaining_sec;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil((*timer.ends_at - now) / 1000.0)));
}

board::TimerModel timer_model(const BoardTimer& timer) {
  return {timer.ends_at, timer.duration_sec, timer.remaining_sec, timer.rev, static_cast<board::TimerStatus>(timer.status)};
}

void publish_timer(BoardTimer& timer, double now) {
  timer.rev = bump_timer_rev(timer.rev, now);
  board::broadcast_board_timer(timer_model(timer));
}

void reset_timer(BoardTimer& timer) {
  timer.status = BoardTimerStatus::Idle;
  timer.remaining_sec = timer.duration_sec;
  timer.ends_at.reset();
}

void toggle_timer(BoardTimer& timer, double now) {
  switch (timer.status) {
    case BoardTimerStatus::Idle:
      timer.ends_at = now + static_cast<double>(timer.duration_sec) * 1000.0;
      timer.status = BoardTimerStatus::Running;
      break;
    case BoardTimerStatus::Running:
      timer.remaining_sec = seconds_left(timer, now);
      timer.ends_at.reset();
      timer.status = BoardTimerStatus::Paused;
      break;
    case BoardTimerStatus::Paused:
      timer.ends_at = now + static_cast<double>(timer.remaining_sec) * 1000.0;
      timer.status = BoardTimerStatus::Running;
      break;
  }
}

// A running timer's end never moves before the present moment.
void add_timer_time(BoardTimer& timer, std::int64_t seconds, double now) {
  switch (timer.status) {
    case BoardTimerStatus::Paused:
      timer.remaining_sec = clamp_seconds(timer.remaining_sec + seconds, 0);
      timer.duration_sec = clamp_seconds(timer.duration_sec + seconds, 1);
      break;
    case BoardTimerStatus::Running:
      timer.ends_at = std::max(timer.ends_at.value_or(now) + static_cast<double>(seconds) * 1000.0, now);
      timer.duration_sec = clamp_seconds(timer.duration_sec + seconds, 1);
      break;
    case BoardTimerStatus::Idle:
      timer.duration_sec = timer.remaining_sec = clamp_seconds(timer.duration_sec + seconds, kIdleTimerMinSec);
      break;
  }
}

void toggle_header_dropdown(AppState& state, std::string_view name) {
  if (state.open_header_dropdown == name) state.open_header_dropdown.reset();
  else state.open_header_dropdown = std::string(name);
  state.board_title_editing = false;
  state.hovered_menu_item.reset();
  state.summon_picker_open = false;
}

}  // namespace

double bump_timer_rev(double rev, double now) { return std::max(now, rev + 1.0); }

AppTask update_media_and_timer(AppState& state, Message& message) {
  using K = Message::Kind;
  BoardTimer& timer = state.board_timer;
  const double now = board::now_ms();
  switch (message.kind()) {
    case K::ToggleVideoPause: media::toggle_video_pause(); break;
    case K::ToggleVideoMute: media::toggle_video_mute(); break;
    case K::MediaSeekChanged: state.pending_seek = std::clamp(message.get<Message::MediaSeekChanged>().fraction, 0.0f, 1.0f); break;
    case K::MediaSeekReleased:
      if (const auto seek = std::exchange(state.pending_seek, std::nullopt)) media::seek_video(*seek);
      break;
    case K::ToggleSidePanel: toggle_header_dropdown(state, message.get<Message::ToggleSidePanel>().name); break;
    case K::ToggleTimerPanel:
      timer.panel_open = !timer.panel_open;
      state.open_header_dropdown.reset();
      break;
    case K::StopTimer:
      if (timer.status != BoardTimerStatus::Idle) {
        reset_timer(timer);
        publish_timer(timer, now);
      }
      timer.panel_open = false;
      break;
    case K::ToggleTimer:
      toggle_timer(timer, now);
      publish_timer(timer, now);
      break;
    case K::ResetTimer:
      reset_timer(timer);
      publish_timer(timer, now);
      break;
    case K::AddTimerTime:
      add_timer_time(timer, message.get<Message::AddTimerTime>().seconds, now);
      publish_timer(timer, now);
      break;
    case K::SetTimerDuration:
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
