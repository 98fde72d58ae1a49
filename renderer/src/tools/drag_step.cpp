/*
 * Applies one pointer move to a drag that begin_select_drag has set up. select_pointer_move
 * measures the distance from the press, then hands over to the move, resize or rotate step
 * according to the drag kind. A move writes preview transforms computed from the stored starts,
 * first for the dragged items and then for their followers. Every kind ends in common_tail, which
 * refreshes the selection overlay, adds the snap guides and informs the plugins of a move.
 */
#include "tarvel/renderer/tools/drag_step.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"
#include "tarvel/scene/plugin_set.hpp"
#include "resize_rotate.hpp"
#include "move_snap.hpp"

namespace tarvel::renderer::tools {

namespace {

Transform moved_by(const Transform& t, float dx, float dy) {
  return Transform{t.x + dx, t.y + dy, t.scale_x, t.scale_y, t.rotation, t.extra};
}

// Each position is the stored start plus the full delta, not the last preview plus a small one.
// Repeating or skipping steps therefore leaves no drift.
void move_step(core::ToolContext& ctx, const SelectState& select, float dx, float dy) {
  for (const DragItem& item : select.drag_items) {
    set_world_preview_transform(ctx.world, ctx.state, item.entity, moved_by(item.start, dx, dy));
    pin_child_previews(ctx.world, ctx.state, item.entity);
  }
  // Only behind a leader that already moved in this step.
  for (const FollowerItem& item : select.follower_items) {
    if (!ctx.state.preview_transform(item.leader)) continue;
    set_world_preview_transform(ctx.world, ctx.state, item.entity, moved_by(item.world_start, dx, dy));
    pin_child_previews(ctx.world, ctx.state, item.entity);
  }
}

// The offsets keep their old values, since select_pointer_move reads them only while the matching
// flag is set.
void clear_snap(SelectState& select) {
  select.snap_x_active = 0;
  select.snap_y_active = 0;
  select.last_snap_ms = 0.0;
}

void common_tail(core::ToolContext& ctx, const SelectState& select, std::vector<core::OverlayItem>& guides) {
  const std::vector<Entity> selection = ctx.state.selection;
  bool rotation_given = false;
  float angle = 0.0f;
  std::optional<Rect> box;
  // A frame is worked out here only for two or more elements; otherwise the overlay refresh gets
  // no rotation or box.
  if (selection.size() >= 2 && !select.drag.is_none()) {
    std::vector<Entity> frame_entities;
    core::NextDraggableEntity next(ctx.behaviors, ctx.world, selection);
    while (auto e = next.next()) frame_entities.push_back(*e);
    // If the iterator yields nothing, the whole selection is measured instead.
    if (frame_entities.empty()) frame_entities = selection;
    angle = select.drag.is_rotate() ? select.frame_rotation : select.resize_rotation;
    box = oriented_bounds_of(ctx, frame_entities, angle);
    rotation_given = box.has_value();
  }
  select_refresh_selection_overlay(ctx, selection, rotation_given, angle, box);
  if (!guides.empty()) {
    for (auto& g : guides) ctx.state.overlays.push_back(std::move(g));
    ctx.state.changed = true;
  }
  if (select.drag.is_move() && ctx.plugins) {
    for (const auto& [id, descriptor] : ctx.plugins->by_id) descriptor->on_select_drag_move(ctx);
  }
}

}  // namespace

void select_pointer_move(core::ToolContext& ctx, SelectState& select, double now_ms) {
  float dx = ctx.input.world_position.x - select.press_world.first;
  float dy = ctx.input.world_position.y - select.press_world.second;
  std::vector<core::OverlayItem> guides;
  if (select.drag.is_move()) {
    guides = select_move_snapping(ctx, select, dx, dy, now_ms);
    // The snap offset is added to the pointer delta: a pointer 12 units from the press with an
    // offset of -2 moves the elements by 10.
    if (select.snap_x_active) dx += select.snap_x_offset;
    if (select.snap_y_active) dy += select.snap_y_offset;
    move_step(ctx, select, dx, dy);
  } else if (select.drag.is_resize()) {
    select_resize_step(ctx, select, guides);
  } else if (select.drag.is_rotate()) {
    select_rotate_step(ctx, select);
  } else {
    clear_snap(select);
  }
  common_tail(ctx, select, guides);
}

}  // namespace tarvel::renderer::tools
