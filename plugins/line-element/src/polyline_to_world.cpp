/*
 * Maps a polyline and its handles through an optional transform about a pivot, and attaches the
 * dash spacing measured on the unmapped path.
 */
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"

namespace tarvel::plugin_line_element {

// A positive spacing on the path wins over the one derived from pattern and thickness.
float polyline_dash_spacing(const PolylineGeometry& path) {
  if (path.dash_spacing > 0.0f) return path.dash_spacing;
  return pattern_dash_spacing(path.pattern, path.thickness);
}

WorldPolyline polyline_to_world(const PolylineGeometry& path, const std::optional<core::Transform>& transform,
                                LinePoint pivot) {
  WorldPolyline out{path, std::nullopt};
  if (transform) {
    auto& mapped = out.geometry;
    for (auto& p : mapped.points) p = transform_point_about_pivot(p, pivot, *transform);
    if (mapped.handles) {
      auto& handles = *mapped.handles;
      for (std::size_t i = 0; i < handles.size() && i < path.points.size(); ++i) {
        const LinePoint local = path.points[i], world = mapped.points[i];
        auto map_handle = [&](std::optional<LinePoint>& h) {
          // A handle is an offset, so its tip is mapped as a point and the mapped anchor
          // subtracted, which cancels the translation. The points must be mapped before this.
          if (h) h = transform_point_about_pivot(local + *h, pivot, *transform) - world;
        };
        map_handle(handles[i].in);
        map_handle(handles[i].out);
      }
    }
  }
  // Measured before mapping: a transform does not scale the stroke.
  const float spacing = polyline_dash_spacing(path);
  // A negative sign marks a path with handles; without positive spacing the field stays empty.
  if (spacing > 0.0f) out.pattern_spacing = polyline_handles(path) ? -spacing : spacing;
  return out;
}

}  // namespace tarvel::plugin_line_element
