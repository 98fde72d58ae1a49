#pragma once
// The rules that tie an elbow path to the sides its bound ends use: end
// points per side, the order sides are tried in, stub lengths, the outward
// tests and two ways of rebuilding the end segments.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_line {

using plugin_line_element::BindingEnd;
using plugin_line_element::BindingSide;
using plugin_line_element::LinePoint;
using TargetTransform = std::optional<core::Transform>;

// The side first, then the other three ascending.
std::array<BindingSide, 4> side_try_order(BindingSide side);
// On the line of the box side (fixed ends only on their own side); none
// without the target's box or any transform.
std::optional<LinePoint> bound_end_box_point_for_side(const BindingEnd& end, const core::World& world,
                                                      BindingSide side, const core::ToolState* preview);
// The same on the target's outline.
std::optional<LinePoint> bound_end_outline_point_for_side(const BindingEnd& end, const core::World& world,
                                                          BindingSide side, const core::ToolState* preview);
// The contour's outermost point towards the side, else the side's middle.
LinePoint side_anchor_local_point(const core::BoundingBox& box, BindingSide side,
                                  const plugin_shape_element::Geometry* geometry);
// 0.45 × the ends' distance across facing sides within [10, 60]; 60 otherwise.
float elbow_stub_length(std::span<const LinePoint> path, BindingSide start_side, BindingSide end_side);
bool ends_have_stub_length(std::span<const LinePoint> path, BindingSide start_side, const TargetTransform& start,
                           BindingSide end_side, const TargetTransform& end);
bool ends_leave_sides_outward(std::span<const LinePoint> path, BindingSide start_side, const TargetTransform& start,
                              BindingSide end_side, const TargetTransform& end);
// Lengthens outward end segments that are shorter than the stub.
void extend_end_stubs(std::vector<LinePoint>& path, BindingSide start_side, const TargetTransform& start,
                      BindingSide end_side, const TargetTransform& end);
// Rebuilds the path with a stub point after the start and before the end.
void enforce_elbow_end_stubs(std::vector<LinePoint>& path, BindingSide start_side, const TargetTransform& start,
                             BindingSide end_side, const TargetTransform& end);

}  // namespace tarvel::plugin_line
