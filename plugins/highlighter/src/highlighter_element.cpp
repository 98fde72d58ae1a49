/*
 * Turns JSON into the components of a marker stroke and back, and applies style edits to strokes
 * already in the world. The factory is a thin layer: its insert and set paths both end in
 * highlighter_from_json, which reads points, handles, colour and thickness before it inserts the
 * first component. The stored BoundingBox is derived from points, handles and thickness, so the
 * code that writes a geometry writes a fresh box with it. A set differs from an insert in that the
 * transform and z components stay on the entity while the geometry is replaced.
 */
#include "tarvel/plugins/highlighter/highlighter_element.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/pen-element/stroke_behavior.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_highlighter {

namespace {

using nlohmann::json;
namespace ink = plugin_pen_element;

constexpr std::int32_t kMarkerDefaultZ = 50;

core::ApplyResult marker_fail(std::string text) {
  return std::unexpected(core::ApplyError::parse_error(std::move(text)));
}

class HighlighterFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kHighlighterGeometryKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return highlighter_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override { return remove_highlighter(world, e); }
  // A peer's or an undo's change keeps the stroke where it was placed.
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    (void)remove_highlighter_geometry(world, e);
    return highlighter_from_json(world, e, j, true);
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override {
    return highlighter_to_json(world, e);
  }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return highlighter_to_json(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "highlighter"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kHighlighterGeometryKey, "transform"};
  }
};

class HighlighterBehavior final : public ink::StrokeBehavior {
 public:
  // Returns an engaged but empty list, which a caller can tell apart from nullopt.
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{};
  }
};

}  // namespace

core::ApplyResult highlighter_from_json(core::World& world, core::Entity e, const json& object, bool set) {
  auto points = ink::read_stroke_points(object, kHighlighterGeometryKey);
  // Points that cannot be read end the call here, before this function has touched a component.
  if (!points) return marker_fail(std::move(points.error()));
  HighlighterGeometry g;
  g.points = std::move(*points);
  g.handles = ink::read_stroke_handles(object, g.points.size());
  // The fallback colour is yellow at 0.4 opacity.
  g.color = ink::read_stroke_color(utils::json_member(object, "color"), {1.0f, 1.0f, 0.0f, 0.4f}, true);
  g.thickness = ink::read_stroke_thickness(object, 20.0f);
  // Has to be computed before the insert below moves g away, since it reads the points and
  // handles.
  const core::BoundingBox bounds = ink::stroke_local_bounds(g.points, g.handles, g.thickness);
  if (auto r = world.insert(e, std::move(g)); !r) {
    return marker_fail("Failed to insert HighlighterGeometry: " + r.error().debug_string());
  }
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  // Added just when absent: the remove functions here leave EntityType on the entity, so a set
  // finds it still there.
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"highlighter"});
  if (auto r = world.insert(e, bounds); !r) return marker_fail("Failed to insert BoundingBox: " + r.error().debug_string());
  if (auto r = ink::put_identity_transform(world, e); !r) return marker_fail(std::move(r.error()));
  if (!world.has<core::SerializeTransform>(e)) (void)world.insert(e, core::SerializeTransform{});
  if (auto r = ink::put_stroke_z(world, e, object, kMarkerDefaultZ, set); !r) return marker_fail(std::move(r.error()));
  return {};
}

// Takes off what a set rebuilds. Transform, ZIndex and SerializeTransform stay, so the stroke
// keeps its place between this call and the next highlighter_from_json.
core::ApplyResult remove_highlighter_geometry(core::World& world, core::Entity e) {
  (void)world.remove<HighlighterGeometry>(e);
  (void)world.remove<core::ElementMarker>(e);
  (void)world.remove<core::BoundingBox>(e);
  return {};
}

core::ApplyResult remove_highlighter(core::World& world, core::Entity e) {
  (void)remove_highlighter_geometry(world, e);
  (void)world.remove<core::Transform>(e);
  (void)world.remove<core::ZIndex>(e);
  (void)world.remove<core::SerializeTransform>(e);
  return {};
}

std::optional<json> highlighter_to_json(const core::World& world, core::Entity e) {
  const auto* g = world.get<HighlighterGeometry>(e);
  if (g == nullptr) return std::nullopt;
  json out{{"type", kHighlighterGeometryKey},
           {"points", ink::points_json(g->points)},
           {"handles", ink::handles_json(g->handles)},
           {"color", ink::color_json(g->color)},
           {"thickness", utils::json_f32(g->thickness)}};
  // An entity without a ZIndex gets no "zIndex" key rather than a default value.
  if (const auto* z = world.get<core::ZIndex>(e)) out["zIndex"] = z->z;
  return out;
}

std::unique_ptr<core::ComponentFactory> make_highlighter_factory() { return std::make_unique<HighlighterFactory>(); }

bool is_highlighter_entity(const core::World& world, core::Entity e) { return world.has<HighlighterGeometry>(e); }

std::optional<json> highlighter_element_props(const core::World& world, core::Entity e) {
  const auto* g = world.get<HighlighterGeometry>(e);
  if (g == nullptr) return std::nullopt;
  return json{{"highlighter",
               {{"color", ink::stroke_color_text(g->color)},
                {"thickness", utils::json_f32(g->thickness)},
                {"opacity", utils::json_f32(std::clamp(g->color[3], 0.0f, 1.0f))}}}};
}

// Patches the strokes with the fields that are present and of the right type; the others keep
// their value. The fields are looked up in "highlighter", else in "stroke", else in props itself.
// Locked entities and those without marker geometry are passed over.
void highlighter_apply_props(core::World& world, std::span<const core::Entity> entities, const json& props) {
  const json* source = utils::json_member(props, "highlighter");
  if (source == nullptr) source = utils::json_member(props, "stroke");
  if (source == nullptr) source = &props;
  std::optional<ink::HexPatch> color;
  if (const json* c = utils::json_member(*source, "color"); c && c->is_string()) {
    color = ink::parse_hex_patch(c->get_ref<const std::string&>(), true);
  }
  std::optional<float> thickness;
  if (const json* t = utils::json_member(*source, "thickness"); t && t->is_number()) thickness = utils::json_number_or(t, 20.0f);
  std::optional<float> opacity;
  const json* o = utils::json_member(*source, "opacity");
  if (o == nullptr) o = utils::json_member(*source, "alpha");
  if (o != nullptr && o->is_number()) {
    const float v = utils::json_number_or(o, 1.0f);
    // A value above 1 is read as a percentage: 40 becomes 0.4 and 250 becomes 2.5, clamped to 1. A
    // value of exactly 1 means fully opaque, not one percent.
    opacity = std::clamp(v > 1.0f ? v / 100.0f : v, 0.0f, 1.0f);
  }
  for (core::Entity e : entities) {
    if (world.has<core::Locked>(e)) continue;
    const auto* gp = world.get<HighlighterGeometry>(e);
    if (gp == nullptr) continue;
    // Works on a copy, so the box can be computed from the patched stroke before the stored one is
    // replaced.
    HighlighterGeometry g = *gp;
    // Copies red, green and blue only. The alpha of the stroke changes through opacity alone, so a
    // new colour keeps the stroke's transparency.
    if (color) std::copy_n(color->rgba.begin(), 3, g.color.begin());
    if (opacity) g.color[3] = *opacity;
    if (thickness) g.thickness = *thickness;
    const core::BoundingBox bounds = ink::stroke_local_bounds(g.points, g.handles, g.thickness);
    *world.get_mut<HighlighterGeometry>(e) = std::move(g);
    // The geometry is overwritten in place instead of inserted, so the change is reported to the
    // tracker here.
    world.tracker().mark_changed<HighlighterGeometry>(e);
    (void)world.insert(e, bounds);
  }
}

std::shared_ptr<const core::ElementBehavior> highlighter_element_behavior() {
  // One instance is built on the first call and shared by all later callers.
  static const auto behavior = std::make_shared<const HighlighterBehavior>();
  return behavior;
}

}  // namespace tarvel::plugin_highlighter
