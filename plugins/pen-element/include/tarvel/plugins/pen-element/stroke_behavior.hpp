#pragma once
// The element behaviour the ink strokes share: bounds of the placed box
// corners, a box hit, frames scaled about the box centre, and a uniform
// resize (the signed geometric mean of the two factors).

#include "tarvel/core/element_behavior.hpp"

namespace tarvel::plugin_pen_element {

class StrokeBehavior : public core::ElementBehavior {
 public:
  core::Rect world_bounds(const core::Transform& wt, const core::BoundingBox& box) const override;
  bool contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box,
                      float zoom) const override;
  core::Vec2 world_center(const core::Transform& wt, const core::BoundingBox& box) const override;
  core::OrientedFrame oriented_frame(const core::Transform& wt, const core::BoundingBox& box) const override;
  std::optional<core::OrientedFrame> selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                                     const core::World& world, core::Entity e) const override;
  bool keeps_aspect_ratio() const override { return true; }
  std::pair<float, float> adjust_resize_scale(float scale_x, float scale_y, bool corner,
                                              bool left_right_edge) const override;
  std::uint8_t handle_mode() const override { return 1; }
  // Scale acts about the box centre, so the centre's offset from the position stays as it is.
  bool scales_pivot_offset() const override { return false; }
};

// The signed geometric mean of a resize's two factors, for both.
float uniform_scale(float a, float b);

}  // namespace tarvel::plugin_pen_element
