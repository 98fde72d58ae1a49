#pragma once
// Where the service is: the REST base and the web and asset base, each a setting with a
// built-in default.

#include <optional>
#include <string>

namespace tarvel::desktop {

// The variable's value when it is set and not blank, else the default (none: no default).
std::optional<std::string> env_or_default(const char* name, std::optional<std::string> fallback);

// TARVEL_API, else the built-in origin followed by "/api/v1".
std::string api_base();
// TARVEL_ASSET_BASE, else the built-in origin; a trailing slash is kept.
std::string asset_base();

}  // namespace tarvel::desktop
