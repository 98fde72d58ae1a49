/*
 * Picks the one message that closes the topmost open layer, or none when nothing is open. The
 * share dialog and the iframe editor are checked first on every tab; after them the active tab
 * decides between the board's layers and the home screen's. The order of the checks is the closing
 * priority, and the state is only read.
 */
#include "tarvel/desktop/state/closable_layers.hpp"

#include <string_view>

namespace tarvel::desktop {
namespace {

// The side panels by name, as the header's buttons send them.
constexpr std::string_view kSidePanels[] = {"entities", "settings", "summon"};

// Toggle messages are returned only while their own flag says open, so that the toggle closes the
// layer.
std::optional<Message> board_layer_close(const AppState& s) {
  if (s.support.open) return Message::CloseSupportReport{};
  if (voting_status(s.voting) == "ended") return Message::CloseVotingResults{};
  if (s.voting.setup_open) return Message::CloseVotingSetup{};
  if (s.board_timer.panel_open) return Message::ToggleTimerPanel{};
  if (s.participants_panel_open) return Message::ToggleParticipantsPanel{};
  // A dropdown name outside kSidePanels falls through to the zoom menu check.
  if (s.open_header_dropdown)
    for (const std::string_view name : kSidePanels)
      if (*s.open_header_dropdown == name) return Message::ToggleSidePanel{name};
  if (s.zoom_menu_open) return Message::ToggleZoomMenu{};
  return std::nullopt;
}

std::optional<Message> home_layer_close(const AppState& s) {
  if (s.create_board_open) return Message::CloseCreateBoard{};
  if (s.import_open) return Message::CloseImportBoard{};
  if (s.create_project_open) return Message::CloseCreateProject{};
  if (s.delete_confirm_target) return Message::CancelDeleteBoard{};
  if (s.rename_open) return Message::CloseBoardMenu{};
  if (s.project_menu_target) return Message::CloseProjectMenu{};
  if (s.board_menu_target) return Message::CloseBoardMenu{};
  if (s.user_menu_open) return Message::ToggleUserMenu{};
  return std::nullopt;
}

}  // namespace

std::optional<Message> topmost_layer_close(const AppState& state) {
  if (state.share.open) return Message::CloseShareDialog{};
  if (state.iframe_editor_open) return Message::CloseIframeEmbedEditor{};
  return active_board_tab_id(state) ? board_layer_close(state) : home_layer_close(state);
}

}  // namespace tarvel::desktop
