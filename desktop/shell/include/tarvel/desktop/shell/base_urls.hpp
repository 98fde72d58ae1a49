#pragma once
// The two base URLs every network call is built on, read from the environment on each call.

#include <string>
#include <string_view>

#include "tarvel/desktop/shell/env.hpp"

namespace tarvel::desktop::shell {

// The built-in origin of the service, a build setting.
std::string_view default_service_origin();

// `TARVEL_API` when set and not empty, else the origin followed by "/api/v1"; as stored.
std::string api_base(const EnvLookup& env = process_env());

// `TARVEL_ASSET_BASE` when set and not empty, else the origin; as stored.
std::string asset_base(const EnvLookup& env = process_env());

// The URL without any trailing "/".
std::string_view without_trailing_slashes(std::string_view url);

// The origin that links to board elements are written with and read against: the asset base
// without trailing "/", else the built-in origin.
std::string element_link_origin(const EnvLookup& env = process_env());

}  // namespace tarvel::desktop::shell
