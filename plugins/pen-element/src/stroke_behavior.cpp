/*
 * Turns a stroke's local box and its transform into the shapes used for hit testing, framing and
 * resizing. Scale and rotation act about the box centre and translation comes last, so the methods
 * must agree on that pivot. No state is kept between calls.
 */
#include "tarvel/plugins/pen-element/stroke_behavior.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/pen-element/stroke_json.hpp"

namespace tarvel::plugin_pen_element {

// Geometric mean of the two factors, carrying the sign of their product: 2 and 8 give 4, -2 and 8
// give -4, and two negatives give a positive result.
float uniform_scale(float a, float b) {
  const float p = a * b;
  return p >= 0.0f ? std::sqrt(p) : -std::sqrt(-p);
}

core::Rect StrokeBehavior::world_bounds(const core::Transform& wt, const core::BoundingBox& box) const {
  const LinePoint c = box_center(box);
  const std::array<LinePoint, 4> corners{LinePoint{box.min_x, box.min_y}, LinePoint{box.max_x, box.min_y},
                                         LinePoint{box.max_x, box.max_y}, LinePoint{box.min_x, box.max_y}};
  core::Rect r{};
  // Rotation can make any corner the extreme one, so all four are placed. The first seeds r, so
  // its initial value never enters the minimum or maximum.
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const LinePoint w = place_stroke_point(corners[i], wt, c);
    if (i == 0) {
      r = core::Rect{w.first, w.second, w.first, w.second};
      continue;
    }
    r.min_x = std::min(r.min_x, w.first);
    r.min_y = std::min(r.min_y, w.second);
    r.max_x = std::max(r.max_x, w.first);
    r.max_y = std::max(r.max_y, w.second);
  }
  return r;
}

bool StrokeBehavior::contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                                    float) const {
  const core::Rect r = world_bounds(wt, box);
  return p.x >= r.min_x && p.x <= r.max_x && p.y >= r.min_y && p.y <= r.max_y;
}

core::Vec2 StrokeBehavior::world_center(const core::Transform& wt, const core::BoundingBox& box) const {
  const LinePoint c = box_center(box);
  return core::Vec2{c.first + wt.x, c.second + wt.y};
}

// The rectangle is scaled and moved but not rotated; the angle travels beside it. A negative scale
// swaps edges, hence the min and max: 0..10 at scale -1 maps to 10 and 0.
core::OrientedFrame StrokeBehavior::oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const {
  const LinePoint c = box_center(box);
  const auto map_x = [&](float v) { return (v - c.first) * wt.scale_x + c.first + wt.x; };
  const auto map_y = [&](float v) { return (v - c.second) * wt.scale_y + c.second + wt.y; };
  const float x0 = map_x(box.min_x), x1 = map_x(box.max_x), y0 = map_y(box.min_y), y1 = map_y(box.max_y);
  return core::OrientedFrame{core::Rect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)},
                             wt.rotation};
}

std::optional<core::OrientedFrame> StrokeBehavior::selection_frame(const core::Transform& wt,
                                                                   const core::BoundingBox& box, const core::World&,
                                                                   core::Entity) const {
  return oriented_frame(wt, box);
}

std::pair<float, float> StrokeBehavior::adjust_resize_scale(float scale_x, float scale_y, bool, bool) const {
  const float s = uniform_scale(scale_x, scale_y);
  return {s, s};
}

}  // namespace tarvel::plugin_pen_element
