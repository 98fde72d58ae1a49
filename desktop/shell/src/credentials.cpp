/*
 * Reads the email before the password, so the error names the email when both are unset; a value
 * that is set but empty still counts as present.
 */
#include "tarvel/desktop/shell/credentials.hpp"

namespace tarvel::desktop::shell {

std::expected<EnvironmentCredentials, std::string> environment_credentials(const EnvLookup& env) {
  auto email = env("TARVEL_EMAIL");
  if (!email) return std::unexpected(std::string("no env email"));
  auto password = env("TARVEL_PASSWORD");
  if (!password) return std::unexpected(std::string("no env password"));
  return EnvironmentCredentials{std::move(*email), std::move(*password)};
}

}  // namespace tarvel::desktop::shell
