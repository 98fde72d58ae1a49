#pragma once
// The texts the selection popups show in their inputs, and the task-option editor's state:
// what of the application state the link, date and task-option popups read besides the
// selection.

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::desktop::view {

struct PopupInputs {
  std::string link_input;
  std::string start_date_input;
  std::string end_date_input;
  std::optional<std::string> task_option_editing;  // "{kind}:{id}" of the unfolded editor
  std::string task_option_name_input;
  std::optional<std::string_view> task_option_add_kind;  // "status" or "tag"
  std::string new_task_option_name;
  std::string new_task_option_color = "#94A3B8";
};

}  // namespace tarvel::desktop::view
