#pragma once
// Tick steps that turn what the canvas reported into application state: tab titles, the
// selection snapshot with the text inputs it refreshes, and the mind-map actions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tick.hpp"

namespace tarvel::desktop {

void update_tab_titles(TickContext& tick);
void take_selection_snapshot(TickContext& tick);
void refresh_text_inputs(TickContext& tick);
void apply_mindmap_actions(TickContext& tick);

// What a hover button of a mind-map node asked for.
struct MindMapAction {
  std::uint64_t node_id = 0;
  std::string verb;                 // "child", "sibling", "branch" or "collapse"
  std::optional<std::string> side;  // "left", "right", "up" or "down"
  friend bool operator==(const MindMapAction&, const MindMapAction&) = default;
};
// None for another event name or a missing or zero "node_id".
std::optional<MindMapAction> mindmap_action_from_event(std::string_view name, const nlohmann::json& payload);

}  // namespace tarvel::desktop
