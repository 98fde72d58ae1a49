/*
 * Wraps three questions asked around sign-in as tasks that answer with a message: whether a saved
 * token still works, whether the environment's credentials sign in, and which providers the server
 * offers. A coroutine does the work, and a small function turns its result into the message that
 * update_sign_in handles. Expected failures travel as values, so they too end in a message: an
 * unknown check, an error text or default flags.
 */
#include "tarvel/desktop/update/sign_in_tasks.hpp"

#include <expected>
#include <utility>

#include <nlohmann/json.hpp>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/sign_in.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/shell/credentials.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/http_client.hpp"
#include "tarvel/utils/net/http_status.hpp"

namespace tarvel::desktop {
namespace {

using LoginResult = std::expected<std::string, std::string>;
using ProviderFlags = Message::PublicSettingsLoaded;

// Parameters, not captures: they live in the coroutine frame.
utils::tasks::Task<TokenCheck> check_token(std::string api_base, std::string token) {
  auto api = client::new_api_client(api_base, std::move(token));
  if (!api) co_return TokenCheck::Unknown;
  const auto sent = api->send(client::with_bearer_auth(api->request("GET", "me"), *api));
  if (!sent) co_return TokenCheck::Unknown;
  const long status = sent->response.status;
  // Only 401 and 403 speak against the token itself. A 500, a 404 or a lost connection gives
  // Unknown, and the caller then keeps the saved token file for the next start.
  if (status >= 200 && status <= 299) co_return TokenCheck::Accepted;
  if (status == 401 || status == 403) co_return TokenCheck::Refused;
  co_return TokenCheck::Unknown;
}

utils::tasks::Task<LoginResult> sign_in_from_environment(std::string api_base) {
  auto credentials = shell::environment_credentials();
  // Missing or unusable credentials become the login error, so the user sees the reason the same
  // way as for a rejected password.
  if (!credentials) co_return std::unexpected(std::move(credentials.error()));
  co_return client::login_task(api_base, credentials->email, credentials->password);
}

// Each flag a JSON boolean, a missing one false; other members are skipped.
std::expected<ProviderFlags, std::string> parse_provider_flags(const std::string& body) {
  // The last argument turns exceptions off; bad input gives a discarded value, which the next line
  // tests.
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("server settings json: invalid JSON"));
  if (!value.is_object()) return std::unexpected(std::string("server settings json: not an object"));
  ProviderFlags flags;
  // Pairs each JSON key with the flag it fills, so a further provider needs one more row and no
  // new parsing code.
  const std::pair<const char*, bool*> fields[] = {{"google_login_enabled", &flags.google},
                                                  {"yandex_login_enabled", &flags.yandex},
                                                  {"vk_login_enabled", &flags.vk}};
  for (const auto& [key, flag] : fields) {
    const auto it = value.find(key);
    if (it == value.end()) continue;
    // One wrong type rejects the whole answer. With "yandex_login_enabled": 1 even a google flag
    // already read is thrown away, and load_provider_flags uses its defaults.
    if (!it->is_boolean()) return std::unexpected("server settings json: " + std::string(key) + " is not a boolean");
    *flag = it->get<bool>();
  }
  return flags;
}

std::expected<ProviderFlags, std::string> fetch_provider_flags(const std::string& api_base) {
  auto http = utils::net::HttpClient::create();
  if (!http) return std::unexpected("server settings request: " + http.error());
  utils::net::HttpRequest request;
  request.method = "GET";
  request.url = std::string(shell::without_trailing_slashes(api_base)) + "/server-settings/public";
  // Accepts at most 1,048,576 bytes of body.
  request.max_body = 1u << 20;
  const auto sent = (*http)->send(request);
  if (!sent) return std::unexpected("server settings request: " + sent.error());
  const long status = sent->response.status;
  if (status < 200 || status > 299) return std::unexpected("server settings: HTTP " + utils::net::http_status_text(status));
  // Tested after the status, so a refused request is reported by its HTTP status. A body that
  // broke off is stopped here and not parsed as if complete.
  if (sent->body_error) return std::unexpected("server settings request: " + *sent->body_error);
  return parse_provider_flags(sent->response.body);
}

// Never fails outwards: an error is logged, and fixed defaults with only the first flag on are
// returned, so the sign-in screen still has a provider to offer when the settings cannot be read.
utils::tasks::Task<ProviderFlags> load_provider_flags(std::string api_base) {
  auto flags = fetch_provider_flags(api_base);
  if (flags) co_return *flags;
  utils::log(utils::LogLevel::Warn, "tarvel", "could not load public login settings: " + flags.error());
  co_return ProviderFlags{true, false, false};
}

}  // namespace

AppTask token_check_task(std::string api_base, std::string token) {
  return AppTask::perform(check_token(std::move(api_base), std::move(token)),
                          [](TokenCheck check) -> Message { return Message::CurrentUserLoaded{check}; });
}

AppTask env_login_task(std::string api_base) {
  return AppTask::perform(sign_in_from_environment(std::move(api_base)),
                          [](LoginResult result) -> Message { return Message::LoginFinished{std::move(result)}; });
}

// The flags type is itself the PublicSettingsLoaded message, so the result is passed on without
// conversion.
AppTask public_settings_task(std::string api_base) {
  return AppTask::perform(load_provider_flags(std::move(api_base)),
                          [](ProviderFlags flags) -> Message { return flags; });
}

}  // namespace tarvel::desktop
