#pragma once
// The one HTTP client shared by every fetch (libcurl, connection and DNS caches shared).

#include <string>
#include <string_view>

#include "tarvel/utils/net/asset_cache.hpp"

namespace tarvel::utils::net {

struct HttpResponse {
  long status = 0;     // 0 when no response arrived
  Bytes body;
  std::string error;   // transport or body error; empty on success
};

// Blocking GET; safe to call from any number of threads at once.
HttpResponse http_get(std::string_view url);

}  // namespace tarvel::utils::net
