// The tick's steps that hand the canvas's queued requests to the board commands:
// property patches, sticker reactions and table lines.
#include "board_queues.hpp"

#include <optional>
#include <string>

#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/web_urls.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

std::optional<std::uint64_t> index_of(const json& payload, const char* key) {
  auto it = payload.is_object() ? payload.find(key) : payload.end();
  if (!payload.is_object() || it == payload.end()) return std::nullopt;
  return board::json_unsigned(*it);
}

std::optional<std::uint64_t> nonzero_id(const json& payload, const char* key) {
  const auto id = index_of(payload, key);
  return id == std::uint64_t{0} ? std::nullopt : id;
}

float number_or_zero(const json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_number() ? it->get<float>() : 0.0f;
}

}  // namespace

void apply_property_patches(TickContext&) {
  for (auto& event : board::take_queue(board::host_board_api_events_tls())) {
    board::apply_element_props(event.plugin, event.entity_ids, std::move(event.data));
  }
}

void apply_sticker_reactions(TickContext& tick) {
  AppState& state = tick.state;
  for (const auto& event : board::take_queue(board::host_reaction_events_tls())) {
    const auto sticker = nonzero_id(event.payload, "sticker_id");
    if (!sticker) continue;
    if (event.name == "reaction_click") {
      state.reaction_picker =
          ReactionPickerAnchor{*sticker, number_or_zero(event.payload, "x"), number_or_zero(event.payload, "y")};
      continue;
    }
    auto emoji = event.payload.find("emoji");
    if (emoji == event.payload.end() || !emoji->is_string()) continue;
    const std::string user_id = state.current_user ? state.current_user->id : std::string();
    const std::string name = state.current_user ? state.current_user->display_name : std::string();
    board::toggle_sticker_reaction(*sticker, emoji->get<std::string>(), user_id, name);
    state.reaction_picker.reset();
  }
}

void apply_table_actions(TickContext&) {
  for (const auto& event : board::take_queue(board::host_table_events_tls())) {
    const auto table = nonzero_id(event.payload, "table_id");
    if (!table) continue;
    if (event.name == "table_add_column" || event.name == "table_add_row") {
      board::add_table_line(*table, event.name == "table_add_column" ? 0 : 1, index_of(event.payload, "position"));
      continue;
    }
    const bool column = event.name == "table_select_column";
    if (auto index = index_of(event.payload, column ? "col" : "row")) board::select_table_line(*table, column ? 0 : 1, *index);
  }
}

}  // namespace tarvel::desktop
