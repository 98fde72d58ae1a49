#pragma once
// What the application listens to: the tick at the pace the activity asks for, window
// resizes, cursor moves, the Tab key and the Escape no widget took.

#include <optional>

#include "tarvel/desktop/shell/tick_rule.hpp"
#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/event.hpp"
#include "tarvel/ui/runtime/subscription.hpp"

namespace tarvel::desktop {

// The pacing inputs as they are now: the clock, the board's activity and snapshot, the state.
shell::TickInputs current_tick_inputs(const AppState& state);

// The interval tick (Tick), the resize listener (WindowResized) and the event filter.
ui::Subscription<Message> app_subscription(const AppState& state);

// CursorMoved for a cursor move; FocusPrevious for Tab pressed with Shift, FocusNext for Tab
// pressed without it; nothing for every other event.
std::optional<Message> cursor_and_tab_filter(const ui::Event& event);

// The subscription's filter, given whether a widget captured the event: the cursor and Tab
// filter, except that a captured Tab (the board's text edit took it) moves no focus; and
// EscapePressed for an Escape no widget captured.
std::optional<Message> app_event_filter(const ui::Event& event, ui::EventStatus status);

}  // namespace tarvel::desktop
