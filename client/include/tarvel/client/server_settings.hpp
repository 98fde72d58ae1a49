#pragma once
// The service's public settings request, which decides the sign-in screen's provider
// buttons, and the saved-token check.

#include <expected>
#include <string>
#include <string_view>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/records.hpp"

namespace tarvel::client {

// GET {api_base}/server-settings/public with a plain HTTP client, no Authorization. Texts
// "server settings request: {}", "server settings: HTTP {}", "server settings json: {}".
std::expected<PublicServerSettings, std::string> get_public_server_settings(std::string_view api_base,
                                                                           const ApiClientOptions& options = {});

// GET /me with the bearer token; the status of the answer, or the transport failure.
std::expected<long, std::string> check_me(const ApiClient& client);

}  // namespace tarvel::client
