/*
 * Turns the loose property map of a "line" component into one of two geometry components, a line
 * with optional control points or a polyline, and turns the stored geometry back into JSON.
 * line_from_json drops null fields, picks the form by the keys that are left, has a builder here
 * put the values into that geometry's own JSON and hands the result to the line-element functions
 * for insertion. The factory class is a thin adapter over the free functions near the end. No
 * state is held here: what persists sits in the components of the world.
 */
#include "tarvel/plugins/line/line_component.hpp"

#include <array>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/plugins/line-element/json_keys.hpp"
#include "tarvel/plugins/line-element/shape_json.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_line {

namespace {

using nlohmann::json;
using plugin_line_element::LinePoint;

constexpr std::string_view kFactoryLogTarget = "tarvel_plugin_line::factory";

// Presence alone decides, whatever the value, so "orthogonal": false still selects the polyline
// form. That is why line_from_json must strip nulls before it asks.
bool is_polyline_form(const json& props) {
  return props.contains("points") || props.contains("style") || props.contains("orthogonal") ||
         props.contains("polyline");
}

bool is_elbow_style(std::string_view style) { return style == "elbow" || style == "elbowH" || style == "elbowV"; }

json point_json(LinePoint p) { return json::array({utils::json_f32(p.first), utils::json_f32(p.second)}); }

// Elements after the second are ignored: [3, 4, 9] gives (3, 4), while [3] and ["3", 4] give
// nothing.
std::optional<LinePoint> valid_point_item(const json& item) {
  if (!item.is_array() || item.size() < 2 || !item[0].is_number() || !item[1].is_number()) return std::nullopt;
  return LinePoint{item[0].get<float>(), item[1].get<float>()};
}

// A value of the wrong type is dropped without an error, so the key is simply absent from the
// result. number_float stands for numbers of every kind, because a thickness written as 2 is
// parsed as an integer and would fail a plain type comparison.
void copy_typed(const json& props, json& out, const char* key, json::value_t type) {
  const auto it = props.find(key);
  if (it == props.end()) return;
  const bool number = type == json::value_t::number_float && it->is_number();
  if (number || it->type() == type) out[key] = *it;
}

// Only a true value is written. False, a non-boolean and a missing key all end up the same way, as
// an absent key.
void copy_bool(const json& props, json& out, const char* key) {
  if (const auto it = props.find(key); it != props.end() && it->is_boolean() && it->get<bool>()) out[key] = true;
}

// Shared by both builders so that the two forms take the same style keys. The colour is passed on
// without a type check here, unlike the fill of a polyline, which is parsed first.
void copy_styles(const json& props, json& out) {
  if (const auto it = props.find("color"); it != props.end()) out["color"] = *it;
  copy_typed(props, out, "thickness", json::value_t::number_float);
  for (const char* key : {"pattern", "arrow", "arrowStyle"}) copy_typed(props, out, key, json::value_t::string);
  if (auto z = plugin_line_element::read_z_index_key(props)) out["zIndex"] = *z;
}

// The two axes are read separately, so a map with only startX keeps the fallback for y.
LinePoint read_point(const json& props, const char* kx, const char* ky, LinePoint fallback) {
  return {utils::json_number_or(props, kx, fallback.first), utils::json_number_or(props, ky, fallback.second)};
}

// Handles belong to points by index, so the list is forced to exactly count entries: three handles
// for two points lose the last one, and one handle for three points gains two empty objects.
json handles_json(const json& list, std::size_t count) {
  json out = json::array();
  for (const json& item : list) {
    json entry = json::object();
    if (item.is_object()) {
      for (const char* side : {"in", "out"}) {
        if (const auto it = item.find(side); it != item.end()) {
          // The two sides are judged one by one; an unreadable "in" does not cost the entry its
          // "out".
          if (auto p = valid_point_item(*it)) entry[side] = point_json(*p);
        }
      }
    }
    // An unusable item is still pushed, as an empty object. Skipping it would shift the later
    // handles onto the wrong points.
    out.push_back(std::move(entry));
  }
  while (out.size() > count) out.erase(out.size() - 1);
  while (out.size() < count) out.push_back(json::object());
  return out;
}

// The polyline component's JSON from a property map; an error for a fill that does not parse.
std::expected<json, std::string> polyline_json_from_props(const json& props) {
  json out{{"type", plugin_line_element::kPolylineKey}};
  const std::optional<std::string_view> style = plugin_line_element::read_text_key(props, "style");
  const LinePoint start = read_point(props, "startX", "startY", {0.0f, 0.0f});
  // The default end differs from the one in line_json_from_props, (100, 100) against (100, 0),
  // which gives a default elbow two visible legs.
  const LinePoint end = read_point(props, "endX", "endY", {100.0f, 100.0f});
  json points = json::array();
  const bool elbow = style && is_elbow_style(*style);
  // An elbow is rebuilt from its two ends and ignores any "points" in the map. With start (0, 0)
  // and end (100, 100), "elbowV" puts the corner at (0, 100), going along y first, and the other
  // two styles put it at (100, 0), going along x first.
  if (elbow) {
    const LinePoint corner = *style == "elbowV" ? LinePoint{start.first, end.second} : LinePoint{end.first, start.second};
    for (const LinePoint& p : {start, corner, end}) points.push_back(point_json(p));
  } else if (const auto it = props.find("points"); it != props.end() && it->is_array()) {
    // Unreadable items are left out, and the start and end keys are not consulted once "points" is
    // an array, so the result can be shorter than the input or empty.
    for (const json& item : *it) {
      if (auto p = valid_point_item(item)) points.push_back(point_json(*p));
    }
  } else {
    points.push_back(point_json(start));
    points.push_back(point_json(end));
  }
  // Read before the move below, which gives the list away. It counts the accepted points, not the
  // items of the input.
  const std::size_t count = points.size();
  out["points"] = std::move(points);
  if (const auto it = props.find("handles"); it != props.end() && it->is_array()) out["handles"] = handles_json(*it, count);
  copy_bool(props, out, "userRouted");
  copy_bool(props, out, "autoSmooth");
  copy_styles(props, out);
  copy_typed(props, out, "joint", json::value_t::string);
  // The elbow style settles this flag by itself, so an "orthogonal": false beside it has no
  // effect.
  if (elbow) {
    out["orthogonal"] = true;
  } else {
    copy_bool(props, out, "orthogonal");
  }
  copy_bool(props, out, "closed");
  if (const auto it = props.find("fill"); it != props.end() && !it->is_null()) {
    // The parsed colour serves only as a check. What gets stored is the value as it was written,
    // in whatever notation the parser accepted.
    if (auto fill = utils::parse_color(*it); !fill) return std::unexpected(std::move(fill.error()));
    out["fill"] = *it;
  }
  copy_bool(props, out, "roundCaps");
  return out;
}

// Unlike the polyline builder this one cannot report an error: a value it cannot use is replaced
// by a default or left out.
json line_json_from_props(const json& props) {
  json out{{"type", plugin_line_element::kLineGeometryKey}};
  const LinePoint start = read_point(props, "startX", "startY", {0.0f, 0.0f});
  const LinePoint end = read_point(props, "endX", "endY", {100.0f, 0.0f});
  out["startX"] = utils::json_f32(start.first);
  out["startY"] = utils::json_f32(start.second);
  out["endX"] = utils::json_f32(end.first);
  out["endY"] = utils::json_f32(end.second);
  // Writes both coordinates or neither, so a line without control points has no ctrl keys in its
  // JSON.
  const auto put = [&](const char* kx, const char* ky, const std::optional<LinePoint>& p) {
    if (!p) return;
    out[kx] = utils::json_f32(p->first);
    out[ky] = utils::json_f32(p->second);
  };
  put("ctrl1X", "ctrl1Y", plugin_line_element::read_optional_point_keys(props, "ctrl1X", "ctrl1Y", start.first, start.second));
  put("ctrl2X", "ctrl2Y", plugin_line_element::read_optional_point_keys(props, "ctrl2X", "ctrl2Y", end.first, end.second));
  copy_styles(props, out);
  return out;
}

// For the log line only. A string is dumped as JSON to get quotes and escapes, so elbow prints as
// Some("elbow"); a missing or non-string value prints as None.
std::string optional_debug(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "None";
  return "Some(" + json(it->get<std::string>()).dump() + ")";
}

class LineComponentFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kLineComponentKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::field_lww); }
  // Lower than the 130 of the label factory, which needs the geometry in place to position its
  // text.
  std::uint16_t apply_order() const override { return 10; }
  std::span<const std::string_view> linked_components() const override { return kLinked; }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return line_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override { return remove_line_component(world, e); }
  // Removing first matters when the form changes. A LineGeometry left behind would hide a new
  // polyline, because line_to_json looks for the line first.
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    (void)remove_line_component(world, e);
    return line_from_json(world, e, j);
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return line_to_json(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return line_to_sync_value(world, e);
  }
  std::vector<core::Entity> child_entities(const core::World&, core::Entity) const override { return {}; }
  // The label's text is reported here as contained, not as a child; the label factory is the one
  // that lists it under child_entities.
  std::vector<core::Entity> contained_entities(const core::World& world, core::Entity e) const override {
    return line_label_text_entities(world, e);
  }
  std::string owner_component_key(std::string_view key) const override { return line_owner_component_key(key); }
  std::optional<std::string_view> element_type() const override { return "line"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{"line", "transform", "line.binding", "line.label"};
  }
  bool remap_entity_refs(json&, const core::RefMapping&) const override { return true; }

 private:
  // Static storage, because linked_components hands out a span that only views this array.
  static constexpr std::array<std::string_view, 2> kLinked{plugin_line_element::kLineGeometryKey,
                                                           plugin_line_element::kPolylineKey};
};

}  // namespace

// A value that is not an object counts as an empty map and yields the default line from (0, 0) to
// (100, 0). The markers come after the geometry, so a failed parse or insert returns before any of
// them is added.
core::ApplyResult line_from_json(core::World& world, core::Entity e, const json& props) {
  // The document keeps a removed field as null: it reads as absent, or a
  // connector that once was an elbow or a curve would come back as one.
  json map = json::object();
  if (props.is_object()) {
    for (const auto& [key, value] : props.items()) {
      if (!value.is_null()) map[key] = value;
    }
  }
  core::ApplyResult inserted;
  // Tests the stripped map: {"points": null, "startX": 5} is a plain line here.
  if (is_polyline_form(map)) {
    auto geometry = polyline_json_from_props(map);
    if (!geometry) return std::unexpected(core::ApplyError::parse_error(std::move(geometry.error())));
    inserted = plugin_line_element::polyline_geometry_from_json(world, e, *geometry);
  } else {
    inserted = plugin_line_element::line_geometry_from_json(world, e, line_json_from_props(map));
  }
  if (!inserted) return inserted;
  // Each marker is added only when missing, so an EntityType the entity already carries is not
  // overwritten.
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"line"});
  if (!world.has<core::SerializeTransform>(e)) (void)world.insert(e, core::SerializeTransform{});
  // Marked even when the marker was there before, so that applying new properties to an existing
  // line also counts as a change.
  world.tracker().mark_changed<core::SerializeTransform>(e);
  return {};
}

// Tries both geometries without asking which one is present. EntityType is left on the entity, and
// a following line_from_json then finds it and keeps it.
core::ApplyResult remove_line_component(core::World& world, core::Entity e) {
  (void)plugin_line_element::remove_line_geometry_component(world, e);
  (void)plugin_line_element::remove_polyline_component(world, e);
  world.remove<core::ElementMarker>(e);
  // The change is recorded only if there was a marker to remove.
  if (world.remove<core::SerializeTransform>(e)) world.tracker().mark_changed<core::SerializeTransform>(e);
  return {};
}

// The z index lives in its own component, so it is passed along beside the geometry and stays
// empty when the entity has none. With both geometries present the line wins; with neither there
// is no JSON.
std::optional<json> line_to_json(const core::World& world, core::Entity e) {
  std::optional<std::int32_t> z;
  if (const auto* index = world.get<core::ZIndex>(e)) z = index->z;
  if (const auto* line = world.get<plugin_line_element::LineGeometry>(e)) {
    return plugin_line_element::line_shape_to_json(plugin_line_element::LineShapeLine{*line, z});
  }
  if (const auto* path = world.get<plugin_line_element::PolylineGeometry>(e)) {
    return plugin_line_element::line_shape_to_json(plugin_line_element::LineShapePolyline{*path, z});
  }
  return std::nullopt;
}

// Returns exactly what line_to_json gives and adds a log entry. The two flags are logged because
// the JSON shows one form only and would not reveal an entity that holds both.
std::optional<json> line_to_sync_value(const core::World& world, core::Entity e) {
  const bool has_polyline = world.has<plugin_line_element::PolylineGeometry>(e);
  const bool has_line = world.has<plugin_line_element::LineGeometry>(e);
  auto out = line_to_json(world, e);
  if (!out) return out;
  // Keeps the string building below from running when nobody reads Info messages.
  if (utils::log_enabled(utils::LogLevel::Info)) {
    const auto points = out->find("points");
    const std::size_t count = points != out->end() && points->is_array() ? points->size() : 0;
    utils::log(utils::LogLevel::Info, kFactoryLogTarget,
               "line.to_sync_value entity=" + std::to_string(e.to_bits()) +
                   " has_polyline=" + (has_polyline ? "true" : "false") +
                   " has_line_geom=" + (has_line ? "true" : "false") + " points=" + std::to_string(count) +
                   " style=" + optional_debug(*out, "style") + " type=" + optional_debug(*out, "type"));
  }
  return out;
}

std::vector<core::Entity> line_label_text_entities(const core::World& world, core::Entity e) {
  if (const auto* label = world.get<LineLabel>(e)) return {label->text_entity};
  return {};
}

// Both geometry keys are folded into "line", the component they were built from; any other key is
// returned as its own owner.
std::string line_owner_component_key(std::string_view key) {
  if (key == plugin_line_element::kLineGeometryKey || key == plugin_line_element::kPolylineKey) return "line";
  return std::string(key);
}

std::unique_ptr<core::ComponentFactory> make_line_component_factory() {
  return std::make_unique<LineComponentFactory>();
}

}  // namespace tarvel::plugin_line
