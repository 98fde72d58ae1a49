#pragma once
// One frame of a document turned into quadratic curves in composition UV space and path
// records, back to front, as the shader composites them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvel/plugins/animation/renderer_sdf/evaluate.hpp"

namespace tarvel::plugin_animation::renderer_sdf {

inline constexpr std::uint32_t kPathFlagVisible = 1;
inline constexpr std::uint32_t kPathFlagMatteInverted = 2;

// Mirrors the shader's `Path`, 48 bytes.
struct PathGpu {
  std::int32_t curve_start = 0;
  std::int32_t curve_count = 0;
  float stroke_width = 0.0f;
  std::uint32_t line_cap = 0;
  std::uint32_t fill_rule = 0;
  std::int32_t matte_path_start = -1;
  std::int32_t matte_path_count = 0;
  std::uint32_t flags = 0;
  std::array<float, 4> color{};
  friend bool operator==(const PathGpu&, const PathGpu&) = default;
};
static_assert(sizeof(PathGpu) == 48);

// Stars draw at most this many points; a document asking for more is told once.
inline constexpr std::uint32_t kMaxStarPoints = 1000;

// What one composition may spend. Past any limit the bake stops and says which; a document
// cannot make it loop, recurse or allocate without bound.
struct BakeBudget {
  std::size_t max_points = 0;
  std::size_t max_paths = 0;
  std::uint32_t max_depth = 16;
  std::size_t max_layer_visits = 0;
  // Filled while baking.
  std::size_t points_before = 0;  // points of earlier frames
  std::size_t paths_before = 0;
  std::size_t layer_visits = 0;
  bool star_capped = false;
  std::optional<std::string> exceeded;
};

// An unlimited budget, for a single frame in tests and tools.
BakeBudget unlimited_budget();

void bake_frame(std::span<const lottie::ParsedLayer> layers, const lottie::PreparedAnimation& document, float t,
                const Affine& base, float opacity, std::vector<Vec2>& curves, std::vector<PathGpu>& paths, float w,
                float h, BakeBudget& budget);

std::size_t emit_path_curves(const BezierPath& path, const Affine& m, std::vector<Vec2>& curves, float w, float h);

struct CubicHalves {
  std::array<Vec2, 4> left, right;
};
CubicHalves split_cubic(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float s);
Vec2 cubic_point(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, float s);

// The outline of a rectangle, ellipse or star item at t, in the item's own space.
BezierPath rect_path(Vec2 centre, Vec2 size, float roundness);
BezierPath ellipse_path(Vec2 centre, Vec2 size);
BezierPath star_path(const lottie::PolystarItem& star, float t, bool* capped);

}  // namespace tarvel::plugin_animation::renderer_sdf
