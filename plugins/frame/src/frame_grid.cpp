/*
 * Sorts frame rectangles into a square grid of at most 64 by 64 cells, so that a query reads just
 * the cells its rectangle touches. The constructor settles the bounds and cell size first, then
 * files the list index of a finite frame in each cell it covers. Queries go through the same
 * cell_range, so both sides agree on which cell an edge belongs to.
 */
#include "frame_grid.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::plugin_frame {

namespace {

bool finite(const core::Rect& r) {
  return std::isfinite(r.min_x) && std::isfinite(r.min_y) && std::isfinite(r.max_x) && std::isfinite(r.max_y);
}

}  // namespace

FrameGrid::FrameGrid(const std::vector<core::Rect>& frames) {
  for (const auto& r : frames) {
    if (!finite(r)) continue;
    bounds_ = empty_ ? r : core::rect_union(bounds_, r);
    empty_ = false;
  }
  if (empty_) return;
  // The side is the root of the list length rounded up: 10 frames give 4 by 4, and from 3970
  // frames on it stays 64.
  const int side = std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(frames.size())))), 1, 64);
  cols_ = rows_ = side;
  // The lower limit keeps cell_range from dividing by zero when the frames have no width between
  // them.
  cell_w_ = std::max((bounds_.max_x - bounds_.min_x) / static_cast<float>(cols_), 1e-3f);
  cell_h_ = std::max((bounds_.max_y - bounds_.min_y) / static_cast<float>(rows_), 1e-3f);
  cells_.resize(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_));
  for (std::uint32_t i = 0; i < frames.size(); ++i) {
    int x0, y0, x1, y1;
    if (!finite(frames[i]) || !cell_range(frames[i], x0, y0, x1, y1)) continue;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) cells_[static_cast<std::size_t>(y * cols_ + x)].push_back(i);
    }
  }
}

bool FrameGrid::cell_range(const core::Rect& r, int& x0, int& y0, int& x1, int& y1) const {
  // Inclusive edges: a rectangle touching the grid's border still finds the frames there.
  if (empty_ || !(r.max_x >= bounds_.min_x && r.min_x <= bounds_.max_x && r.max_y >= bounds_.min_y &&
                  r.min_y <= bounds_.max_y)) {
    return false;
  }
  const auto cell = [](float v, float origin, float size, int count) {
    const float at = std::floor((v - origin) / size);
    // A value on the far border divides to count itself, so the clamp puts it in the last cell.
    return static_cast<int>(std::clamp(at, 0.0f, static_cast<float>(count - 1)));
  };
  x0 = cell(std::max(r.min_x, bounds_.min_x), bounds_.min_x, cell_w_, cols_);
  x1 = cell(std::min(r.max_x, bounds_.max_x), bounds_.min_x, cell_w_, cols_);
  y0 = cell(std::max(r.min_y, bounds_.min_y), bounds_.min_y, cell_h_, rows_);
  y1 = cell(std::min(r.max_y, bounds_.max_y), bounds_.min_y, cell_h_, rows_);
  return true;
}

void FrameGrid::candidates(const core::Rect& r, std::vector<std::uint32_t>& out) const {
  out.clear();
  int x0, y0, x1, y1;
  if (!cell_range(r, x0, y0, x1, y1)) return;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const auto& cell = cells_[static_cast<std::size_t>(y * cols_ + x)];
      out.insert(out.end(), cell.begin(), cell.end());
    }
  }
  // A cell holds ascending indices without repeats, so a query within one cell needs no sorting.
  if (x0 != x1 || y0 != y1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
}

}  // namespace tarvel::plugin_frame
