/*
 * Keeps shape outlines matched to their geometry, stroke and scale on every frame. run_frame first
 * resizes scaled layouts and completes database rings, then settles outlines whose preview has
 * ended, and last rebuilds the outlines that changed or are being previewed. The map saved_ links
 * frames: it holds the outline from before a preview, so that a cancelled one can be undone.
 */
#include "tarvel/plugins/shape/system.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/shape/geometry_ops.hpp"
#include "tarvel/plugins/shape/outline.hpp"

namespace tarvel::plugin_shape {

namespace {

using core::Entity;
using core::World;

// The preview transform's scale when there is one, else the Transform's.
std::pair<float, float> effective_scale(const World& world, const core::ToolState* state, Entity e) {
  if (state) {
    if (const auto t = state->preview_transform(e)) return {t->scale_x, t->scale_y};
  }
  return transform_scale(world, e);
}

bool previewed(const core::ToolState* state, Entity e) { return state && state->preview_transform(e).has_value(); }

// Turns the scale of layout entities into real size. Candidates are collected first and modified
// afterwards, so no component is changed while the view is being iterated.
void bake_layout_scales(World& world) {
  std::vector<Entity> scaled;
  auto deviates = [](const core::Transform& t) {
    // Absolute values make a mirrored scale of -1 count as unscaled. The squared distance ignores
    // tiny drift: 1.005 gives 0.000025 and is left alone, 1.02 gives 0.0004 and is baked.
    const float dx = std::fabs(t.scale_x) - 1.0f, dy = std::fabs(t.scale_y) - 1.0f;
    return dx * dx + dy * dy > 0.0001f;
  };
  world.view<core::EntityType, Geometry, core::Transform, core::BoundingBox>().each(
      [&](Entity e, core::EntityType& type, Geometry&, core::Transform& t, core::BoundingBox&) {
        if (type.name == "layout" && deviates(t)) scaled.push_back(e);
      });
  for (const Entity e : scaled) {
    const auto* type = world.get<core::EntityType>(e);
    const auto* t = world.get<core::Transform>(e);
    const auto* box = world.get<core::BoundingBox>(e);
    // Everything is fetched and tested again, because handling an earlier entity in this loop may
    // have changed this one.
    if (!type || type->name != "layout" || !t || !box || !deviates(*t)) continue;
    // The new size is box size times scale, at least 1: 200 wide at scale 1.5 becomes 300. It is
    // computed before the calls below alter the entity.
    const float w = std::fmax((box->max_x - box->min_x) * std::fabs(t->scale_x), 1.0f);
    const float h = std::fmax((box->max_y - box->min_y) * std::fabs(t->scale_y), 1.0f);
    resize_shape_geometry(world, e, w, h);
    normalize_transform_scale(world, e);
  }
}

// Gives databases with a visible stroke their rings when they lack some. Outlines are copied out
// of the view, so the sync can change the world after the iteration is over.
void add_missing_rings(World& world, const core::ToolState* state) {
  std::vector<std::pair<Entity, PolylineGeometry>> databases;
  world.view<Geometry, core::Transform, PolylineGeometry>().each(
      [&](Entity e, Geometry& g, core::Transform&, PolylineGeometry& o) {
        if (g.kind == GeometryKind::Database && o.thickness > 0.0f && o.color[3] > 0.0f) databases.emplace_back(e, o);
      });
  if (databases.empty()) return;
  for (auto& [e, outline] : databases) {
    std::size_t rings = 0;
    for (const Entity child : world.children_of(e)) {
      if (world.has<DbTopRing>(child)) ++rings;
    }
    // Three rings make a full set, the same number the tool previews.
    if (rings >= 3) continue;
    const Geometry* g = world.get<Geometry>(e);
    if (!g) continue;
    const auto [sx, sy] = effective_scale(world, state, e);
    (void)sync_db_top_rings(world, e, *g, outline, sx, sy);
  }
}

}  // namespace

// A null state means nothing is being previewed, so all saved outlines are settled in that frame.
void ShapeWorldSystem::run_frame(World& world, const core::ToolState* state) {
  bake_layout_scales(world);
  add_missing_rings(world, state);

  for (auto it = saved_.begin(); it != saved_.end();) {
    const Entity e = it->first;
    if (previewed(state, e)) {
      ++it;
      continue;
    }
    // If the stored scale is still what it was when the outline was saved, the preview left no
    // lasting change and the old outline goes back. If the scale differs, the saved copy is
    // dropped and the refresh below works from the new scale.
    if (const auto* t = world.get<core::Transform>(e);
        t && std::fabs(t->scale_x - it->second.scale_x) < 0.0001f &&
        std::fabs(t->scale_y - it->second.scale_y) < 0.0001f) {
      (void)world.insert(e, it->second.outline);
      world.tracker().mark_changed<PolylineGeometry>(e);
    }
    // erase returns the next element, which is why the iterator is advanced by hand in the branch
    // that keeps an entry.
    it = saved_.erase(it);
  }
  // Only shapes with an outline refresh; a board's first frame lists every shape as changed,
  // so the list is filtered before anything else is looked up.
  const std::array<core::ComponentTypeId, 3> types{ecs::component_id<Geometry>(), ecs::component_id<core::Transform>(),
                                                   ecs::component_id<PolylineGeometry>()};
  std::vector<Entity> refresh;
  world.tracker().changed_entities_for_types(types, refresh);
  std::erase_if(refresh, [&](Entity e) { return !world.has<PolylineGeometry>(e); });
  // Preview transforms live in the tool state and not in components, so these entities are added
  // by hand. One may be in the list already; sorting and removing duplicates keeps it from being
  // handled twice.
  if (state) {
    for (const auto& [e, t] : state->preview_transforms) {
      if (world.has<Geometry>(e) && world.has<PolylineGeometry>(e)) refresh.push_back(e);
    }
    std::ranges::sort(refresh);
    refresh.erase(std::unique(refresh.begin(), refresh.end()), refresh.end());
  }
  if (refresh.empty()) return;

  for (const Entity e : refresh) {
    const Geometry* g = world.get<Geometry>(e);
    const PolylineGeometry* o = world.get<PolylineGeometry>(e);
    if (!g || !o || !world.has<core::Transform>(e) || !(o->thickness > 0.0f)) continue;
    const auto [sx, sy] = effective_scale(world, state, e);
    const float t = o->thickness;
    // Works out the span the points should have. With width 100 and stroke 4, solid expects 96;
    // dashed at scale 2 expects 98, because the inset is divided by the scale; wavy expects the
    // full 100.
    auto [w, h] = plugin_shape_element::shape_element_geometry_size(*g);
    if (o->pattern == kPatternSolid) {
      w -= t;
      h -= t;
    } else if (o->pattern == kPatternDashed || o->pattern == kPatternDotted) {
      w -= 2.0f * (t / 2.0f / std::fmax(std::fabs(sx), 0.001f));
      h -= 2.0f * (t / 2.0f / std::fmax(std::fabs(sy), 0.001f));
    }
    const auto b = plugin_line_element::polyline_outline_extent(*o);
    // An outline that fits within a quarter unit on both axes is left alone. This also ends the
    // cycle in which the change mark set below would list the same outline again.
    if (std::fabs((b[2] - b[0]) - w) <= 0.25f && std::fabs((b[3] - b[1]) - h) <= 0.25f) continue;
    const ShapeOutline next = shape_outline_points(*g, t, o->pattern, sx, sy);
    if (next.empty()) continue;
    // Saved once, before the first overwrite; a later frame would otherwise store an outline
    // already rebuilt for the preview. The scale kept with it is the one from the Transform, not
    // the previewed one.
    if (previewed(state, e) && !saved_.contains(e)) {
      const auto [tsx, tsy] = transform_scale(world, e);
      saved_.emplace(e, SavedOutline{*o, tsx, tsy});
    }
    // The stored outline is edited through a copy and replaced by insert, since o is a read-only
    // pointer into the world.
    PolylineGeometry copy = *o;
    store_outline(copy, next);
    copy.auxiliary = true;
    (void)world.insert(e, std::move(copy));
    world.tracker().mark_changed<PolylineGeometry>(e);
    ++rebuilds_;
  }
}

}  // namespace tarvel::plugin_shape
