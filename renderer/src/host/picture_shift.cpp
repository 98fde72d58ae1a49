/*
 * Reuses the pixels of an already drawn picture when the camera only pans. quad_aligned_shift
 * turns two cameras into a whole, even pixel offset or nothing, and exposed_pixels gives the
 * strips which that offset leaves without old content. prepare_picture_shift checks the textures
 * and readies a scratch texture, then encode_picture_shift records the copies. Preparation must
 * come first, with the same textures: encoding a texture onto itself records nothing when no
 * scratch exists.
 */
#include "tarvel/renderer/host/picture_shift.hpp"

#include <cmath>
#include <cstdlib>

#include "tarvel/renderer/host/render_targets.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

namespace {

// The whole number within the tolerance of `v`, if any.
std::optional<std::int32_t> whole(double v) {
  const double r = std::round(v);
  // The bound of 1e9 keeps the cast below, and a later std::abs of its result, inside int32.
  if (!std::isfinite(v) || std::fabs(v - r) > kShiftTolerancePixels || std::fabs(r) > 1e9) return std::nullopt;
  return static_cast<std::int32_t>(r);
}

bool allows(const gpu::Texture& texture, gpu::TextureUsage usage) {
  return texture && gpu::has_flag(texture.usage(), usage);
}

}  // namespace

std::optional<PixelShift> quad_aligned_shift(const core::Camera& from, const core::Camera& to, std::uint32_t width,
                                            std::uint32_t height) {
  // A NaN fails every comparison: no shift.
  if (!(from.zoom == to.zoom) || !(from.viewport_width == to.viewport_width) ||
      !(from.viewport_height == to.viewport_height) || !(to.zoom > 0.0f) || !(to.viewport_width > 0.0f) ||
      !(to.viewport_height > 0.0f))
    return std::nullopt;
  // Device pixels per world unit across and down.
  const double sx = double(width) * double(to.zoom) / double(to.viewport_width);
  const double sy = double(height) * double(to.zoom) / double(to.viewport_height);
  // Positive when the camera moved left, since the content then moves right: from.x 10 and to.x 7
  // at 2 pixels per unit give 6.
  const auto dx = whole((double(from.x) - double(to.x)) * sx);
  const auto dy = whole((double(from.y) - double(to.y)) * sy);
  // Only an even shift keeps each pixel at its place within a 2x2 quad, so 6 passes and 3 does
  // not.
  if (!dx || !dy || *dx % 2 != 0 || *dy % 2 != 0) return std::nullopt;
  return PixelShift{*dx, *dy};
}

std::vector<PixelRect> exposed_pixels(PixelShift shift, std::uint32_t width, std::uint32_t height) {
  const std::int64_t w = width, h = height;
  if (std::abs(std::int64_t{shift.dx}) >= w || std::abs(std::int64_t{shift.dy}) >= h) return {{0, 0, width, height}};
  std::vector<PixelRect> out;
  const std::uint32_t ax = std::uint32_t(std::abs(shift.dx)), ay = std::uint32_t(std::abs(shift.dy));
  // The world moved right by dx: the left dx columns show what the old picture did not hold.
  if (ax > 0) out.push_back({shift.dx > 0 ? 0u : width - ax, 0, ax, height});
  // Leaves out the columns of the first strip, so the two never overlap: 100x80 shifted by (6, -4)
  // gives {0, 0, 6, 80} and {6, 76, 94, 4}.
  if (ay > 0) out.push_back({shift.dx > 0 ? ax : 0u, shift.dy > 0 ? 0u : height - ay, width - ax, ay});
  return out;
}

bool prepare_picture_shift(CanvasHost& host, const RenderTarget& target, const gpu::Texture& source,
                           const gpu::Texture& destination) {
  if (!allows(source, gpu::TextureUsage::CopySrc) || !allows(destination, gpu::TextureUsage::CopyDst) ||
      source.size() != destination.size() || !texture_format_eq(source.format(), destination.format()))
    return false;
  if (source != destination) return true;
  auto& scratch = internals(host).render_caches.shift_scratch;
  if (!scratch || scratch->size() != source.size() || !texture_format_eq(scratch->format(), source.format())) {
    // Dropped before the creation, so a failure leaves no scratch of the old size or format for
    // encode_picture_shift to use.
    scratch.reset();
    auto made = target.device.create_texture({.label = "picture_shift_scratch",
                                              .size = source.size(),
                                              .format = source.format(),
                                              .usage = gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst});
    if (!made) return false;
    scratch = std::move(*made);
  }
  return true;
}

void encode_picture_shift(CanvasHost& host, gpu::CommandEncoder& encoder, const gpu::Texture& source,
                          const gpu::Texture& destination, PixelShift shift) {
  const std::uint32_t ax = std::uint32_t(std::abs(shift.dx)), ay = std::uint32_t(std::abs(shift.dy));
  if (ax >= source.width() || ay >= source.height()) return;
  const gpu::Extent3d kept{source.width() - ax, source.height() - ay, 1};
  // For 100x80 shifted by (6, -4), a 94x76 block goes from (0, 4) to (6, 0).
  const gpu::ImageCopyTexture from{.texture = source, .origin_x = shift.dx < 0 ? ax : 0u, .origin_y = shift.dy < 0 ? ay : 0u};
  const gpu::ImageCopyTexture to{.texture = destination, .origin_x = shift.dx > 0 ? ax : 0u, .origin_y = shift.dy > 0 ? ay : 0u};
  if (source != destination) {
    encoder.copy_texture_to_texture(from, to, kept);
    return;
  }
  const auto& scratch = internals(host).render_caches.shift_scratch;
  if (!scratch) return;
  encoder.copy_texture_to_texture(from, {.texture = *scratch}, kept);
  encoder.copy_texture_to_texture({.texture = *scratch}, to, kept);
}

}  // namespace tarvel::renderer
