#pragma once
// The one HTTP client of every asset download, built on first use and kept until exit.

#include "tarvel/utils/net/http_client.hpp"

namespace tarvel::utils::net {

// No cookies; 10 s to connect, 30 s per whole request, idle connections kept 10 s and at most
// 8 of them (the assets come from one host). Falls back to the library's defaults when these
// settings cannot be had; null only when no client can be built at all.
const HttpClient* shared_fetch_client();

}  // namespace tarvel::utils::net
