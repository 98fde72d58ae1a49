/*
 * Builds one process-wide HTTP client inside a static initialiser, which C++ runs once even when
 * threads race, and lends out its pointer; a null result is kept, not retried.
 */
#include "shared_fetch_client.hpp"

namespace tarvel::utils::net {

const HttpClient* shared_fetch_client() {
  static const std::shared_ptr<HttpClient> client = [] {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.request_timeout = std::chrono::seconds(30);
    options.idle_timeout = std::chrono::seconds(10);
    options.max_idle_connections = 8;
    auto built = HttpClient::create(options);
    if (!built) built = HttpClient::create();
    return built ? std::move(*built) : nullptr;
  }();
  return client.get();
}

}  // namespace tarvel::utils::net
