#pragma once
// The application's boot: the state restored from the per-user files, the first tasks, and
// the event loop until the window closes.

#include <expected>
#include <functional>
#include <string>

#include "tarvel/desktop/shell/boot.hpp"
#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/update/update.hpp"
#include "tarvel/ui/widget.hpp"
#include "tarvel/ui/window/window.hpp"

namespace tarvel::desktop {

using AppView = std::function<ui::Element(const AppState&)>;

// Restores the tabs (rewriting session.json), marks the active board, hands the session file
// to the board sessions, and gives the state the application starts in.
AppState boot_state(const shell::BootPlan& plan);

// The credentials task the plan asks for (the saved token's check or the environment's
// sign-in), with the public settings request, as one batch.
AppTask first_tasks(const shell::BootPlan& plan);

// Builds the executor and the window, runs the application until the window is closed and
// returns its last state; the error when the window or its graphics could not be made.
std::expected<AppState, std::string> boot(ui::WindowOptions window, AppView view,
                                          const shell::EnvLookup& env = shell::process_env());

// The whole program: logger, asset settings, window settings, boot, the exit saves. The exit
// status: 0 after a normal close, 1 when the application could not start.
int run_program(AppView view);
// The program's last step: the active board's view is saved (waiting at most the save's
// deadline), then the exit status: 0 when the event loop ran, else 1.
int end_program(bool ran);

}  // namespace tarvel::desktop
