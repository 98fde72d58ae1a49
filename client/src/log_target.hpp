#pragma once

#include <string_view>

namespace tarvel::client {

// The logger target of everything the client library reports.
inline constexpr std::string_view kClientLogTarget = "tarvel_client";

}  // namespace tarvel::client
