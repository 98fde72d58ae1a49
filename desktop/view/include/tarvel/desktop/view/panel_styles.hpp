#pragma once
// Panel and button styles of the sign-in screen, the task-card popups and
// the voting form, dialogs and panel. Each returns a style that owns the
// values it captured; none reads the theme.

#include "tarvel/ui/style.hpp"

namespace tarvel::desktop::view {

// The 12 × 12 colour dot of a status or tag row: the colour as given, radius 6.
ui::ContainerStyle status_dot_style(ui::Color color);
// The 20 × 20 badge of a member without an avatar: the member's colour, radius 10.
ui::ContainerStyle member_initials_style(ui::Color color);
// Sign-in provider icons, all tinted #222222.
ui::ColorStyle sign_in_icon_style();
// A 28 × 28 vote dot: #7C3AED once the vote is given, #E2E8F0 before; radius 14.
ui::ContainerStyle vote_dot_style(bool given);
// The "−" and "+" buttons of the voting form: #EDE9FE, text black, radius 14, in every status.
ui::ButtonStyle stepper_button_style();
// The layer behind each voting dialog: black at alpha 0.2.
ui::ContainerStyle dialog_backdrop_style();
// The voting texts' pill buttons: the fill, whose alpha becomes 0.85 while
// hovered or pressed (replaced, not multiplied); radius 12.
ui::ButtonStyle pill_button_style(ui::Color fill, ui::Color text);

} // namespace tarvel::desktop::view
