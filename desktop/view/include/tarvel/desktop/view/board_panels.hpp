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

// None when no side panel is open.
std::optional<ui::Element> side_panel_layer(const AppState& state);
// The presenter button shows only to the board's owner.
ui::Element participants_menu(const AppState& state);

ui::Element menu_check_slot(bool set);
ui::Element menu_action_row(std::string label, Message message);
ui::Element menu_toggle_row(std::string label, bool set, Message message);
ui::Element menu_radio_row(std::string label, bool set, Message message);
ui::Element menu_submenu_row(std::string label, std::string_view submenu, bool open);

// The participant's display name, its key when the name is blank, "пользователь" when no
// participant has the key.
std::string participant_display_name(const std::vector<client::BoardParticipant>& participants,
                                     std::string_view key);

// The timer card of `board_timer`, full-screen with the card at the top centre; call it only
// while the panel is open. The board's clock drives the countdown and the warning blink.
ui::Element timer_card_layer(const AppState& state);
// "MM:SS" with at least two minute digits: 3600 s reads "60:00".
std::string timer_digits(std::int64_t remaining_secs);
// Running with 1 to 10 seconds left.
bool timer_warning(const BoardTimer& timer, double now_ms);
ui::Element timer_round_button(ui::Element content, float size, ui::Color background, Message message);
ui::Element timer_chip(std::string label, Message message);
ui::Element timer_rule(ui::Color color);

}  // namespace tarvel::desktop::view
