#pragma once
// Google sign-in: OAuth 2.0 for native applications with a loopback redirect and PKCE (S256).
// One run at a time: starting a run stops the one before, and a stopped run's result is
// ignored, so an abandoned attempt can never sign out a user who has signed in since.

#include <optional>
#include <string>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

struct GoogleEndpoints {
  std::string authorization_url;
  std::string token_url;
};

// TARVEL_GOOGLE_AUTH_URL and TARVEL_GOOGLE_TOKEN_URL when set and not empty, else Google's
// published endpoints.
GoogleEndpoints google_endpoints();

// The browser's address for one run: the endpoint with the query of the authorization
// request, each value percent-encoded.
std::string google_authorization_url(const std::string& endpoint, const std::string& client_id,
                                     const std::string& redirect_uri, const std::string& code_challenge,
                                     const std::string& state);

// LoginFinished with the service's token or an error text; Tick when the run was stopped or
// superseded before it ended.
AppTask google_sign_in_task(std::string client_id, std::string api_base, std::optional<std::string> client_secret);

// Stops the pending run, if any: a sign-in has succeeded another way.
void stop_google_sign_in();

}  // namespace tarvel::desktop
