/*
 * Keeps elbow paths made of horizontal and vertical legs, both when an end moves and when a
 * diagonal leg needs a corner.
 */
#include <cmath>

#include "tarvel/plugins/line-element/path_operations.hpp"

namespace tarvel::plugin_line_element {

void move_elbow_end(std::vector<LinePoint>& path, bool at_start, BindingSide side, LinePoint to) {
  if (path.empty()) return;
  LinePoint& end = at_start ? path.front() : path.back();
  end = to;
  if (path.size() == 1) return;
  LinePoint& neighbour = at_start ? path[1] : path[path.size() - 2];
  // A left or right binding needs a horizontal end leg, so the neighbour takes the new y; top and
  // bottom take x.
  if (side == kSideRight || side == kSideLeft) {
    neighbour.second = to.second;
  } else if (side == kSideTop || side == kSideBottom) {
    neighbour.first = to.first;
  }
}

void insert_elbow_corners(std::vector<LinePoint>& path) {
  std::size_t i = 0;
  while (i + 1 < path.size()) {
    const LinePoint a = path[i], b = path[i + 1];
    if (std::fabs(a.first - b.first) > 0.5f && std::fabs(a.second - b.second) > 0.5f) {
      // From (0,0) to (10,20) the corner is (10,0): horizontal first, then vertical.
      path.insert(path.begin() + static_cast<std::ptrdiff_t>(i) + 1, LinePoint{b.first, a.second});
      i += 2;
    } else {
      i += 1;
    }
  }
}

}  // namespace tarvel::plugin_line_element
