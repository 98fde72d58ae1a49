#include "tarvel/plugins/video-element/loader.hpp"

#include <algorithm>

#include "tarvel/picture/decode.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::plugin_video_element {

std::string poster_key(const core::World& world, const VideoSource& source) {
  if (const auto* urls = world.resources().get<core::PresignedUrlMap>()) {
    if (auto url = core::string_map_get_nonempty(*urls, source.poster_object_key)) return std::move(*url);
  }
  return source.poster_url;
}

bool poster_key_blank(std::string_view key) {
  return std::ranges::all_of(key, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::expected<LoadedPoster, std::string> load_poster_now(const std::string& key, std::uint32_t max_side) {
  auto bytes = utils::net::fetch_bytes(key, utils::net::kPosterCap);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::uint32_t bound = std::min(kMaxPosterSide, std::max<std::uint32_t>(max_side, 1));
  std::expected<picture::Rgba8, std::string> image = std::unexpected("not read");
  if (auto size = picture::picture_size(*bytes); size && (size->first > bound || size->second > bound)) {
    image = std::unexpected("picture of " + std::to_string(size->first) + "×" + std::to_string(size->second) +
                            " exceeds " + std::to_string(bound));
  } else {
    image = picture::decode_still(*bytes);
  }
  bytes->clear();
  bytes->shrink_to_fit();
  if (!image) {
    // The copy in the cache would fail the same way in every later session.
    utils::net::evict_cached_asset(key);
    return std::unexpected("Decode error: " + image.error());
  }
  plugin_image_element::MipChain chain = plugin_image_element::mip_chain(std::move(*image), bound);
  return LoadedPoster{key, std::move(chain.levels)};
}

utils::tasks::Task<void> video_poster_loader(utils::tasks::Runtime* runtime, std::string key, LoadedPosters loaded,
                                             FailedPosters failed, std::uint32_t max_side) {
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = runtime->spawn_blocking([key, max_side] { return load_poster_now(key, max_side); });
  auto outcome = co_await std::move(job);
  if (outcome) {
    loaded->borrow_mut()->push_back(std::move(*outcome));
  } else {
    failed->borrow_mut()->push_back(FailedPoster{key, std::move(outcome.error())});
  }
}

}  // namespace tarvel::plugin_video_element
