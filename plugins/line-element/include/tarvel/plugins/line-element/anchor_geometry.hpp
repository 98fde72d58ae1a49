#pragma once
// Where a connector end attaches on an element: the four side anchors, the
// outline point nearest the pointer, the outline binding distance inside an
// element, and the blue and white anchor markers of the editor overlay. The
// select tool's end snapping and the connector tool share them.

#include <array>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/tools/overlay_item.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::core {
class ToolState;
}

namespace tarvel::plugin_line_element {

inline constexpr core::OverlayColor kAnchorMarkerBlue{0.231f, 0.51f, 0.965f, 1.0f};
inline constexpr core::OverlayColor kAnchorMarkerWhite{1.0f, 1.0f, 1.0f, 1.0f};

struct SideAnchor {
  LinePoint local{};
  LinePoint world{};
  BindingSide side = kSideTop;
};
using SideAnchors = std::array<SideAnchor, 4>;  // top, right, bottom, left

struct OutlineHit {
  float t = 0.0f;  // along the side, 0..1
  LinePoint local{};
  LinePoint world{};
  BindingSide side = kSideTop;
  float distance = 0.0f;  // from the world pointer
};

// The box's side middles, or the contour's outermost points toward each side.
SideAnchors shape_side_anchor_points(const core::BoundingBox& box, const core::Transform& transform,
                                     const plugin_shape_element::Geometry* geometry);
// The nearest anchor to `p`; ties go to the earlier side.
std::pair<BindingSide, float> nearest_side_anchor(const SideAnchors& anchors, LinePoint p);
LinePoint pointer_to_shape_local(LinePoint world, const core::Transform& transform);
bool shape_contains_local(const core::BoundingBox& box, const plugin_shape_element::Geometry* geometry,
                          LinePoint local);
OutlineHit nearest_outline_hit(const core::BoundingBox& box, const core::Transform& transform,
                               const plugin_shape_element::Geometry* geometry, LinePoint local, LinePoint world);
// min(`inner`, 0.35 × max(1, the smaller side)).
float outline_snap_threshold(const core::BoundingBox& box, const plugin_shape_element::Geometry* geometry,
                             float inner);
// Replaces the overlay items with one marker per anchor, the highlighted side blue.
void push_side_anchor_markers(core::ToolState& state, const SideAnchors& anchors, BindingSide highlight);
// The same markers added to the items already there.
void append_side_anchor_markers(core::ToolState& state, const SideAnchors& anchors, BindingSide highlight);

}  // namespace tarvel::plugin_line_element
