#pragma once
// The drag of one element into, within or out of layout containers, kept in the tool state
// under "layout.drag" from the drag's start to its release.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class ToolState;
}

namespace tarvel::plugin_layout {

inline constexpr std::string_view kLayoutDragState = "layout.drag";

struct SnapshotMember {
  ecs::Entity entity;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::int32_t order = 0;
};

struct LayoutDrag {
  // Member lists of the containers the drag has visited, the dragged element left out.
  std::vector<std::pair<ecs::Entity, std::vector<SnapshotMember>>> snapshots;
  ecs::Entity dragged;
  std::optional<ecs::Entity> source;
  std::optional<ecs::Entity> target;
  std::uint64_t index = 0;
  std::array<float, 2> size{80.0f, 80.0f};
  std::array<float, 2> grab_offset{0.0f, 0.0f};
  bool preview_valid = false;
  std::array<float, 4> preview{};
  bool hover_valid = false;
  std::array<float, 4> hover{};
};

const LayoutDrag* layout_drag_state(const core::ToolState& state);
void set_layout_drag_state(core::ToolState& state, LayoutDrag drag);

}  // namespace tarvel::plugin_layout
