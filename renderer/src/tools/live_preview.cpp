/*
 * Builds the "preview" events that tell the host about a running select interaction: the cursor, a
 * mode, and the data that mode needs. `select_preview_json` limits the rate and appends the event,
 * and `select_preview_object` gathers its content from the tool context and the select state.
 */
#include "tarvel/renderer/tools/live_preview.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::renderer::tools {

namespace {

using nlohmann::json;

// The order decides when several states are set: a drag wins over a grabbed handle, and a handle
// over a marquee. A marquee reports "select" only once `moved` is set, so a bare press still reads
// as "cursor".
const char* preview_mode(const SelectState& select) {
  if (select.drag.is_move()) return "move";
  if (select.drag.is_resize()) return "resize";
  if (select.drag.is_rotate()) return "rotate";
  if (select.handle_grab) return "handle";
  if (select.moved && select.marquee != MarqueeKind::none) return "select";
  return "cursor";
}

json transform_entry(const core::World& world, const SelectState& select, Entity e, const Transform& t) {
  json entry{{"entity", preview_entity_id(world, e)},
             {"position", {t.x, t.y}},
             {"rotation", t.rotation},
             {"scale", {t.scale_x, t.scale_y}}};
  // Elements that resize their own box report its size, not a scale.
  if (select.start_sizes.contains(e)) {
    if (const auto* box = world.get<core::BoundingBox>(e)) {
      entry["width"] = box->width();
      entry["height"] = box->height();
    }
  }
  return entry;
}

}  // namespace

// Falls back to the entity's raw bits when it has no stable id, so an id always goes out.
std::uint64_t preview_entity_id(const core::World& world, Entity e) {
  if (auto id = world.entity_stable_id(e)) return *id;
  return e.to_bits();
}

json select_preview_object(core::ToolContext& ctx, const SelectState& select) {
  const std::string mode = preview_mode(select);
  json preview{{"cursor", {{"x", ctx.input.world_position.x}, {"y", ctx.input.world_position.y}}}, {"mode", mode}};

  if (mode == "move" || mode == "resize" || mode == "rotate") {
    json transforms = json::array();
    for (const auto& [e, t] : ctx.state.preview_transforms) {
      // Children follow their parent on the other side.
      if (ctx.world.has<core::Parent>(e)) continue;
      transforms.push_back(transform_entry(ctx.world, select, e, t));
    }
    if (!transforms.empty()) preview["transforms"] = std::move(transforms);
    // Unlike `transforms`, this list is not filtered by parent, so a dragged child can be named
    // here without a transform entry of its own.
    if (!select.drag_items.empty()) {
      json primary = json::array();
      for (const DragItem& item : select.drag_items) primary.push_back(preview_entity_id(ctx.world, item.entity));
      preview["primary"] = std::move(primary);
    }
  }

  // A generation of zero is treated as no target, and the preview then carries no `handle_edit`
  // key.
  if (auto handle = core::get_handle_edit_preview(ctx.state); handle && handle->entity_generation != 0) {
    preview["handle_edit"] = {{"entity", preview_entity_id(ctx.world, handle->entity())},
                              {"handle_id", handle->handle_id},
                              {"position", {handle->x, handle->y}}};
  }

  if (mode == "rotate" && !ctx.state.selection.empty()) {
    if (auto t = core::effective_world_transform(ctx.state, ctx.world, ctx.state.selection.front())) {
      preview["editor_rotation"] = t->rotation;
    }
  }
  return preview;
}

void select_preview_json(core::ToolContext& ctx, SelectState& select, core::ToolResponse& response, double now_ms) {
  // A call inside the interval adds nothing and leaves the time alone, so the wait is measured
  // from the last preview sent and not from the last attempt.
  if (now_ms - select.last_preview_ms < kPreviewIntervalMs) return;
  select.last_preview_ms = now_ms;
  response.host_events.push_back(core::HostEvent{"preview", select_preview_object(ctx, select)});
}

}  // namespace tarvel::renderer::tools
