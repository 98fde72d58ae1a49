/*
 * Keeps the parts derived from a shape's Geometry in step with it: the outline path, the rings of
 * a database shape and the inline text box. shape_apply_size changes the geometry first and then
 * derives the outline, the rings and the text box from the result, while rebuild_shape_outline
 * redoes the outline and rings alone. The rings are child entities marked with DbTopRing, which
 * sync_db_top_rings reuses where it can. State lives in the world's components, and changes are
 * reported through its tracker. The last three functions add, remove and write the marker that
 * suppresses inline text.
 */
#include "tarvel/plugins/shape/bundle.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape/geometry_ops.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_shape {

namespace {

using core::Entity;
using core::World;
using plugin_line_element::LineElementNoSelection;
using plugin_line_element::LinePoint;
using plugin_line_element::PointHandles;
using plugin_text::TextBoxContent;

constexpr float kFloatEpsilon = 1.1920929e-7f;

std::optional<LinePoint> to_line_point(const std::optional<Point>& p) {
  if (!p) return std::nullopt;
  return LinePoint{(*p)[0], (*p)[1]};
}

// The open arc (−rx, 0), (0, ry), (rx, 0) moved down by `dy`.
PolylineGeometry ring_polyline(const PolylineGeometry& outline, float rx, float ry, float dy) {
  const float kx = kQuarterArcHandle * rx, ky = kQuarterArcHandle * ry;
  PolylineGeometry ring;
  ring.points = {{-rx, dy}, {0.0f, ry + dy}, {rx, dy}};
  // Handles are offsets from their own point, so `dy` enters the points alone. The two end points
  // have one handle each because the arc is open.
  ring.handles = std::vector<PointHandles>{
      {std::nullopt, LinePoint{0.0f, ky}},
      {LinePoint{-kx, 0.0f}, LinePoint{kx, 0.0f}},
      {LinePoint{0.0f, ky}, std::nullopt},
  };
  ring.color = outline.color;
  ring.pattern = outline.pattern;
  ring.thickness = outline.thickness;
  ring.dash_spacing = outline_dash_spacing(outline.pattern, outline.thickness);
  ring.joint_rounded = true;
  ring.auxiliary = true;
  return ring;
}

// Serves fresh and reused rings alike: a reused one is given the whole set of components again,
// with the new path and index.
void insert_ring_bundle(World& world, Entity ring, Entity shape, std::uint8_t index, PolylineGeometry path) {
  (void)world.insert(ring, std::move(path));
  (void)world.insert(ring, core::LocalZ{1});
  (void)world.insert(ring, LineElementNoSelection{});
  (void)world.insert(ring, core::PreviewParentOnly{});
  (void)world.insert(ring, DbTopRing{index});
  (void)world.insert(ring, core::Parent{shape});
  (void)world.insert(ring, core::Transform{});
  world.tracker().mark_changed<core::PreviewParentOnly>(ring);
  world.tracker().mark_changed<DbTopRing>(ring);
  world.tracker().mark_changed<PolylineGeometry>(ring);
}

}  // namespace

// The spacing grows with the line: a width of 2 gives 24 for dashes and 6 for dots. Other patterns
// get 0.
float outline_dash_spacing(std::uint32_t pattern, float width) {
  if (pattern == kPatternDashed) return 12.0f * width;
  if (pattern == kPatternDotted) return 3.0f * width;
  return 0.0f;
}

// Replaces the points, the handles and the joint style; colour, thickness, pattern and dash
// spacing stay as the caller has them. Old handles are reset when the new outline has none, or
// they would be matched with points they do not belong to.
void store_outline(PolylineGeometry& path, const ShapeOutline& outline) {
  path.points.clear();
  path.points.reserve(outline.points.size());
  for (const Point& p : outline.points) path.points.emplace_back(p[0], p[1]);
  if (outline.handles) {
    std::vector<PointHandles> handles;
    handles.reserve(outline.handles->size());
    for (const OutlineHandle& h : *outline.handles) handles.push_back({to_line_point(h.in), to_line_point(h.out)});
    path.handles = std::move(handles);
  } else {
    path.handles.reset();
  }
  path.joint_rounded = outline.joint_rounded;
}

std::pair<float, float> transform_scale(const World& world, Entity e) {
  if (const auto* t = world.get<core::Transform>(e)) return {t->scale_x, t->scale_y};
  return {1.0f, 1.0f};
}

bool shape_apply_size(World& world, Entity e, float width, float height) {
  const auto* type = world.get<core::EntityType>(e);
  const bool layout = type && type->name == "layout";
  resize_shape_geometry(world, e, width, height);
  // Has to come before transform_scale is read below, because the outline and rings are computed
  // for the scale left on the entity.
  if (layout) normalize_transform_scale(world, e);
  const Geometry* g = world.get<Geometry>(e);
  if (g != nullptr) {
    if (PolylineGeometry* outline = world.get_mut<PolylineGeometry>(e)) {
      const auto [sx, sy] = transform_scale(world, e);
      const ShapeOutline next = shape_outline_points(*g, outline->thickness, outline->pattern, sx, sy);
      // An empty result keeps the points already stored instead of wiping the path.
      if (!next.empty()) store_outline(*outline, next);
      world.tracker().mark_changed<PolylineGeometry>(e);
      if (world.has<core::Transform>(e)) (void)sync_db_top_rings(world, e, *g, *outline, sx, sy);
    }
  }
  // Fetched again because the ring sync above may have spawned, changed or despawned entities
  // since the first lookup.
  if ((g = world.get<Geometry>(e)) != nullptr) {
    const TextRect r = shape_inline_text_rect(*g);
    if (auto* text = world.get_mut<TextBoxContent>(e)) {
      text->box_width = r[0];
      text->box_height = r[1];
      text->center = {r[2], r[3]};
      text->auto_fit = plugin_text::AutoFitMode::None;
      text->resize_mode = plugin_text::ResizeMode::FixedFont;
      text->overflow_clip = true;
      text->single_line = false;
      text->needs_layout = true;
    }
  }
  world.tracker().mark_changed<Geometry>(e);
  world.tracker().mark_changed<TextBoxContent>(e);
  return true;
}

void rebuild_shape_outline(World& world, Entity e) {
  const Geometry* g = world.get<Geometry>(e);
  const PolylineGeometry* outline = world.get<PolylineGeometry>(e);
  if (g == nullptr || outline == nullptr) return;
  const auto [sx, sy] = transform_scale(world, e);
  const ShapeOutline next = shape_outline_points(*g, outline->thickness, outline->pattern, sx, sy);
  // Leaves before anything is written, so a geometry without outline points keeps its old path and
  // its old rings.
  if (next.empty()) return;
  PolylineGeometry* stored = world.get_mut<PolylineGeometry>(e);
  store_outline(*stored, next);
  stored->auxiliary = true;
  world.tracker().mark_changed<PolylineGeometry>(e);
  if (world.has<core::Transform>(e)) (void)sync_db_top_rings(world, e, *g, *stored, sx, sy);
}

core::ApplyResult sync_db_top_rings(World& world, Entity e, const Geometry& g,
                                    const std::optional<PolylineGeometry>& outline, float sx, float sy) {
  // The negated comparisons also catch NaN, which a plain `<= 0` would let through. Rings are
  // dropped for other kinds and for an outline that is missing, has no width or is fully
  // transparent.
  if (g.kind != GeometryKind::Database || !outline || !(outline->thickness > 0.0f) || !(outline->color[3] > 0.0f)) {
    remove_db_top_rings(world, e);
    return {};
  }
  const float t = outline->thickness;
  float ix = 0.0f, iy = 0.0f;
  if (outline->pattern == kPatternDashed || outline->pattern == kPatternDotted) {
    // Half the line width, taken back into unscaled units: a thickness of 4 at scale 2 gives 1.
    // The floor of 0.001 avoids a division by zero, and fabs handles mirrored shapes.
    ix = t / 2.0f / std::fmax(std::fabs(sx), 0.001f);
    iy = t / 2.0f / std::fmax(std::fabs(sy), 0.001f);
  }
  const float a = std::fmax(std::fmax(g.a, 0.0f) / 2.0f - std::fmax(ix, 0.0f), 0.0f);
  const float b = std::fmax(std::fmax(g.b, 0.0f) / 2.0f - std::fmax(iy, 0.0f), 0.0f);
  if (!(a > 0.0f) || !(b > 0.0f)) {
    remove_db_top_rings(world, e);
    return {};
  }
  const float c = db_cap_height(a, b);
  // A solid outline on a shape 120 wide has a = 60 and so rx = 58.5; the small lower bounds keep
  // both radii positive.
  const float rx = std::fmax(a - std::fmax(ix + 1.5f, 1.5f), 0.0001f);
  const float ry = std::fmax(0.9f * c, 0.0001f);

  std::array<std::optional<Entity>, 3> slots;
  for (const Entity child : world.children_of(e)) {
    const DbTopRing* ring = world.get<DbTopRing>(child);
    if (ring == nullptr) continue;
    // The first ring found for an index keeps its slot. A second one with that index, or an index
    // above 2, is despawned, which leaves at most one ring per slot.
    if (ring->index <= 2 && !slots[ring->index]) {
      slots[ring->index] = child;
    } else {
      (void)world.world_despawn(child);
    }
  }
  constexpr std::array<float, 3> kFactors{1.2f, 1.42f, 1.64f};
  for (std::uint8_t i = 0; i < 3; ++i) {
    // Offsets are counted from the edge at -b: with b = 40 and a cap height of 10 the rings sit at
    // -28, -25.8 and -23.6. The geometry is no longer read here, so a `g` that points into the
    // world is not touched after the spawns.
    PolylineGeometry path = ring_polyline(*outline, rx, ry, kFactors[i] * c - b);
    if (slots[i] && world.alive(*slots[i])) {
      insert_ring_bundle(world, *slots[i], e, i, std::move(path));
    } else {
      const Entity ring = world.spawn_empty_entity();
      insert_ring_bundle(world, ring, e, i, std::move(path));
      world.tracker().mark_entity_spawned(ring);
    }
  }
  return {};
}

void remove_db_top_rings(World& world, Entity e) {
  for (const Entity child : world.children_of(e)) {
    if (world.has<DbTopRing>(child)) (void)world.world_despawn(child);
  }
}

void sync_shape_inline_text_box(World& world, Entity e) {
  const Geometry* g = world.get<Geometry>(e);
  TextBoxContent* text = world.get_mut<TextBoxContent>(e);
  if (g == nullptr || text == nullptr) return;
  const TextRect r = shape_inline_text_rect(*g);
  bool changed = false;
  // The width has a tolerance, the height and centre are compared exactly. Each field is written
  // only when it differs.
  if (std::fabs(text->box_width - r[0]) > kFloatEpsilon) {
    text->box_width = r[0];
    changed = true;
  }
  if (!text->box_height || *text->box_height != r[1]) {
    text->box_height = r[1];
    changed = true;
  }
  if (text->center.first != r[2] || text->center.second != r[3]) {
    text->center = {r[2], r[3]};
    changed = true;
  }
  if (text->auto_fit != plugin_text::AutoFitMode::None) {
    text->auto_fit = plugin_text::AutoFitMode::None;
    changed = true;
  }
  if (text->resize_mode != plugin_text::ResizeMode::FixedFont) {
    text->resize_mode = plugin_text::ResizeMode::FixedFont;
    changed = true;
  }
  if (!text->overflow_clip) {
    text->overflow_clip = true;
    changed = true;
  }
  if (text->single_line) {
    text->single_line = false;
    changed = true;
  }
  // A new layout is requested only after a real difference, so calling this again with the same
  // geometry changes nothing.
  if (changed) {
    text->needs_layout = true;
    world.tracker().mark_changed<TextBoxContent>(e);
  }
}

// The JSON argument is ignored: the component is a bare marker, and its presence is the whole
// value.
core::ApplyResult insert_suppress_inline_text(World& world, Entity e, const nlohmann::json&) {
  if (auto r = world.insert(e, core::SuppressInlineText{}); !r) {
    return std::unexpected(core::ApplyError::parse_error("failed to suppress inline text: " + r.error().debug_string()));
  }
  world.tracker().mark_changed<core::SuppressInlineText>(e);
  return {};
}

core::ApplyResult remove_suppress_inline_text(World& world, Entity e) {
  (void)world.remove<core::SuppressInlineText>(e);
  return {};
}

std::optional<nlohmann::json> suppress_inline_text_to_json(const World& world, Entity e) {
  if (!world.has<core::SuppressInlineText>(e)) return std::nullopt;
  return nlohmann::json{{"type", "disable-shape-text"}};
}

}  // namespace tarvel::plugin_shape
