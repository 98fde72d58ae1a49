/*
 * Tells whether button 0 is among the pressed buttons.
 */
#include "tarvel/core/tools/input.hpp"

namespace tarvel::core {

bool is_primary_button_pressed(const InputState& input) { return input.pressed_buttons.contains(0); }

}  // namespace tarvel::core
