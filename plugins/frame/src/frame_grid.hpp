#pragma once
// A uniform grid over the frames of one membership pass: an element is tested
// only against the frames whose cells its rectangle touches, in frame-list
// order, which gives the same choice as testing every frame.

#include <cstdint>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"

namespace tarvel::plugin_frame {

class FrameGrid {
 public:
  // Frames with a NaN corner go into no cell: their overlap never counts.
  explicit FrameGrid(const std::vector<core::Rect>& frames);

  // Indices into the frame list of the frames that may overlap `r`, ascending.
  void candidates(const core::Rect& r, std::vector<std::uint32_t>& out) const;

 private:
  bool cell_range(const core::Rect& r, int& x0, int& y0, int& x1, int& y1) const;

  core::Rect bounds_{};
  bool empty_ = true;
  int cols_ = 1;
  int rows_ = 1;
  float cell_w_ = 1.0f;
  float cell_h_ = 1.0f;
  std::vector<std::vector<std::uint32_t>> cells_;
};

}  // namespace tarvel::plugin_frame
