/*
 * Builds a fixed tree of bounding boxes, eight entries to a node, and finds by descent the frames
 * that reach the middle of a given rectangle. The constructor orders the finite frames so that
 * neighbours share a node, then appends union boxes level by level until one root remains. A query
 * walks down from that root, skips subtrees that miss its probe and turns leaf positions into list
 * indices through frame_of_. The walk reuses stack_, so two queries on one index must not run at
 * once.
 */
#include "frame_index.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarvel::plugin_frame {

namespace {

bool finite(const core::Rect& r) {
  return std::isfinite(r.min_x) && std::isfinite(r.min_y) && std::isfinite(r.max_x) && std::isfinite(r.max_y);
}

// Edges inclusive; a NaN coordinate meets nothing.
bool meets(const core::Rect& a, const core::Rect& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

}  // namespace

FrameIndex::FrameIndex(std::span<const core::Rect> frames) {
  for (std::uint32_t i = 0; i < frames.size(); ++i) {
    if (finite(frames[i])) frame_of_.push_back(i);
  }
  // With nothing to index levels_ stays empty, which is what candidates tests before it reads a
  // root.
  if (frame_of_.empty()) return;
  // Sort-tile-recursive order: slices by centre x, each slice by centre y.
  const auto cx = [&](std::uint32_t i) { return frames[i].min_x * 0.5f + frames[i].max_x * 0.5f; };
  // Halving before adding keeps the centre finite for coordinates near the float limit.
  const auto cy = [&](std::uint32_t i) { return frames[i].min_y * 0.5f + frames[i].max_y * 0.5f; };
  std::sort(frame_of_.begin(), frame_of_.end(), [&](std::uint32_t a, std::uint32_t b) { return cx(a) < cx(b); });
  const std::size_t n = frame_of_.size();
  const std::size_t leaves = (n + kFanout - 1) / kFanout;
  const auto slices = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(leaves))));
  // For 100 frames there are 13 leaves and 4 slices, so a slice takes 4 leaves or 32 frames, and
  // the last one holds the remaining 4.
  const std::size_t per_slice = ((leaves + slices - 1) / slices) * kFanout;
  for (std::size_t at = 0; at < n; at += per_slice) {
    const auto end = frame_of_.begin() + static_cast<std::ptrdiff_t>(std::min(n, at + per_slice));
    std::sort(frame_of_.begin() + static_cast<std::ptrdiff_t>(at), end,
              [&](std::uint32_t a, std::uint32_t b) { return cy(a) < cy(b); });
  }

  bounds_.reserve(n + n / (kFanout - 1) + 1);
  for (const std::uint32_t i : frame_of_) bounds_.push_back(frames[i]);
  levels_.push_back(Level{0, static_cast<std::uint32_t>(n)});
  while (levels_.back().count > 1) {
    const Level below = levels_.back();
    Level up{static_cast<std::uint32_t>(bounds_.size()), (below.count + kFanout - 1) / kFanout};
    for (std::uint32_t j = 0; j < up.count; ++j) {
      const std::uint32_t first = below.first + j * kFanout;
      const std::uint32_t last = std::min(first + kFanout, below.first + below.count);
      core::Rect box = bounds_[first];
      for (std::uint32_t k = first + 1; k < last; ++k) box = core::rect_union(box, bounds_[k]);
      bounds_.push_back(box);
    }
    levels_.push_back(up);
  }
}

void FrameIndex::candidates(const core::Rect& r, std::vector<std::uint32_t>& out) const {
  out.clear();
  if (levels_.empty()) return;
  // A frame covering more than half of r spans more than half its width and
  // its height, so it holds r's centre; a quarter either side leaves room for rounding.
  const float qx = (r.max_x - r.min_x) * 0.25f, qy = (r.max_y - r.min_y) * 0.25f;
  const float mx = r.min_x * 0.5f + r.max_x * 0.5f, my = r.min_y * 0.5f + r.max_y * 0.5f;
  const core::Rect probe{mx - qx, my - qy, mx + qx, my + qy};
  stack_.clear();
  // An item packs the level into the high 32 bits and the entry into the low ones; the root is
  // entry 0 of the top level.
  stack_.push_back(static_cast<std::uint64_t>(levels_.size() - 1) << 32);
  while (!stack_.empty()) {
    const auto level = static_cast<std::uint32_t>(stack_.back() >> 32);
    const auto entry = static_cast<std::uint32_t>(stack_.back());
    stack_.pop_back();
    if (!meets(bounds_[levels_[level].first + entry], probe)) continue;
    if (level == 0) {
      out.push_back(frame_of_[entry]);
      continue;
    }
    const std::uint32_t first = entry * kFanout;
    const std::uint32_t last = std::min(first + kFanout, levels_[level - 1].count);
    for (std::uint32_t k = first; k < last; ++k) stack_.push_back((std::uint64_t{level - 1} << 32) | k);
  }
  // Leaves come out in tree order; callers settle ties by list order, so it is restored here.
  std::sort(out.begin(), out.end());
}

}  // namespace tarvel::plugin_frame
