#pragma once
// An asset in the on-disk asset cache under the URL the fetch of its path asks for, with an
// asset base where nothing listens: a load can only be served from the cache.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/net/peer_address.hpp"

namespace tarvel::bench {

struct CachedAsset {
  std::filesystem::path dir;
  CachedAsset(const std::string& name, std::string_view path, const utils::net::Bytes& bytes)
      : dir(std::filesystem::temp_directory_path() / name) {
    std::filesystem::create_directories(dir);
    utils::net::asset_base().set("http://127.0.0.1:9");
    utils::net::asset_cache_dir().set(dir);
    const auto url = utils::net::peer_fetch_url(utils::net::resolve_asset_url(path));
    if (!url) std::abort();
    utils::net::store_cached(dir, *url, bytes);
  }
  ~CachedAsset() {
    utils::net::asset_cache_dir().set(std::nullopt);
    utils::net::asset_base().set(std::nullopt);
    std::filesystem::remove_all(dir);
  }
  CachedAsset(const CachedAsset&) = delete;
  CachedAsset& operator=(const CachedAsset&) = delete;
};

}  // namespace tarvel::bench
