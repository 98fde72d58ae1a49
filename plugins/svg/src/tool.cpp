/*
 * Lets the user place an icon on the board by a click or a drag. A press records the start point,
 * moves update the current point and publish a preview, and the release sends one spawn command
 * and hands over to the select tool. The dragging flag ties these steps together: moves and
 * releases without an accepted press are left unhandled. Escape and deactivation drop the drag
 * without spawning.
 */
#include "tarvel/plugins/svg/tool.hpp"

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/svg/factory.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_svg {
namespace {

using nlohmann::json;

// At least 1, taken in double before the f32: a NaN gives 1.
float at_least_one(const json& v) {
  const double d = v.get<double>();
  return std::isnan(d) ? 1.0f : static_cast<float>(std::max(d, 1.0));
}

struct Box {
  float x, y, width, height;
};

// The x and y of the box are its centre, and the drag may run in any direction: from (10, 40) to
// (30, 20) gives centre (20, 30) and size 20 x 20.
Box spanned(const IconTool& t) {
  const float x0 = std::fmin(t.start_x, t.current_x), x1 = std::fmax(t.start_x, t.current_x);
  const float y0 = std::fmin(t.start_y, t.current_y), y1 = std::fmax(t.start_y, t.current_y);
  return {(x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, y1 - y0};
}

void end_drag(IconTool& tool, core::ToolState& state, core::CursorKind cursor) {
  tool.dragging = false;
  state.remove_named(kSvgPreviewState);
  state.set_cursor(core::Cursor::named(cursor));
}

}  // namespace

// Keys that are absent or of the wrong type leave the field as it was. size is read last and so
// beats width and height: width 40 with size 32 gives 32 x 32.
void IconTool::apply_options(const json& options) {
  if (auto name = utils::json_string_member(options, "iconName")) {
    icon_name = std::move(*name);
  } else if (auto other = utils::json_string_member(options, "icon")) {
    icon_name = std::move(*other);
  }
  if (auto a = utils::json_string_member(options, "atlas")) atlas = std::move(*a);
  if (const json* w = utils::json_member(options, "width"); w && w->is_number()) width = at_least_one(*w);
  if (const json* h = utils::json_member(options, "height"); h && h->is_number()) height = at_least_one(*h);
  if (const json* s = utils::json_member(options, "size"); s && s->is_number()) width = height = at_least_one(*s);
}

void IconTool::deactivate(core::ToolContext& ctx) { end_drag(*this, ctx.state, core::CursorKind::default_); }

core::ToolResponse IconTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  const core::Vec2 p = ctx.input.world_position;
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    // The press is consumed but starts no drag, so the moves and the release that follow fall
    // through as unhandled.
    if (icon_name.empty()) return core::tool_response_consumed();
    dragging = true;
    start_x = current_x = p.x;
    start_y = current_y = p.y;
    ctx.state.set_cursor(core::Cursor::named(core::CursorKind::crosshair));
    return core::tool_response_consumed();
  }
  if (const auto* move = std::get_if<core::PointerMove>(&event)) {
    // Bit 0 of buttons is the primary button. A move without it is ignored but does not end the
    // drag.
    if (!dragging || !((move->buttons & 1) || core::is_primary_button_pressed(ctx.input)))
      return core::tool_response_empty();
    current_x = p.x;
    current_y = p.y;
    const Box b = spanned(*this);
    ctx.state.set_named(kSvgPreviewState, SvgPreview{icon_name, atlas, b.x, b.y, b.width, b.height});
    ctx.state.changed = true;
    return core::tool_response_consumed();
  }
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (!dragging || up->button != 0) return core::tool_response_empty();
    end_drag(*this, ctx.state, core::CursorKind::crosshair);
    // A plain click gives the configured size centred on the pointer. Both axes must pass the
    // threshold to replace it, so a long but flat drag still gets the configured size.
    Box b{p.x, p.y, width, height};
    // The last move's place decides, not the release's.
    if (std::fabs(current_x - start_x) > kDragThreshold && std::fabs(current_y - start_y) > kDragThreshold)
      b = spanned(*this);
    json component{{"type", kIconComponentKey},        {"icon", icon_name},
                   {"atlas", atlas},                   {"width", utils::json_f32(b.width)},
                   {"height", utils::json_f32(b.height)}, {"x", utils::json_f32(b.x)},
                   {"y", utils::json_f32(b.y)}};
    core::ToolResponse r = core::tool_response_consumed();
    r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(std::move(component))}});
    r.next_tool = "select";
    return r;
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->key != "Escape") return core::tool_response_empty();
    end_drag(*this, ctx.state, core::CursorKind::default_);
    core::ToolResponse r = core::tool_response_consumed();
    r.next_tool = "select";
    return r;
  }
  return core::tool_response_empty();
}

}  // namespace tarvel::plugin_svg
