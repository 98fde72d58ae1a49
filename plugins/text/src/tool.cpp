/*
 * Lets the user draw a text box by dragging or clicking. A press records the start and shows a
 * preview rectangle, moves stretch it, and the release returns a spawn request for the new box and
 * switches to the "select" tool. The drag lives in TextToolState, while preview and cursor live in
 * the shared ToolState. Release, Escape and deactivation therefore go through stop_dragging, which
 * resets both sides.
 */
#include "tarvel/plugins/text/tool.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text/factory.hpp"
#include "tarvel/plugins/text/fresh_box.hpp"

namespace tarvel::plugin_text {
namespace {

using core::Cursor;
using core::CursorKind;
using nlohmann::json;

std::pair<float, float> pointer(const core::ToolContext& ctx) {
  return {ctx.input.world_position.x, ctx.input.world_position.y};
}

// Leaves drag_start and drag_end as they are, because the release handler still reads them through
// box_component afterwards.
void stop_dragging(TextToolState& tool, core::ToolState& state) {
  tool.dragging = false;
  state.remove_named(core::kPolylinePreviewState);
  state.set_cursor(Cursor::named(CursorKind::default_));
}

// Describes the new box as JSON. Corners are sorted, so a drag from (50, 80) to (10, 20) gives x
// 10, y 20, width 40 and height 60.
json box_component(const TextToolState& tool, std::pair<float, float> release) {
  const auto [sx, sy] = tool.drag_start;
  const auto [ex, ey] = tool.drag_end;
  json c = json::object();
  c["type"] = kTextContentKey;
  // Both directions must pass the minimum; a wide but flat drag counts as a click.
  if (std::abs(ex - sx) > kTextToolMinDrag && std::abs(ey - sy) > kTextToolMinDrag) {
    c["x"] = std::min(sx, ex);
    c["y"] = std::min(sy, ey);
    c["width"] = std::max(sx, ex) - std::min(sx, ex);
    c["height"] = std::max(sy, ey) - std::min(sy, ey);
  } else {
    // A click or a small drag: the height follows the text.
    c["x"] = release.first;
    c["y"] = release.second;
    c["width"] = kTextToolClickWidth;
  }
  c["text"] = "";
  c["fontSize"] = 16;
  return c;
}

}  // namespace

core::ToolResponse text_tool_input(TextToolState& tool, const core::ToolInputEvent& event, core::ToolContext& ctx) {
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    tool.dragging = true;
    // Both ends start at the same point, so a release without a move has no extent and is treated
    // as a click.
    tool.drag_start = tool.drag_end = pointer(ctx);
    ctx.state.set_cursor(Cursor::named(CursorKind::crosshair));
    text_tool_set_rect_preview(tool, ctx.state);
    return core::tool_response_consumed();
  }
  if (std::holds_alternative<core::PointerMove>(event)) {
    // A move without the primary button held is passed on and does not stretch the box.
    if (!tool.dragging || !core::is_primary_button_pressed(ctx.input)) return core::tool_response_empty();
    tool.drag_end = pointer(ctx);
    text_tool_set_rect_preview(tool, ctx.state);
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    // A release counts only if the press began here, so a stray one creates no box.
    if (up->button != 0 || !tool.dragging) return core::tool_response_empty();
    stop_dragging(tool, ctx.state);
    // Selected and in editing at once, so what is typed next lands in it.
    core::PasteSpawn spawn;
    spawn.components.emplace_back(box_component(tool, pointer(ctx)));
    spawn.select = true;
    spawn.edit = true;
    // The box does not exist yet, only the request for it, so the wish is left as a world
    // resource.
    ctx.world.resources().insert(FreshTextBoxWanted{});
    core::ToolResponse r;
    r.paste_entities.push_back(std::move(spawn));
    r.next_tool = "select";
    r.consumed = true;
    return r;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    // Either field may name the key. Escape leaves the tool even when no drag is under way.
    if (key->code != "Escape" && key->key != "Escape") return core::tool_response_empty();
    stop_dragging(tool, ctx.state);
    core::ToolResponse r;
    r.next_tool = "select";
    r.consumed = true;
    return r;
  }
  return core::tool_response_empty();
}

void text_tool_deactivate(TextToolState& tool, core::ToolContext& ctx) { stop_dragging(tool, ctx.state); }

// Sorts the corners first, so the outline runs in the same order whichever way the user drags.
void text_tool_set_rect_preview(const TextToolState& tool, core::ToolState& state) {
  const auto [sx, sy] = tool.drag_start;
  const auto [ex, ey] = tool.drag_end;
  const float x0 = std::min(sx, ex), y0 = std::min(sy, ey), x1 = std::max(sx, ex), y1 = std::max(sy, ey);
  state.set_named(std::string(core::kPolylinePreviewState),
                  core::PolylinePreview{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, tool.preview_color, 0, 0,
                                        tool.preview_width, true});
}

core::ToolResponse TextTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  return text_tool_input(state, event, ctx);
}

void TextTool::deactivate(core::ToolContext& ctx) { text_tool_deactivate(state, ctx); }

}  // namespace tarvel::plugin_text
