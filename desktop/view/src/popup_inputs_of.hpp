#pragma once
// The popups' inputs read from the application state. They are fields owned by the
// toolbar's message handlers; until a state carries one, its input shows empty (and the add
// form's colour its start value).

#include "tarvel/desktop/view/popup_inputs.hpp"

namespace tarvel::desktop::view {

template <class State>
PopupInputs popup_inputs(const State& s) {
  PopupInputs in;
  if constexpr (requires { in.link_input = s.link_input; }) in.link_input = s.link_input;
  if constexpr (requires { in.start_date_input = s.start_date_input; }) in.start_date_input = s.start_date_input;
  if constexpr (requires { in.end_date_input = s.end_date_input; }) in.end_date_input = s.end_date_input;
  if constexpr (requires { in.task_option_editing = s.task_option_editing; })
    in.task_option_editing = s.task_option_editing;
  if constexpr (requires { in.task_option_name_input = s.task_option_name_input; })
    in.task_option_name_input = s.task_option_name_input;
  if constexpr (requires { in.task_option_add_kind = s.task_option_add_kind; })
    in.task_option_add_kind = s.task_option_add_kind;
  if constexpr (requires { in.new_task_option_name = s.new_task_option_name; })
    in.new_task_option_name = s.new_task_option_name;
  if constexpr (requires { in.new_task_option_color = s.new_task_option_color; })
    in.new_task_option_color = s.new_task_option_color;
  return in;
}

}  // namespace tarvel::desktop::view
