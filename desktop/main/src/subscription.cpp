/*
 * Decides how often the application is woken and which window events become messages. The pacing
 * inputs are collected afresh from the state and the board's shared values each time the
 * subscription is built, and the tick rule turns them into the period. Raw events pass first
 * through app_event_filter, which knows whether a widget took them, and then through the plain
 * cursor and Tab filter, which does not.
 */
#include "tarvel/desktop/main/subscription.hpp"

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/board/upload.hpp"
#include "tarvel/desktop/media/video_playback.hpp"

namespace tarvel::desktop {

shell::TickInputs current_tick_inputs(const AppState& state) {
  shell::TickInputs in;
  in.now_ms = board::now_ms();
  in.board_activity_ms = board::board_activity_ms();
  in.last_input_ms = board::last_board_input_ms();
  in.video_active = media::active_video_entity().has_value();
  in.timer_panel_open = state.board_timer.panel_open;
  // A relaxed read is enough: the count only steers the pace, and no other data is read on the
  // strength of it.
  in.uploads_in_flight = board::uploads_in_flight().load(std::memory_order_relaxed);
  // With no current board in.board keeps its initial value, so the rule can tell a missing board
  // from an idle one.
  if (const auto shared = board::current_board_shared()) {
    in.board = shell::BoardPacing{.text_editing = shared->text_editing,
                                  .camera_moving = shared->camera_moving,
                                  .frame_pending = shared->frame_pending,
                                  .fonts_loading = !shared->loading_fonts.empty()};
  }
  return in;
}

ui::Subscription<Message> app_subscription(const AppState& state) {
  using Sub = ui::Subscription<Message>;
  // The period is fixed for this subscription; a change of activity shows when the next one is
  // built.
  const auto period = shell::tick_interval(current_tick_inputs(state));
  return Sub::batch({
      Sub::every(period, [](ui::Clock::time_point) -> Message { return Message::Tick{}; }),
      Sub::on_resize([](float width, float height) -> Message { return Message::WindowResized{width, height}; }),
      Sub::listen_raw([](const ui::Event& event, ui::EventStatus status) { return app_event_filter(event, status); }),
  });
}

// Only presses are matched, so releasing Tab does not move the focus a second time.
std::optional<Message> cursor_and_tab_filter(const ui::Event& event) {
  if (const auto* moved = std::get_if<ui::MouseMoved>(&event))
    return Message::CursorMoved{moved->position.x, moved->position.y};
  if (const auto* key = std::get_if<ui::KeyPressed>(&event); key && key->key.named == ui::Named::Tab) {
    if (key->modifiers.shift) return Message::FocusPrevious{};
    return Message::FocusNext{};
  }
  return std::nullopt;
}

std::optional<Message> app_event_filter(const ui::Event& event, ui::EventStatus status) {
  // Capture matters for Tab and Escape alone. A cursor move is passed on even when a widget took
  // it, and other keys fall through to the filter below, which gives nothing for them.
  if (const auto* key = std::get_if<ui::KeyPressed>(&event)) {
    const bool captured = status == ui::EventStatus::Captured;
    // A Tab the board's text edit took is the edit's: the focus stays where it is.
    if (key->key.named == ui::Named::Tab && captured) return std::nullopt;
    // An Escape no widget took closes what is open on screens without a board, whose canvas
    // sends it otherwise.
    if (key->key.named == ui::Named::Escape) return captured ? std::nullopt : std::optional<Message>(Message::EscapePressed{});
  }
  return cursor_and_tab_filter(event);
}

}  // namespace tarvel::desktop
