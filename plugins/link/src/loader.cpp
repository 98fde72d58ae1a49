#include "tarvel/plugins/link/loader.hpp"

#include "tarvel/picture/decode.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::plugin_link {

std::expected<picture::Rgba8, std::string> load_favicon_now(const std::string& url) {
  // Not through the disk cache: its file name ignores the query, and the favicons of the
  // service's endpoint differ only there.
  auto bytes = utils::net::fetch_bytes_uncached(url, utils::net::kFaviconCap);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto size = picture::picture_size(*bytes); size && (size->first > kMaxFaviconSide || size->second > kMaxFaviconSide))
    return std::unexpected("Decode error: picture of " + std::to_string(size->first) + "×" +
                           std::to_string(size->second) + " exceeds " + std::to_string(kMaxFaviconSide));
  auto image = picture::decode_still(*bytes);
  if (!image) return std::unexpected("Decode error: " + image.error());
  return std::move(*image);
}

utils::tasks::Task<void> link_favicon_loader(utils::tasks::Runtime* runtime, std::string url, LoadedFavicons loaded,
                                             FailedFavicons failed) {
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = runtime->spawn_blocking([url] { return load_favicon_now(url); });
  auto outcome = co_await std::move(job);
  if (outcome) {
    loaded->borrow_mut()->push_back(LoadedFavicon{url, std::move(*outcome)});
  } else {
    failed->borrow_mut()->push_back(FailedFavicon{url, std::move(outcome.error())});
  }
}

}  // namespace tarvel::plugin_link
