#pragma once
// The select tool's state between events, which the tool holds and its
// handlers change in place, and the named entries the tool keeps in the
// ToolState for the host, the frame loop and other plugins.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/cursor.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::renderer::tools {

using core::Entity;
using core::Rect;
using core::Transform;
using core::Vec2;

inline constexpr const char* kSelectFrameCacheKey = "select.frame_cache";
inline constexpr const char* kSelectDragTextureReadyKey = "select.drag_texture_ready";

// One byte: 0-7 a resize with that handle, 8 none, 9 move, 11 rotate.
struct DragKind {
  std::uint8_t value = 8;

  static constexpr DragKind resize(std::uint8_t handle) { return DragKind{static_cast<std::uint8_t>(handle & 7)}; }
  static constexpr DragKind none() { return DragKind{8}; }
  static constexpr DragKind move() { return DragKind{9}; }
  static constexpr DragKind rotate() { return DragKind{11}; }
  constexpr bool is_resize() const { return value < 8; }
  constexpr bool is_none() const { return value == 8; }
  constexpr bool is_move() const { return value == 9; }
  constexpr bool is_rotate() const { return value == 11; }
  constexpr std::uint8_t handle() const { return value; }  // meaningful for a resize
  friend constexpr bool operator==(DragKind, DragKind) = default;
};

enum class MarqueeKind : std::uint8_t { none, rectangle, lasso };

// An entity a drag changes, with its world transform at the start and the
// offset from its position to its centre. The release compares against the
// stored (parent-space) Transform of the start, not the world one.
struct DragItem {
  Entity entity;
  Transform start;
  Vec2 pivot_offset;
  Transform stored_start;  // the stored Transform at the start; `start` when it had none

  DragItem() = default;
  DragItem(Entity e, Transform s, Vec2 offset) : DragItem(e, s, offset, s) {}
  DragItem(Entity e, Transform s, Vec2 offset, Transform stored)
      : entity(e), start(s), pivot_offset(offset), stored_start(stored) {}
  friend bool operator==(const DragItem&, const DragItem&) = default;
};

// An entity carried along by a move, with its stored Transform at the start
// and the same in world space, which the move steps work from.
struct FollowerItem {
  Entity entity;
  Transform start;
  Entity leader;
  Transform world_start;

  FollowerItem() = default;
  FollowerItem(Entity e, Transform s, Entity l) : FollowerItem(e, s, l, s) {}
  FollowerItem(Entity e, Transform s, Entity l, Transform world)
      : entity(e), start(s), leader(l), world_start(world) {}
  friend bool operator==(const FollowerItem&, const FollowerItem&) = default;
};

using ComponentValues = std::vector<std::pair<std::string, nlohmann::json>>;

struct EntitySnapshot {
  Entity entity;
  ComponentValues components;
};

// An element-specific handle edit started by a press.
struct HandleGrab {
  std::vector<EntitySnapshot> snapshots;
  std::vector<std::pair<Entity, Transform>> anchors;  // restored on cancel
  Entity entity;
  Vec2 grab;  // the handle's world point at the press
  std::uint32_t handle_id = 0;
  bool started = false;
};

// What the release of a press on an element fires: its click action, or
// nothing (the press only selected it).
struct PendingClick {
  std::optional<core::ClickAction> action;
};

// A press that a plugin took over to create an element by dragging.
struct PluginDrag {
  std::vector<utils::JsonBox> components;
  core::Cursor cursor;
  std::optional<Entity> select_entity;
};

// A box flagged present, as the drag start fills it.
struct OptionalBox {
  bool present = false;
  Rect box;
};

struct SelectState {
  std::vector<std::pair<float, float>> lasso_screen_points;
  std::vector<std::pair<float, float>> lasso_world_points;
  std::vector<DragItem> drag_items;
  std::vector<FollowerItem> follower_items;
  std::optional<HandleGrab> handle_grab;
  std::optional<PluginDrag> plugin_drag;
  std::optional<PendingClick> pending_click;
  core::Cursor cursor;
  std::uint32_t snap_x_active = 0;
  float snap_x_offset = 0.0f;
  std::uint32_t snap_y_active = 0;
  float snap_y_offset = 0.0f;
  std::map<Entity, std::pair<float, float>> start_sizes;
  std::map<Entity, ComponentValues> edit_baselines;
  std::optional<Entity> select_on_release;
  std::optional<Entity> last_clicked;
  std::pair<float, float> press_screen{0.0f, 0.0f};
  std::pair<float, float> press_world{0.0f, 0.0f};
  // Drag working values, set up by the drag start.
  std::pair<float, float> rotate_pivot{0.0f, 0.0f};
  double last_preview_ms = 0.0;
  double last_snap_ms = 0.0;
  double last_hover_ms = 0.0;
  OptionalBox start_frame;
  OptionalBox snap_bounds;
  float resize_rotation = 0.0f;
  float rotate_start_angle = 0.0f;
  float frame_rotation = 0.0f;
  bool moved = false;
  bool pressed_on_element = false;
  bool pressed = false;
  bool drag_started = false;
  // A move of a started move drag came before the drag's picture was ready: the frame that
  // finds it ready takes the pointer's place then.
  bool move_held = false;
  MarqueeKind marquee = MarqueeKind::none;
  DragKind drag;
};

// The frame of a multi-selection as the last drag left it, keyed by the
// sorted packed bits of its entities.
struct SelectFrameCache {
  std::vector<std::uint64_t> ids;
  Rect box;
  float rotation = 0.0f;
};

// None when absent or stored under another type.
std::optional<SelectFrameCache> get_select_frame_cache(const core::ToolState& state);

// Leaves the changed flag alone.
void set_select_drag_texture_ready(core::ToolState& state);

// The sorted packed bits (generation << 32 | index) the frame cache is keyed by.
std::vector<std::uint64_t> frame_cache_ids(std::span<const Entity> entities);

}  // namespace tarvel::renderer::tools
