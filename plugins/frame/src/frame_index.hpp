#pragma once
// A packed bounding-box tree over the frames of one membership pass, built by
// sorting (N log N) and never changed after: an element is tested only against
// the frames that may hold it, in frame-list order, which gives the same choice
// as testing every frame. Frames stacked on one another cost no more to index
// than frames side by side.

#include <cstdint>
#include <span>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"

namespace tarvel::plugin_frame {

class FrameIndex {
 public:
  // Frames with a corner that is not finite are left out: their overlap never counts.
  explicit FrameIndex(std::span<const core::Rect> frames);

  // Indices into the frame list of the frames that may cover more than half
  // of `r`, ascending: every frame that does is among them.
  void candidates(const core::Rect& r, std::vector<std::uint32_t>& out) const;

 private:
  static constexpr std::uint32_t kFanout = 8;

  // Level 0 holds the frames in tree order; node j of a level holds the
  // entries kFanout * j up to kFanout * (j + 1) of the level below.
  struct Level {
    std::uint32_t first = 0;  // into bounds_
    std::uint32_t count = 0;
  };
  std::vector<core::Rect> bounds_;
  std::vector<std::uint32_t> frame_of_;  // level 0 entry -> frame index
  std::vector<Level> levels_;
  mutable std::vector<std::uint64_t> stack_;  // (level, entry) of the walk
};

}  // namespace tarvel::plugin_frame
