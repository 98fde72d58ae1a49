#pragma once
// `update`: the one place where the application changes its state. Called by the GUI
// toolkit on the main thread, once per message in arrival order; returns what the toolkit
// runs next (possibly nothing). Nothing here waits on the network.

#include <optional>
#include <string>

#include "tarvel/desktop/network/app_task.hpp"
#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/message.hpp"

namespace tarvel::desktop {

AppTask update(AppState& state, Message message);

// What the board frame run ahead of the view changed of the state: the selection, with the
// toolbar's text inputs and the embed surface it decides, so the frame shows the toolbar of
// its own selection. True when the selection changed.
bool take_board_frame(AppState& state);

// The tasks a board about to be shown needs: its load (unless its session is open) and its
// members request.
AppTask board_open_tasks(const std::string& board_id, const std::optional<std::string>& token);

// The batch started on every transition to signed in.
AppTask post_sign_in_tasks(const AppState& state);

}  // namespace tarvel::desktop
