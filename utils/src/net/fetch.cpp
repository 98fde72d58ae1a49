/*
 * Downloads assets under a size cap, with up to three attempts and an optional disk cache. The
 * asset fetchers resolve their path to an address and end up in the first fetch_with_retry, which
 * checks it, tries the cache, downloads and stores a good body. Cache entries are keyed by the
 * checked address, so eviction has to derive that same form.
 */
#include "tarvel/utils/net/fetch.hpp"

#include "shared_fetch_client.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/http_status.hpp"
#include "tarvel/utils/net/peer_address.hpp"
#include "tarvel/utils/utf8.hpp"

namespace tarvel::utils::net {
namespace {

constexpr int kAttempts = 3;

std::expected<HttpSent, std::string> get(const std::string& url, std::size_t max_bytes) {
  const HttpClient* client = shared_fetch_client();
  if (!client) return std::unexpected(std::string("no HTTP client"));
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.max_body = max_bytes;
  // Has the client test the address of each connection it opens, redirect targets included, which
  // a look at the URL beforehand cannot cover.
  request.peer_address_rule = true;
  return client->send(request);
}

}  // namespace

std::expected<Bytes, std::string> fetch_with_retry(std::string_view raw_url,
                                                   const std::optional<std::filesystem::path>& cache_dir,
                                                   std::size_t max_bytes) {
  const auto checked = peer_fetch_url(raw_url);
  if (!checked) return std::unexpected(checked.error());
  const std::string& url = *checked;
  if (cache_dir) {
    // The cache file name leaves out the query, so addresses that differ only after '?' share an
    // entry.
    if (auto cached = read_cached(*cache_dir, url)) {
      if (cached->size() <= max_bytes) return std::move(*cached);
      evict_cached(*cache_dir, url);  // kept before this cap existed, or under a larger one
    }
  }
  std::string error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto sent = get(url, max_bytes);
    if (!sent) {
      error = "Fetch error: " + sent.error();
      // send() begins its refusal with exactly this text, so the two must change together;
      // otherwise a refused address would be tried three times.
      if (sent.error().starts_with("address not allowed")) return std::unexpected(std::move(error));
    } else if (const long status = sent->response.status; status < 200 || status > 299) {
      // An answer outside 2xx is final, a 503 included; only failed transfers and bodies that
      // broke off are tried again.
      return std::unexpected("HTTP error: " + http_status_text(status));
    } else if (sent->body_too_large) {
      return std::unexpected("Body too large: " + *sent->body_error);  // the same answer again would be too
    } else if (sent->body_error) {
      error = "Body read error: " + *sent->body_error;
    } else {
      std::string& body = sent->response.body;
      Bytes bytes(body.begin(), body.end());
      std::string().swap(body);  // its pages go back before the copy is written to the cache
      // Storing reports no failure, so a full disk costs the cache entry but not the download.
      if (cache_dir) store_cached(*cache_dir, url, bytes);
      return bytes;
    }
    // The last failure goes to the caller instead of the log. The next attempt follows without a
    // pause.
    if (attempt < kAttempts) {
      log(LogLevel::Warn, "tarvel_utils::net",
          "fetch retry " + std::to_string(attempt) + "/" + std::to_string(kAttempts) + " for " + url + ": " + error);
    }
  }
  return std::unexpected(std::move(error));
}

std::expected<Bytes, std::string> fetch_with_retry(std::string_view url, bool use_cache, std::size_t max_bytes) {
  return fetch_with_retry(url, use_cache ? asset_cache_dir().get() : std::nullopt, max_bytes);
}

std::expected<Bytes, std::string> fetch_bytes(std::string_view asset_path, std::size_t max_bytes) {
  return fetch_with_retry(resolve_asset_url(asset_path), true, max_bytes);
}

std::expected<Bytes, std::string> fetch_bytes_uncached(std::string_view asset_path, std::size_t max_bytes) {
  return fetch_with_retry(resolve_asset_url(asset_path), false, max_bytes);
}

std::expected<std::string, std::string> fetch_text(std::string_view asset_path, std::size_t max_bytes) {
  const std::string url = resolve_asset_url(asset_path);
  // Read once, so that the eviction below hits the directory the fetch used even if the setting
  // changes meanwhile.
  const auto cache_dir = asset_cache_dir().get();
  auto bytes = fetch_with_retry(url, cache_dir, max_bytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  if (const auto err = validate_utf8(text)) {
    // Served again, the same bytes would fail the same way: let the next fetch download.
    if (cache_dir) evict_cached(*cache_dir, peer_fetch_url(url).value_or(url));
    return std::unexpected("UTF-8 decode error: " + err->message());
  }
  return text;
}

void evict_cached_asset(std::string_view asset_path) {
  const std::string url = resolve_asset_url(asset_path);
  // Falls back on the resolved address when the check refuses it.
  if (const auto cache_dir = asset_cache_dir().get()) evict_cached(*cache_dir, peer_fetch_url(url).value_or(url));
}

std::optional<Bytes> fetch_bytes_or_none(std::string_view asset_path, std::size_t max_bytes) {
  // Goes past the cache both ways: nothing is read from it or stored in it. The error text is
  // dropped.
  auto bytes = fetch_bytes_uncached(asset_path, max_bytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string error_chain_text(std::span<const std::string> chain) {
  std::string out;
  for (const auto& cause : chain) {
    // Tests the text so far, not the position: an empty first cause followed by "b" gives just
    // "b", without an arrow.
    if (!out.empty()) out += " -> ";
    out += cause;
  }
  return out;
}

}  // namespace tarvel::utils::net
