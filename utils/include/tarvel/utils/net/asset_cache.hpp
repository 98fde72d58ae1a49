#pragma once
// The on-disk asset cache: one file per URL (query ignored), no expiry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::utils::net {

using Bytes = std::vector<std::uint8_t>;

// The cache directory shared by every fetch; set once at start, unset means no caching.
class AssetCacheDir {
 public:
  void set(std::optional<std::filesystem::path> dir);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::filesystem::path> dir_;
};

// The process-wide directory (the application sets it to <cache dir>/tarvel/assets).
AssetCacheDir& asset_cache_dir();

// 16 lower-case hex digits of SipHash-1-3 (zero keys) over the URL before its first '?',
// followed by one 0xFF byte.
std::string cache_file_name(std::string_view url);

// The cached bytes, or nothing for a missing, unreadable, truncated or damaged file.
std::optional<Bytes> read_cached(const std::filesystem::path& dir, std::string_view url);

// Writes a temporary file of this writer's own (<name>.<unique>.tmp) then renames it over
// <name>, so a reader never sees a half file and two writers of one URL never share a
// temporary file. Failures are ignored: the cache is only an optimisation.
void store_cached(const std::filesystem::path& dir, std::string_view url, const Bytes& bytes);

// Removes the URL's cache file; a missing file is fine.
void evict_cached(const std::filesystem::path& dir, std::string_view url);

}  // namespace tarvel::utils::net
