#pragma once
// The frame of a set of entities (box, angle, pivot, rotatability), the
// group queries it rests on, the handle mode of a set and the rebuild of the
// selection chrome overlay.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::renderer::tools {

using core::Entity;
using core::Rect;
using core::Vec2;

struct SelectionFrame {
  static constexpr std::uint8_t kBox = 0;        // pivot at the box centre
  static constexpr std::uint8_t kWithPivot = 1;  // explicit pivot
  static constexpr std::uint8_t kNone = 2;

  std::uint8_t kind = kNone;
  float pivot_x = 0.0f;
  float pivot_y = 0.0f;
  // Unrotated box; turned by `rotation` about the pivot it is the frame on the board.
  float min_x = 0.0f;
  float min_y = 0.0f;
  float max_x = 0.0f;
  float max_y = 0.0f;
  float rotation = 0.0f;
  bool rotatable = false;

  bool exists() const { return kind != kNone; }
  Rect box() const { return Rect{min_x, min_y, max_x, max_y}; }
  Vec2 pivot() const;  // the explicit pivot, else the box centre
  friend bool operator==(const SelectionFrame&, const SelectionFrame&) = default;
};

// 0 all eight resize handles, 1 corners only, 2 edge midpoints only, 3 no handles.
using SelectionHandleMode = std::uint8_t;
inline constexpr SelectionHandleMode kNoHandles = 3;

// Rotations closer than this count as one.
inline constexpr float kCommonAngleTolerance = 1e-4f;

SelectionFrame selection_frame_of(core::ToolContext& ctx, std::span<const Entity> entities);
std::optional<Rect> oriented_bounds_of(core::ToolContext& ctx, std::span<const Entity> entities, float angle);
SelectionHandleMode selection_handle_mode(core::ToolContext& ctx, std::span<const Entity> entities);

// The group's listed members that name it, then any other entity naming it; none when empty.
std::optional<std::vector<Entity>> group_member_entities(const core::World& world, Entity group);
bool parent_is_non_selectable(const core::World& world, Entity e);

// Keeps the plugins' drop and insertion markers (and the handle-edit marker
// while an element still has edit state), and pushes the frame of `entities`
// with the given rotation and box in place of the computed ones.
void select_refresh_selection_overlay(core::ToolContext& ctx, std::span<const Entity> entities, bool rotation_given,
                                      float rotation, std::optional<Rect> box_given);

}  // namespace tarvel::renderer::tools
