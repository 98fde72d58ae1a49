#pragma once
// Putting a member into its slot, and the row packing of the automatic grid.

#include <cstddef>
#include <span>
#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class ElementBehavior;
class World;
}  // namespace tarvel::core

namespace tarvel::plugin_layout {

struct WrapItem {
  float width = 0.0f;
  float height = 0.0f;
  std::size_t index = 0;  // the caller's own; copied into the lines
};

struct WrapContext {
  std::span<const WrapItem> items;
  float gap_x = 0.0f;
  float available_width = 0.0f;
  float gap_y = 0.0f;
};

struct WrapLines {
  std::vector<std::vector<WrapItem>> lines;
  std::size_t line_count = 0;
  float total_height = 0.0f;
};

// Every item counts at least 1 by 1 before scaling; the first item of a line always fits.
WrapLines wrap_items_into_lines(const WrapContext& ctx, float scale);
bool wrap_fits_at_scale(const WrapContext& ctx, float available_height, float scale);

// Moves the member to (cx, cy) and makes it w by h (scaling it, or resizing it when its
// behaviour resizes its box); nested containers only move. Writes only beyond 0.0001.
void place_layout_item(core::World& world, const core::ElementBehavior* behavior, ecs::Entity e, float w0, float h0,
                       float sx0, float sy0, float w, float h, float cx, float cy);
// The same, answering whether it wrote anything.
bool place_layout_item_changed(core::World& world, const core::ElementBehavior* behavior, ecs::Entity e, float w0,
                               float h0, float sx0, float sy0, float w, float h, float cx, float cy);

}  // namespace tarvel::plugin_layout
