/*
 * Turns pointer, key and per-update input into new frames, in one of two modes. Without a preset,
 * a left drag draws an outline, and its release emits a spawn command with the drawn sides. With a
 * preset, the outline follows the pointer and a press places the frame at once; update() takes the
 * same route when options ask for a spawn. apply_options() sets the state that handle_input() and
 * update() read, and both routes end by handing over to the select tool.
 */
#include "tarvel/plugins/frame/tool.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/frame/lib.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_frame {

namespace {

using nlohmann::json;
using core::ToolResponse;

// The JSON writer cannot hold NaN or infinities: such a position becomes 0.
json num(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(0.0); }

// Overlays are pushed, not replaced, so without the clear each pointer move would add one more
// outline.
void show_rect(core::ToolState& state, float x0, float y0, float x1, float y1) {
  state.clear_overlays();
  state.push_overlay(core::OutlineRect{x0, y0, x1, y1});
}

}  // namespace

std::string FrameTool::next_title() { return "Frame " + std::to_string(title_counter++); }

// Leaves the preset and the request flags alone, so options applied before activation still count.
void FrameTool::activate(core::ToolContext& ctx) {
  dragging = false;
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
}

void FrameTool::deactivate(core::ToolContext& ctx) {
  dragging = false;
  ctx.state.clear_overlays();
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

// A key that is absent or has the wrong type leaves the earlier value in place.
void FrameTool::apply_options(const json& options) {
  if (!options.is_object()) return;
  if (const json* size = utils::json_member(options, "size"); size && size->is_string()) {
    const auto& s = size->get_ref<const std::string&>();
    const auto p = frame_preset_from_name(s);
    // An unknown name and "custom" both go back to free drawing.
    if (!p || *p == FrameSizePreset::custom) {
      preset.reset();
    } else {
      preset = *p;
      landscape = preset_default_landscape(*p);
    }
  }
  if (const json* v = utils::json_member(options, "spawn"); v && v->is_boolean()) spawn_requested = v->get<bool>();
  if (const json* v = utils::json_member(options, "focus"); v && v->is_boolean()) focus = v->get<bool>();
  // Must come after "size", which resets landscape to the preset's default; an explicit
  // orientation then overrides it.
  if (const json* v = utils::json_member(options, "orientation"); v && v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "landscape") landscape = true;
    if (s == "portrait") landscape = false;
  }
}

// Orders the corners, so dragging from (50, 40) to (10, 90) gives the outline (10, 40, 50, 90).
void FrameTool::frame_tool_draw_drag_overlay(core::ToolState& state) const {
  state.clear_overlays();
  if (!dragging) return;
  state.push_overlay(core::OutlineRect{std::min(drag_start_x, drag_current_x), std::min(drag_start_y, drag_current_y),
                                       std::max(drag_start_x, drag_current_x), std::max(drag_start_y, drag_current_y)});
}

ToolResponse FrameTool::frame_tool_spawn(float x, float y, core::ToolState& state) {
  if (!preset) return core::tool_response_consumed();
  const FrameSizePreset p = *preset;
  // The frame is described by its centre and preset name; no width or height is written.
  json component{{"type", "frame"},
                 {"x", num(x)},
                 {"y", num(y)},
                 {"title", next_title()},
                 {"sizePreset", frame_preset_name(p)},
                 {"orientation", landscape ? "landscape" : "portrait"}};
  state.clear_overlays();
  ToolResponse r;
  if (focus) {
    // The zoom target is the frame's own box: a size of 595 by 842 at (0, 0) gives (-297.5, -421,
    // 297.5, 421).
    const PresetSize s = oriented_frame_preset_size(p, landscape);
    r.zoom_to = core::BoundingBox{x - s.width / 2.0f, y - s.height / 2.0f, x + s.width / 2.0f, y + s.height / 2.0f};
  }
  // A preset serves for one frame; if the tool is used again without new options, the next press
  // starts a free drag.
  preset.reset();
  dragging = false;
  spawn_requested = false;
  focus = false;
  // The host's spawn-and-select path: the new frame becomes the selection.
  core::PasteSpawn spawn;
  spawn.components.emplace_back(std::move(component));
  spawn.select = true;
  r.paste_entities.push_back(std::move(spawn));
  r.next_tool = "select";
  r.consumed = true;
  return r;
}

ToolResponse FrameTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  const core::Vec2 p = ctx.input.world_position;
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    if (preset) return frame_tool_spawn(p.x, p.y, ctx.state);
    dragging = true;
    // Both ends start equal, so a click without a move has size 0 and makes no frame on release.
    drag_start_x = drag_current_x = p.x;
    drag_start_y = drag_current_y = p.y;
    frame_tool_draw_drag_overlay(ctx.state);
    return core::tool_response_consumed();
  }
  if (std::holds_alternative<core::PointerMove>(event)) {
    // A running drag goes on even if options set a preset in the middle of it.
    if (preset && !dragging) {
      const PresetSize s = oriented_frame_preset_size(*preset, landscape);
      show_rect(ctx.state, p.x - s.width / 2.0f, p.y - s.height / 2.0f, p.x + s.width / 2.0f, p.y + s.height / 2.0f);
      return core::tool_response_consumed();
    }
    if (dragging) {
      drag_current_x = p.x;
      drag_current_y = p.y;
      frame_tool_draw_drag_overlay(ctx.state);
      return core::tool_response_consumed();
    }
    return core::tool_response_empty();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    // The release after a preset press lands here too, as that press starts no drag.
    if (up->button != 0 || !dragging) return core::tool_response_empty();
    dragging = false;
    ctx.state.clear_overlays();
    const float x0 = std::min(drag_start_x, drag_current_x), x1 = std::max(drag_start_x, drag_current_x);
    const float y0 = std::min(drag_start_y, drag_current_y), y1 = std::max(drag_start_y, drag_current_y);
    const float w = x1 - x0, h = y1 - y0;
    // Both sides must exceed 10: 50 by 10 makes nothing. Written as a negated test, it also turns
    // away NaN sides. Returning before next_title() uses up no number.
    if (!(w > 10.0f && h > 10.0f)) return core::tool_response_consumed();
    json component{{"type", "frame"},           {"x", num((x0 + x1) * 0.5f)}, {"y", num((y0 + y1) * 0.5f)},
                   {"width", num(w)},           {"height", num(h)},           {"title", next_title()}};
    ToolResponse r;
    r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(std::move(component))}});
    r.next_tool = "select";
    r.consumed = true;
    return r;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    // Escape undoes one step at a time: first the drag, then the preset. With neither, the key is
    // left unconsumed.
    if (key->code != "Escape" && key->key != "Escape") return core::tool_response_empty();
    if (dragging) {
      dragging = false;
    } else if (preset) {
      preset.reset();
    } else {
      return core::tool_response_empty();
    }
    ctx.state.clear_overlays();
    return core::tool_response_consumed();
  }
  return core::tool_response_empty();
}

ToolResponse FrameTool::update(core::ToolContext& ctx) {
  // The request stays set while a drag runs or no preset is chosen, and is served on a later
  // update.
  if (!spawn_requested || !preset || dragging) return core::tool_response_empty();
  spawn_requested = false;
  return frame_tool_spawn(ctx.input.camera_position.x, ctx.input.camera_position.y, ctx.state);
}

}  // namespace tarvel::plugin_frame
