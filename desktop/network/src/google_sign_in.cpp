/*
 * Signs in through the browser: a loopback listener is bound, the browser is sent to the
 * authorization address, the redirect's code is traded for an ID token, and that for the service's
 * token. The whole run sits on the blocking pool, with start_run covering the part up to the
 * browser and finish_run the wait and the requests. The shared pending_run, guarded by runs_mutex,
 * holds the newest run, so another sign-in or stop_google_sign_in can stop it. A stopped run ends
 * in a Tick, and its result is dropped.
 */
#include "tarvel/desktop/network/google_sign_in.hpp"

#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/google_calls.hpp"
#include "tarvel/client/sign_in.hpp"
#include "tarvel/desktop/shell/browser.hpp"
#include "tarvel/desktop/shell/env.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/tasks/blocking.hpp"

namespace tarvel::desktop {
namespace {

using LoginResult = std::expected<std::string, std::string>;

// Shared by pending_run and the worker, so it outlives its removal from the slot; its address also
// serves as the identity that end_run compares.
struct Run {
  std::stop_source stop;
};

// The one pending run; the sign-in screen starts runs on the main thread, they end on workers.
std::mutex runs_mutex;
// Read and replaced only with runs_mutex held; null when no run is pending.
std::shared_ptr<Run> pending_run;

std::shared_ptr<Run> begin_run() {
  auto run = std::make_shared<Run>();
  std::lock_guard lock(runs_mutex);
  // The old run is stopped and replaced under one lock, so two unstopped runs are never registered
  // in turn without the first being told to end.
  if (pending_run) pending_run->stop.request_stop();
  pending_run = run;
  return run;
}

// The run's result, or none when it was stopped meanwhile.
std::optional<LoginResult> end_run(const std::shared_ptr<Run>& run, LoginResult result) {
  std::lock_guard lock(runs_mutex);
  // Only the run that still owns the slot clears it. An older run that ends late must leave its
  // successor there, or stop_google_sign_in could no longer reach it.
  if (pending_run == run) pending_run.reset();
  // Checked after the work, so even a login that succeeded just before the stop is discarded.
  if (run->stop.stop_requested()) return std::nullopt;
  return result;
}

std::string setting(std::string_view name, std::string fallback) {
  auto value = shell::process_env()(name);
  // A variable that is set but empty counts as unset and gives the fallback.
  return value && !value->empty() ? std::move(*value) : std::move(fallback);
}

// One run up to the browser: its listener, the values the redirect and the token request
// need, and the address the browser was sent to.
struct Started {
  std::shared_ptr<Run> run;
  client::LoopbackListener listener;
  std::string redirect_uri;
  client::PkceValues pkce;
  std::string state;
  GoogleEndpoints endpoints;
};

std::expected<Started, std::string> start_run(const std::string& client_id) {
  // Tested before begin_run, so a missing client id does not stop a run that is already pending.
  if (client_id.empty()) return std::unexpected(std::string("TARVEL_GOOGLE_CLIENT_ID не задан"));
  auto run = begin_run();
  auto listener = client::LoopbackListener::bind();
  // end_run is called here just to free the slot; it gets a copy of the error, which leaves the
  // original for the return.
  if (!listener) {
    (void)end_run(run, std::unexpected(listener.error()));
    return std::unexpected(std::move(listener.error()));
  }
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port());
  Started s{std::move(run), std::move(*listener), redirect_uri, client::new_pkce_values(), client::new_uuid_string(),
            google_endpoints()};
  const std::string url =
      google_authorization_url(s.endpoints.authorization_url, client_id, s.redirect_uri, s.pkce.challenge, s.state);
  utils::log(utils::LogLevel::Info, "tarvel::network", "[google] redirect_uri=" + s.redirect_uri);
  utils::log(utils::LogLevel::Info, "tarvel::network", "[google] auth_url=" + url);
  shell::open_in_browser(url);
  return s;
}

// The redirect's code, then the ID token and the service's token; blocking.
LoginResult finish_run(Started started, const std::string& client_id, const std::string& api_base,
                       std::optional<std::string> client_secret) {
  client::ReceiverOptions options;
  // The run's own stop token goes to the receiver, so that stopping the run can reach the wait for
  // the redirect.
  options.stop = started.run->stop.get_token();
  auto code = client::oauth_loopback_receiver(std::move(started.listener), started.state, options);
  if (!code) return std::unexpected(std::move(code.error()));
  // The redirect URI and the PKCE verifier must belong to the same run as the authorization
  // address, since the token endpoint checks them against that first request.
  auto id_token = client::request_google_id_token({.token_url = started.endpoints.token_url,
                                                   .client_id = client_id,
                                                   .code = std::move(*code),
                                                   .code_verifier = started.pkce.verifier,
                                                   .redirect_uri = started.redirect_uri,
                                                   .client_secret = std::move(client_secret)});
  if (!id_token) return std::unexpected(std::move(id_token.error()));
  return client::exchange_google_id_token(api_base, *id_token);
}

std::optional<LoginResult> sign_in(const std::string& client_id, const std::string& api_base,
                                   std::optional<std::string> client_secret, std::stop_token runtime_stop) {
  auto started = start_run(client_id);
  if (!started) return LoginResult(std::unexpected(std::move(started.error())));
  // Copied out before started is moved away, as the callback and end_run still need the run. The
  // callback holds a reference to this variable, so it must be declared after it and thus be
  // destroyed first.
  auto run = started->run;
  // A program that is closing does not wait for the browser.
  std::stop_callback closing(runtime_stop, [&run] { run->stop.request_stop(); });
  // finish_run completes as an argument before end_run takes the mutex, so the lock is not held
  // while waiting for the browser.
  return end_run(run, finish_run(std::move(*started), client_id, api_base, std::move(client_secret)));
}

}  // namespace

GoogleEndpoints google_endpoints() {
  return {setting("TARVEL_GOOGLE_AUTH_URL", "https://accounts.google.com/o/oauth2/v2/auth"),
          setting("TARVEL_GOOGLE_TOKEN_URL", "https://oauth2.googleapis.com/token")};
}

std::string google_authorization_url(const std::string& endpoint, const std::string& client_id,
                                     const std::string& redirect_uri, const std::string& code_challenge,
                                     const std::string& state) {
  using client::percent_encode_component;
  // An endpoint that already has a query is extended: "auth?x=1" continues with
  // "&response_type=code", a bare "auth" with "?response_type=code".
  return endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
         "response_type=code&client_id=" + percent_encode_component(client_id) +
         "&redirect_uri=" + percent_encode_component(redirect_uri) +
         "&scope=" + percent_encode_component("openid email profile") +
         "&code_challenge=" + percent_encode_component(code_challenge) + "&code_challenge_method=S256" +
         "&state=" + percent_encode_component(state) + "&access_type=offline&prompt=select_account";
}

AppTask google_sign_in_task(std::string client_id, std::string api_base, std::optional<std::string> client_secret) {
  // The receiver sleeps and blocks on its socket: the whole run stays off the workers.
  return AppTask::perform(utils::tasks::on_blocking_pool([client_id = std::move(client_id),
                                                          api_base = std::move(api_base),
                                                          client_secret = std::move(client_secret)](
                                                             std::stop_token stop) mutable {
                            // The closure is mutable so that the secret can be moved out of its
                            // capture.
                            return sign_in(client_id, api_base, std::move(client_secret), std::move(stop));
                          }),
                          [](std::optional<LoginResult> result) -> Message {
                            // No result means the run was stopped, which is not reported as a
                            // failed login.
                            if (!result) return Message::Tick{};
                            return Message::LoginFinished{std::move(*result)};
                          });
}

// Does nothing when no run is pending. Otherwise the worker finds the stop request in end_run and
// gives up its result.
void stop_google_sign_in() {
  std::lock_guard lock(runs_mutex);
  if (pending_run) pending_run->stop.request_stop();
  pending_run.reset();
}

}  // namespace tarvel::desktop
