#pragma once
// Loading a favicon: fetch (cap utils::net::kFaviconCap, the peer address rule), refuse a picture over kMaxFaviconSide
// from its header, decode into RGBA8, all on the board runtime's blocking pool; the outcome is
// appended on the main thread to one of two lists the badge renderer drains.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/picture/budget.hpp"
#include "tarvel/picture/rgba.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_link {

inline constexpr std::uint32_t kMaxFaviconSide = 1024;
// A favicon is drawn 14 pixels wide: one larger than this on a side is held scaled down to it.
inline constexpr std::uint32_t kHeldFaviconSide = 64;

struct LoadedFavicon {
  std::string url;
  picture::Rgba8 image;
  picture::PictureBudget::Lease lease = nullptr;  // the board's pixels and bytes its texture holds
};
struct FailedFavicon {
  std::string url;
  std::string message;
  bool over_budget = false;  // no room in the board's picture budget: the arrow stands in
};
using LoadedFavicons = utils::Shared<std::vector<LoadedFavicon>>;
using FailedFavicons = utils::Shared<std::vector<FailedFavicon>>;

// The disk cache's name for a favicon: the whole URL counts, query included (the service's
// endpoint gives every target the same path), so its '?' is taken out of the way.
std::string favicon_cache_key(std::string_view url);

// Bytes of a favicon into RGBA8: a picture over kMaxFaviconSide on a side is refused from its
// header, before decoding (ICO: its largest entry). The reason without the "Decode error: " prefix.
std::expected<picture::Rgba8, std::string> decode_favicon(std::span<const std::uint8_t> bytes);

// The blocking part: the cached copy under favicon_cache_key, else a download, decoded into at
// most kHeldFaviconSide a side within the board's `budget`. "Decode error: …" for bytes that
// are no picture or one too large; such a cached copy is evicted. "Picture budget spent: …"
// past the budget.
std::expected<LoadedFavicon, FailedFavicon> load_favicon_now(const std::string& url, picture::PictureBudget& budget);

utils::tasks::Task<void> link_favicon_loader(utils::tasks::Runtime* runtime, std::string url, LoadedFavicons loaded,
                                             FailedFavicons failed, std::shared_ptr<picture::PictureBudget> budget);

}  // namespace tarvel::plugin_link
