#pragma once
// What the application starts from: the restored tabs, the preferences, the saved sign-in and
// which credentials task to run first. Built from the environment and the per-user files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/shell/env.hpp"
#include "tarvel/desktop/state/app_state.hpp"
#include "tarvel/desktop/state/records.hpp"

namespace tarvel::desktop::shell {

struct RestoredTabs {
  std::vector<BoardTab> tabs;  // the home tab first
  std::size_t active = 0;      // always a valid index
  friend bool operator==(const RestoredTabs&, const RestoredTabs&) = default;
};

// The home tab, then the tabs of session.json; when none was stored, the `TARVEL_BOARD_ID`
// board as the active tab "Без названия". The active index is clamped to the last tab, and the
// session file is written back so that it always holds what was restored.
RestoredTabs restore_tabs(const EnvLookup& env);

// The first request about the user: the saved token is checked with the current-user request;
// without one, both `TARVEL_EMAIL` and `TARVEL_PASSWORD` start the environment sign-in.
enum class CredentialsTask : std::uint8_t { None, CurrentUser, EnvironmentSignIn };

struct BootPlan {
  RestoredTabs tabs;
  std::optional<std::string> saved_token;
  CredentialsTask credentials = CredentialsTask::None;
  std::string api_base;
  std::string asset_base;
  std::string_view board_view = "grid";  // "list" or "grid"
};

// Restores the tabs (writing session.json back) and reads prefs.json and auth.token.
BootPlan plan_boot(const EnvLookup& env = process_env());

// The state the application starts in: the tabs, the saved token, and the sign-in pending
// while a credentials task runs, signed out otherwise.
AppState initial_state(const BootPlan& plan);

}  // namespace tarvel::desktop::shell
