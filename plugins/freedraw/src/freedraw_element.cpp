/*
 * Turns brush strokes into world components and back, hit-tests them and recolours them. Inserting
 * and setting through the factory both end in freedraw_from_json, which checks the JSON and then
 * writes the geometry, its bounding box and the parts an element needs. The geometry component is
 * what makes an entity a stroke here: without it the JSON and property readers return nothing and
 * a recolour skips the entity. The stored box has to match the points, because hit tests use its
 * centre to bring a world point into the stroke's local space, so whatever writes the geometry
 * writes the box too.
 */
#include "tarvel/plugins/freedraw/freedraw_element.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pen-element/stroke_behavior.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_freedraw {

namespace {

using nlohmann::json;
namespace ink = plugin_pen_element;

// Failures of world inserts are reported as parse errors too, so callers cannot tell them from bad
// JSON by kind.
core::ApplyResult brush_fail(std::string text) { return std::unexpected(core::ApplyError::parse_error(std::move(text))); }

// A missing colour, or one of an unexpected type such as a number, becomes opaque black, while a
// malformed hex string is an error. The number 0xFF8000 gives 255 / 255 = 1, 128 / 255 = 0.502 and
// 0, with alpha 1.
std::expected<StrokeColor, std::string> read_brush_color(const json* value) {
  if (value == nullptr) return StrokeColor{0, 0, 0, 1};
  if (value->is_object() || value->is_array()) return ink::read_stroke_color(value, {0, 0, 0, 1}, true);
  if (value->is_string()) {
    auto n = utils::hex_color_number(value->get_ref<const std::string&>());
    if (!n) return std::unexpected(std::string("Invalid hex color"));
    return StrokeColor{static_cast<float>((*n >> 16) & 0xFF) / 255.0f, static_cast<float>((*n >> 8) & 0xFF) / 255.0f,
                       static_cast<float>(*n & 0xFF) / 255.0f, 1.0f};
  }
  return StrokeColor{0, 0, 0, 1};
}

class FreedrawFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return kFreedrawKey; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const json& j) const override {
    return freedraw_from_json(world, e, j);
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override { return remove_freedraw(world, e); }
  // The reader keeps an existing Transform and ZIndex (unless the JSON names a z), so a
  // peer's change or an undo leaves a moved stroke in place.
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const json& j) const override {
    return freedraw_from_json(world, e, j, true);
  }
  std::optional<json> to_json(const core::World& world, core::Entity e) const override { return freedraw_to_json(world, e); }
  std::optional<json> to_element_json(const core::World& world, core::Entity e) const override {
    return freedraw_to_json(world, e);
  }
  std::optional<std::string_view> element_type() const override { return "freedraw"; }
  // The points are stored untransformed, so an element needs its transform beside the stroke to be
  // placed.
  std::optional<std::vector<std::string_view>> element_component_keys() const override {
    return std::vector<std::string_view>{kFreedrawKey, "transform"};
  }
};

class FreedrawBehavior final : public ink::StrokeBehavior {
 public:
  bool contains_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, float) const override {
    const LinePoint q = ink::world_to_local_point({p.x, p.y}, wt, ink::box_center(box));
    return q.first >= box.min_x && q.first <= box.max_x && q.second >= box.min_y && q.second <= box.max_y;
  }
  // The point is brought into local space first, since the outline and box are kept there. An
  // entity without geometry is tested against its box alone.
  bool hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const core::World& world,
                core::Entity e, float zoom) const override {
    const LinePoint q = ink::world_to_local_point({p.x, p.y}, wt, ink::box_center(box));
    const auto* g = world.get<FreedrawGeometry>(e);
    if (g == nullptr) return q.first >= box.min_x && q.first <= box.max_x && q.second >= box.min_y && q.second <= box.max_y;
    return outline_hit(g->points, q, zoom);
  }
  bool keeps_aspect_ratio() const override { return false; }
  std::pair<float, float> adjust_resize_scale(float sx, float sy, bool, bool) const override { return {sx, sy}; }
  std::uint8_t handle_mode() const override { return 0; }
  std::optional<std::vector<std::string_view>> component_keys(std::uint32_t) const override {
    return std::vector<std::string_view>{};
  }
};

// Projects q on the edge and clamps to its ends. For q (3, 4) and the edge (0, 0) to (10, 0), t =
// 30 / 100 = 0.3, the nearest point is (3, 0) and the result 16. Edges shorter than 0.01 count as
// the point a, which avoids dividing by almost zero.
float squared_distance_to_edge(LinePoint q, LinePoint a, LinePoint b) {
  const float ex = b.first - a.first, ey = b.second - a.second;
  const float l2 = ex * ex + ey * ey;
  float px = a.first, py = a.second;
  if (l2 >= 0.0001f) {
    const float t = std::clamp(((q.first - a.first) * ex + (q.second - a.second) * ey) / l2, 0.0f, 1.0f);
    px += t * ex;
    py += t * ey;
  }
  const float dx = q.first - px, dy = q.second - py;
  return dx * dx + dy * dy;
}

}  // namespace

core::BoundingBox outline_bounds(std::span<const LinePoint> points) {
  if (points.empty()) return core::BoundingBox{0, 0, 0, 0};
  // Starting from the first point rather than from zero keeps the origin out of the box.
  core::BoundingBox b{points[0].first, points[0].second, points[0].first, points[0].second};
  for (const LinePoint& p : points) {
    b.min_x = std::min(b.min_x, p.first);
    b.min_y = std::min(b.min_y, p.second);
    b.max_x = std::max(b.max_x, p.first);
    b.max_y = std::max(b.max_y, p.second);
  }
  return b;
}

bool outline_hit(std::span<const LinePoint> pts, LinePoint q, float zoom) {
  const std::size_t n = pts.size();
  if (n >= 3) {
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
      const LinePoint &pi = pts[i], &pj = pts[j];
      // Counts the edges crossed to the right of q. The strict test on both ends counts a shared
      // vertex once and skips horizontal edges, so the division is never by zero. In a square from
      // (0, 0) to (10, 10), q (5, 5) crosses just the side at x = 10 and is inside.
      if ((q.second < pi.second) != (q.second < pj.second) &&
          q.first < (q.second - pi.second) * (pj.first - pi.first) / (pj.second - pi.second) + pi.first) {
        inside = !inside;
      }
    }
    if (inside) return true;
  }
  if (n < 2) return false;
  // Zoom 0.5 gives 10 units; zoom 2 gives 2.5, raised to 5. NaN is caught first because std::max
  // would return it and every edge comparison would then fail.
  const float tol = std::isnan(zoom) ? 5.0f : std::max(5.0f / zoom, 5.0f);
  // Runs to n inclusive so that the modulo adds the closing edge from the last point to the first.
  for (std::size_t i = 1; i <= n; ++i) {
    if (squared_distance_to_edge(q, pts[i - 1], pts[i % n]) <= tol * tol) return true;
  }
  return false;
}

// Points and colour are checked before the first write, so malformed JSON leaves the entity as it
// was. Geometry and bounds are replaced on each call; the marker, type and transform are added
// just where missing.
core::ApplyResult freedraw_from_json(core::World& world, core::Entity e, const json& object, bool set) {
  auto points = ink::read_stroke_points(object, kFreedrawKey);
  if (!points) return brush_fail(std::move(points.error()));
  if (points->size() < 3) return brush_fail("freedraw.stroke requires at least 3 points");
  auto color = read_brush_color(utils::json_member(object, "color"));
  if (!color) return brush_fail(std::move(color.error()));
  FreedrawGeometry g{std::move(*points), *color};
  // Taken before the geometry is moved into the world, which leaves g without its points.
  const core::BoundingBox bounds = outline_bounds(g.points);
  if (auto r = world.insert(e, std::move(g)); !r) {
    return brush_fail("Failed to insert freedraw geometry: " + r.error().debug_string());
  }
  if (!world.has<core::ElementMarker>(e)) (void)world.insert(e, core::ElementMarker{});
  if (!world.has<core::EntityType>(e)) (void)world.insert(e, core::EntityType{"freedraw"});
  if (auto r = world.insert(e, bounds); !r) return brush_fail("Failed to insert bounds: " + r.error().debug_string());
  if (!world.has<core::Transform>(e)) {
    if (auto r = world.insert(e, core::Transform{}); !r) {
      return brush_fail("Failed to insert transform: " + r.error().debug_string());
    }
  }
  if (!world.has<core::SerializeTransform>(e)) (void)world.insert(e, core::SerializeTransform{});
  // The one step that depends on set; inserting and setting are otherwise the same.
  if (auto r = ink::put_stroke_z(world, e, object, 0, set); !r) return brush_fail(std::move(r.error()));
  return {};
}

// The results of the removals are discarded, so removing from an entity that lacks some of these
// parts still succeeds.
core::ApplyResult remove_freedraw(core::World& world, core::Entity e) {
  (void)world.remove<FreedrawGeometry>(e);
  (void)world.remove<core::BoundingBox>(e);
  (void)world.remove<core::Transform>(e);
  (void)world.remove<core::ZIndex>(e);
  (void)world.remove<core::ElementMarker>(e);
  (void)world.remove<core::SerializeTransform>(e);
  return {};
}

std::optional<json> freedraw_to_json(const core::World& world, core::Entity e) {
  const auto* g = world.get<FreedrawGeometry>(e);
  if (g == nullptr) return std::nullopt;
  json out{{"type", kFreedrawKey}, {"points", ink::points_json(g->points)}, {"color", ink::color_json(g->color)}};
  if (const auto* z = world.get<core::ZIndex>(e)) out["zIndex"] = z->z;
  return out;
}

std::unique_ptr<core::ComponentFactory> make_freedraw_factory() { return std::make_unique<FreedrawFactory>(); }

bool is_freedraw_entity(const core::World& world, core::Entity e) { return world.has<FreedrawGeometry>(e); }

// Nested under the plugin's name, a form freedraw_apply_props also accepts.
std::optional<json> freedraw_element_props(const core::World& world, core::Entity e) {
  const auto* g = world.get<FreedrawGeometry>(e);
  if (g == nullptr) return std::nullopt;
  return json{{"freedraw", {{"color", ink::stroke_color_text(g->color)}}}};
}

void freedraw_apply_props(core::World& world, std::span<const core::Entity> entities, const json& props) {
  std::optional<ink::HexPatch> color;
  const json* holder = &props;
  // The colour may sit at the top level or under "freedraw". The nested form wins, and if that
  // member is not an object no colour is applied, even with one at the top level.
  if (const json* own = utils::json_member(props, "freedraw")) holder = own->is_object() ? own : nullptr;
  if (holder != nullptr) {
    if (const json* c = utils::json_member(*holder, "color"); c && c->is_string()) {
      color = ink::parse_hex_patch(c->get_ref<const std::string&>(), false);
    }
  }
  for (core::Entity e : entities) {
    if (world.has<core::Locked>(e)) continue;
    const auto* gp = world.get<FreedrawGeometry>(e);
    if (gp == nullptr) continue;
    // Works on a copy, since the lookup gives read-only access; the result is written back below.
    FreedrawGeometry g = *gp;
    // The alpha pair is not applied: the stroke keeps its own opacity.
    if (color) std::copy_n(color->rgba.begin(), 3, g.color.begin());
    const core::BoundingBox bounds = outline_bounds(g.points);
    *world.get_mut<FreedrawGeometry>(e) = std::move(g);
    world.tracker().mark_changed<FreedrawGeometry>(e);
    (void)world.insert(e, bounds);
  }
}

std::shared_ptr<const core::ElementBehavior> freedraw_element_behavior() {
  static const auto behavior = std::make_shared<const FreedrawBehavior>();
  return behavior;
}

}  // namespace tarvel::plugin_freedraw
