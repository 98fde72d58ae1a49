/*
 * Joins asset paths to a base address that can be changed at run time under a reader-writer lock.
 * Full http or https addresses, and paths while the base is unset or empty, come back unchanged.
 */
#include "tarvel/utils/net/asset_url.hpp"

#include <mutex>

namespace tarvel::utils::net {

void AssetBase::set(std::optional<std::string> base) {
  if (base) {
    while (!base->empty() && base->back() == '/') base->pop_back();
  }
  std::unique_lock lock(mutex_);
  base_ = std::move(base);
}

std::optional<std::string> AssetBase::get() const {
  std::shared_lock lock(mutex_);
  return base_;
}

AssetBase& asset_base() {
  static AssetBase base;
  return base;
}

AssetBase& service_base() {
  static AssetBase base;
  return base;
}

std::string resolve_asset_url(std::string_view path, const AssetBase& base) {
  if (path.starts_with("http://") || path.starts_with("https://")) return std::string(path);
  const auto b = base.get();
  if (!b || b->empty()) return std::string(path);
  // set() stripped the base's trailing slashes, so base "b/" and "/x.png" give "b/x.png".
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string out = *b;
  out += '/';
  out += path;
  return out;
}

std::string resolve_asset_url(std::string_view path) { return resolve_asset_url(path, asset_base()); }

}  // namespace tarvel::utils::net
