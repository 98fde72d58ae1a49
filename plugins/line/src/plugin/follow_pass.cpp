/*
 * Refits bound connectors when a target or the connector itself has changed, and while a drag is
 * being previewed. follow_bound_connectors collects the connectors, passes over the untouched ones
 * when the change tracker allows it, and copies the state of the rest into a RefitContext. The
 * line or polyline refit works from that copy, after which the label is placed and, outside a
 * drag, the binding is written back. The routing index is refreshed after each refitted connector,
 * so the order of the loop affects what later route searches see.
 */
#include <array>

#include "connector_refit.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bound_ends.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/routing_index.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

namespace {

using plugin_line_element::LineGap;

// Gives the label's point on the geometry held in ctx, or nothing when the connector has neither a
// gap nor a label.
std::optional<LinePoint> label_point_on(const core::World& world, const RefitContext& ctx) {
  std::optional<float> t;
  if (const auto* gap = world.get<LineGap>(ctx.entity)) {
    t = gap->t;
  } else if (const auto* label = world.get<LineLabel>(ctx.entity)) {
    t = label->position_t;
  }
  if (!t) return std::nullopt;
  if (ctx.line) return plugin_line_element::line_point_at_fraction(*ctx.line, *t);
  if (ctx.polyline) return plugin_line_element::polyline_geometry_point_at_fraction(*ctx.polyline, *t);
  return std::nullopt;
}

// Both targets moved by one translation since the fit: the geometry still holds.
bool moved_rigidly_with_targets(const core::World& world, const LineBinding& binding) {
  const auto s = binding_end_translation(world, binding.start);
  const auto e = binding_end_translation(world, binding.end);
  // The limits are on squared lengths, so both stand for 0.01 units. Shifts of (30,0) and (30,0)
  // count as rigid; (30,0) and (30,5) differ by 25 squared and do not. A start target that stayed
  // put also fails the test, which leaves the connector to the normal refit.
  return s && e && plugin_line_element::length_sq(*s) > 1e-4f && plugin_line_element::length_sq(*s - *e) <= 1e-4f;
}

// Moves the snapshots up to where the targets now stand, so a shift already dealt with is not
// measured again on the next pass. No change is marked, as the connector's geometry and anchors
// are the same.
void refresh_snapshots(core::World& world, ecs::Entity e) {
  auto* stored = world.get_mut<LineBinding>(e);
  if (!stored) return;
  for (auto* end : {&stored->start, &stored->end}) {
    if (*end) (*end)->last_target_transform = binding_end_snapshot(world, *end);
  }
}

// True when the connector needs no refit in this drag frame, either because neither target moved
// or because the connector travels along with what is dragged.
bool skipped_while_dragging(const core::World& world, const core::ToolState& tools, ecs::Entity e,
                            const LineBinding& binding) {
  if (!binding_end_target_moved(world, tools, binding.start) && !binding_end_target_moved(world, tools, binding.end)) {
    return true;
  }
  if (plugin_line_element::connector_follows_leader_translation(world, tools, e, binding)) return true;
  if (plugin_line_element::connector_moves_with_bindings(world, tools, e, binding)) return true;
  if (plugin_line_element::binding_common_translation(world, tools, binding)) return true;
  // A connector bound at both ends that is itself being translated is left alone when neither
  // target has a translation preview.
  return plugin_line_element::preview_translation_delta(world, tools, e) && binding.start && binding.end &&
         !target_has_preview_translation(world, tools, binding.start->target) &&
         !target_has_preview_translation(world, tools, binding.end->target);
}

void write_back_binding(core::World& world, const RefitContext& ctx, ConnectorEditLog* log) {
  const auto* stored = world.get<LineBinding>(ctx.entity);
  if (!stored) return;
  // The log has to read the old binding, so it is called before the overwrite.
  if (ctx.binding_changed) {
    if (log) log->before_change(world, ctx.entity);
    *world.get_mut<LineBinding>(ctx.entity) = ctx.binding;
    world.tracker().mark_changed<LineBinding>(ctx.entity);
    return;
  }
  // Here just the target snapshots may differ; they are copied without marking the binding as
  // changed or logging an edit.
  auto* mutable_binding = world.get_mut<LineBinding>(ctx.entity);
  const auto refresh = [](std::optional<BindingEnd>& into, const std::optional<BindingEnd>& from) {
    if (into && from && optional_transforms_differ(from->last_target_transform, into->last_target_transform)) {
      into->last_target_transform = from->last_target_transform;
    }
  };
  refresh(mutable_binding->start, ctx.binding.start);
  refresh(mutable_binding->end, ctx.binding.end);
}

}  // namespace

std::size_t follow_bound_connectors(core::World& world, const core::ToolState* tools, LineWorldSystemState& state,
                                    ConnectorEditLog* log, FrameRoutingIndex* index) {
  const bool dragging = tools && core::select_dragging(*tools);
  const std::optional<ecs::Entity> skipped = label_drag_target(tools);
  const auto& tracker = world.tracker();
  // The change sets are used for skipping just when they tell the whole story: previews live in
  // the tool state, and a full change or a despawn makes the pass look at every connector.
  const bool incremental = !dragging && !tracker.everything_changed && tracker.despawned.empty();
  std::vector<ecs::Entity> connectors;
  // Entities are collected first because the loop below writes to the components this view walks.
  world.view<LineBinding>().each([&](ecs::Entity e, const LineBinding&) { connectors.push_back(e); });
  // The change sets are a board's size on a first frame: none are built for a board without connectors.
  if (connectors.empty()) return 0;
  core::EntitySet changed_connectors, reshaped, moved;
  if (incremental) {
    const std::array connector_types{ecs::component_id<core::Transform>(), ecs::component_id<LineBinding>(),
                                     ecs::component_id<LineGeometry>(), ecs::component_id<PolylineGeometry>()};
    const std::array reshape_types{ecs::component_id<core::BoundingBox>(),
                                   ecs::component_id<plugin_shape_element::Geometry>()};
    const std::array move_types{ecs::component_id<core::Transform>()};
    changed_connectors = tracker.changed_entities_for_types(connector_types);
    reshaped = tracker.changed_entities_for_types(reshape_types);
    moved = tracker.changed_entities_for_types(move_types);
  }

  std::size_t visited = 0;
  for (const ecs::Entity e : connectors) {
    if (skipped && *skipped == e) continue;
    const auto* stored = world.get<LineBinding>(e);
    if (!stored) continue;
    // Untouched connectors are passed over before anything of theirs is copied.
    bool target_changed = false;
    if (incremental) {
      // An end's target counts as changed through its box or shape as well as through its
      // transform, hence the two separate sets.
      target_changed = binding_end_target_changed(reshaped, moved, world, stored->start) ||
                       binding_end_target_changed(reshaped, moved, world, stored->end);
      if (!target_changed && !changed_connectors.contains(e)) continue;
    }
    RefitContext ctx;
    ctx.entity = e;
    ctx.dragging = dragging;
    ctx.log = log;
    ctx.target_changed = target_changed;
    if (const auto* g = world.get<LineGeometry>(e)) ctx.line = *g;
    if (const auto* g = world.get<PolylineGeometry>(e)) ctx.polyline = *g;
    ctx.binding = *stored;
    // This has to be taken before the refit, while ctx still matches the geometry the label was
    // placed on.
    if (!dragging) ctx.label_point = label_point_on(world, ctx);
    // Connectors that the next two checks leave as they are still count as visited.
    ++visited;
    if (!dragging && moved_rigidly_with_targets(world, ctx.binding)) {
      // The continue skips write_back_binding, so the snapshots must be refreshed here.
      refresh_snapshots(world, e);
      continue;
    }
    if (dragging && tools && skipped_while_dragging(world, *tools, e, ctx.binding)) continue;

    if (ctx.line) {
      ctx.binding_changed = refit_line_connector(world, tools, ctx);
    } else if (ctx.polyline) {
      // Both ends are read further on, so a path with fewer than two points cannot be refitted.
      if (ctx.polyline->points.size() < 2) continue;
      const ReanchoredEnds ends = reanchor_polyline_ends(world, tools, ctx);
      ctx.binding_changed = ends.binding_changed;
      std::optional<plugin_line_element::PolylineRefit> candidate;
      std::optional<BoundElbowRoute> route;
      // A free polyline gets a refit candidate, while an orthogonal one gets a route and just when
      // an end moved. Whichever was not worked out stays empty, and write_polyline_refit receives
      // both.
      if (!ctx.polyline->orthogonal) {
        candidate = refit_free_polyline(world, ctx, ends);
      } else if (ends.start_moved || ends.end_moved) {
        // A hand-routed path is checked rather than replaced by a free choice; an automatic one
        // may draw on what earlier drag frames remembered.
        route = ctx.polyline->user_routed ? check_user_route(world, tools, ctx, ends, index)
                                          : choose_elbow_route(world, tools, state.elbow_drag_memory, ctx, ends, index);
      }
      ctx.binding_changed = write_polyline_refit(world, tools, ctx, ends, candidate, route);
    }

    // target_changed can be true in an incremental pass alone. If the connector's own components
    // changed too, the old label point is not used to work out the fraction.
    if (ctx.target_changed && !changed_connectors.contains(e)) keep_label_fraction(world, e, ctx.label_point);
    place_label_text(world, e);
    // During a drag the updated binding is dropped with ctx, so the world keeps the one from
    // before the drag.
    if (!dragging) write_back_binding(world, ctx, log);
    if (index) {
      // Later searches see this connector, and its label, as they now are.
      index->refresh(e);
      if (const auto* label = world.get<LineLabel>(e)) index->refresh(label->text_entity);
    }
  }
  return visited;
}

}  // namespace tarvel::plugin_line
