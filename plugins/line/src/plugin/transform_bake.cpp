/*
 * Folds the scale and rotation of connectors into their points and then resets the transform, so
 * the geometry alone describes the line. Candidates are collected with copies of their transform
 * and box, since both are overwritten during the work. For each one the points are mapped first,
 * then transform and bounds are rewritten, and last the label is put back at the place it had on
 * the page. Straight lines and polylines go through the same steps with their own geometry.
 */
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"
#include "tarvel/plugins/line/path_fractions.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

namespace {

using plugin_line_element::LineGap;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;

// State from before the bake. The pivot and the mapping depend on these old values, so they must
// not be read again from the world once the reset has run.
struct BakeRecord {
  ecs::Entity entity;
  core::Transform transform;
  core::BoundingBox bounds;
};

template <class Geometry>
std::vector<BakeRecord> connectors_to_bake(core::World& world) {
  std::vector<BakeRecord> out;
  world.view<Geometry, core::Transform, core::BoundingBox>().each(
      [&](ecs::Entity e, const Geometry&, const core::Transform& t, const core::BoundingBox& b) {
        // A connector that is only translated is left alone, and so is an element with a shape
        // Geometry.
        if (transform_has_scale_or_rotation(t) && !world.has<plugin_shape_element::Geometry>(e)) {
          out.push_back({e, t, b});
        }
      });
  return out;
}

// Clears the translation as well, so the points must already hold the complete transform when this
// runs. Only extra is carried over.
void reset_transform(core::World& world, ecs::Entity e) {
  if (auto* t = world.get_mut<core::Transform>(e)) *t = core::Transform{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, t->extra};
}

// Must follow the rewrite of the points, because the box is computed from the geometry stored at
// that moment.
void write_bounds(core::World& world, ecs::Entity e) {
  std::optional<core::BoundingBox> bounds;
  if (const auto* line = world.get<LineGeometry>(e)) {
    bounds = plugin_line_element::line_geometry_bounds(*line);
  } else if (const auto* path = world.get<PolylineGeometry>(e)) {
    bounds = plugin_line_element::polyline_bounds(*path);
  }
  if (auto* box = world.get_mut<core::BoundingBox>(e); box && bounds) *box = *bounds;
}

// Label and gap each hold a copy of the fraction, and both must agree or the opening in the line
// would part from the text.
void move_label_to(core::World& world, ecs::Entity e, float t) {
  if (auto* label = world.get_mut<LineLabel>(e)) label->position_t = t;
  if (auto* gap = world.get_mut<LineGap>(e)) gap->t = t;
}

}  // namespace

void bake_connector_transform(core::World& world, ConnectorEditLog* log) {
  const std::vector<BakeRecord> lines = connectors_to_bake<LineGeometry>(world);
  const std::vector<BakeRecord> paths = connectors_to_bake<PolylineGeometry>(world);
  for (const BakeRecord& r : lines) {
    const LinePoint pivot = plugin_line_element::transform_pivot(world, r.entity, r.bounds);
    const auto f = [&](LinePoint p) { return plugin_line_element::transform_point_about_pivot(p, pivot, r.transform); };
    if (log) log->before_change(world, r.entity);
    std::optional<LinePoint> label_point;
    const auto* label = world.get<LineLabel>(r.entity);
    if (auto* g = world.get_mut<LineGeometry>(r.entity)) {
      // Taken while the old geometry is still in place; after the points change, the same fraction
      // could mean another spot.
      if (label) label_point = f(plugin_line_element::line_point_at_fraction(*g, label->position_t));
      const LinePoint s = f(g->start()), e = f(g->end());
      g->start_x = s.first;
      g->start_y = s.second;
      g->end_x = e.first;
      g->end_y = e.second;
      if (g->ctrl1) g->ctrl1 = f(*g->ctrl1);
      if (g->ctrl2) g->ctrl2 = f(*g->ctrl2);
    }
    reset_transform(world, r.entity);
    write_bounds(world, r.entity);
    world.tracker().mark_changed<core::Transform>(r.entity);
    world.tracker().mark_changed<core::BoundingBox>(r.entity);
    world.tracker().mark_changed<LineGeometry>(r.entity);
    // Uneven scaling changes each part's share of the path, so the fraction is searched again. Two
    // legs of 10 and 10, stretched by 3 along the first, become 30 and 10, which moves the corner
    // from half to three quarters of the length.
    if (const auto* g = world.get<LineGeometry>(r.entity); g && label_point) {
      move_label_to(world, r.entity, plugin_line_element::line_nearest_fraction(*g, *label_point));
    }
  }
  for (const BakeRecord& r : paths) {
    const LinePoint pivot = plugin_line_element::transform_pivot(world, r.entity, r.bounds);
    const auto f = [&](LinePoint p) { return plugin_line_element::transform_point_about_pivot(p, pivot, r.transform); };
    if (log) log->before_change(world, r.entity);
    std::optional<LinePoint> label_point;
    const auto* label = world.get<LineLabel>(r.entity);
    if (auto* g = world.get_mut<PolylineGeometry>(r.entity)) {
      if (label) label_point = f(plugin_line_element::polyline_geometry_point_at_fraction(*g, label->position_t));
      // The handles below are offsets from the points as they were, so the old points are needed
      // after the loop has replaced them.
      const std::vector<LinePoint> old = g->points;
      for (LinePoint& p : g->points) p = f(p);
      if (g->handles) {
        // Also bounded by the number of points, so surplus handles are left untouched instead of
        // reading past the end.
        for (std::size_t i = 0; i < g->handles->size() && i < old.size(); ++i) {
          auto& h = (*g->handles)[i];
          const LinePoint n = g->points[i];
          // The offset is turned into a position, mapped, and made relative to the new point;
          // mapping the bare offset would mix in pivot and translation. Scaling by 2 about the
          // origin takes point (10, 0) with offset (5, 0) to (20, 0), and (15, 0) to (30, 0),
          // which leaves an offset of (10, 0).
          if (h.in) h.in = f(old[i] + *h.in) - n;
          if (h.out) h.out = f(old[i] + *h.out) - n;
        }
      }
    }
    reset_transform(world, r.entity);
    write_bounds(world, r.entity);
    world.tracker().mark_changed<core::Transform>(r.entity);
    world.tracker().mark_changed<core::BoundingBox>(r.entity);
    world.tracker().mark_changed<PolylineGeometry>(r.entity);
    if (const auto* g = world.get<PolylineGeometry>(r.entity); g && label_point) {
      move_label_to(world, r.entity, project_onto_line(*g, *label_point));
    }
  }
}

}  // namespace tarvel::plugin_line
