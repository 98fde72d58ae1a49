#pragma once
// Signing in: the e-mail and password login with its token rule, the login task, the
// loopback receiver of the Google sign-in's browser redirect, and its PKCE values.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

// The token a 2xx login answer carries: the JSON body's string "access_token", else the
// Authorization header without its leading "Bearer " words, else the first non-empty
// "auth_token=" piece of the Set-Cookie headers; none when there is none.
std::optional<std::string> login_token_from_response(const HttpResponse& response);

// POST /login {"email","password"} without Authorization. On success the client's token is
// the answer's token (or none). Errors: "login request: {}", "login failed: HTTP {}".
std::expected<void, std::string> login(ApiClient& client, std::string_view email, std::string_view password);

// A fresh client, login, its token; "Сервер не вернул токен" when the answer held none.
std::expected<std::string, std::string> login_task(std::string_view api_base, std::string_view email,
                                                   std::string_view password, const ApiClientOptions& options = {});

// A random version-4 UUID, 36 characters, hyphenated lower case (OpenSSL's random source).
std::string new_uuid_string();

struct PkceValues {
  std::string verifier;   // URL-safe base64 of two UUIDs' 32 bytes, 43 characters
  std::string challenge;  // URL-safe base64 of SHA-256(verifier), 43 characters; method "S256"
};
PkceValues new_pkce_values();
// The challenge of a given verifier.
std::string pkce_challenge(std::string_view verifier);

// A listening TCP socket on 127.0.0.1 with a port the system chose (backlog 128).
class LoopbackListener {
 public:
  static std::expected<LoopbackListener, std::string> bind();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  ~LoopbackListener();
  int port() const { return port_; }
  int fd() const { return fd_; }
  void close();

 private:
  LoopbackListener(int fd, int port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  int port_ = 0;
};

struct ReceiverOptions {
  std::chrono::milliseconds timeout{180'000};
  // The clock the deadline is read from; tests set the time instead of waiting.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::stop_token stop;  // a stop request ends the wait like the deadline
};

// The answer pages: "Готово" after a redirect that carried the code, and one that asks the
// user to try again after a redirect that failed.
std::string_view oauth_success_page();
std::string_view oauth_failure_page();

// Blocking; run it on the blocking pool. Serves connections until one brings a redirect, i.e.
// a request line whose target carries "code" or "state": connections that send nothing, stop
// half-way or ask for something else (a site icon) are answered or dropped and the wait goes
// on. The redirect's outcome is the code, "OAuth state mismatch" or "no code in redirect";
// no redirect before the deadline gives "Время ожидания входа истекло". The listener is closed
// on return.
std::expected<std::string, std::string> oauth_loopback_receiver(LoopbackListener listener,
                                                                std::string_view expected_state,
                                                                const ReceiverOptions& options = {});

}  // namespace tarvel::client
