#pragma once
// A connector's shape as JSON: the component forms of "line.element.geometry"
// and "line.element.polyline" (the stacking value from the entity's ZIndex,
// colour channels truncated), and the element form under "type" "line"
// (the shape's own stacking value, channels rounded). Defaults are left out,
// so reading the output back gives the same shape.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/utils/color.hpp"

namespace tarvel::plugin_line_element {

// dash_spacing, auxiliary and visibility are not written.
struct LineShapeLine {
  LineGeometry geometry;
  std::optional<std::int32_t> z_index;
};
struct LineShapePolyline {
  PolylineGeometry geometry;
  std::optional<std::int32_t> z_index;
};
using LineShape = std::variant<LineShapeLine, LineShapePolyline>;

// "#RRGGBB", each channel clamped, scaled by 255 and rounded half away from zero; alpha dropped.
std::string line_color_to_hex(const LineColor& color);

nlohmann::json line_geometry_to_json(const LineShapeLine& shape, std::string_view type_name);
nlohmann::json polyline_geometry_to_json(const LineShapePolyline& shape, std::string_view type_name);
nlohmann::json line_shape_to_json(const LineShape& shape);

// The writers' one table, with the colour rule of the form being written.
nlohmann::json write_line_geometry(const LineGeometry& line, std::string_view type_name,
                                   std::optional<std::int32_t> z_index, utils::ChannelByte rule);
nlohmann::json write_polyline_geometry(const PolylineGeometry& path, std::string_view type_name,
                                       std::optional<std::int32_t> z_index, utils::ChannelByte rule);

}  // namespace tarvel::plugin_line_element
