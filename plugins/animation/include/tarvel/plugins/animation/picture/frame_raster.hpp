#pragma once
// One baked frame drawn on the CPU into premultiplied RGBA at the size it is shown at: on a
// software rasteriser a texture fetch per pixel costs far less than the curve distances of
// every path under it, and the picture is drawn again only when the frame or the size changes.
// It shows what the shader shows: paths back to front, fills by their rule, strokes with round
// joins (butt and round caps end in a half-disc, square caps extend by half the width), alpha
// mattes as the largest coverage of their paths, inverted where flagged.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tarvel/plugins/animation/renderer_sdf/bake_frame.hpp"

namespace tarvel::utils::tasks {
class Runtime;
}

namespace tarvel::plugin_animation::picture {

using renderer_sdf::PathGpu;
using renderer_sdf::Vec2;

// A picture's longer side at most, in texels; larger elements show it scaled.
inline constexpr std::uint32_t kMaxPictureSide = 2048;
// Points of one outline handed to the rasteriser at most; a longer path is drawn in parts.
inline constexpr std::size_t kMaxOutlinePoints = 32000;

struct FramePixels {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // premultiplied, rows top first
};

class FrameRasterizer {
 public:
  FrameRasterizer();
  ~FrameRasterizer();
  FrameRasterizer(const FrameRasterizer&) = delete;
  FrameRasterizer& operator=(const FrameRasterizer&) = delete;

  // Draws the frame's paths, whose curves are in composition UV space, into `out` at
  // width × height (each at least 1 and at most kMaxPictureSide). False when the rasteriser
  // could not be set up; `out` is then transparent. With `helpers` the outlines are made in
  // parts by paths and the picture is drawn in bands of rows, on the caller and the runtime's
  // workers; the pixels are the same as the caller's alone. One drawing at a time.
  bool draw(std::span<const Vec2> curves, std::span<const PathGpu> paths, std::uint32_t width, std::uint32_t height,
            FramePixels& out, utils::tasks::Runtime* helpers = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvel::plugin_animation::picture
