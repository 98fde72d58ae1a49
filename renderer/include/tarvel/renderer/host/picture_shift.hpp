#pragma once
// A pan that keeps the board texture's picture: the kept pixels are copied to where the new camera
// shows them, and only the strips the shift uncovered are drawn again. Taken only for an even
// number of device pixels each way: anything less than whole would resample the picture, and the
// shaders take their derivatives (the antialiasing of curved edges) over 2 × 2 quads of pixels,
// which an odd shift pairs otherwise, so that the same edge shades apart by tens of levels.

#include <cstdint>
#include <optional>
#include <vector>

#include "tarvel/core/camera.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/gpu/objects.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_damage.hpp"

namespace tarvel::renderer {

// How far the world moved on a `width` × `height` target from camera `from` to `to`.
struct PixelShift {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  friend bool operator==(const PixelShift&, const PixelShift&) = default;
};

// A shift this close to a whole pixel draws what a whole redraw would.
inline constexpr double kShiftTolerancePixels = 1.0 / 256.0;

// The shift when the cameras differ by a translation of an even number of device pixels each way
// (within the tolerance); none when the zoom or the viewport differ, the shift falls between
// pixels or is odd.
std::optional<PixelShift> quad_aligned_shift(const core::Camera& from, const core::Camera& to, std::uint32_t width,
                                            std::uint32_t height);

// The pixels a shift uncovers, as rectangles apart from one another: a band of columns the full
// height, and a band of rows beside it. The whole target when the shift reaches past it.
std::vector<PixelRect> exposed_pixels(PixelShift shift, std::uint32_t width, std::uint32_t height);

// Whether `source`'s picture can be copied into `destination` moved: they allow the copies, and
// for a texture moved in itself the host's scratch texture of its size and format exists (made
// here when missing).
bool prepare_picture_shift(CanvasHost& host, const RenderTarget& target, const gpu::Texture& source,
                           const gpu::Texture& destination);

// Copies `source`'s pixels into `destination` moved by `shift`, through the scratch texture when
// they are one (a texture is not copied onto itself); what the shift uncovers is left for the
// repaint to draw.
void encode_picture_shift(CanvasHost& host, gpu::CommandEncoder& encoder, const gpu::Texture& source,
                          const gpu::Texture& destination, PixelShift shift);

}  // namespace tarvel::renderer
