/*
 * Turns a vector animation into flat arrays for the GPU, one frame after another.
 * bake_composition_arrays checks the frame range, has bake_frame fill scratch lists for one frame,
 * then appends them to the shared output and moves their indices to match. build_frame_grid sorts
 * that frame's paths into grid cells, using cell_index to turn coordinates into cells. One budget
 * is carried through the whole loop, and going over a limit returns an error text instead of
 * partial arrays.
 */
#include "tarvel/plugins/animation/renderer_sdf/composition_bake.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>

namespace tarvel::plugin_animation::renderer_sdf {
namespace {

// Coordinates are fractions of the composition, so 0 to 1 spans the grid. Lower edges round down
// and upper edges round up: a scaled 10.3 gives cell 10 as a lower edge and 11 as an upper one.
// Anything outside lands in a border cell through the clamp.
std::int32_t cell_index(float v, bool round_up) {
  const float scaled = round_up ? std::ceil(v * static_cast<float>(kGridSize)) : std::floor(v * static_cast<float>(kGridSize));
  return std::clamp(integer_frame(scaled), 0, static_cast<std::int32_t>(kGridSize) - 1);
}

}  // namespace

// Casting NaN or an out-of-range float to an integer is undefined in C++, so those cases are
// settled first. As a float, 2147483647 rounds to 2147483648, hence >= rather than >. Other values
// truncate toward zero: -1.5 becomes -1.
std::int32_t integer_frame(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Returns kGridCells offsets, followed by a count and the path indices for each cell. Indices are
// positions within frame_paths, and curve_start must still be relative to the given curves.
std::vector<std::uint32_t> build_frame_grid(std::span<const PathGpu> frame_paths, std::span<const Vec2> curves) {
  std::vector<std::vector<std::uint32_t>> cells(kGridCells);
  for (std::size_t k = 0; k < frame_paths.size(); ++k) {
    const PathGpu& path = frame_paths[k];
    if (path.curve_count == 0) continue;
    float min_x = std::numeric_limits<float>::max(), min_y = min_x;
    float max_x = std::numeric_limits<float>::lowest(), max_y = max_x;
    for (std::int32_t c = 0; c < path.curve_count; ++c) {
      // A curve is three consecutive points. The 64-bit product cannot overflow, and curves that
      // reach outside the array are left out of the bounds.
      const std::int64_t first = (static_cast<std::int64_t>(path.curve_start) + c) * 3;
      if (first < 0 || first + 2 >= static_cast<std::int64_t>(curves.size())) continue;
      for (std::int64_t i = first; i < first + 3; ++i) {
        const Vec2 p = curves[static_cast<std::size_t>(i)];
        // fmin and fmax return the other operand when one is NaN, so a single NaN coordinate does
        // not spoil the box.
        min_x = std::fmin(min_x, p.x);
        min_y = std::fmin(min_y, p.y);
        max_x = std::fmax(max_x, p.x);
        max_y = std::fmax(max_y, p.y);
      }
    }
    // A stroke reaches half its width to either side of the curve, so the box must grow by that
    // much or the edge cells would miss it.
    const float grow = path.stroke_width / 2.0f;
    min_x -= grow;
    min_y -= grow;
    max_x += grow;
    max_y += grow;
    // These starting values make an empty range (31 > 0), so a path with no usable bounds enters
    // no cell.
    std::int32_t gx0 = 31, gy0 = 31, gx1 = 0, gy1 = 0;
    if (min_x <= max_x && min_y <= max_y) {
      gx0 = cell_index(min_x, false);
      gx1 = cell_index(max_x, true);
      gy0 = cell_index(min_y, false);
      gy1 = cell_index(max_y, true);
    }
    for (std::int32_t gy = gy0; gy <= gy1; ++gy) {
      for (std::int32_t gx = gx0; gx <= gx1; ++gx) {
        auto& cell = cells[static_cast<std::size_t>(gy) * kGridSize + static_cast<std::size_t>(gx)];
        // Paths arrive in ascending order, so a full cell drops its lowest index and keeps the
        // latest ones.
        if (cell.size() >= kMaxPathsPerCell) cell.erase(cell.begin());
        cell.push_back(static_cast<std::uint32_t>(k));
      }
    }
  }
  std::vector<std::uint32_t> out(kGridCells, 0);
  for (std::size_t i = 0; i < kGridCells; ++i) {
    // Offsets count from the end of the header. If the first two cells hold 2 and 0 paths, the
    // first three offsets are 0, 3 and 4, because each cell also stores its count.
    out[i] = static_cast<std::uint32_t>(out.size() - kGridCells);
    out.push_back(static_cast<std::uint32_t>(cells[i].size()));
    out.insert(out.end(), cells[i].begin(), cells[i].end());
  }
  return out;
}

std::expected<BakedArrays, std::string> bake_composition_arrays(const lottie::PreparedAnimation& doc,
                                                                const CompositionLimits& limits) {
  const std::int32_t i0 = integer_frame(doc.in_point);
  const std::int32_t i1 = integer_frame(doc.out_point);
  // Widened to 64 bits because the difference of two extreme 32-bit frames does not fit in 32. An
  // out point at or before the in point yields no frames.
  const std::int64_t span = std::int64_t{i1} - i0;
  const std::size_t max_frames = std::min(limits.max_frames, limits.max_texels);
  if (span > static_cast<std::int64_t>(max_frames)) return std::unexpected("more than " + std::to_string(max_frames) + " frames");
  BakeBudget budget;
  budget.max_points = limits.max_texels;
  // A path takes three texels when uploaded as a texture, so only a third as many paths as points
  // fit.
  budget.max_paths = limits.max_texels / 3;
  budget.max_depth = limits.max_depth;
  budget.max_layer_visits = limits.max_layer_visits;

  BakedArrays out;
  out.frames.reserve(static_cast<std::size_t>(std::max<std::int64_t>(span, 0)));
  std::vector<Vec2> curves;
  std::vector<PathGpu> paths;
  for (std::int64_t f = i0; f < i1; ++f) {
    curves.clear();
    paths.clear();
    // The scratch lists are cleared for each frame, so the budget is told how much earlier frames
    // have already stored.
    budget.points_before = out.curves.size();
    budget.paths_before = out.paths.size();
    bake_frame(doc.layers, doc, static_cast<float>(f), Affine{}, 1.0f, curves, paths, doc.width, doc.height, budget);
    if (budget.exceeded) return std::unexpected(*budget.exceeded);
    // curve_start counts curves, not points, hence the division by 3. With 12 points already
    // stored, this frame's curves start at 4.
    const auto c0 = static_cast<std::int32_t>(out.curves.size() / 3);
    const auto p0 = static_cast<std::int32_t>(out.paths.size());
    out.curves.insert(out.curves.end(), curves.begin(), curves.end());
    // Copied by value so that paths keeps its frame-local curve_start, which build_frame_grid
    // needs below. A negative matte_path_start means no matte and must not be shifted.
    for (PathGpu p : paths) {
      p.curve_start += c0;
      if (p.matte_path_start >= 0) p.matte_path_start += p0;
      out.paths.push_back(p);
    }
    const auto grid_offset = static_cast<std::int32_t>(out.grid.size());
    const auto grid = build_frame_grid(paths, curves);
    if (out.grid.size() + grid.size() > limits.max_texels) {
      return std::unexpected("more than " + std::to_string(limits.max_texels) + " grid words");
    }
    out.grid.insert(out.grid.end(), grid.begin(), grid.end());
    // Grid entries stay frame-local, so a reader must add p0 to reach the path in the shared
    // array.
    out.frames.push_back({p0, static_cast<std::int32_t>(paths.size()), grid_offset, 0});
  }
  // Keeps both arrays non-empty for binding. The padding goes last, so indices already written
  // stay valid.
  if (out.curves.empty() || out.paths.empty()) {
    out.curves.push_back({});
    PathGpu pad;
    pad.matte_path_start = -1;
    out.paths.push_back(pad);
  }
  if (out.grid.empty()) out.grid.assign(kGridCells, 0);
  out.star_capped = budget.star_capped;
  return out;
}

}  // namespace tarvel::plugin_animation::renderer_sdf
