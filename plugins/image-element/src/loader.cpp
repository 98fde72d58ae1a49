#include "tarvel/plugins/image-element/loader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarvel/picture/decode.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"

namespace tarvel::plugin_image_element {
namespace {

picture::Rgba8 canvas_copy(const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h) {
  picture::Rgba8 out;
  out.width = w;
  out.height = h;
  out.pixels.assign(pixels, pixels + std::size_t(w) * h * 4);
  return out;
}

std::uint32_t frame_delay(std::uint32_t delay_ms) {
  return delay_ms < MIN_FRAME_DELAY_MS ? FALLBACK_FRAME_DELAY_MS : delay_ms;
}

// Frames are kept only while frame count × canvas stays within the animation budget; past it
// only the first is kept and the rest are still read, to count them and to find a damaged one.
std::expected<DecodedImage, std::string> decode_gif(std::span<const std::uint8_t> bytes, GifDecodeStats* stats) {
  auto reader = picture::GifReader::open(bytes);
  if (!reader) return std::unexpected("gif decode: " + reader.error());
  const std::uint32_t w = reader->width(), h = reader->height();
  const std::uint64_t canvas = std::uint64_t(w) * h;
  std::vector<picture::Rgba8> frames;
  std::vector<std::uint32_t> delays;
  std::size_t n = 0;
  bool over_budget = false;
  GifDecodeStats local;
  GifDecodeStats& s = stats ? *stats : local;
  while (n < MAX_GIF_FRAMES) {
    auto frame = reader->next();
    if (!frame) return std::unexpected("gif frames: " + frame.error());
    if (!*frame) break;
    ++n;
    if (!over_budget && std::uint64_t(n) * canvas > MAX_ANIMATED_GIF_PIXELS) {
      over_budget = true;
      frames.resize(std::min<std::size_t>(frames.size(), 1));
      frames.shrink_to_fit();
    }
    if (!over_budget || frames.empty()) {
      frames.push_back(canvas_copy((*frame)->pixels, w, h));
      delays.push_back(frame_delay((*frame)->delay_ms));
    }
    std::uint64_t held = reader->held_bytes();
    for (const auto& f : frames) held += f.pixels.size();
    s.peak_bytes = std::max(s.peak_bytes, held);
  }
  s.frames_read = n;
  if (n == 0) return std::unexpected("gif: no frames");
  if (n == 1) return StaticImage{std::move(frames.front())};
  if (over_budget) {
    utils::log(utils::LogLevel::Warn, kRendererLogTarget,
               "image-element: GIF too large to animate (" + std::to_string(w) + "×" + std::to_string(h) + "×" +
                   std::to_string(n) + " frames) — showing first frame");
    return StaticImage{std::move(frames.front())};
  }
  return AnimatedImage{std::move(frames), std::move(delays)};
}

}  // namespace

std::expected<DecodedImage, std::string> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                            GifDecodeStats* stats) {
  if (picture::is_gif(bytes)) return decode_gif(bytes, stats);
  auto still = picture::decode_still(bytes);
  if (!still) return std::unexpected("decode: " + still.error());
  return StaticImage{std::move(*still)};
}

std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t side = std::max(width, height);
  if (side == 0) return 0;
  const float lg = std::floor(std::log2(static_cast<float>(side)));
  const std::uint32_t levels = (std::isfinite(lg) && lg > 0.0f) ? static_cast<std::uint32_t>(lg) + 1 : 1;
  return std::min(levels, kMaxMipLevels);
}

MipChain mip_chain(picture::Rgba8 image, std::uint32_t max_side) {
  MipChain chain;
  chain.pixel_width = image.width;
  chain.pixel_height = image.height;
  max_side = std::max<std::uint32_t>(max_side, 1);
  // Wider than the device allows: level 0 is the picture scaled to fit, its ratio kept.
  if (image.width > max_side || image.height > max_side) {
    const double f = double(max_side) / double(std::max(image.width, image.height));
    const auto w = std::clamp<std::uint32_t>(std::uint32_t(std::lround(image.width * f)), 1, max_side);
    const auto h = std::clamp<std::uint32_t>(std::uint32_t(std::lround(image.height * f)), 1, max_side);
    image = picture::resize_triangle(image, w, h);
  }
  const std::uint32_t count = mip_level_count(image.width, image.height);
  chain.levels.reserve(count);
  chain.levels.push_back(std::move(image));
  for (std::uint32_t level = 1; level < count; ++level) {
    const picture::Rgba8& current = chain.levels.back();
    chain.levels.push_back(picture::resize_triangle(current, std::max<std::uint32_t>(current.width / 2, 1),
                                                    std::max<std::uint32_t>(current.height / 2, 1)));
  }
  return chain;
}

std::expected<LoadedImage, std::string> load_image_now(const std::string& source, std::uint32_t max_side) {
  auto bytes = utils::net::fetch_bytes(source, utils::net::kImageCap);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto decoded = decode_image_bytes(*bytes);
  bytes->clear();
  bytes->shrink_to_fit();
  if (!decoded) {
    // The copy in the cache would fail the same way in every later session.
    utils::net::evict_cached_asset(source);
    return std::unexpected("Decode error: " + decoded.error());
  }
  LoadedImage out;
  out.source = source;
  if (auto* still = std::get_if<StaticImage>(&*decoded)) {
    out.frames.push_back(mip_chain(std::move(still->image), max_side));
    return out;
  }
  auto& animated = std::get<AnimatedImage>(*decoded);
  out.frames.reserve(animated.frames.size());
  for (auto& frame : animated.frames) out.frames.push_back(mip_chain(std::move(frame), max_side));
  out.delays_ms = std::move(animated.delays_ms);
  return out;
}

utils::tasks::Task<void> image_load_task(utils::tasks::Runtime* runtime, std::string source, LoadedImages loaded,
                                         FailedImages failed, std::uint32_t max_side) {
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = runtime->spawn_blocking([source, max_side] { return load_image_now(source, max_side); });
  auto outcome = co_await std::move(job);
  if (outcome) {
    loaded->borrow_mut()->push_back(std::move(*outcome));
  } else {
    failed->borrow_mut()->push_back(FailedImage{source, std::move(outcome.error())});
  }
}

}  // namespace tarvel::plugin_image_element
