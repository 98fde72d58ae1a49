#pragma once
// Loading a picture: fetch through the asset cache, decode into RGBA8 (GIF animations into
// frames with delays) and build the mip levels, all on the board runtime's blocking pool;
// the outcome is appended on the main thread to one of two lists the render plugin takes in.
// A large still also gets a small preview, shown while the render plugin uploads it in tiles.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvel/picture/budget.hpp"
#include "tarvel/picture/rgba.hpp"
#include "tarvel/utils/shared_cell.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::plugin_image_element {

// The target of the plugin's log records.
inline constexpr std::string_view kRendererLogTarget = "tarvel_plugin_image_element::renderer";

inline constexpr std::size_t MAX_GIF_FRAMES = 600;
inline constexpr std::uint64_t MAX_ANIMATED_GIF_PIXELS = 64'000'000;
inline constexpr std::uint32_t MIN_FRAME_DELAY_MS = 20;
inline constexpr std::uint32_t FALLBACK_FRAME_DELAY_MS = 100;
inline constexpr std::uint32_t kMaxMipLevels = 3;

struct StaticImage {
  picture::Rgba8 image;
};
struct AnimatedImage {
  std::vector<picture::Rgba8> frames;   // whole canvases, 2 to MAX_GIF_FRAMES
  std::vector<std::uint32_t> delays_ms;  // one per frame, each at least MIN_FRAME_DELAY_MS
};
using DecodedImage = std::variant<StaticImage, AnimatedImage>;

// What the GIF path held at its peak, for checking its memory bound.
struct GifDecodeStats {
  std::size_t frames_read = 0;
  std::uint64_t peak_bytes = 0;  // kept frames plus the reader's own canvases
};

// "decode: {}", "gif decode: {}", "gif frames: {}" or "gif: no frames" on failure.
// An animation is kept while its frames hold at most `animated_pixels`.
std::expected<DecodedImage, std::string> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                            GifDecodeStats* stats = nullptr,
                                                            std::uint64_t animated_pixels = MAX_ANIMATED_GIF_PIXELS);

// min(⌊log2(max(w, h))⌋ + 1, 3), counted in 32-bit floats; 0 for an empty picture.
std::uint32_t mip_level_count(std::uint32_t width, std::uint32_t height);

// One picture ready for upload: its levels, level 0 resampled to fit `max_side` when larger,
// and the decoded size, which the element's box uses.
struct MipChain {
  std::vector<picture::Rgba8> levels;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
};
MipChain mip_chain(picture::Rgba8 image, std::uint32_t max_side);

// A still with more pixels than this is placed over several frames: creating its texture
// whole (the driver clears all its levels) takes longer than a frame.
inline constexpr std::uint64_t kTiledPicturePixels = std::uint64_t{2} << 20;
inline constexpr std::uint32_t kTileSide = 1024;
// Texels of its neighbours each tile holds beyond its edges (a multiple of 4, so that the tile
// starts on a texel of every level), enough for the filter reaching across the edge.
inline constexpr std::uint32_t kTileBorder = 16;
// The preview's longest side at most.
inline constexpr std::uint32_t kPreviewSide = 1536;

// One tile of a picture's level 0: the part it shows, and its texture's part of each level,
// which starts `left` and `top` texels before it (its border, none at the picture's edge).
struct PictureTile {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t left = 0, top = 0;
  std::uint32_t texture_width = 0, texture_height = 0;  // level 0 of its texture
  friend bool operator==(const PictureTile&, const PictureTile&) = default;
};
// Row by row, kTileSide squares and the rest at the right and bottom edges.
std::vector<PictureTile> picture_tiles(std::uint32_t width, std::uint32_t height);
bool placed_in_tiles(const MipChain& chain);

// A finished load: one chain for a still, one per frame for an animation.
struct LoadedImage {
  std::string source;
  std::vector<MipChain> frames;
  std::vector<std::uint32_t> delays_ms;  // empty for a still
  picture::PictureBudget::Lease lease = nullptr;  // the board's pixels and bytes these frames hold
  // The bytes of these levels in memory, until the device has them.
  picture::PictureBudget::Lease staging = nullptr;
  bool reduced = false;  // held smaller than the file: loaded again when the budget has room
  // A still placed in tiles: its small copy, with levels, drawn where tiles are missing.
  std::optional<MipChain> preview = std::nullopt;
};

// The preview of a still placed in tiles, none for other pictures.
void add_preview(LoadedImage& image);
// Texels the render plugin's textures of `image` hold: its levels, or its tiles (borders
// included) and its preview.
std::uint64_t held_pixels(const LoadedImage& image);
struct FailedImage {
  std::string source;
  std::string message;
  bool over_budget = false;  // no room in the board's budget: loaded again when a picture goes
  std::uint64_t needed = 0;  // over the budget: the room it needs to load, 0 when not known
};
using LoadedImages = utils::Shared<std::vector<LoadedImage>>;
using FailedImages = utils::Shared<std::vector<FailedImage>>;

// The blocking part: fetch (cap utils::net::kImageCap), decode, mip levels within what is left
// of the board's `budget`: a still is sized from its header before it is decoded, an
// animation past it keeps its first frame, a picture that does not fit is held smaller, or
// refused ("Picture budget spent: …") when less than picture::kMinPicturePixels is left. A
// cached copy that does not decode is evicted, so that the next session downloads it again.
std::expected<LoadedImage, FailedImage> load_image_now(const std::string& source, std::uint32_t max_side,
                                                       picture::PictureBudget& budget);

// Runs load_image_now on the runtime's blocking pool and appends the outcome. Detached: when
// the runtime's local set is dropped first the task appends nothing.
utils::tasks::Task<void> image_load_task(utils::tasks::Runtime* runtime, std::string source, LoadedImages loaded,
                                         FailedImages failed, std::uint32_t max_side,
                                         std::shared_ptr<picture::PictureBudget> budget);

}  // namespace tarvel::plugin_image_element
