#include "tarvel/utils/net/fetch.hpp"

#include "shared_fetch_client.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/http_status.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::utils::net {
namespace {

constexpr int kAttempts = 3;

// Large downloads are normal here: no body limit.
std::expected<HttpSent, std::string> get(std::string_view url) {
  const HttpClient* client = shared_fetch_client();
  if (!client) return std::unexpected(std::string("no HTTP client"));
  HttpRequest request;
  request.method = "GET";
  request.url = std::string(url);
  return client->send(request);
}

}  // namespace

std::expected<Bytes, std::string> fetch_with_retry(std::string_view url,
                                                   const std::optional<std::filesystem::path>& cache_dir) {
  if (cache_dir) {
    if (auto cached = read_cached(*cache_dir, url)) return std::move(*cached);
  }
  std::string error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto sent = get(url);
    if (!sent) {
      error = "Fetch error: " + sent.error();
    } else if (const long status = sent->response.status; status < 200 || status > 299) {
      return std::unexpected("HTTP error: " + http_status_text(status));
    } else if (sent->body_error) {
      error = "Body read error: " + *sent->body_error;
    } else {
      const std::string& body = sent->response.body;
      Bytes bytes(body.begin(), body.end());
      if (cache_dir) store_cached(*cache_dir, url, bytes);
      return bytes;
    }
    if (attempt < kAttempts) {
      log(LogLevel::Warn, "tarvel_utils::net",
          "fetch retry " + std::to_string(attempt) + "/" + std::to_string(kAttempts) + " for " + std::string(url) +
              ": " + error);
    }
  }
  return std::unexpected(std::move(error));
}

std::expected<Bytes, std::string> fetch_with_retry(std::string_view url, bool use_cache) {
  return fetch_with_retry(url, use_cache ? asset_cache_dir().get() : std::nullopt);
}

std::expected<Bytes, std::string> fetch_bytes(std::string_view asset_path) {
  return fetch_with_retry(resolve_asset_url(asset_path), true);
}

std::expected<Bytes, std::string> fetch_bytes_uncached(std::string_view asset_path) {
  return fetch_with_retry(resolve_asset_url(asset_path), false);
}

std::expected<std::string, std::string> fetch_text(std::string_view asset_path) {
  const std::string url = resolve_asset_url(asset_path);
  const auto cache_dir = asset_cache_dir().get();
  auto bytes = fetch_with_retry(url, cache_dir);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (const auto err = validate_utf8(text)) {
    // Served again, the same bytes would fail the same way: let the next fetch download.
    if (cache_dir) evict_cached(*cache_dir, url);
    return std::unexpected("UTF-8 decode error: " + err->message());
  }
  return text;
}

std::optional<Bytes> fetch_bytes_or_none(std::string_view asset_path) {
  auto bytes = fetch_bytes_uncached(asset_path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string error_chain_text(std::span<const std::string> chain) {
  std::string out;
  for (const auto& cause : chain) {
    if (!out.empty()) out += " -> ";
    out += cause;
  }
  return out;
}

}  // namespace tarvel::utils::net
