// Sign-in and sign-out: the saved-token check, the sign-in results, the sign-in screen's
// inputs, provider sign-in up to its window, and sign-out.
#include <string_view>
#include <utility>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "board_links.hpp"
#include "families.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/network/account_tasks.hpp"
#include "tarvel/desktop/network/board_tasks.hpp"
#include "tarvel/desktop/network/google_sign_in.hpp"
#include "tarvel/desktop/network/project_tasks.hpp"
#include "tarvel/desktop/network/sign_in_tasks.hpp"
#include "tarvel/desktop/platform/native_webview.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/credentials.hpp"
#include "tarvel/desktop/shell/paths.hpp"
#include "tarvel/desktop/shell/session_file.hpp"
#include "tarvel/desktop/shell/token_file.hpp"
#include "trim.hpp"
#include "web_views.hpp"

namespace tarvel::desktop {
namespace {

// Without a usable token: the environment's sign-in, else the sign-in screen.
AppTask fall_back_to_signed_out(AppState& state) {
  // The status stays at Checking while the environment's sign-in runs; its answer comes back as
  // LoginFinished and settles the status there.
  if (shell::environment_credentials()) {
    state.auth_status = AuthStatus::Checking;
    return env_login_task();
  }
  state.auth_status = AuthStatus::SignedOut;
  return AppTask::none();
}

AppTask current_user_loaded(AppState& state, TokenCheck check) {
  // The token is tested along with the result because the check runs in the background, and a
  // sign-out meanwhile may have removed the token it was about. An accepted check without a token
  // ends as signed out.
  if (state.auth_token && check == TokenCheck::Accepted) {
    state.auth_status = AuthStatus::SignedIn;
    return post_sign_in_tasks(state);
  }
  state.auth_token.reset();
  // Only a refusal proves the token dead; after an outage the next start checks it again.
  if (check == TokenCheck::Refused) shell::delete_auth_token(shell::auth_token_path());
  return fall_back_to_signed_out(state);
}

// Ends a sign-in attempt, including the one from the environment. That is why a failure also sets
// SignedOut: the status may still be Checking and would otherwise stay there. The typed email and
// password are kept after a failure, so the user can correct them and try again.
AppTask login_finished(AppState& state, Message::LoginFinished& message) {
  if (!message.result) {
    state.login_busy = false;
    state.login_error = std::move(message.result.error());
    state.auth_status = AuthStatus::SignedOut;
    return AppTask::none();
  }
  // A Google run still waiting for its browser must not finish this sign-in later.
  stop_google_sign_in();
  // The file, the board's credentials and the state all receive this token before
  // post_sign_in_tasks runs, since its requests read the token from the state.
  const std::string& token = *message.result;
  shell::save_auth_token(shell::auth_token_path(), token);
  board::set_session_credentials(shell::api_base(), token);
  state.auth_token = token;
  state.auth_status = AuthStatus::SignedIn;
  state.login_busy = false;
  state.login_error.reset();
  // The password has served its purpose and is dropped from memory; the email stays filled in.
  state.login_password.clear();
  return post_sign_in_tasks(state);
}

AppTask submit_email_login(AppState& state) {
  // The view points into state.login_email, so the task below gets its own copy. The password is
  // not trimmed, because spaces may belong to it.
  const std::string_view email = trim_unicode_space(state.login_email);
  // An email made only of spaces counts as empty. Leaving before the busy flag is set keeps the
  // form usable.
  if (email.empty() || state.login_password.empty()) return AppTask::none();
  state.login_busy = true;
  state.login_error.reset();
  return email_login_task(shell::api_base(), std::string(email), state.login_password);
}

// A setting from the environment when set and not empty, else the built-in default.
std::string setting_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty is treated like an unset one, so it cannot blank out the
  // default.
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

AppTask google_login_pressed(AppState& state) {
  state.login_busy = true;
  state.login_error.reset();
  return google_sign_in_task(setting_or("TARVEL_GOOGLE_CLIENT_ID", TARVEL_GOOGLE_CLIENT_ID),
                             shell::api_base(),
                             setting_or("TARVEL_GOOGLE_CLIENT_SECRET", TARVEL_GOOGLE_CLIENT_SECRET));
}

// Second half of a provider sign-in, once the window is known. It builds the API's /oauth/yandex
// or /oauth/vk address with the page to return to and opens it in a sign-in window. Both failures
// go back as ProviderLoginFailed, which clears the busy flag and shows the text.
AppTask open_provider_login_window(AppState& state, const Message::OpenProviderLoginWindow& message) {
  const std::string asset_base = shell::asset_base();
  const std::string api_base = shell::api_base();
  const std::string redirect = std::string(shell::without_trailing_slashes(asset_base)) + "/login?desktop=oauth";
  // Provider 0 is yandex; any other number falls to vk.
  const std::string_view provider = message.provider == 0 ? "yandex" : "vk";
  const std::string text = std::string(shell::without_trailing_slashes(api_base)) + "/oauth/" + std::string(provider);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed)
    return AppTask::done(Message::ProviderLoginFailed{"OAuth URL: " + parsed.error().message()});
  boost::urls::url url(*parsed);
  // Adding it through params() lets the library escape the value, so the redirect's own query does
  // not mix with this address's query.
  url.params().append({"redirect", redirect});
  if (!message.window) return AppTask::done(Message::ProviderLoginFailed{std::string("Окно приложения уже закрыто")});
  // Used when no window size has been recorded yet.
  const WindowSize size = state.window_size.value_or(WindowSize{1024, 768});
  return sign_in_window_task(*message.window, std::string(url.buffer()), api_base, size);
}

// Removes what is stored outside the state first, then resets the state field by field, and saves
// the session last so that the file holds the emptied tabs. A new field in AppState that belongs
// to one user has to be reset here as well.
void sign_out(AppState& state) {
  // A provider sign-in leaves its token in the web views' cookies; the next sign-in page
  // would hand it straight back.
  (void)platform::delete_webview_cookies(shell::api_base(), "auth_token");
  shell::delete_auth_token(shell::auth_token_path());
  forget_all_boards();

  state.auth_token.reset();
  state.auth_status = AuthStatus::SignedOut;
  state.email_login_open = false;
  state.login_error.reset();
  state.login_password.clear();
  state.board_list.reset();
  state.projects.reset();
  state.board_previews.clear();
  state.current_user.reset();
  state.own_avatar.reset();
  state.user_menu_open = false;
  state.selection.reset();
  // One blank tab, not an empty list, so that index 0 remains valid.
  state.tabs = {BoardTab{}};
  state.active_tab = 0;
  // The next user must not see this user's dialogs, votes, members or pictures.
  ShareDialog closed_share;
  // The counter is carried over while everything else is cleared. Restarting it could let a late
  // reply to an earlier search match a new one.
  closed_share.search_generation = state.share.search_generation;
  state.share = std::move(closed_share);
  state.voting = VotingRecord{};
  state.assignee_candidates.clear();
  state.task_statuses.clear();
  state.task_tags.clear();
  state.task_options_board_id.reset();
  state.task_options_project_id.reset();
  state.avatars.clear();
  state.avatar_fetches.clear();
  // Colours are written back only after the next user's own preferences arrived.
  state.prefs_loaded = false;
  state.prefs_sent.reset();

  shell::save_session(shell::session_file_path(), state.tabs, state.active_tab);
}

}  // namespace

// Gathers the first requests after sign-in, both for an accepted saved token and for a new login.
// The caller must have put the token in the state beforehand.
AppTask post_sign_in_tasks(const AppState& state) {
  const std::string api_base = shell::api_base();
  std::vector<AppTask> tasks;
  tasks.push_back(update_request_with_api_base(state));
  tasks.push_back(projects_task(api_base, state.auth_token));
  tasks.push_back(profile_task(api_base, state.auth_token));
  tasks.push_back(preferences_task(api_base, state.auth_token));
  // A blank active tab has no id, so no board is opened for it.
  if (const auto id = active_board_tab_id(state)) tasks.push_back(board_open_tasks(*id, state.auth_token));
  return AppTask::batch(std::move(tasks));
}

AppTask update_sign_in(AppState& state, Message& message) {
  switch (message.kind()) {
    case Message::Kind::CurrentUserLoaded:
      return current_user_loaded(state, message.get<Message::CurrentUserLoaded>().check);
    case Message::Kind::LoginFinished: return login_finished(state, message.get<Message::LoginFinished>());
    // Opening or closing the form clears the last error, so an old failure does not show up on a
    // form just opened.
    case Message::Kind::ShowEmailLogin:
      state.email_login_open = true;
      state.login_error.reset();
      return AppTask::none();
    case Message::Kind::HideEmailLogin:
      state.email_login_open = false;
      state.login_error.reset();
      return AppTask::none();
    case Message::Kind::LoginEmailChanged:
      state.login_email = std::move(message.get<Message::LoginEmailChanged>().text);
      return AppTask::none();
    case Message::Kind::LoginPasswordChanged:
      state.login_password = std::move(message.get<Message::LoginPasswordChanged>().text);
      return AppTask::none();
    case Message::Kind::SubmitEmailLogin: return submit_email_login(state);
    case Message::Kind::GoogleLoginPressed: return google_login_pressed(state);
    // The window id is not at hand here, so it is asked for first and the sign-in continues when
    // OpenProviderLoginWindow comes back through this switch. The provider number is copied into
    // the callback because this message may be gone when it runs.
    case Message::Kind::ProviderLoginPressed: {
      const std::uint8_t provider = message.get<Message::ProviderLoginPressed>().provider;
      state.login_busy = true;
      state.login_error.reset();
      return AppTask::latest_window([provider](std::optional<ui::WindowId> window) -> Message {
        return Message::OpenProviderLoginWindow{window, provider};
      });
    }
    case Message::Kind::PublicSettingsLoaded: {
      const auto& flags = message.get<Message::PublicSettingsLoaded>();
      state.google_login_enabled = flags.google;
      state.yandex_login_enabled = flags.yandex;
      state.vk_login_enabled = flags.vk;
      return AppTask::none();
    }
    case Message::Kind::OpenProviderLoginWindow:
      return open_provider_login_window(state, message.get<Message::OpenProviderLoginWindow>());
    case Message::Kind::ProviderLoginFailed:
      // The error is optional; a message without one leaves the state as it is.
      if (auto& error = message.get<Message::ProviderLoginFailed>().error) {
        state.login_busy = false;
        state.login_error = std::move(*error);
      }
      return AppTask::none();
    case Message::Kind::Logout: sign_out(state); return AppTask::none();
    default: return AppTask::none();
  }
}

}  // namespace tarvel::desktop
