/*
 * Gathers the start-up plan from the environment and the per-user files, then turns it into the
 * first application state. Planning does the file work, including the rewrite of the session file,
 * while building the state reads nothing but the plan.
 */
#include "tarvel/desktop/shell/boot.hpp"

#include <algorithm>

#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/credentials.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/prefs_file.hpp"
#include "tarvel/desktop/shell/session_file.hpp"
#include "tarvel/desktop/shell/token_file.hpp"

namespace tarvel::desktop::shell {

RestoredTabs restore_tabs(const EnvLookup& env) {
  const auto session_file = session_file_path(env);
  StoredSession stored = read_session(session_file);
  RestoredTabs restored;
  // The home tab goes in first because stored indexes already count it as 0 and so need no shift.
  restored.tabs.push_back(BoardTab{});
  restored.active = stored.active;
  if (stored.boards.empty()) {
    if (auto board = env("TARVEL_BOARD_ID")) {
      stored.boards.push_back(BoardTab{std::move(*board), std::string(kUntitledBoard)});
      restored.active = 1;
    }
  }
  std::move(stored.boards.begin(), stored.boards.end(), std::back_inserter(restored.tabs));
  // The home tab keeps the size at 1 or more, so the subtraction cannot wrap. A stored index of 5
  // with two boards becomes 2.
  restored.active = std::min(restored.active, restored.tabs.size() - 1);
  save_session(session_file, restored.tabs, restored.active);
  return restored;
}

BootPlan plan_boot(const EnvLookup& env) {
  BootPlan plan;
  plan.tabs = restore_tabs(env);
  plan.api_base = api_base(env);
  plan.asset_base = asset_base(env);
  plan.board_view = read_board_view(prefs_path(env));
  plan.saved_token = read_auth_token(auth_token_path(env));
  // A saved token wins: the environment credentials are not even looked up when there is one.
  if (plan.saved_token) {
    plan.credentials = CredentialsTask::CurrentUser;
  } else if (environment_credentials(env)) {
    plan.credentials = CredentialsTask::EnvironmentSignIn;
  }
  return plan;
}

AppState initial_state(const BootPlan& plan) {
  AppState state;
  state.tabs = plan.tabs.tabs;
  state.active_tab = plan.tabs.active;
  state.auth_token = plan.saved_token;
  state.auth_status = plan.credentials == CredentialsTask::None ? AuthStatus::SignedOut : AuthStatus::Checking;
  state.current_tool = "select";
  return state;
}

}  // namespace tarvel::desktop::shell
