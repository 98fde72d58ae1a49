/*
 * Chooses the service URLs from the environment, falling back to an origin compiled in through a
 * build macro. The API and asset bases are chosen independently, so overriding one does not move
 * the other.
 */
#include "tarvel/desktop/shell/base_urls.hpp"

#include <optional>

namespace tarvel::desktop::shell {
namespace {

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view default_service_origin() { return TARVEL_SERVICE_ORIGIN; }

std::string api_base(const EnvLookup& env) {
  return non_empty(env, "TARVEL_API").value_or(std::string(default_service_origin()) + "/api/v1");
}

std::string asset_base(const EnvLookup& env) {
  return non_empty(env, "TARVEL_ASSET_BASE").value_or(std::string(default_service_origin()));
}

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

std::string element_link_origin(const EnvLookup& env) {
  std::string base(without_trailing_slashes(asset_base(env)));
  // An asset base consisting only of slashes counts as set but is empty once trimmed, so it ends
  // up here.
  if (base.empty()) base = std::string(without_trailing_slashes(default_service_origin()));
  return base;
}

}  // namespace tarvel::desktop::shell
