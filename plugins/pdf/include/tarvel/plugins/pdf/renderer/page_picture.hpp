#pragma once
// Pages drawn once into textures at the scale they are shown at, then shown as textured quads:
// on a software rasteriser a page's glyph coverage costs far more per pixel than a texture
// fetch. Each page keeps a base picture of the whole page (at most kPictureBaseSide texels on
// its longer side) and, while it is shown larger than that, tiles of the part in view at the
// shown scale. While the shown scale moves the pictures are drawn scaled; once it has rested
// for the settle time they are drawn again, sharp.

#include <array>
#include <cstdint>
#include <optional>

#include "tarvel/core/camera.hpp"
#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"

namespace tarvel::plugin_pdf {

// How long a page's shown scale must stay unchanged before its pictures are drawn again.
inline constexpr double kPictureSettleMs = 200.0;
// The base picture's longer side at most, and the side of a tile, in texels.
inline constexpr std::uint32_t kPictureBaseSide = 512;
inline constexpr std::uint32_t kPictureTileSide = 512;
// Texels drawn into pictures in one frame beyond the missing bases (at least one picture), and
// texels of all pictures kept.
inline constexpr std::uint64_t kPictureTexelsPerFrame = 1ull << 18;
inline constexpr std::uint64_t kPictureBudgetTexels = 32ull << 20;
// Beyond this many texels on a side of the whole page, a page is drawn by its passes: float
// positions of its texels would stop being exact.
inline constexpr double kPictureMaxExtent = double(1 << 16);

// The scale a page shows at: `pixels_per_unit` target pixels per world unit (the zoom times
// the display scale) along the columns of its page-to-world affine.
PictureScale picture_scale(const Affine6& page_to_world, float pixels_per_unit);
// The size of the whole page's picture at `scale`; none when it is empty, not finite or beyond
// kPictureMaxExtent.
std::optional<PictureSize> picture_extent(const std::array<float, 4>& page_rect, PictureScale scale);
// `shown`, or when the page is longer than kPictureBaseSide texels at it, the scale at which
// its longer side is that long.
PictureScale base_scale(const std::array<float, 4>& page_rect, PictureScale shown);

enum class PictureStep {
  Keep,    // the picture shows the page as wanted
  Wait,    // drawn scaled until the shown scale has rested
  Render,  // draw one now
};

// The settle rule: a missing picture, or one of the other detail form, is drawn at once; one
// at another scale than `wanted` is drawn again once the shown scale has rested `settle_ms`.
PictureStep picture_step(const std::optional<PagePicture>& picture, PictureScale wanted, bool low_detail,
                         double shown_since_ms, double now_ms, double settle_ms = kPictureSettleMs);

// Tiles from (col0, row0) up to, not including, (col1, row1).
struct TileRange {
  std::uint32_t col0 = 0, row0 = 0, col1 = 0, row1 = 0;
  friend bool operator==(const TileRange&, const TileRange&) = default;
};
// The tiles of a whole-page picture of `extent` texels that the world box covers; none when it
// covers none.
std::optional<TileRange> tiles_in_view(const Affine6& world_to_texels, PictureSize extent, const WorldBox& view);

// The affine from world to the texels of the whole page's picture at `scale`, for a page fitted
// by `page_to_world`; none when the fit cannot be inverted.
std::optional<Affine6> world_to_picture(const Affine6& page_to_world, const std::array<float, 4>& page_rect,
                                        PictureScale scale);

// Draws `page` as it is fitted now into a new texture: the texels from `origin` of the whole
// page's picture at `scale`, `size` of them, in the passes' colour format: paper, images and
// meshes, then glyphs (or the low-detail blocks). `zoom` is the view's zoom the picture stands
// for, which the glyph and hairline rules read. None when a GPU object cannot be made.
std::optional<PagePicture> render_page_picture(const PdfPageGpu& page, const PdfPasses& passes,
                                               const gpu::Device& device, const gpu::Queue& queue, PictureScale scale,
                                               std::array<std::uint32_t, 2> origin, PictureSize size, float zoom,
                                               float scale_factor);

// The world offset that puts the page's texels at `scale` on whole pixels of the view of
// `camera` (on a target of `scale_factor` pixels per logical pixel), so they land unblurred:
// when the texels are the view's pixels (same scale, page not turned); (0, 0) otherwise.
std::array<float, 2> pixel_snap(const Affine6& page_to_world, const std::array<float, 4>& page_rect,
                                PictureScale scale, const core::Camera& camera, float scale_factor);

}  // namespace tarvel::plugin_pdf
