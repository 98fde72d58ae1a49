#pragma once
// The favicon of a link card, fetched through the service.

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::desktop::shell {

// "{api_base}/link/favicon?url={target}" with the trimmed target percent-encoded; none unless
// the target begins with "http://" or "https://" (lower case).
std::optional<std::string> link_favicon_url(std::string_view target, std::string_view api_base);

}  // namespace tarvel::desktop::shell
