/*
 * Gets the favicon of a link badge from its URL to a small decoded picture that is paid for in the
 * board's picture budget. The coroutine at the end runs the load as a blocking job and adds the
 * outcome to one of two shared lists, which the link renderer empties when it prepares a frame.
 * The load itself goes from download room through cache or network to the decode, and gives back
 * each kind of room as the next one takes over.
 */
#include "tarvel/plugins/link/loader.hpp"

#include "tarvel/picture/decode.hpp"
#include "tarvel/picture/fitted_still.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::plugin_link {

std::string favicon_cache_key(std::string_view url) {
  std::string key(url);
  if (const auto q = key.find('?'); q != std::string::npos) key[q] = '#';
  return key;
}

namespace {

// A cached copy above kFaviconCap counts as a miss and is downloaded again. Without a cache
// directory the download still happens, and nothing is stored.
std::expected<utils::net::Bytes, std::string> fetch_favicon(const std::string& url) {
  const std::string resolved = utils::net::resolve_asset_url(url);
  const auto dir = utils::net::asset_cache_dir().get();
  const std::string key = favicon_cache_key(resolved);
  if (dir) {
    if (auto cached = utils::net::read_cached(*dir, key); cached && cached->size() <= utils::net::kFaviconCap)
      return std::move(*cached);
  }
  auto bytes = utils::net::fetch_with_retry(resolved, std::nullopt, utils::net::kFaviconCap);
  if (bytes && dir) utils::net::store_cached(*dir, key, *bytes);
  return bytes;
}

}  // namespace

// The size is checked before the decode, so an oversized picture is refused without decoding its
// pixels. A side of exactly kMaxFaviconSide passes, and bytes whose size cannot be read go on to
// decode_still, which reports the error.
std::expected<picture::Rgba8, std::string> decode_favicon(std::span<const std::uint8_t> bytes) {
  if (auto size = picture::picture_size(bytes); size && (size->first > kMaxFaviconSide || size->second > kMaxFaviconSide))
    return std::unexpected("picture of " + std::to_string(size->first) + "×" + std::to_string(size->second) +
                           " exceeds " + std::to_string(kMaxFaviconSide));
  return picture::decode_still(bytes);
}

std::expected<LoadedFavicon, FailedFavicon> load_favicon_now(const std::string& url, picture::PictureBudget& budget) {
  // The flag set to true marks the failure as one of room, which lets the renderer ask again once
  // the budget gets some back.
  const auto spent = [&] {
    budget.note_cut();
    return std::unexpected(FailedFavicon{url, "Picture budget spent: the board's pictures hold their most", true});
  };
  // Room is taken before the size of the body is known, then fitted to the real byte count after
  // the fetch.
  auto download = picture::take_download_room(budget);
  if (!download) return spent();
  auto bytes = fetch_favicon(url);
  if (!bytes) return std::unexpected(FailedFavicon{url, std::move(bytes.error())});
  if (!picture::fit_download(budget, download, bytes->size())) return spent();
  // Only a starting value: both branches below replace it.
  std::expected<picture::FittedStill, picture::PictureRefusal> image =
      std::unexpected(picture::PictureRefusal{"not read"});
  if (auto size = picture::picture_size(*bytes); size && (size->first > kMaxFaviconSide || size->second > kMaxFaviconSide)) {
    image = std::unexpected(picture::PictureRefusal{"picture of " + std::to_string(size->first) + "×" +
                                                    std::to_string(size->second) + " exceeds " +
                                                    std::to_string(kMaxFaviconSide)});
  } else {
    download.reset();  // the decode holds the bytes under its own lease
    image = picture::decode_still_fitted(*bytes, budget, kHeldFaviconSide, 1.0);
  }
  if (!image) {
    // A lack of room says nothing about the bytes, so the cached copy stays for the next try.
    if (image.error().over_budget) return std::unexpected(FailedFavicon{url, std::move(image.error().message), true});
    // A copy that does not decode would fail the same way in every later session.
    if (const auto dir = utils::net::asset_cache_dir().get())
      utils::net::evict_cached(*dir, favicon_cache_key(utils::net::resolve_asset_url(url)));
    return std::unexpected(FailedFavicon{url, "Decode error: " + image.error().message});
  }
  // Refers into `image`, so it is used up before the pixels are moved out in the return. The width
  // is widened before the multiplication to compute the cost in 64 bits.
  const picture::Rgba8& held = image->image;
  // Taken with what the load kept for it as room, given back once it is.
  auto lease = budget.take(picture::rgba_cost(std::uint64_t(held.width) * held.height), {0, image->in_flight_bytes});
  image->in_flight.reset();
  if (!lease) return spent();
  return LoadedFavicon{url, std::move(image->image), std::move(lease)};
}

// The parameters are taken by value because the coroutine outlives the call that starts it. The
// runtime is a bare pointer and must stay alive until the job has been spawned.
utils::tasks::Task<void> link_favicon_loader(utils::tasks::Runtime* runtime, std::string url, LoadedFavicons loaded,
                                             FailedFavicons failed, std::shared_ptr<picture::PictureBudget> budget) {
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = runtime->spawn_blocking([url, budget = std::move(budget)] { return load_favicon_now(url, *budget); });
  auto outcome = co_await std::move(job);
  if (outcome) {
    loaded->borrow_mut()->push_back(std::move(*outcome));
  } else {
    failed->borrow_mut()->push_back(std::move(outcome.error()));
  }
}

}  // namespace tarvel::plugin_link
