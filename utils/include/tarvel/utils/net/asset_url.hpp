#pragma once
// Asset references in element data and loader settings become absolute URLs under the asset base.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace tarvel::utils::net {

// A base URL shared by loaders on several threads; written once at start, read under a lock.
class AssetBase {
 public:
  // Stores the base with every trailing '/' removed; nullopt unsets it.
  void set(std::optional<std::string> base);
  std::optional<std::string> get() const;

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> base_;
};

// The process-wide base that the application sets from TARVEL_ASSET_BASE or the service origin.
AssetBase& asset_base();
// The service's REST base (TARVEL_API), whose host stays reachable by the fetch path even on a
// private address.
AssetBase& service_base();

// "http://..." and "https://..." (exact case) pass through; otherwise base + "/" + the path
// without one leading '/'. Without a base, or with an empty one, the input comes back unchanged.
std::string resolve_asset_url(std::string_view path, const AssetBase& base);
std::string resolve_asset_url(std::string_view path);

}  // namespace tarvel::utils::net
