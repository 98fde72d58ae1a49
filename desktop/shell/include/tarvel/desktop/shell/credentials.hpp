#pragma once
// The sign-in the environment asks for: `TARVEL_EMAIL` and `TARVEL_PASSWORD`, both needed.

#include <expected>
#include <string>

#include "tarvel/desktop/shell/env.hpp"

namespace tarvel::desktop::shell {

struct EnvironmentCredentials {
  std::string email;     // exactly as set
  std::string password;  // exactly as set
};

// Both values, or "no env email" / "no env password" for the first one that is unset (or not
// valid UTF-8).
std::expected<EnvironmentCredentials, std::string> environment_credentials(const EnvLookup& env = process_env());

}  // namespace tarvel::desktop::shell
