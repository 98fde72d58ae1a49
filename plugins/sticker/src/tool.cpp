/*
 * Turns a pointer drag into a note or a sticker stack. A press stores the start point, moves store
 * the current point and redraw an outline kept in the tool state under a named key, and release
 * removes the outline and returns a spawn command with the element as JSON. pressed_ ties these
 * steps together: moves and releases without a prior primary press are ignored. Colour, mode and
 * author come from the options and are read when the element is built. Release and Escape both
 * hand over to the select tool.
 */
#include "tarvel/plugins/sticker/tool.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/utils/color.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::plugin_sticker {

namespace {

using nlohmann::json;

// In world units, and both axes must exceed it: a drag of 200 by 15 still counts as a click.
constexpr float kDragThreshold = 20.0f;

struct Size {
  float w, h;
};
Size default_size(bool stack_mode) { return stack_mode ? Size{176.0f, 176.0f} : Size{160.0f, 180.0f}; }

}  // namespace

// Scales the default size by the larger of the two drag ratios, so the aspect ratio holds and the
// box covers the drag. A note dragged by 80 by 180 has ratios 0.5 and 1, giving 160 by 180.
StickerRect sticker_drag_rect(bool stack_mode, float sx, float sy, float cx, float cy) {
  const Size base = default_size(stack_mode);
  const float dx = cx - sx, dy = cy - sy;
  const float k = std::max({std::fabs(dx) / std::max(base.w, 1.0f), std::fabs(dy) / std::max(base.h, 1.0f), 0.0f});
  // copysign turns a zero delta into +1, so a straight vertical drag still gets a width, growing
  // to the right.
  const float ex = sx + std::copysign(1.0f, dx) * base.w * k;
  const float ey = sy + std::copysign(1.0f, dy) * base.h * k;
  return {std::min(sx, ex), std::min(sy, ey), std::max(sx, ex), std::max(sy, ey)};
}

StickerTool::StickerTool(bool stack_tool)
    : element_type_(stack_tool ? "sticker-stack" : "sticker"), stack_mode_(stack_tool), stack_tool_(stack_tool) {}

// Follows even drags below the threshold, although such a release places a default-sized element
// instead of the outlined one.
void StickerTool::update_preview(core::ToolState& state) const {
  const StickerRect r = sticker_drag_rect(stack_mode_, start_x_, start_y_, current_x_, current_y_);
  state.set_named(std::string(core::kPolylinePreviewState),
                  core::PolylinePreview{{{r.min_x, r.min_y}, {r.max_x, r.min_y}, {r.max_x, r.max_y}, {r.min_x, r.max_y}},
                                        preview_color_,
                                        0,
                                        0,
                                        preview_thickness_,
                                        true});
}

void StickerTool::deactivate(core::ToolContext& ctx) {
  pressed_ = false;
  ctx.state.remove_named(core::kPolylinePreviewState);
  ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
}

// An absent colour keeps the earlier one, while an absent mode or author resets to a note or to
// empty text. A colour string that is not hex is stored, but the preview keeps its last colour.
void StickerTool::apply_options(const json& options) {
  if (const json* c = utils::json_member(options, "color"); c && c->is_string()) {
    color_ = c->get<std::string>();
    if (const auto n = utils::hex_color_number(color_)) {
      // For #FFF7AE, shift 8 picks F7, which is 247 / 255 = 0.969.
      const auto ch = [&](int shift) { return static_cast<float>((*n >> shift) & 0xFFu) / 255.0f; };
      preview_color_ = {ch(16), ch(8), ch(0), 1.0f};
    }
  }
  if (!stack_tool_) {
    const json* mode = utils::json_member(options, "mode");
    stack_mode_ = mode && mode->is_string() && mode->get_ref<const std::string&>() == "stack";
  }
  const auto id = utils::json_string_member(options, "authorUserId");
  author_user_id_ = id.value_or("");
  const auto name = utils::json_string_member(options, "authorDisplayName");
  author_display_name_ = name ? std::string(utils::trim_whitespace(*name)) : std::string();
}

core::ToolResponse StickerTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  const core::Vec2 p = ctx.input.world_position;
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    pressed_ = true;
    start_x_ = current_x_ = p.x;
    start_y_ = current_y_ = p.y;
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    update_preview(ctx.state);
    return core::tool_response_consumed();
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    const bool primary = (move->buttons & 1) != 0 || core::is_primary_button_pressed(ctx.input);
    if (!pressed_ || !primary) return core::tool_response_empty();
    current_x_ = p.x;
    current_y_ = p.y;
    update_preview(ctx.state);
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (up->button != 0 || !pressed_) return core::tool_response_empty();
    pressed_ = false;
    ctx.state.remove_named(core::kPolylinePreviewState);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    const Size base = default_size(stack_mode_);
    float x = p.x, y = p.y, w = base.w, h = base.h;
    // Measures to the last move, not to the release point. A shorter drag centres the default size
    // on the pointer.
    if (std::fabs(current_x_ - start_x_) > kDragThreshold && std::fabs(current_y_ - start_y_) > kDragThreshold) {
      const StickerRect r = sticker_drag_rect(stack_mode_, start_x_, start_y_, current_x_, current_y_);
      // The element's x and y are its centre: a note dragged from 0,0 to 80,90 is spawned at
      // 40,45, sized 80 by 90.
      x = (r.min_x + r.max_x) / 2.0f;
      y = (r.min_y + r.max_y) / 2.0f;
      w = r.max_x - r.min_x;
      h = r.max_y - r.min_y;
    }
    json element{{"type", stack_mode_ ? "sticker-stack" : "sticker"},
                 {"x", utils::json_f32(x)},
                 {"y", utils::json_f32(y)},
                 {"width", utils::json_f32(w)},
                 {"height", utils::json_f32(h)},
                 {"color", color_},
                 {"authorUserId", author_user_id_},
                 {"authorDisplayName", author_display_name_}};
    core::ToolResponse r;
    r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(std::move(element))}});
    r.next_tool = "select";
    r.consumed = true;
    return r;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->code != "Escape" && key->key != "Escape") return core::tool_response_empty();
    pressed_ = false;
    ctx.state.remove_named(core::kPolylinePreviewState);
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::default_));
    core::ToolResponse r;
    r.next_tool = "select";
    r.consumed = true;
    return r;
  }
  return core::tool_response_empty();
}

}  // namespace tarvel::plugin_sticker
