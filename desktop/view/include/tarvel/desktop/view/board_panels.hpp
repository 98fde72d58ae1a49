#pragma once
// The board screen's side panels under the header (objects, board settings, summon), the
// participants menu and the timer card.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/client/records.hpp"
#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

// What the panels read that the application state does not carry; the board screen's caller
// fills it.
struct BoardPanelInputs {
  std::string_view grid_type = "lines";  // "none", "lines" or "dots"
  std::array<std::uint8_t, 3> background_color{255, 255, 255};
  bool show_sticker_authors = false;
  bool privacy_mode = false;
  bool can_present = false;
};

// The board timer as the card shows it: status 0 idle, 1 running, 2 paused.
struct TimerCardInputs {
  bool panel_open = false;
  std::uint8_t status = 0;
  std::int64_t duration_sec = 300;
  std::int64_t remaining_secs = 300;  // seconds left now, never below 0
  double now_ms = 0;                  // drives the warning blink
};

// None when no side panel is open.
std::optional<ui::Element> side_panel_layer(const AppState& state, const BoardPanelInputs& inputs = {});
ui::Element participants_menu(const AppState& state, const BoardPanelInputs& inputs = {});

ui::Element menu_check_slot(bool set);
ui::Element menu_action_row(std::string label, Message message);
ui::Element menu_toggle_row(std::string label, bool set, Message message);
ui::Element menu_radio_row(std::string label, bool set, Message message);
ui::Element menu_submenu_row(std::string label, std::string_view submenu, bool open);

// The participant's display name, its key when the name is blank, "пользователь" when no
// participant has the key.
std::string participant_display_name(const std::vector<client::BoardParticipant>& participants,
                                     std::string_view key);

// The timer card, full-screen with the card at the top centre; call it only while the panel is open.
ui::Element timer_card_layer(const TimerCardInputs& timer);
// "MM:SS" with at least two minute digits: 3600 s reads "60:00".
std::string timer_digits(std::int64_t remaining_secs);
bool timer_warning(const TimerCardInputs& timer);
ui::Element timer_round_button(ui::Element content, float size, ui::Color background, Message message);
ui::Element timer_chip(std::string label, Message message);
ui::Element timer_rule(ui::Color color);

}  // namespace tarvel::desktop::view
