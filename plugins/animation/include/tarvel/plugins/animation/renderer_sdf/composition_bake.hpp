#pragma once
// Every frame of a document baked up front into the four geometry arrays the shader reads:
// curve points, path records, frame records and the per-frame compressed 32 × 32 grids.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tarvel/plugins/animation/renderer_sdf/bake_frame.hpp"

namespace tarvel::plugin_animation::renderer_sdf {

inline constexpr std::uint32_t kGridSize = 32;
inline constexpr std::uint32_t kGridCells = kGridSize * kGridSize;
inline constexpr std::size_t kMaxPathsPerCell = 64;
inline constexpr std::uint32_t kDataTexWidth = 2048;

// Mirrors the shader's `Frame`, 16 bytes.
struct FrameGpu {
  std::int32_t path_start = 0;
  std::int32_t path_count = 0;
  std::int32_t grid_offset = 0;
  std::int32_t _pad1 = 0;
  friend bool operator==(const FrameGpu&, const FrameGpu&) = default;
};
static_assert(sizeof(FrameGpu) == 16);

struct BakedArrays {
  std::vector<Vec2> curves;
  std::vector<PathGpu> paths;
  std::vector<FrameGpu> frames;
  std::vector<std::uint32_t> grid;
  bool star_capped = false;
};

// Each array may hold at most max_texels data-texture texels (a path record is three), so
// either transport can carry it; frames are capped apart so that a span of a billion frames
// fails at once instead of after baking them.
struct CompositionLimits {
  std::size_t max_texels = std::size_t{kDataTexWidth} * 8192;
  std::size_t max_frames = 36000;
  std::uint32_t max_depth = 16;
  std::size_t max_layer_visits = 4'000'000;
};

// Truncates towards zero, saturating; NaN gives 0.
std::int32_t integer_frame(float value);

// The frame's compressed grid over paths[0 .. n) of `frame_paths`, whose curve_start indices
// point into `curves`.
std::vector<std::uint32_t> build_frame_grid(std::span<const PathGpu> frame_paths, std::span<const Vec2> curves);

// Fails with the limit that was passed, naming it.
std::expected<BakedArrays, std::string> bake_composition_arrays(const lottie::PreparedAnimation& document,
                                                                const CompositionLimits& limits);

}  // namespace tarvel::plugin_animation::renderer_sdf
