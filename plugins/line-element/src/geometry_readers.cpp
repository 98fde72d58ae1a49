/*
 * Reads line and polyline JSON into geometry components and puts them on an entity together with
 * the parts a connector needs: bounds, transform, z-index and type. Parsing is kept apart from
 * storing, so a parse error is returned before the world is changed. Inserting leaves an existing
 * line with geometry alone, whereas setting replaces it. Storing one kind of geometry removes the
 * other, so an entity ends up with a single shape. The no-selection marker keeps polylines from
 * being stored at all.
 */
#include "tarvel/plugins/line-element/geometry_readers.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/json_keys.hpp"
#include "tarvel/plugins/line-element/style_codes.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_line_element {

namespace {

using nlohmann::json;
using core::ApplyError;
using core::ApplyResult;
using core::Entity;
using core::World;

std::unexpected<ApplyError> fail(std::string message) {
  return std::unexpected(ApplyError::parse_error(std::move(message)));
}

// An unreadable colour is an error that stops the whole parse, unlike an unreadable fill.
std::expected<LineColor, std::string> read_color(const json& object) {
  auto parsed = utils::parse_color(utils::json_member(object, "color"));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return LineColor{parsed->r, parsed->g, parsed->b, parsed->a};
}

// Fill is optional: a missing, null or unreadable value all mean no fill, and none of them fails
// the polyline.
std::optional<LineColor> read_fill(const json& object) {
  const json* value = utils::json_member(object, "fill");
  if (value == nullptr || value->is_null()) return std::nullopt;
  auto parsed = utils::parse_color(*value);
  if (!parsed) return std::nullopt;
  return LineColor{parsed->r, parsed->g, parsed->b, parsed->a};
}

float array_number(const json& array, std::size_t i) {
  return array[i].is_number() ? static_cast<float>(array[i].get<double>()) : 0.0f;
}

// Takes both point forms and drops entries that fit neither, so the result can be shorter than the
// list. For example [1,2], {"x":3} and "a" give (1,2) and (3,0).
std::vector<LinePoint> read_points(const json& list) {
  std::vector<LinePoint> points;
  for (const auto& item : list) {
    if (item.is_object()) {
      points.push_back({utils::json_number_or(item, "x", 0.0f), utils::json_number_or(item, "y", 0.0f)});
    } else if (item.is_array() && item.size() >= 2) {
      points.push_back({array_number(item, 0), array_number(item, 1)});
    }
  }
  return points;
}

std::optional<HandleList> read_handles(const json& object, std::size_t point_count) {
  const json* list = utils::json_member(object, "handles");
  if (list == nullptr || !list->is_array() || list->empty()) return std::nullopt;
  // Sized by the points, not by the list: three points with one entry give three handle pairs, the
  // last two empty, and surplus entries are ignored. Each handle can thus be looked up by its
  // point's index.
  HandleList handles(point_count);
  for (std::size_t i = 0; i < point_count && i < list->size(); ++i) {
    const json& entry = (*list)[i];
    if (!entry.is_object()) continue;
    handles[i].in = parse_handle_point(utils::json_member(entry, "in"));
    handles[i].out = parse_handle_point(utils::json_member(entry, "out"));
  }
  return handles;
}

// Both conditions are needed. The type alone may be set before any geometry arrives, and such an
// entity must still accept its first shape.
bool is_line_with_geometry(const World& world, Entity e) {
  const auto* type = world.get<core::EntityType>(e);
  return type && entity_type_is_line(type->name) && (world.has<LineGeometry>(e) || world.has<PolylineGeometry>(e));
}

// The parts every connector element carries next to its geometry.
ApplyResult insert_element_parts(World& world, Entity e, const core::BoundingBox& bounds, const json& object) {
  if (auto r = world.insert(e, bounds); !r) return fail("Failed to insert bounds: " + r.error().debug_string());
  // An existing transform is kept; only an entity without one gets the default.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, core::Transform{}); !r) {
      return fail("Failed to insert transform: " + r.error().debug_string());
    }
  }
  // JSON without a usable z key asks for 2 on the normal layer, even if the entity now holds
  // another value. When value and layer already match, the component is not written again.
  const core::ZIndex wanted{read_z_index_key(object).value_or(2), core::kNormalLayer};
  if (const auto* z = world.get<core::ZIndex>(e); !z || *z != wanted) {
    if (auto r = world.insert(e, wanted); !r) return fail("Failed to insert z-index: " + r.error().debug_string());
  }
  // An existing type is kept. Once the type is "line", a second geometry insert on this entity
  // does nothing.
  if (!world.has<core::EntityType>(e)) {
    if (auto r = world.insert(e, core::EntityType{"line"}); !r) {
      return fail("Failed to insert entity type: " + r.error().debug_string());
    }
  }
  return {};
}

ApplyResult put_line(World& world, Entity e, LineGeometry line, const json& object) {
  world.remove<PolylineGeometry>(e);
  // Bounds are taken before the geometry is moved into the world, since the moved-from object must
  // not be measured.
  const auto bounds = line_geometry_bounds(line);
  if (auto r = world.insert(e, std::move(line)); !r) {
    return fail("Failed to insert line geometry: " + r.error().debug_string());
  }
  return insert_element_parts(world, e, bounds, object);
}

ApplyResult put_polyline(World& world, Entity e, PolylineGeometry path, const json& object) {
  // Removes the straight line first, mirroring put_line, so the two geometries do not remain side
  // by side.
  world.remove<LineGeometry>(e);
  const auto bounds = polyline_bounds(path);
  if (auto r = world.insert(e, std::move(path)); !r) {
    return fail("Failed to insert polyline geometry: " + r.error().debug_string());
  }
  return insert_element_parts(world, e, bounds, object);
}

}  // namespace

std::expected<LineGeometry, std::string> parse_line_geometry(const json& object) {
  LineGeometry line;
  line.start_x = utils::json_number_or(object, "startX", 0.0f);
  line.start_y = utils::json_number_or(object, "startY", 0.0f);
  line.end_x = utils::json_number_or(object, "endX", 100.0f);
  line.end_y = utils::json_number_or(object, "endY", 0.0f);
  // Read after the ends because a control point with one coordinate borrows the other from its
  // end: ctrl1X 30 alone with startY 5 gives (30,5). With neither key there is no control point.
  line.ctrl1 = read_optional_point_keys(object, "ctrl1X", "ctrl1Y", line.start_x, line.start_y);
  line.ctrl2 = read_optional_point_keys(object, "ctrl2X", "ctrl2Y", line.end_x, line.end_y);
  auto color = read_color(object);
  if (!color) return std::unexpected(std::move(color.error()));
  line.color = *color;
  line.thickness = utils::json_number_or(object, "thickness", 2.0f);
  line.pattern = parse_line_pattern(read_text_key(object, "pattern"));
  line.arrow = parse_arrow_mode(read_text_key(object, "arrow"));
  line.arrow_style = parse_arrow_style(read_text_key(object, "arrowStyle"));
  // Derived from pattern and thickness, so it must come after both and be worked out again if
  // either changes.
  line.dash_spacing = pattern_dash_spacing(line.pattern, line.thickness);
  return line;
}

std::expected<PolylineGeometry, std::string> parse_polyline_geometry(const json& object) {
  PolylineGeometry path;
  auto color = read_color(object);
  if (!color) return std::unexpected(std::move(color.error()));
  path.color = *color;
  path.thickness = utils::json_number_or(object, "thickness", 2.0f);
  path.pattern = parse_line_pattern(read_text_key(object, "pattern"));
  // Only the exact text "rounded" rounds the joints; missing or other text gives sharp ones.
  path.joint_rounded = read_text_key(object, "joint").value_or("sharp") == "rounded";
  path.arrow = parse_arrow_mode(read_text_key(object, "arrow"));
  path.arrow_style = parse_arrow_style(read_text_key(object, "arrowStyle"));

  const std::string_view style = read_text_key(object, "style").value_or("");
  const json* points = utils::json_member(object, "points");
  // Elbow styles build their three points from the start and end keys and ignore a points list.
  if (style == "elbow" || style == "elbowH" || style == "elbowV") {
    const float sx = utils::json_number_or(object, "startX", 0.0f), sy = utils::json_number_or(object, "startY", 0.0f);
    // The missing endY becomes 100 here but 0 for a plain path, so an elbow made from defaults
    // still has a real corner.
    const float ex = utils::json_number_or(object, "endX", 100.0f), ey = utils::json_number_or(object, "endY", 100.0f);
    // From (0,0) to (100,50), elbowV goes vertically first through (0,50); the other two go
    // horizontally first through (100,0).
    const LinePoint corner = style == "elbowV" ? LinePoint{sx, ey} : LinePoint{ex, sy};
    path.points = {{sx, sy}, corner, {ex, ey}};
    path.orthogonal = true;
  } else {
    // Any array counts, even an empty one, which gives a path without points. The start and end
    // keys serve only when there is no array.
    if (points != nullptr && points->is_array()) {
      path.points = read_points(*points);
    } else {
      path.points = {{utils::json_number_or(object, "startX", 0.0f), utils::json_number_or(object, "startY", 0.0f)},
                     {utils::json_number_or(object, "endX", 100.0f), utils::json_number_or(object, "endY", 0.0f)}};
    }
    path.orthogonal = read_bool_key(object, "orthogonal");
  }
  // Must follow the points, whose final count sets the size of the handle list.
  path.handles = read_handles(object, path.points.size());
  path.auto_smooth = read_bool_key(object, "autoSmooth");
  path.closed = read_bool_key(object, "closed");
  path.fill = read_fill(object);
  path.round_caps = read_bool_key(object, "roundCaps");
  path.user_routed = read_bool_key(object, "userRouted");
  path.dash_spacing = pattern_dash_spacing(path.pattern, path.thickness);
  return path;
}

ApplyResult line_geometry_from_json(World& world, Entity e, const json& object) {
  // Returns success before parsing, so for such an entity even unreadable JSON raises no error and
  // changes nothing.
  if (is_line_with_geometry(world, e)) return {};
  auto line = parse_line_geometry(object);
  if (!line) return fail(std::move(line.error()));
  return put_line(world, e, std::move(*line), object);
}

ApplyResult polyline_geometry_from_json(World& world, Entity e, const json& object) {
  if (is_line_with_geometry(world, e)) return {};
  if (world.has<LineElementNoSelection>(e)) {
    // A marked entity loses its straight line and gets no polyline in return; the JSON is not
    // parsed.
    world.remove<LineGeometry>(e);
    return {};
  }
  auto path = parse_polyline_geometry(object);
  if (!path) return fail(std::move(path.error()));
  return put_polyline(world, e, std::move(*path), object);
}

ApplyResult set_line_geometry_component(World& world, Entity e, const json& object) {
  // Parsed before the removal, so an error leaves the present geometry and bounds in place.
  auto line = parse_line_geometry(object);
  if (!line) return fail(std::move(line.error()));
  (void)remove_line_geometry_component(world, e);
  return put_line(world, e, std::move(*line), object);
}

ApplyResult set_polyline_component(World& world, Entity e, const json& object) {
  // A marked entity accepts the call but keeps its state, and the JSON is not checked.
  if (world.has<LineElementNoSelection>(e)) return {};
  auto path = parse_polyline_geometry(object);
  if (!path) return fail(std::move(path.error()));
  (void)remove_polyline_component(world, e);
  return put_polyline(world, e, std::move(*path), object);
}

// Bounds go with the geometry they were measured from. Transform, z-index and type stay, so the
// entity can take a new shape.
ApplyResult remove_line_geometry_component(World& world, Entity e) {
  world.remove<LineGeometry>(e);
  world.remove<core::BoundingBox>(e);
  return {};
}

ApplyResult remove_polyline_component(World& world, Entity e) {
  world.remove<PolylineGeometry>(e);
  world.remove<core::BoundingBox>(e);
  return {};
}

}  // namespace tarvel::plugin_line_element
