#pragma once
// The icon stroke renderer's records and the CPU side of an atlas's GPU geometry: the curve
// points, one record per drawn fill or stroke, one per glyph, the gradients. The GL layer has
// no robust reads, so every index the shader takes from atlas data is bounded here.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/plugins/svg/atlas.hpp"

namespace tarvel::plugin_svg {

struct StrokeIconInstance {
  std::array<float, 2> offset{};  // top-left of the unrotated box, world units
  std::array<float, 2> size{};
  std::uint32_t glyph_index = 0;
  float rotation = 0.0f;
  std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};  // straight RGBA
  friend bool operator==(const StrokeIconInstance&, const StrokeIconInstance&) = default;
};
static_assert(sizeof(StrokeIconInstance) == 40);

struct PathGpu {
  std::int32_t curve_start = 0;
  std::int32_t curve_count = 0;
  float stroke_width = 0.0f;  // 0 for a fill
  std::uint32_t line_cap = 0;
  std::uint32_t fill_rule = 0;
  std::uint32_t gradient_id = 0;  // 1-based; 0 plain colour
  std::uint32_t _pad0 = 0;
  std::uint32_t _pad1 = 0;
  std::array<float, 4> color{};
  friend bool operator==(const PathGpu&, const PathGpu&) = default;
};
static_assert(sizeof(PathGpu) == 48);

struct GlyphGpu {
  std::int32_t path_start = 0;
  std::int32_t path_count = 0;
  std::int32_t grid_offset = 0;
  std::int32_t _pad1 = 0;  // 1 once the glyph's grid block is on the GPU: grid_offset is then its own
  friend bool operator==(const GlyphGpu&, const GlyphGpu&) = default;
};
static_assert(sizeof(GlyphGpu) == 16);

inline constexpr std::uint32_t kGradientStride = 13;  // four-float vectors per gradient
inline constexpr std::uint32_t kGridSize = 64;
inline constexpr std::uint32_t kGridHeaderWords = 2 * kGridSize * kGridSize;

struct StrokeGeometry {
  std::vector<float> points;  // x, y per curve point; curve c is points 3c .. 3c + 2
  std::vector<PathGpu> paths;
  std::vector<GlyphGpu> glyphs;
  std::vector<std::array<float, 4>> gradients;  // one zero vector when the atlas has none
  std::uint32_t atlas_gradients = 0;
};

// The most path numbers the glyphs' ranges may name together. Ranges that overlap would make the
// build quadratic in the file's size; the atlases we ship name each path once.
inline constexpr std::uint64_t kStrokePathReferenceCap = std::uint64_t{1} << 18;

// The warning when the glyphs' ranges name more paths than the cap.
std::optional<std::string> stroke_reference_warning(const IconAtlas& atlas);

// None when the atlas has no curves, no glyphs or no drawable path, or its ranges pass the cap.
std::optional<StrokeGeometry> build_stroke_geometry(const IconAtlas& atlas);

struct StrokeLimits {
  std::uint32_t max_texture_dimension_2d = 8192;
  std::uint64_t max_storage_buffer_binding_size = 128u << 20;
};

// The warning when the geometry does not fit the device in the chosen storage mode.
std::optional<std::string> stroke_limit_warning(const StrokeGeometry& geometry, bool data_textures,
                                                StrokeLimits limits);

// The most curves a glyph's grid is built for, which bounds the build's time on the frame: a
// glyph above it gets no grid and is drawn path by path.
inline constexpr std::uint64_t kGridBuildCurveCap = 4096;

// The most entries a glyph's block may list after its header. Each path can list itself in every
// cell, so a glyph of thousands of paths that each cross the grid would fill hundreds of megabytes;
// the glyphs we ship list under 5,000.
inline constexpr std::uint64_t kGridBuildEntryCap = std::uint64_t{1} << 18;

// A glyph's grid block: 64 × 64 cells, a header of (start, count) per cell counted from the
// block's first word, then each cell's path numbers (bit 31: the cell lies wholly inside that fill);
// the error text names the cap when the glyph's curves or entries exceed it.
std::expected<std::vector<std::uint32_t>, std::string> build_glyph_grid(const StrokeGeometry& geometry,
                                                                        std::uint32_t glyph);

inline constexpr std::uint32_t kGridSolidFillFlag = 0x80000000u;

struct GridAssembly {
  std::vector<GlyphGpu> glyphs;  // built glyphs point at their block and are marked as on the GPU
  std::vector<std::uint32_t> words;
};
// The built blocks (non-empty entries) in glyph order; 8192 zero words when none is built.
GridAssembly assemble_grid(const std::vector<GlyphGpu>& glyphs, const std::vector<std::vector<std::uint32_t>>& blocks);

std::optional<std::string> grid_limit_warning(std::size_t words, bool data_textures, StrokeLimits limits);

}  // namespace tarvel::plugin_svg
