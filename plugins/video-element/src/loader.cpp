/*
 * Fetches and decodes the poster pictures of video cards in a blocking job, within a shared
 * picture budget. poster_key picks the address, which is also the key of the poster in the
 * renderer's map. video_poster_loader runs load_poster_now through the runtime and, once it
 * resumes, pushes the outcome into one of two shared queues, which
 * VideoRenderPlugin::take_in_loads empties during prepare. The loaded levels travel together with
 * the leases that pay for them.
 */
#include "tarvel/plugins/video-element/loader.hpp"

#include <algorithm>

#include "tarvel/picture/decode.hpp"
#include "tarvel/picture/fitted_still.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::plugin_video_element {

// A presigned URL wins over the stored one, so the key of an unchanged source can change with the
// map; callers compute it afresh.
std::string poster_key(const core::World& world, const VideoSource& source) {
  if (const auto* urls = world.resources().get<core::PresignedUrlMap>()) {
    if (auto url = core::string_map_get_nonempty(*urls, source.poster_object_key)) return std::move(*url);
  }
  return source.poster_url;
}

// An empty key counts as blank too, since all_of holds for an empty range.
bool poster_key_blank(std::string_view key) {
  return std::ranges::all_of(key, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::expected<LoadedPoster, FailedPoster> load_poster_now(const std::string& key, std::uint32_t max_side,
                                                          picture::PictureBudget& budget) {
  const auto spent = [&] {
    budget.note_cut();
    return std::unexpected(FailedPoster{key, "Picture budget spent: the board's pictures hold their most", true});
  };
  // Room is taken before the fetch, while the size is unknown, and fitted to the real byte count
  // afterwards.
  auto download = picture::take_download_room(budget);
  if (!download) return spent();
  auto bytes = utils::net::fetch_bytes(key, utils::net::kPosterCap);
  if (!bytes) return std::unexpected(FailedPoster{key, std::move(bytes.error())});
  if (!picture::fit_download(budget, download, bytes->size())) return spent();
  const std::uint32_t bound = std::min(kMaxPosterSide, std::max<std::uint32_t>(max_side, 1));
  std::expected<picture::FittedStill, picture::PictureRefusal> image =
      std::unexpected(picture::PictureRefusal{"not read"});
  // The size is read first, so a picture over the bound is refused without being decoded; one
  // whose size cannot be read goes on to the decoder.
  if (auto size = picture::picture_size(*bytes); size && (size->first > bound || size->second > bound)) {
    image = std::unexpected(picture::PictureRefusal{"picture of " + std::to_string(size->first) + "×" +
                                                    std::to_string(size->second) + " exceeds " + std::to_string(bound)});
  } else {
    // Three levels hold at most 4/3 of the first; the decode holds the bytes under its own lease.
    download.reset();
    image = picture::decode_still_fitted(*bytes, budget, bound, 4.0 / 3.0);
  }
  bytes->clear();
  bytes->shrink_to_fit();
  if (!image) {
    if (image.error().over_budget) return std::unexpected(FailedPoster{key, std::move(image.error().message), true});
    // The copy in the cache would fail the same way in every later session.
    utils::net::evict_cached_asset(key);
    return std::unexpected(FailedPoster{key, "Decode error: " + image.error().message});
  }
  plugin_image_element::MipChain chain = plugin_image_element::mip_chain(std::move(image->image), bound);
  std::uint64_t texels = 0;
  for (const picture::Rgba8& level : chain.levels) texels += std::uint64_t(level.width) * level.height;
  // Taken with what the load kept for them as room, given back once they are.
  const std::uint64_t own = image->in_flight_bytes;
  auto lease = budget.take(picture::rgba_cost(texels), {0, own});
  // Both leases or neither. With 1000 bytes in flight and 100 texels, staging claims 400 and
  // counts the other 600 as room; the min keeps the subtraction from wrapping when fewer than 400
  // were in flight.
  auto staging = lease ? budget.take({0, texels * 4}, {0, own - std::min(own, texels * 4)}) : nullptr;
  if (!staging) lease.reset();
  image->in_flight.reset();
  if (!lease) return spent();
  return LoadedPoster{key, std::move(chain.levels), std::move(lease), std::move(staging), image->reduced};
}

utils::tasks::Task<void> video_poster_loader(utils::tasks::Runtime* runtime, std::string key, LoadedPosters loaded,
                                             FailedPosters failed, std::uint32_t max_side,
                                             std::shared_ptr<picture::PictureBudget> budget) {
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = runtime->spawn_blocking(
      [key, max_side, budget = std::move(budget)] { return load_poster_now(key, max_side, *budget); });
  auto outcome = co_await std::move(job);
  if (outcome) {
    loaded->borrow_mut()->push_back(std::move(*outcome));
  } else {
    failed->borrow_mut()->push_back(std::move(outcome.error()));
  }
}

}  // namespace tarvel::plugin_video_element
