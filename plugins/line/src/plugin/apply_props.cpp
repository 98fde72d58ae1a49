/*
 * Applies a JSON patch of style properties to a set of line elements and their labels, skipping
 * locked ones. The patch is parsed once into a StylePatch, where an unset field means leave as is.
 * Geometry is restyled first, which may turn a line into a polyline or back, then label font and
 * colour, then label orientation. For the records it changes, line_apply_props takes JSON before
 * and after the edit and queues both as a history record, so the old state has to be read first.
 */
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/bound_elbow_route.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_component.hpp"
#include "tarvel/plugins/line/line_props.hpp"
#include "tarvel/plugins/line/local_point.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/factory.hpp"

namespace tarvel::plugin_line {

namespace {

using nlohmann::json;
using plugin_line_element::LineBinding;
using plugin_line_element::LineColor;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;

// The same width as kBoxMax in the label system, whose fit_box_width later shrinks the box to the
// text when it is not being edited.
constexpr float kRestyledLabelWidth = 250.0f;

// The returned view points into the patch's own string, so it must not outlive the patch. A
// missing key and a value of another type are treated alike.
std::optional<std::string_view> patch_text(const json& patch, const char* key) {
  const auto it = patch.find(key);
  if (it == patch.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// The position in the table is the stored code, so reordering a table in read_patch would change
// the meaning of stored values. With the pattern names, "dashed" gives 1; an unknown name gives
// nothing and leaves the property alone.
std::optional<std::uint32_t> code_of(std::optional<std::string_view> name, std::span<const std::string_view> names) {
  if (!name) return std::nullopt;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *name) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::optional<float> patch_number(const json& patch, const char* key) {
  const auto it = patch.find(key);
  if (it == patch.end() || !it->is_number()) return std::nullopt;
  return it->get<float>();
}

struct StylePatch {
  std::optional<std::string> line_type;
  std::optional<std::uint32_t> arrow, pattern, arrow_style;
  std::optional<float> thickness;
  std::optional<LineColor> color;
  std::optional<bool> joint_rounded;
  std::optional<float> label_font_size;
  std::optional<LineColor> label_color;
  std::optional<bool> label_horizontal;
};

StylePatch read_patch(const json& patch) {
  static constexpr std::string_view kPatterns[] = {"solid", "dashed", "dotted", "wavy"};
  static constexpr std::string_view kArrows[] = {"none", "end", "start", "both"};
  static constexpr std::string_view kStyles[] = {"triangle", "angle", "stealth", "diamond", "circle", "triangleThin"};
  StylePatch out;
  if (!patch.is_object()) return out;
  // The presence of lineType decides, not its type: if it is there but not a string, line_type is
  // not consulted and the form stays unchanged.
  if (patch.contains("lineType")) {
    if (auto t = patch_text(patch, "lineType")) out.line_type = std::string(*t);
  } else if (auto t = patch_text(patch, "line_type")) {
    out.line_type = std::string(*t);
  }
  out.arrow = code_of(patch_text(patch, "arrow"), kArrows);
  out.pattern = code_of(patch_text(patch, "pattern"), kPatterns);
  out.arrow_style = code_of(patch_text(patch, "arrowStyle"), kStyles);
  out.thickness = patch_number(patch, "thickness");
  // A colour that does not parse yields an empty optional, so the old colour survives.
  if (auto c = patch_text(patch, "color")) out.color = parse_hex_rgb(*c);
  // A string other than "rounded" switches rounding off, while a missing key leaves it alone.
  if (auto j = patch_text(patch, "joint")) out.joint_rounded = *j == "rounded";
  out.label_font_size = patch_number(patch, "labelFontSize");
  if (auto c = patch_text(patch, "labelColor")) out.label_color = parse_hex_rgb(*c);
  if (const auto it = patch.find("labelHorizontal"); it != patch.end() && it->is_boolean()) {
    out.label_horizontal = it->get<bool>();
  }
  return out;
}

template <class G>
void apply_style(G& g, const StylePatch& p) {
  if (p.color) g.color = *p.color;
  if (p.thickness) {
    g.thickness = *p.thickness;
    // The dash spacing is derived from pattern and thickness, so it is worked out again after
    // either changes. When the patch has both, the second calculation below sees both new values.
    g.dash_spacing = plugin_line_element::pattern_dash_spacing(g.pattern, g.thickness);
  }
  if (p.pattern) {
    g.pattern = *p.pattern;
    g.dash_spacing = plugin_line_element::pattern_dash_spacing(g.pattern, g.thickness);
  }
  if (p.arrow) g.arrow = *p.arrow;
  if (p.arrow_style) g.arrow_style = *p.arrow_style;
}

// Carries over the style when one geometry type replaces the other. The shape fields are left to
// the caller.
template <class G, class H>
void copy_style(const G& from, H& to) {
  to.color = from.color;
  to.thickness = from.thickness;
  to.dash_spacing = from.dash_spacing;
  to.pattern = from.pattern;
  to.arrow = from.arrow;
  to.arrow_style = from.arrow_style;
}

// Box and geometry are written together and both marked as changed, so readers of the box do not
// see the extent of the old shape.
template <class G>
void put_geometry(core::World& world, ecs::Entity e, G geometry, core::BoundingBox bounds) {
  (void)world.insert(e, std::move(geometry));
  (void)world.insert(e, bounds);
  world.tracker().mark_changed<G>(e);
  world.tracker().mark_changed<core::BoundingBox>(e);
}

// Empty for an unbound end as well as for a target without a transform.
std::optional<core::Transform> target_world_transform(const core::World& world,
                                                       const std::optional<plugin_line_element::BindingEnd>& end) {
  if (!end || !world.has<core::Transform>(end->target)) return std::nullopt;
  return core::world_transform(world, end->target);
}

// An elbow made of the polyline's ends; a bound one routed around what lies between.
std::vector<LinePoint> elbow_path_from(const core::World& world, ecs::Entity e, const std::vector<LinePoint>& points) {
  // The caller must pass at least one point, since front and back are read unchecked;
  // restyle_polyline asks for two.
  const LinePoint s = points.front(), end = points.back();
  Path path = simplify_elbow_path(orthogonalize_path(points, plugin_line_element::kNoSide, plugin_line_element::kNoSide),
                                  false, false);
  if (path.size() <= 1) {
    // Nothing useful was left, so a single corner is made: from (0, 0) to (100, 50) the path bends
    // at (100, 0).
    path = {s, {end.first, s.second}, end};
  } else {
    // The original ends are put back exactly so that the connector stays attached where it was,
    // and points that now lie on a straight run are dropped.
    path.front() = s;
    path.back() = end;
    drop_collinear_points(path);
  }
  if (const auto* binding = world.get<LineBinding>(e)) {
    const auto frame = world.get<core::Transform>(e) ? std::optional(*world.get<core::Transform>(e)) : std::nullopt;
    // Routing happens in world space, where the bound targets live, so the path is mapped out
    // through the connector's transform and the found route mapped back. Without a transform the
    // points pass unchanged, and without a route the simple elbow is kept.
    const std::vector<LinePoint> world_path = [&] {
      std::vector<LinePoint> out;
      for (const LinePoint& p : path) out.push_back(map_point_if_transform(frame, p));
      return out;
    }();
    if (auto route = find_bound_elbow_route(e, binding->start, binding->end, world, world_path, true,
                                            target_world_transform(world, binding->start),
                                            target_world_transform(world, binding->end), nullptr)) {
      path.clear();
      for (const LinePoint& p : route->path) path.push_back(frame ? world_to_local_point(p, *frame) : p);
    }
  }
  return path;
}

// The geometry is passed by value because the stored component is replaced or removed here. A
// missing or unknown form changes the style and keeps the shape.
void restyle_line(core::World& world, ecs::Entity e, LineGeometry line, const StylePatch& p) {
  apply_style(line, p);
  const std::string_view form = p.line_type ? std::string_view(*p.line_type) : std::string_view();
  if (form == "straight") {
    line.ctrl1.reset();
    line.ctrl2.reset();
  } else if (form == "curved") {
    // The control points sit on the opposite corners of the box between the ends: from (0, 0) to
    // (100, 50) they are (100, 0) and (0, 50).
    line.ctrl1 = LinePoint{line.end_x, line.start_y};
    line.ctrl2 = LinePoint{line.start_x, line.end_y};
  } else if (form == "elbow") {
    PolylineGeometry path;
    copy_style(line, path);
    path.points = {line.start(), {line.end_x, line.start_y}, line.end()};
    path.orthogonal = true;
    // The old type must go, as line_apply_props looks for LineGeometry first and would keep
    // treating the elbow as a line.
    world.remove<LineGeometry>(e);
    // Bounds are taken before the move. Inside the call the order of arguments is unspecified, and
    // the path might already be emptied.
    const auto bounds = plugin_line_element::polyline_bounds(path);
    put_geometry(world, e, std::move(path), bounds);
    return;
  }
  const auto bounds = plugin_line_element::line_geometry_bounds(line);
  put_geometry(world, e, std::move(line), bounds);
}

void restyle_polyline(core::World& world, ecs::Entity e, PolylineGeometry path, const StylePatch& p) {
  apply_style(path, p);
  if (p.joint_rounded) path.joint_rounded = *p.joint_rounded;
  const std::string_view form = p.line_type ? std::string_view(*p.line_type) : std::string_view();
  if (form == "elbow" && path.points.size() >= 2) {
    path.points = elbow_path_from(world, e, path.points);
    // Curve handles belong to the old points and would bend the new elbow, so they are cleared
    // along with automatic smoothing.
    path.handles.reset();
    path.auto_smooth = false;
    path.orthogonal = true;
    path.user_routed = false;
  } else if ((form == "straight" || form == "curved") && path.points.size() >= 2) {
    LineGeometry line;
    copy_style(path, line);
    // Only the two ends survive, so inner points are lost in this conversion. The size test above
    // makes the dereference valid.
    const auto [s, end] = *path_first_last_points(path.points);
    line.start_x = s.first;
    line.start_y = s.second;
    line.end_x = end.first;
    line.end_y = end.second;
    if (form == "curved") {
      line.ctrl1 = LinePoint{end.first, s.second};
      line.ctrl2 = LinePoint{s.first, end.second};
    }
    world.remove<PolylineGeometry>(e);
    const auto bounds = plugin_line_element::line_geometry_bounds(line);
    put_geometry(world, e, std::move(line), bounds);
    return;
  }
  const auto bounds = plugin_line_element::polyline_bounds(path);
  put_geometry(world, e, std::move(path), bounds);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Accepts six hex digits with or without a leading '#'; short forms and stray characters give
// nothing. "#ff8000" becomes 1, 128 / 255 (about 0.502) and 0, with alpha fixed at 1.
std::optional<LineColor> parse_hex_rgb(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  LineColor out{0.0f, 0.0f, 0.0f, 1.0f};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return out;
}

std::optional<std::pair<LinePoint, LinePoint>> path_first_last_points(std::span<const LinePoint> points) {
  if (points.size() < 2) return std::nullopt;
  return std::pair{points.front(), points.back()};
}

void line_apply_props(core::World& world, std::span<const ecs::Entity> entities, const json& patch) {
  const StylePatch p = read_patch(patch);
  for (const ecs::Entity e : entities) {
    if (world.has<core::Locked>(e)) continue;
    const auto old_json = line_to_json(world, e);
    if (const auto* line = world.get<LineGeometry>(e)) {
      restyle_line(world, e, *line, p);
    } else if (const auto* path = world.get<PolylineGeometry>(e)) {
      restyle_polyline(world, e, *path, p);
    } else {
      // Neither a line nor a polyline: nothing was changed, so no history record is queued.
      continue;
    }
    queue_set_component_record(world, e, old_json, line_to_json(world, e));
  }
  if (p.label_font_size || p.label_color) {
    for (const ecs::Entity e : entities) {
      const auto* label = world.has<core::Locked>(e) ? nullptr : world.get<LineLabel>(e);
      if (!label) continue;
      const ecs::Entity text = label->text_entity;
      const auto old_json = plugin_text::text_entity_to_json(world, text);
      auto* content = world.get_mut<plugin_text::TextBoxContent>(text);
      if (!content) continue;
      if (p.label_font_size) {
        // Both sizes are set together, so the authored value and the one in use agree after the
        // patch.
        content->authored_base_font_size = *p.label_font_size;
        content->base_font_size = *p.label_font_size;
        if (std::fabs(content->box_width - kRestyledLabelWidth) > 0.5f) content->box_width = kRestyledLabelWidth;
        // Measured lines no longer match the new size. The flag also keeps fit_box_width from
        // shrinking the box by the old measurements.
        content->needs_layout = true;
      }
      if (p.label_color) {
        const LineColor& c = *p.label_color;
        content->color = utils::Rgba{c[0], c[1], c[2], c[3]};
        content->needs_layout = true;
      }
      world.tracker().mark_changed<plugin_text::TextBoxContent>(text);
      queue_set_component_record(world, text, old_json, plugin_text::text_entity_to_json(world, text));
    }
  }
  if (p.label_horizontal) {
    for (const ecs::Entity e : entities) {
      if (world.has<core::Locked>(e)) continue;
      auto* label = world.get_mut<LineLabel>(e);
      // An unchanged value is skipped so that it leaves no empty step in the history.
      if (!label || label->horizontal == *p.label_horizontal) continue;
      const auto old_json = line_label_to_json(world, e);
      world.get_mut<LineLabel>(e)->horizontal = *p.label_horizontal;
      // line_label_system watches both geometry types, so this mark makes it visit the connector
      // and turn the label to its new angle.
      world.tracker().mark_changed<LineGeometry>(e);
      world.tracker().mark_changed<PolylineGeometry>(e);
      queue_set_component_record(world, e, old_json, line_label_to_json(world, e));
    }
  }
}

}  // namespace tarvel::plugin_line
