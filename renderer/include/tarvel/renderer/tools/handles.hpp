#pragma once
// What lies under the pointer for the select tool: a resize or the rotate
// handle of the selection frame, an element's own handle, or the element a
// click selects; and two services the same callers use. Sizes are screen
// pixels turned into world units by the zoom.

#include <cstdint>
#include <optional>
#include <tuple>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/cursor.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::renderer::tools {

using core::Entity;
using core::Vec2;

// Resize handles: 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right,
// 5 bottom, 6 bottom-left, 7 left. 255 stands for none where a byte is returned.
inline constexpr std::uint8_t kNoHandle = 255;
inline constexpr float kHandleTolerancePx = 13.0f;
inline constexpr float kRotateHandleOffsetPx = 24.0f;
inline constexpr float kRotateHandleRadiusPx = 12.0f;

// An element's own handle under the point.
struct ElementHandleHit {
  Entity entity;
  float x = 0.0f;
  float y = 0.0f;
  std::uint32_t handle_id = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const ElementHandleHit&, const ElementHandleHit&) = default;
};

// Larger is on top: ZIndex layer, then its z, then the ZOrder level.
using StackingKey = std::tuple<std::uint8_t, std::int32_t, std::uint32_t>;
StackingKey stacking_key(const core::World& world, Entity e);

// Unchanged when |angle| < 0.0001.
Vec2 rotate_point_about(float x, float y, float cx, float cy, float angle);

std::optional<std::uint8_t> select_handle_at_point(core::ToolContext& ctx, float x, float y);
// The frame's rotation does not turn the cursor.
core::Cursor handle_cursor(std::uint8_t handle);

// The rotate handle's centre: 24 screen pixels diagonally out from the frame's
// bottom-left corner.
Vec2 rotate_handle_center(const SelectionFrame& frame, float zoom);
// The rotate handle of the current selection's frame lies within 12 pixels of the point.
bool select_rotate_handle_at_point(core::ToolContext& ctx, float x, float y);

std::optional<ElementHandleHit> select_element_handle_at_point(core::ToolContext& ctx, float x, float y);

// At the InputState's world pointer.
std::optional<Entity> pick_click_target(core::ToolContext& ctx);
std::optional<Entity> pick_top_level_hit(core::ToolContext& ctx);
std::optional<Entity> pick_text_child_hit(core::ToolContext& ctx);
Entity resolve_selection_target(core::ToolContext& ctx, Entity e);
Entity resolve_child_target(const core::World& world, Entity child);

// On another participant's lock list, or a group with a member on it.
bool is_held_by_remote_user(const core::World& world, Entity e);

// The world pointer in the element's own unscaled box coordinates.
std::optional<Vec2> pointer_in_local_box(core::ToolContext& ctx, Entity e);

}  // namespace tarvel::renderer::tools
