#pragma once
// Re-fitting a free polyline whose ends are bound: every allowed pair of
// sides, several end-handle shapes and a few detours around the targets are
// scored by target crossings, how well the ends leave their sides, and length;
// the best wins. World units throughout; nothing is written.

#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/plugins/line-element/binding.hpp"

namespace tarvel::core {
class World;
class ToolState;
}  // namespace tarvel::core

namespace tarvel::plugin_line_element {

std::vector<LinePoint> sample_handle_path(std::span<const LinePoint> points, const std::optional<HandleList>& handles);
bool path_crosses_rect(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                       const core::Rect& rect);
float handle_path_length(std::span<const LinePoint> points, const std::optional<HandleList>& handles);
LinePoint polyline_end_tangent(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                               bool at_start);
float side_alignment_penalty(LinePoint v, BindingSide side, const std::optional<core::Transform>& transform);

struct PolylineRefit {
  std::vector<LinePoint> points;
  std::optional<HandleList> handles;
  BindingSide start_side = kNoSide;
  BindingSide end_side = kNoSide;
};

std::optional<PolylineRefit> refit_bound_polyline_ends(
    const BindingEnd* start, const BindingEnd* end, const core::World& world, const core::ToolState& state,
    std::span<const LinePoint> points, const std::optional<HandleList>& handles, LinePoint last, LinePoint first,
    const std::optional<core::Transform>& start_transform, const std::optional<core::Transform>& end_transform,
    const std::optional<core::Rect>& start_rect, const std::optional<core::Rect>& end_rect);

}  // namespace tarvel::plugin_line_element
