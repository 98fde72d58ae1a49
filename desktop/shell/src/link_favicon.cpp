#include "tarvel/desktop/shell/link_favicon.hpp"

#include "tarvel/client/api_client.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"

namespace tarvel::desktop::shell {

std::optional<std::string> link_favicon_url(std::string_view target, std::string_view api_base) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = target.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  target = target.substr(first, target.find_last_not_of(kBlanks) - first + 1);
  if (!target.starts_with("http://") && !target.starts_with("https://")) return std::nullopt;
  std::string url(without_trailing_slashes(api_base));
  url += "/link/favicon?url=";
  // Encoding the target keeps its own ? and & from being read as part of this query.
  url += client::percent_encode_component(target);
  return url;
}

}  // namespace tarvel::desktop::shell
