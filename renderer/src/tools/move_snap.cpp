/*
 * Computes how far a running move should shift so that the moving box lines up with its
 * neighbours, or sits at equal spacing between them. Each recomputation shifts the starting box by
 * the drag, collects candidate elements in the viewport, tries alignment on both axes, and lets
 * spacing fill an axis that is still free. The result goes into the snap fields of `SelectState`,
 * and the guide lines are returned for drawing.
 */
#include "move_snap.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/drag_step.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "tarvel/snap_guides/alignment.hpp"
#include "tarvel/snap_guides/distribution.hpp"

namespace tarvel::renderer::tools {

namespace {

namespace snap = snap_guides;

// These sizes are in screen pixels and are divided by the zoom before use: at zoom 2 a 1 px
// tolerance is 0.5 world units, so snapping feels the same at each zoom.
constexpr float kAlignPx = 1.0f;
constexpr float kGuidePx = 0.25f;
constexpr float kSpacingPx = 1.0f;
constexpr float kTickPx = 5.0f;

snap::Box box_of(const Rect& r) { return snap::Box{r.min_x, r.min_y, r.max_x, r.max_y}; }

// Top-level, selectable, visible elements outside the selection; the cheap
// transformed-box test runs before the element's own bounds and the plugins.
std::vector<snap::SnapCandidate> move_candidates(core::ToolContext& ctx) {
  const std::unordered_set<Entity> selected(ctx.state.selection.begin(), ctx.state.selection.end());
  const std::vector<Entity> selection = ctx.state.selection;
  std::vector<snap::SnapCandidate> out;
  ctx.world.view<core::BoundingBox, core::Transform>().each(
      [&](Entity e, core::BoundingBox& box, core::Transform& t) {
        if (selected.contains(e) || ctx.world.has<core::Parent>(e) || ctx.world.has<core::NonSelectable>(e)) return;
        const Rect local{box.min_x, box.min_y, box.max_x, box.max_y};
        if (!rect_in_viewport(ctx.input, core::transformed_rect_bounds(local, t.x, t.y, t.scale_x, t.scale_y,
                                                                        t.rotation))) {
          return;
        }
        if (ctx.plugins) {
          // One plugin's objection is enough to drop the element.
          for (const auto& [id, descriptor] : ctx.plugins->by_id) {
            if (descriptor->excludes_from_snapping(ctx, selection, e)) return;
          }
        }
        // The element's own bounds can differ from its transformed box, so they get their own
        // viewport test. An element without bounds is no candidate.
        auto bounds = core::element_world_bounds(ctx.behaviors, ctx.world, e);
        if (!bounds || !rect_in_viewport(ctx.input, *bounds)) return;
        out.push_back(snap::SnapCandidate{e, box_of(*bounds)});
      });
  return out;
}

}  // namespace

std::vector<core::OverlayItem> select_move_snapping(core::ToolContext& ctx, SelectState& select, float dx, float dy,
                                                    double now_ms) {
  std::vector<core::OverlayItem> guides;
  // Zero means no snap has run yet, so the first step is not held back. A step inside the interval
  // leaves the snap fields untouched, and the last offsets stay in force.
  if (select.last_snap_ms != 0.0 && now_ms - select.last_snap_ms < kSnapIntervalMs) return guides;
  select.last_snap_ms = now_ms;
  // The snap bounds take precedence over the start frame. With neither, the function leaves the
  // snap fields alone, though the interval has already restarted.
  const OptionalBox& from = select.snap_bounds.present ? select.snap_bounds : select.start_frame;
  if (!from.present) return guides;
  // The drag is added to the starting box, not to the last result, so earlier snaps do not build
  // up: a box from 10 to 50 with `dx` 5 is tested at 15 to 55.
  const Rect moving{from.box.min_x + dx, from.box.min_y + dy, from.box.max_x + dx, from.box.max_y + dy};
  std::vector<snap::SnapCandidate> candidates = move_candidates(ctx);
  const float zoom = ctx.input.zoom;
  const snap::Box r = box_of(moving);
  const auto points = snap::box_points(r);
  const snap::MoveSnap aligned = snap::move_alignment_snap(r, candidates, kAlignPx / zoom);
  std::optional<float> x, y;
  if (aligned.x) {
    x = aligned.x->offset;
    for (auto& line : snap::alignment_guide_lines(snap::Axis::x, *x, points[4].x + *x, points, candidates,
                                                  kGuidePx / zoom)) {
      guides.emplace_back(line);
    }
  }
  if (aligned.y) {
    y = aligned.y->offset;
    for (auto& line : snap::alignment_guide_lines(snap::Axis::y, *y, points[4].y + *y, points, candidates,
                                                  kGuidePx / zoom)) {
      guides.emplace_back(line);
    }
  }
  // Equal spacing fills an axis the alignment left free; its guides go only with its offset.
  if (!candidates.empty()) {
    std::vector<snap::DistributionBox> along_x, along_y;
    for (const auto& c : candidates) {
      // Each entry gives the extent along the axis first, then the extent across it, so one
      // function serves both axes. A box with x 0 to 10 and y 20 to 30 becomes {0, 10, 20, 30}
      // along x and {20, 30, 0, 10} along y.
      along_x.push_back({c.box.min_x, c.box.max_x, c.box.min_y, c.box.max_y});
      along_y.push_back({c.box.min_y, c.box.max_y, c.box.min_x, c.box.max_x});
    }
    const auto spaced_x =
        snap::distribution_guides({r.min_x, r.max_x, r.min_y, r.max_y}, along_x, kSpacingPx / zoom);
    const auto spaced_y =
        snap::distribution_guides({r.min_y, r.max_y, r.min_x, r.max_x}, along_y, kSpacingPx / zoom);
    if (!x && spaced_x) {
      x = spaced_x->offset;
      for (auto& line : snap::distribution_guide_overlays(snap::Axis::x, *spaced_x, (r.min_y + r.max_y) / 2.0f,
                                                          kTickPx / zoom)) {
        guides.emplace_back(line);
      }
    }
    if (!y && spaced_y) {
      y = spaced_y->offset;
      for (auto& line : snap::distribution_guide_overlays(snap::Axis::y, *spaced_y, (r.min_x + r.max_x) / 2.0f,
                                                          kTickPx / zoom)) {
        guides.emplace_back(line);
      }
    }
  }
  // The flag is kept apart from the offset because 0 is also a valid snap: a box that is already
  // aligned is active with offset 0.
  select.snap_x_active = x ? 1u : 0u;
  select.snap_x_offset = x.value_or(0.0f);
  select.snap_y_active = y ? 1u : 0u;
  select.snap_y_offset = y.value_or(0.0f);
  return guides;
}

}  // namespace tarvel::renderer::tools
