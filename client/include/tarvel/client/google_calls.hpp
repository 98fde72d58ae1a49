#pragma once
// The two requests of the Google sign-in after the browser's redirect: the authorization
// code redeemed at Google's token endpoint for an ID token, and that ID token exchanged at
// the service for the service's own token. Both go without the service's Authorization.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

struct GoogleTokenRequest {
  std::string token_url;
  std::string client_id;
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
  std::optional<std::string> client_secret;  // none: the field is left out
};

// application/x-www-form-urlencoded: unreserved bytes and "*" kept, a blank as "+", every
// other byte as %XX.
std::string form_url_encode(std::string_view text);

// POST of the form body; the answer's string "id_token". Texts "google token request: {}",
// "google token: HTTP {}: {}" (the status and the body), "google token json: {}", "google
// token: no id_token".
std::expected<std::string, std::string> request_google_id_token(const GoogleTokenRequest& request,
                                                                const ApiClientOptions& options = {});

// POST {api_base}/oauth/google/exchange {"id_token"}: the answer's "token" when that key is
// present, else its "access_token"; the value taken must be a string. Texts "exchange
// request: {}", "exchange: HTTP {}: {}", "exchange json: {}", "exchange: no token".
std::expected<std::string, std::string> exchange_google_id_token(std::string_view api_base, std::string_view id_token,
                                                                 const ApiClientOptions& options = {});

}  // namespace tarvel::client
