#pragma once
// The rows of a project's task statuses and tags in the task-card popups, each with its
// editor, the add control under the list, the palette they share and the option's JSON form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/client/task_options.hpp"
#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::view {

using TaskOption = client::TaskOption;

// "{kind}:{id}".
std::string task_option_key(std::string_view kind, std::string_view id);

// `kind` is "status" or "tag"; `selected`: the card has this option; `in_tag_list`: a row of
// the tags popup (a selected one also shows "✓").
ui::Element task_option_row(const AppState& state, std::string_view kind,
                            const TaskOption& option, bool selected, bool in_tag_list);
ui::Element task_option_add_control(const AppState& state, std::string_view kind);
// Three rows of five; the swatch equal to `current` (ASCII case ignored) is marked.
ui::Element task_option_swatch_grid(const std::string& current, Message (*on_pick)(std::string));

// Needs a string "id" and "label"; a "color" that is no string reads "#64748B".
std::optional<TaskOption> parse_task_option(const nlohmann::json& value);
// The next element of the array from `index` on that parses; `index` ends past it.
std::optional<TaskOption> next_task_option(const nlohmann::json& array, std::size_t& index);
nlohmann::json task_option_to_json(const TaskOption& option);

}  // namespace tarvel::desktop::view
