#include "http_client.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <vector>

#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::utils::net {
namespace {

class SharedClient {
 public:
  SharedClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~SharedClient() { curl_share_cleanup(share_); }
  SharedClient(const SharedClient&) = delete;
  SharedClient& operator=(const SharedClient&) = delete;

  CURLSH* share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedClient*>(self)->mutexes_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedClient*>(self)->mutexes_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

SharedClient& client() {
  static SharedClient c;  // created on first use
  return c;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Bytes*>(user);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

}  // namespace

HttpResponse http_get(std::string_view url) {
  HttpResponse out;
  CURL* easy = curl_easy_init();
  if (!easy) {
    out.error = "could not create a transfer";
    return out;
  }
  const std::string url_text(url);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_SHARE, client().share());
  curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every encoding this libcurl decodes
  // Each attempt, connecting and reading the body included, ends within 30 s.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  // A small idle pool: connections are reused across a board's many small assets but not
  // held open for long.
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 10L);
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 8L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "tarvel");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &out.body);

  const CURLcode rc = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
  if (rc != CURLE_OK) {
    std::vector<std::string> chain{curl_easy_strerror(rc)};
    if (error_buffer[0] && chain.front() != error_buffer) chain.emplace_back(error_buffer);
    out.error = error_chain_text(chain);
    // A redirect whose target failed leaves the redirect's status behind: no final response.
    if (out.status >= 300 && out.status < 400) out.status = 0;
  }
  curl_easy_cleanup(easy);
  return out;
}

}  // namespace tarvel::utils::net
