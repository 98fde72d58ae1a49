#pragma once
// One libcurl-backed HTTP client: a cookie store shared by all its transfers, connection
// reuse, the client's time-outs and trust settings. Safe for concurrent sends.

#include <curl/curl.h>

#include <array>
#include <expected>
#include <mutex>
#include <string>

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

class HttpSession {
 public:
  static std::expected<std::shared_ptr<HttpSession>, std::string> create(const ApiClientOptions& options);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  std::expected<ApiClient::Sent, std::string> send(const HttpRequest& request) const;

 private:
  explicit HttpSession(const ApiClientOptions& options) : options_(options) {}
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  ApiClientOptions options_;
  CURLSH* share_ = nullptr;
  mutable std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

}  // namespace tarvel::client
