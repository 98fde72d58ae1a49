#pragma once
// The service's public settings, which decide the sign-in screen's provider buttons, and the
// saved-token check.

#include <expected>
#include <string>
#include <string_view>

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

struct PublicServerSettings {
  bool public_registration_enabled = false;
  bool google_login_enabled = false;
  bool yandex_login_enabled = false;
  bool vk_login_enabled = false;
  friend bool operator==(const PublicServerSettings&, const PublicServerSettings&) = default;
};

// The JSON text of the settings: an object whose four fields, each optional (false when
// missing), must be booleans and appear at most once, other keys skipped; or an array of up
// to four booleans in field order.
std::expected<PublicServerSettings, std::string> read_public_server_settings(std::string_view text);

// GET {api_base}/server-settings/public with a plain HTTP client, no Authorization. Texts
// "server settings request: {}", "server settings: HTTP {}", "server settings json: {}".
std::expected<PublicServerSettings, std::string> get_public_server_settings(std::string_view api_base,
                                                                           const ApiClientOptions& options = {});

// GET /me with the bearer token; the status of the answer, or the transport failure.
std::expected<long, std::string> check_me(const ApiClient& client);

}  // namespace tarvel::client
