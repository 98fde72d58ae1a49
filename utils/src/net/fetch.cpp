#include "tarvel/utils/net/fetch.hpp"

#include "http_client.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/http_status.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::utils::net {
namespace {

constexpr int kAttempts = 3;

}  // namespace

std::expected<Bytes, std::string> fetch_with_retry(std::string_view url,
                                                   const std::optional<std::filesystem::path>& cache_dir) {
  if (cache_dir) {
    if (auto cached = read_cached(*cache_dir, url)) return std::move(*cached);
  }
  std::string error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    HttpResponse response = http_get(url);
    if (response.status == 0) {
      error = "Fetch error: " + response.error;
    } else if (response.status < 200 || response.status > 299) {
      return std::unexpected("HTTP error: " + http_status_text(response.status));
    } else if (!response.error.empty()) {
      error = "Body read error: " + response.error;
    } else {
      if (cache_dir) store_cached(*cache_dir, url, response.body);
      return std::move(response.body);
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
