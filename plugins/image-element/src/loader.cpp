#include "tarvel/plugins/image-element/loader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "tarvel/picture/decode.hpp"
#include "tarvel/picture/fitted_still.hpp"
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

// Frames are kept only while frame count × canvas stays within the animation budget and, when
// `room_for_frame` is given, while it says there is room for one more; past either only the
// first is kept and the rest are still read, to count them and to find a damaged one.
std::expected<DecodedImage, std::string> decode_gif_frames(picture::GifReader& reader, GifDecodeStats* stats,
                                                           std::uint64_t animated_pixels,
                                                           const std::function<bool()>& room_for_frame = {}) {
  const std::uint32_t w = reader.width(), h = reader.height();
  const std::uint64_t canvas = std::uint64_t(w) * h;
  std::vector<picture::Rgba8> frames;
  std::vector<std::uint32_t> delays;
  std::size_t n = 0;
  bool over_budget = false, no_room = false;
  GifDecodeStats local;
  GifDecodeStats& s = stats ? *stats : local;
  while (n < MAX_GIF_FRAMES) {
    auto frame = reader.next();
    if (!frame) return std::unexpected("gif frames: " + frame.error());
    if (!*frame) break;
    ++n;
    if (!over_budget && std::uint64_t(n) * canvas > animated_pixels) over_budget = true;
    if (!over_budget && n > 1 && room_for_frame && !room_for_frame()) over_budget = no_room = true;
    if (over_budget && frames.size() > 1) {
      frames.resize(std::min<std::size_t>(frames.size(), 1));
      frames.shrink_to_fit();
    }
    if (!over_budget || frames.empty()) {
      frames.push_back(canvas_copy((*frame)->pixels, w, h));
      delays.push_back(frame_delay((*frame)->delay_ms));
    }
    std::uint64_t held = reader.held_bytes();
    for (const auto& f : frames) held += f.pixels.size();
    s.peak_bytes = std::max(s.peak_bytes, held);
  }
  s.frames_read = n;
  if (n == 0) return std::unexpected("gif: no frames");
  if (n == 1) return StaticImage{std::move(frames.front())};
  if (over_budget) {
    // Past the board's room the caller tells the board, once for all its pictures.
    if (!no_room)
      utils::log(utils::LogLevel::Warn, kRendererLogTarget,
               "image-element: GIF too large to animate (" + std::to_string(w) + "×" + std::to_string(h) + "×" +
                   std::to_string(n) + " frames) — showing first frame");
    return StaticImage{std::move(frames.front())};
  }
  return AnimatedImage{std::move(frames), std::move(delays)};
}

std::expected<DecodedImage, std::string> decode_gif(std::span<const std::uint8_t> bytes, GifDecodeStats* stats,
                                                    std::uint64_t animated_pixels) {
  auto reader = picture::GifReader::open(bytes);
  if (!reader) return std::unexpected("gif decode: " + reader.error());
  return decode_gif_frames(*reader, stats, animated_pixels);
}

}  // namespace

std::expected<DecodedImage, std::string> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                            GifDecodeStats* stats, std::uint64_t animated_pixels) {
  if (picture::is_gif(bytes)) return decode_gif(bytes, stats, std::min(animated_pixels, MAX_ANIMATED_GIF_PIXELS));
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

std::vector<PictureTile> picture_tiles(std::uint32_t width, std::uint32_t height) {
  std::vector<PictureTile> tiles;
  for (std::uint32_t y = 0; y < height; y += kTileSide) {
    for (std::uint32_t x = 0; x < width; x += kTileSide) {
      PictureTile t;
      t.x = x;
      t.y = y;
      t.width = std::min(kTileSide, width - x);
      t.height = std::min(kTileSide, height - y);
      t.left = std::min(kTileBorder, x);
      t.top = std::min(kTileBorder, y);
      t.texture_width = t.left + t.width + std::min(kTileBorder, width - x - t.width);
      t.texture_height = t.top + t.height + std::min(kTileBorder, height - y - t.height);
      tiles.push_back(t);
    }
  }
  return tiles;
}

bool placed_in_tiles(const MipChain& chain) {
  return !chain.levels.empty() &&
         std::uint64_t(chain.levels.front().width) * chain.levels.front().height > kTiledPicturePixels;
}

void add_preview(LoadedImage& image) {
  image.preview.reset();
  if (image.frames.size() != 1 || !placed_in_tiles(image.frames.front())) return;
  image.preview = mip_chain(image.frames.front().levels.back(), kPreviewSide);
}

std::uint64_t held_pixels(const LoadedImage& image) {
  std::uint64_t n = 0;
  const auto add_levels = [&](const MipChain& chain) {
    for (const picture::Rgba8& level : chain.levels) n += std::uint64_t(level.width) * level.height;
  };
  if (!image.preview) {
    for (const MipChain& chain : image.frames) add_levels(chain);
    return n;
  }
  add_levels(*image.preview);
  const MipChain& chain = image.frames.front();
  const picture::Rgba8& top = chain.levels.front();
  for (const PictureTile& t : picture_tiles(top.width, top.height))
    for (std::uint32_t level = 0; level < chain.levels.size(); ++level)
      n += std::uint64_t(std::max(t.texture_width >> level, 1u)) * std::max(t.texture_height >> level, 1u);
  return n;
}

namespace {

// Texels a still holds per pixel of its level 0: its levels (at most 4/3), and for a large one
// the borders of its tiles and its preview.
constexpr double kStillTexelsPerPixel = 1.45;
// What the GIF reader holds per canvas pixel (its canvas, background, history and the frame
// before), and what a kept frame holds until its leases are taken (the frame, its levels).
constexpr std::uint64_t kGifReaderBytesPerPixel = 13;
constexpr std::uint64_t kHeldFrameBytesPerPixel = 10;

}  // namespace

std::expected<LoadedImage, FailedImage> load_image_now(const std::string& source, std::uint32_t max_side,
                                                       picture::PictureBudget& budget) {
  const auto failure = [&](std::string message, bool over_budget = false, std::uint64_t needed = 0) {
    return std::unexpected(FailedImage{source, std::move(message), over_budget, needed});
  };
  const auto spent = [&](std::uint64_t needed) {
    budget.note_cut();
    return failure("Picture budget spent: the board's pictures hold their most", true, needed);
  };
  auto download = picture::take_download_room(budget);
  if (!download) return spent(picture::download_room_bytes(budget));
  auto bytes = utils::net::fetch_bytes(source, utils::net::kImageCap);
  if (!bytes) return failure(std::move(bytes.error()));
  if (!picture::fit_download(budget, download, bytes->size()))
    return spent(std::max(bytes->size(), picture::download_room_bytes(budget)));
  // The copy in the cache would fail the same way in every later session.
  const auto undecodable = [&](const std::string& message) {
    utils::net::evict_cached_asset(source);
    return failure("Decode error: " + message);
  };
  LoadedImage out;
  out.source = source;
  picture::PictureBudget::Lease in_flight;
  std::vector<picture::PictureBudget::Lease> frame_leases;
  std::uint64_t own = 0;  // the bytes those hold
  if (!picture::is_gif(*bytes)) {
    // A still is sized from its header and decoded into what the budget has room for; the
    // decode holds the bytes under a lease of its own.
    download.reset();
    auto still = picture::decode_still_fitted(*bytes, budget, max_side, kStillTexelsPerPixel);
    bytes->clear();
    bytes->shrink_to_fit();
    if (!still) {
      if (still.error().over_budget) return failure(std::move(still.error().message), true, still.error().needed);
      return undecodable("decode: " + still.error().message);
    }
    out.reduced = still->reduced;
    in_flight = std::move(still->in_flight);
    own = still->in_flight_bytes;
    MipChain chain = mip_chain(std::move(still->image), max_side);
    chain.pixel_width = still->width;
    chain.pixel_height = still->height;
    out.frames.push_back(std::move(chain));
  } else {
    auto reader = picture::GifReader::open(*bytes);
    if (!reader) return undecodable("gif decode: " + reader.error());
    // The budget is asked before a frame is decoded: for the file, the reader's canvases and the
    // first frame with its levels; then for each later frame kept.
    const std::uint64_t canvas = std::uint64_t(reader->width()) * reader->height();
    const std::uint64_t first = bytes->size() + canvas * (kGifReaderBytesPerPixel + kHeldFrameBytesPerPixel);
    download.reset();
    in_flight = budget.take({0, first});
    if (!in_flight) return spent(first);
    own = first;
    bool no_room = false;
    const auto room_for_frame = [&] {
      auto lease = budget.take({0, canvas * kHeldFrameBytesPerPixel});
      if (!lease) return !(no_room = true);
      frame_leases.push_back(std::move(lease));
      own += canvas * kHeldFrameBytesPerPixel;
      return true;
    };
    auto decoded = decode_gif_frames(*reader, nullptr, std::min(budget.room().pixels, MAX_ANIMATED_GIF_PIXELS),
                                     room_for_frame);
    reader = std::unexpected(std::string());  // its canvases go before the levels are made
    bytes->clear();
    bytes->shrink_to_fit();
    if (!decoded) return undecodable(decoded.error());
    if (no_room) {
      out.reduced = true;
      budget.note_cut();
    }
    if (auto* still = std::get_if<StaticImage>(&*decoded)) {
      out.frames.push_back(mip_chain(std::move(still->image), max_side));
    } else {
      auto& animated = std::get<AnimatedImage>(*decoded);
      out.frames.reserve(animated.frames.size());
      for (auto& frame : animated.frames) out.frames.push_back(mip_chain(std::move(frame), max_side));
      out.delays_ms = std::move(animated.delays_ms);
    }
  }
  add_preview(out);
  const auto pixels = [&] { return held_pixels(out); };
  // The textures, and the levels here until they are uploaded, taken with what the load kept
  // for them as room: given back once they are, so that no other load takes it in between.
  const auto hold = [&] {
    std::uint64_t staged = 0;
    for (const MipChain& chain : out.frames)
      for (const picture::Rgba8& level : chain.levels) staged += level.pixels.size();
    if (out.preview)
      for (const picture::Rgba8& level : out.preview->levels) staged += level.pixels.size();
    const picture::PictureCost textures = picture::rgba_cost(pixels());
    out.lease = budget.take(textures, {0, own});
    out.staging = out.lease ? budget.take({0, staged}, {0, own - std::min(own, textures.bytes)}) : nullptr;
    if (!out.staging) out.lease.reset();
    return out.lease != nullptr;
  };
  // Past the board's budget: the first frame alone, then that frame scaled into what is left.
  bool cut = false;
  for (int attempt = 0; attempt < 4 && !hold(); ++attempt) {
    cut = true;
    if (out.frames.size() > 1) {
      out.frames.resize(1);
      out.delays_ms.clear();
      add_preview(out);
      continue;
    }
    const picture::PictureCost room = budget.room();
    const std::uint64_t fits = std::min(room.pixels, (room.bytes + own) / 8);
    MipChain& chain = out.frames.front();
    if (fits < picture::kMinPicturePixels || chain.levels.empty()) break;
    const picture::Rgba8& top = chain.levels.front();
    // The levels hold at most 4/3 of the top one.
    const double f = std::sqrt(double(fits) * 0.7 / double(std::max<std::uint64_t>(pixels(), 1)));
    const auto side = std::max<std::uint32_t>(1, std::uint32_t(double(std::max(top.width, top.height)) * f));
    const std::uint32_t w = chain.pixel_width, h = chain.pixel_height;
    chain = mip_chain(std::move(chain.levels.front()), side);
    chain.pixel_width = w;
    chain.pixel_height = h;
    add_preview(out);
  }
  in_flight.reset();
  frame_leases.clear();
  if (cut) {
    out.reduced = true;
    budget.note_cut();
  }
  if (!out.lease)
    return failure("Picture budget spent: the board's pictures hold their most", true,
                   picture::rgba_cost(picture::kMinPicturePixels).bytes * 2);
  return out;
}

utils::tasks::Task<void> image_load_task(utils::tasks::Runtime* runtime, std::string source, LoadedImages loaded,
                                         FailedImages failed, std::uint32_t max_side,
                                         std::shared_ptr<picture::PictureBudget> budget) {
  // A named job: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
  auto job = runtime->spawn_blocking(
      [source, max_side, budget = std::move(budget)] { return load_image_now(source, max_side, *budget); });
  auto outcome = co_await std::move(job);
  if (outcome) {
    loaded->borrow_mut()->push_back(std::move(*outcome));
  } else {
    failed->borrow_mut()->push_back(std::move(outcome.error()));
  }
}

}  // namespace tarvel::plugin_image_element
