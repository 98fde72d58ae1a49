/*
 * Builds the sign-in tasks: checking a stored token, logging in by e-mail or from the environment,
 * and reading which login providers the service offers. The plain functions at the top do the work
 * on the blocking pool, and the AppTask factories only move arguments in and map the result to a
 * Message. Both kinds of login end in the same LoginFinished.
 */
#include "tarvel/desktop/network/sign_in_tasks.hpp"

#include <expected>
#include <utility>

#include "tarvel/utils/tasks/blocking.hpp"
#include "tarvel/client/server_settings.hpp"
#include "tarvel/client/sign_in.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/credentials.hpp"
#include "tarvel/desktop/shell/env.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop {
namespace {

using LoginResult = std::expected<std::string, std::string>;

// Sorts the answer three ways: 200 to 299 is Accepted, 401 and 403 are Refused, and the rest, such
// as 500 or no answer, is Unknown.
TokenCheck check_token(const std::string& api_base, const std::optional<std::string>& token) {
  auto client = client::new_api_client(api_base, token);
  if (!client) return TokenCheck::Unknown;
  const auto status = client::check_me(*client);
  if (!status) return TokenCheck::Unknown;
  if (*status >= 200 && *status <= 299) return TokenCheck::Accepted;
  // Only the service saying no proves the token dead; an outage keeps it.
  if (*status == 401 || *status == 403) return TokenCheck::Refused;
  return TokenCheck::Unknown;
}

// Reads the environment when the work runs, not when the task is built. Missing credentials and a
// failed login come back through the same error side.
LoginResult sign_in_from_environment() {
  const shell::EnvLookup& env = shell::process_env();
  auto credentials = shell::environment_credentials(env);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  return client::login_task(shell::api_base(env), credentials->email, credentials->password);
}

// Cannot fail for the caller: if the settings do not load, the reason goes to the log and the
// login screen gets Google alone.
Message::PublicSettingsLoaded provider_flags(const std::string& api_base) {
  const auto settings = client::get_public_server_settings(api_base);
  if (!settings) {
    utils::log(utils::LogLevel::Warn, "tarvel", "could not load public login settings: " + settings.error());
    return {.google = true, .yandex = false, .vk = false};
  }
  return {.google = settings->google_login_enabled, .yandex = settings->yandex_login_enabled,
          .vk = settings->vk_login_enabled};
}

Message login_finished(LoginResult result) { return Message::LoginFinished{std::move(result)}; }

}  // namespace

AppTask token_check_task(std::string api_base, std::optional<std::string> token) {
  return AppTask::perform(utils::tasks::on_blocking_pool([api_base = std::move(api_base), token = std::move(token)] {
                            return check_token(api_base, token);
                          }),
                          [](TokenCheck check) -> Message { return Message::CurrentUserLoaded{check}; });
}

// The closure owns its copies of the address and password, as the work may start after the
// caller's strings are gone.
AppTask email_login_task(std::string api_base, std::string email, std::string password) {
  return AppTask::perform(utils::tasks::on_blocking_pool([api_base = std::move(api_base), email = std::move(email),
                                         password = std::move(password)] {
                            return client::login_task(api_base, email, password);
                          }),
                          login_finished);
}

AppTask env_login_task() { return AppTask::perform(utils::tasks::on_blocking_pool(sign_in_from_environment), login_finished); }

AppTask public_settings_task(std::string api_base) {
  // The flags are already one of the Message kinds, so the mapping only converts them.
  return AppTask::perform(
      utils::tasks::on_blocking_pool([api_base = std::move(api_base)] { return provider_flags(api_base); }),
      [](Message::PublicSettingsLoaded flags) -> Message { return flags; });
}

}  // namespace tarvel::desktop
