/*
 * Accepts a string as a web address only if it parses as an absolute URI with scheme http or https
 * and a non-empty host.
 */
#include "tarvel/desktop/update/browser.hpp"

#include <boost/url/parse.hpp>

namespace tarvel::desktop {

bool is_web_url(std::string_view url) {
  const auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const auto scheme = parsed->scheme_id();
  return (scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https) && parsed->has_authority() &&
         !parsed->host().empty();
}

}  // namespace tarvel::desktop
