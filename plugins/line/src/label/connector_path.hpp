#pragma once
// What the label files share of a connector's path: marking it changed, so its label and
// renderer follow it this frame, and the point at a fraction of its length.

#include <optional>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/curve.hpp"

namespace tarvel::plugin_line {

inline void mark_connector_geometry_changed(core::World& world, ecs::Entity connector) {
  world.tracker().mark_changed<plugin_line_element::LineGeometry>(connector);
  world.tracker().mark_changed<plugin_line_element::PolylineGeometry>(connector);
}

// The connector's point at fraction t of its path; none for an entity without one.
inline std::optional<plugin_line_element::LinePoint> connector_point_at_fraction(const core::World& world,
                                                                                 ecs::Entity connector, float t) {
  if (const auto* line = world.get<plugin_line_element::LineGeometry>(connector))
    return plugin_line_element::line_point_at_fraction(*line, t);
  if (const auto* path = world.get<plugin_line_element::PolylineGeometry>(connector))
    return plugin_line_element::polyline_geometry_point_at_fraction(*path, t);
  return std::nullopt;
}

}  // namespace tarvel::plugin_line
