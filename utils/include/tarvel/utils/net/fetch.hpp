#pragma once
// Fetching assets from the service: resolve against the asset base, answer from the asset
// cache, else download with up to three attempts (no pause; an HTTP error status is final).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/net/download_caps.hpp"

namespace tarvel::utils::net {

// Every download states its cap in bytes (download_caps.hpp): an answer whose Content-Length or
// body exceeds it is refused at once, without a retry, and nothing of it is cached. Every URL
// passes the peer address rule first (peer_address.hpp).
// Errors: "Fetch error: {}", "Body read error: {}" (filled with error_chain_text),
// "HTTP error: {}" (the status and its reason phrase, "404 Not Found"), "Body too large: {}",
// "URL scheme not allowed: {}".
// cache_dir: where to read and store; nullopt disables the cache. A cached body over the cap
// is evicted and downloaded again.
std::expected<Bytes, std::string> fetch_with_retry(std::string_view url,
                                                   const std::optional<std::filesystem::path>& cache_dir,
                                                   std::size_t max_bytes);
// The same with the process-wide cache directory when use_cache is set.
std::expected<Bytes, std::string> fetch_with_retry(std::string_view url, bool use_cache, std::size_t max_bytes);

// The asset path resolved with resolve_asset_url, fetched through the process-wide cache.
std::expected<Bytes, std::string> fetch_bytes(std::string_view asset_path, std::size_t max_bytes);
std::expected<Bytes, std::string> fetch_bytes_uncached(std::string_view asset_path, std::size_t max_bytes);
// fetch_bytes decoded as UTF-8: "UTF-8 decode error: {}" for invalid bytes, after which the
// cached copy is evicted so that a later fetch downloads again.
std::expected<std::string, std::string> fetch_text(std::string_view asset_path, std::size_t max_bytes);
// Drops the process-wide cache's copy of an asset path, for a caller that found the copy
// unusable: served again, the same bytes would fail the same way.
void evict_cached_asset(std::string_view asset_path);
// fetch_bytes_uncached with every failure turned into none, without a log line.
std::optional<Bytes> fetch_bytes_or_none(std::string_view asset_path, std::size_t max_bytes);

// An error and its underlying causes, joined by " -> ".
std::string error_chain_text(std::span<const std::string> chain);

}  // namespace tarvel::utils::net
