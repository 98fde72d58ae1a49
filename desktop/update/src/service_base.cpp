/*
 * Reads service settings from the environment, with the deployment's origin behind the two base
 * addresses. A blank value counts as unset in env_or_default, while the base addresses take any
 * value that is set.
 */
#include "tarvel/desktop/update/service_base.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace tarvel::desktop {
namespace {
// The deployment's service origin.
constexpr std::string_view kServiceOrigin = "https://tarvel.app";
}  // namespace

std::optional<std::string> env_or_default(const char* name, std::optional<std::string> fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr) {
    const std::string_view text(value);
    // The unsigned char parameter matters: isspace is undefined for negative values, which UTF-8
    // bytes can give as plain char.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return !std::isspace(c); }))
      return std::string(text);
  }
  return fallback;
}

std::string api_base() {
  const char* value = std::getenv("TARVEL_API");
  if (value != nullptr) return value;
  return std::string(kServiceOrigin) + "/api/v1";
}

std::string asset_base() {
  const char* value = std::getenv("TARVEL_ASSET_BASE");
  if (value != nullptr) return value;
  return std::string(kServiceOrigin);
}

}  // namespace tarvel::desktop
