/*
 * Copies what the canvas reported into the application state during a tick and sends mind-map
 * button presses back to the board. The selection steps depend on order: take_selection_snapshot
 * sets selection_kept and the selection, and refresh_text_inputs then reads both to decide whether
 * the text fields need new values. The last selection event is kept in the state, so an unchanged
 * one costs a comparison instead of a rebuild.
 */
#include "canvas_queues.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/web_urls.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/session_file.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Gives min x, min y, max x and max y in that order, or none if any of the four is missing or not
// a number.
std::optional<std::array<float, 4>> screen_bounds(const json& payload) {
  const auto bounds = payload.find("screen_bounds");
  if (bounds == payload.end()) return std::nullopt;
  std::array<float, 4> out{};
  constexpr const char* kPointers[] = {"/min/x", "/min/y", "/max/x", "/max/y"};
  for (std::size_t i = 0; i < 4; ++i) {
    const json::json_pointer pointer(kPointers[i]);
    // The const lookup below must not be given a path that does not exist, so this check has to
    // come first.
    if (!bounds->contains(pointer)) return std::nullopt;
    const json& value = (*bounds)[pointer];
    if (!value.is_number()) return std::nullopt;
    out[i] = value.get<float>();
  }
  return out;
}

void clear_selection(AppState& state) {
  state.selection.reset();
  state.selection_bounds = {};
}

}  // namespace

void update_tab_titles(TickContext& tick) {
  const auto shared = board::current_board_shared();
  if (!shared || shared->board_titles.empty()) return;
  AppState& state = tick.state;
  bool changed = false;
  for (BoardTab& tab : state.tabs) {
    if (!tab.id) continue;
    const auto found = shared->board_titles.find(*tab.id);
    if (found == shared->board_titles.end() || found->second == tab.title) continue;
    tab.title = found->second;
    changed = true;
  }
  // Saved only after a real change; otherwise the session file would be written on every tick.
  if (changed) shell::save_session(shell::session_file_path(), state.tabs, state.active_tab);
}

void take_selection_snapshot(TickContext& tick) {
  AppState& state = tick.state;
  const auto active = board::active_board_id();
  const auto shared = active ? board::current_board_shared() : nullptr;
  // Right after a board switch the shared state may still belong to another board, whose selection
  // must not show on this one.
  std::shared_ptr<const json> payload = shared && shared->board_id == *active ? shared->selection : nullptr;
  if (!payload) {
    clear_selection(state);
    // Forgetting the event makes the next one count as new, even if it equals the last.
    state.selection_payload.reset();
    return;
  }
  // The event the last tick built from, shared by an unchanged board or equal to it, gives
  // the selection that tick built.
  const auto& kept = state.selection_payload;
  // Comparing pointers first spares the deep comparison for an unchanged board. This must precede
  // the move below, because kept refers to the very field that the move overwrites.
  tick.selection_kept = payload == kept || (kept && *payload == *kept);
  state.selection_payload = std::move(payload);
  if (tick.selection_kept) return;
  const json& event = *state.selection_payload;
  const auto list = event.find("selection");
  const auto bounds = screen_bounds(event);
  // The event stays stored even when it is unusable, so an equal one next tick returns above with
  // the selection still cleared.
  if (list == event.end() || !list->is_array() || list->empty() || !bounds) return clear_selection(state);
  state.selection = selected_elements_from_event(event);
  state.selection_bounds = *bounds;
}

void refresh_text_inputs(TickContext& tick) {
  AppState& state = tick.state;
  // A kept selection has the key it had; reading it again would walk every element.
  if (tick.selection_kept && state.selection) return;
  // The key is whether all selected elements are text, plus the first one's id. Texts 7 and 9 give
  // {true, 7}; a mixed or empty selection gives {false, 0}.
  std::pair<bool, std::uint64_t> key{false, 0};
  if (!state.selection) {
    state.link_popup_open = false;
    state.open_popup.reset();
  } else if (selection_is_all_text(*state.selection)) {
    key = {true, state.selection->front().id};
  }
  // An equal key leaves the input fields alone, so new events about the same text do not overwrite
  // what is being typed.
  if (key == state.text_selection_key) return;
  state.text_selection_key = key;
  if (!key.first) return;
  const TextProps props = selection_text_props(*state.selection);
  state.font_size_input = std::to_string(props.font_size);
  char shown[32];
  // One decimal is shown, so 1.26 appears as "1.3".
  std::snprintf(shown, sizeof shown, "%.1f", static_cast<double>(props.line_height));
  state.line_height_input = shown;
}

std::optional<MindMapAction> mindmap_action_from_event(std::string_view name, const json& payload) {
  static constexpr std::pair<std::string_view, std::string_view> kVerbs[] = {
      {"mindmap_add_child", "child"},
      {"mindmap_add_sibling", "sibling"},
      {"mindmap_add_branch", "branch"},
      {"mindmap_toggle_collapse", "collapse"},
  };
  std::string_view verb;
  for (const auto& [event, v] : kVerbs)
    if (event == name) verb = v;
  // An empty verb means that the event name was not in the table.
  if (verb.empty() || !payload.is_object()) return std::nullopt;
  const auto id = payload.find("node_id");
  if (id == payload.end()) return std::nullopt;
  const auto node = board::json_unsigned(*id);
  if (!node || *node == 0) return std::nullopt;
  MindMapAction action{*node, std::string(verb), std::nullopt};
  if (const auto side = payload.find("side"); side != payload.end() && side->is_string()) {
    const std::string text = side->get<std::string>();
    // An unknown side is dropped, but the action still goes ahead without one.
    if (text == "left" || text == "right" || text == "up" || text == "down") action.side = text;
  }
  return action;
}

void apply_mindmap_actions(TickContext&) {
  for (const auto& event : board::take_queue(board::host_mindmap_events_tls())) {
    if (const auto action = mindmap_action_from_event(event.name, event.payload))
      board::apply_mindmap_action(action->node_id, action->verb, action->side);
  }
}

}  // namespace tarvel::desktop
