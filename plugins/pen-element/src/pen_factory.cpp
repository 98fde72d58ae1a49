/*
 * Moves pen strokes between JSON and world components, and folds a Transform into the stroke's own
 * points. PenFactory is a thin adapter over the free functions: pen_from_json builds the geometry,
 * bounds, placement and z, pen_to_json writes the same keys back, and remove_pen takes the
 * components off. The bounding box is derived from points, handles and thickness, so code that
 * changes those must recompute it.
 */
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/pen_element.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_pen_element {

namespace {

using nlohmann::json;

constexpr std::int32_t kPenDefaultZ = 100;

core::ApplyResult pen_fail(std::string text) { return std::unexpected(core::ApplyError::parse_error(std::move(text))); }

// Short arrays are filled with defaults: a position of [5] reads as (5, 0) and a scale of [2] as
// (2, 1).
core::Transform read_placement(const json& object) {
  core::Transform t;
  if (const json* p = utils::json_member(object, "position"); p && p->is_array()) {
    t.x = p->size() > 0 ? utils::json_number_or(&(*p)[0], 0.0f) : 0.0f;
    t.y = p->size() > 1 ? utils::json_number_or(&(*p)[1], 0.0f) : 0.0f;
  }
  if (const json* s = utils::json_member(object, "scale"); s && s->is_array()) {
    t.scale_x = s->size() > 0 ? utils::json_number_or(&(*s)[0], 1.0f) : 1.0f;
    t.scale_y = s->size() > 1 ? utils::json_number_or(&(*s)[1], 1.0f) : 1.0f;
  }
  t.rotation = utils::json_number_or(object, "rotation", 0.0f);
  // A pair is reset as a whole, so one non-finite coordinate sends both to the default instead of
  // leaving a half-valid placement.
  if (!std::isfinite(t.x) || !std::isfinite(t.y)) t.x = t.y = 0.0f;
  if (!std::isfinite(t.scale_x) || !std::isfinite(t.scale_y)) t.scale_x = t.scale_y = 1.0f;
  if (!std::isfinite(t.rotation)) t.rotation = 0.0f;
  return t;
}

class PenFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kPenGeometryKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return pen_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override { return remove_pen(world, e); }
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    // Removing first drops the old Transform. pen_from_json keeps a Transform it finds, so without
    // this step the placement in the JSON would be ignored.
    if (auto r = remove_pen(world, e); !r) return r;
    return pen_from_json(world, e, j);
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return pen_to_json(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return pen_to_json(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "pen"; }
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kPenGeometryKey};
  }
};

}  // namespace

core::ApplyResult pen_from_json(core::World& world, core::Entity e, const json& object) {
  // The points are parsed before the world is touched, so an unreadable list returns an error with
  // the entity as it was.
  auto points = read_stroke_points(object, kPenGeometryKey);
  if (!points) return pen_fail(std::move(points.error()));
  PenGeometry g;
  g.points = std::move(*points);
  g.handles = read_stroke_handles(object, g.points.size());
  g.color = read_stroke_color(utils::json_member(object, "color"), {0.0f, 0.0f, 0.0f, 1.0f}, false);
  g.thickness = read_stroke_thickness(object, 2.0f);
  // This must come before the insert below, which moves the geometry out of g.
  const core::BoundingBox bounds = stroke_local_bounds(g.points, g.handles, g.thickness);
  if (auto r = world.insert(e, std::move(g)); !r) return pen_fail("Failed to insert PenGeometry: " + r.error().debug_string());
  // The marker and type are added only when missing, so loading a stroke onto an entity that
  // already has them leaves them alone.
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"pen"});
  if (auto r = world.insert(e, bounds); !r) return pen_fail("Failed to insert BoundingBox: " + r.error().debug_string());
  // An entity that already has a Transform keeps it; the JSON's position, scale and rotation count
  // only for one without.
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, read_placement(object)); !r) {
      return pen_fail("Failed to insert Transform: " + r.error().debug_string());
    }
  }
  if (auto r = put_stroke_z(world, e, object, kPenDefaultZ, false); !r) return pen_fail(std::move(r.error()));
  return {};
}

// Succeeds even when some components are absent, as the results are discarded. EntityType is not
// among the components removed.
core::ApplyResult remove_pen(core::World& world, core::Entity e) {
  (void)world.remove<PenGeometry>(e);
  (void)world.remove<core::ElementMarker>(e);
  (void)world.remove<core::BoundingBox>(e);
  (void)world.remove<core::Transform>(e);
  (void)world.remove<core::ZIndex>(e);
  return {};
}

std::optional<json> pen_to_json(const core::World& world, core::Entity e) {
  const auto* g = world.get<PenGeometry>(e);
  if (g == nullptr) return std::nullopt;
  // A stroke without a Transform is written with the default placement, so the position, rotation
  // and scale keys are present either way.
  const core::Transform t = world.get<core::Transform>(e) ? *world.get<core::Transform>(e) : core::Transform{};
  json out{{"type", kPenGeometryKey},
           {"points", points_json(g->points)},
           {"handles", handles_json(g->handles)},
           {"color", color_json(g->color)},
           {"thickness", utils::json_f32(g->thickness)},
           {"position", json::array({utils::json_f32(t.x), utils::json_f32(t.y)})},
           {"rotation", utils::json_f32(t.rotation)},
           {"scale", json::array({utils::json_f32(t.scale_x), utils::json_f32(t.scale_y)})}};
  // Stacking and copies read the stroke's z back from here.
  if (const auto* z = world.get<core::ZIndex>(e)) out["zIndex"] = z->z;
  return out;
}

std::unique_ptr<core::ComponentFactory> make_pen_factory() { return std::make_unique<PenFactory>(); }

// Writes the scale, rotation and position into the points and resets the Transform. Returns true
// only when the geometry was rewritten.
bool pen_bake_transform(core::World& world, core::Entity e) {
  const auto* tp = world.get<core::Transform>(e);
  if (tp == nullptr) return false;
  // Taken by value because the component itself is reset at the end, while the points and handles
  // still need the old numbers.
  const core::Transform t = *tp;
  // Position is not tested, so a plain move returns false and stays in the Transform. A scale of
  // 1.0005 also counts as unchanged, while 1.01 is baked.
  if (std::abs(t.scale_x - 1.0f) <= 0.001f && std::abs(t.scale_y - 1.0f) <= 0.001f && std::abs(t.rotation) <= 0.001f) {
    return false;
  }
  const auto* gp = world.get<PenGeometry>(e);
  if (gp == nullptr) return false;
  PenGeometry g = *gp;
  const auto* box = world.get<core::BoundingBox>(e);
  // Points are placed about the centre of the stored box, the same centre that rendering uses, so
  // the stroke should not jump when it is baked. It must be read before the box is overwritten.
  const LinePoint c = box_center(box ? *box : stroke_local_bounds(g.points, g.handles, g.thickness));
  for (LinePoint& p : g.points) p = place_stroke_point(p, t, c);
  const float cs = std::cos(t.rotation), sn = std::sin(t.rotation);
  // Handles are offsets from their point, so they are scaled and rotated but not moved. With scale
  // 2 and a quarter turn, an offset of (10, 0) becomes (0, 20).
  const auto turn = [&](std::optional<LinePoint>& side) {
    if (!side) return;
    const float dx = side->first * t.scale_x, dy = side->second * t.scale_y;
    side = LinePoint{dx * cs - dy * sn, dx * sn + dy * cs};
  };
  if (g.handles) {
    for (PointHandles& h : *g.handles) {
      turn(h.in);
      turn(h.out);
    }
  }
  // A mirrored resize keeps a positive width.
  g.thickness *= std::max(std::abs(t.scale_x), std::abs(t.scale_y));
  // Measured from the baked points and the new thickness, before g is moved away.
  const core::BoundingBox bounds = stroke_local_bounds(g.points, g.handles, g.thickness);
  *world.get_mut<PenGeometry>(e) = std::move(g);
  world.tracker().mark_changed<PenGeometry>(e);
  if (auto* b = world.get_mut<core::BoundingBox>(e)) {
    *b = bounds;
    world.tracker().mark_changed<core::BoundingBox>(e);
  }
  *world.get_mut<core::Transform>(e) = core::Transform{};
  // The geometry now holds the placement, so the Transform has to go back to its default in the
  // same step; otherwise it would be applied twice.
  world.tracker().mark_changed<core::Transform>(e);
  return true;
}

}  // namespace tarvel::plugin_pen_element
