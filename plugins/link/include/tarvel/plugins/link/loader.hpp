#pragma once
// Loading a favicon: fetch (cap utils::net::kFaviconCap), refuse a picture over kMaxFaviconSide
// from its header, decode into RGBA8, all on the board runtime's blocking pool; the outcome is
// appended on the main thread to one of two lists the badge renderer drains.

#include <cstdint>
#include <expected>
#include <string>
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

// The blocking part. "Decode error: …" for bytes that are no picture or one too large.
std::expected<picture::Rgba8, std::string> load_favicon_now(const std::string& url);

utils::tasks::Task<void> link_favicon_loader(utils::tasks::Runtime* runtime, std::string url, LoadedFavicons loaded,
                                             FailedFavicons failed);

}  // namespace tarvel::plugin_link
