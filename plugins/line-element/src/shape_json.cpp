/*
 * Writes line and polyline shapes as JSON objects. The two geometry writers do the work and take
 * the type name, z index and colour rounding rule from the caller; the shape functions wrap them
 * with the rounding rule fixed. Optional values and flags are written only when set, so a missing
 * key stands for the default. Styles follow the same pattern, through the name lookups.
 */
#include "tarvel/plugins/line-element/shape_json.hpp"

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/line-element/style_codes.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_line_element {

namespace {

using nlohmann::json;

json point(LinePoint p) { return json::array({utils::json_f32(p.first), utils::json_f32(p.second)}); }
std::string hex(const LineColor& c, utils::ChannelByte rule) {
  return utils::color_to_hex_rgb(utils::Rgba{c[0], c[1], c[2], c[3]}, rule);
}

// The lookups give no name for code 0 or for an unknown code, so a solid line without arrows gets
// none of these keys from its defaults.
void put_styles(json& out, LinePattern pattern, ArrowMode arrow, ArrowStyle style) {
  if (auto name = line_pattern_name(pattern)) out["pattern"] = *name;
  if (auto name = arrow_mode_name(arrow)) out["arrow"] = *name;
  if (auto name = arrow_style_name(style)) out["arrowStyle"] = *name;
}

}  // namespace

std::string line_color_to_hex(const LineColor& color) { return hex(color, utils::ChannelByte::round); }

json write_line_geometry(const LineGeometry& line, std::string_view type_name, std::optional<std::int32_t> z_index,
                         utils::ChannelByte rule) {
  // nlohmann::json makes an object from this list because each item is a pair led by a string; an
  // item of another form would turn the whole value into an array.
  json out = {{"type", type_name},        {"startX", utils::json_f32(line.start_x)},    {"startY", utils::json_f32(line.start_y)},
              {"endX", utils::json_f32(line.end_x)},  {"endY", utils::json_f32(line.end_y)},        {"color", hex(line.color, rule)},
              {"thickness", utils::json_f32(line.thickness)}};
  // The control points are independent, so either can appear without the other.
  if (line.ctrl1) {
    out["ctrl1X"] = utils::json_f32(line.ctrl1->first);
    out["ctrl1Y"] = utils::json_f32(line.ctrl1->second);
  }
  if (line.ctrl2) {
    out["ctrl2X"] = utils::json_f32(line.ctrl2->first);
    out["ctrl2Y"] = utils::json_f32(line.ctrl2->second);
  }
  put_styles(out, line.pattern, line.arrow, line.arrow_style);
  if (z_index) out["zIndex"] = *z_index;
  return out;
}

json write_polyline_geometry(const PolylineGeometry& path, std::string_view type_name,
                             std::optional<std::int32_t> z_index, utils::ChannelByte rule) {
  json points = json::array();
  for (const auto& p : path.points) points.push_back(point(p));
  json out = {{"type", type_name},
              {"points", std::move(points)},
              {"color", hex(path.color, rule)},
              {"thickness", utils::json_f32(path.thickness)}};
  if (path.handles) {
    json handles = json::array();
    for (const auto& h : *path.handles) {
      // A handle with neither side set still adds an empty object, which keeps the later entries
      // at their own index.
      json entry = json::object();
      if (h.in) entry["in"] = point(*h.in);
      if (h.out) entry["out"] = point(*h.out);
      handles.push_back(std::move(entry));
    }
    out["handles"] = std::move(handles);
  }
  // These flags are written as true or left out, never as false.
  if (path.auto_smooth) out["autoSmooth"] = true;
  put_styles(out, path.pattern, path.arrow, path.arrow_style);
  if (path.joint_rounded) out["joint"] = "rounded";
  if (path.orthogonal) out["orthogonal"] = true;
  if (path.closed) out["closed"] = true;
  if (path.fill) out["fill"] = hex(*path.fill, rule);
  if (path.round_caps) out["roundCaps"] = true;
  if (path.user_routed) out["userRouted"] = true;
  if (z_index) out["zIndex"] = *z_index;
  return out;
}

json line_geometry_to_json(const LineShapeLine& shape, std::string_view type_name) {
  return write_line_geometry(shape.geometry, type_name, shape.z_index, utils::ChannelByte::round);
}

json polyline_geometry_to_json(const LineShapePolyline& shape, std::string_view type_name) {
  return write_polyline_geometry(shape.geometry, type_name, shape.z_index, utils::ChannelByte::round);
}

json line_shape_to_json(const LineShape& shape) {
  // Both alternatives are written with the type "line", so a reader tells them apart by keys such
  // as "startX" and "points".
  if (const auto* line = std::get_if<LineShapeLine>(&shape)) return line_geometry_to_json(*line, "line");
  return polyline_geometry_to_json(std::get<LineShapePolyline>(shape), "line");
}

}  // namespace tarvel::plugin_line_element
