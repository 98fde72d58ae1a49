#pragma once
// Loading a favicon: fetch (cap utils::net::kFaviconCap, the peer address rule), refuse a picture over kMaxFaviconSide
// from its header, decode into RGBA8, all on the board runtime's blocking pool; the outcome is
// appended on the main thread to one of two lists the badge renderer drains.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/picture/rgba.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_link {

inline constexpr std::uint32_t kMaxFaviconSide = 1024;

struct LoadedFavicon {
  std::string url;
  picture::Rgba8 image;
};
struct FailedFavicon {
  std::string url;
  std::string message;
};
using LoadedFavicons = utils::Shared<std::vector<LoadedFavicon>>;
using FailedFavicons = utils::Shared<std::vector<FailedFavicon>>;

// The disk cache's name for a favicon: the whole URL counts, query included (the service's
// endpoint gives every target the same path), so its '?' is taken out of the way.
std::string favicon_cache_key(std::string_view url);

// Bytes of a favicon into RGBA8: a picture over kMaxFaviconSide on a side is refused from its
// header, before decoding (ICO: its largest entry). The reason without the "Decode error: " prefix.
std::expected<picture::Rgba8, std::string> decode_favicon(std::span<const std::uint8_t> bytes);

// The blocking part: the cached copy under favicon_cache_key, else a download. "Decode error: …"
// for bytes that are no picture or one too large; such a cached copy is evicted.
std::expected<picture::Rgba8, std::string> load_favicon_now(const std::string& url);

utils::tasks::Task<void> link_favicon_loader(utils::tasks::Runtime* runtime, std::string url, LoadedFavicons loaded,
                                             FailedFavicons failed);

}  // namespace tarvel::plugin_link
