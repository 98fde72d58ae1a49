#pragma once
// Dragging a border between two columns or rows of a table (or its outer left or top edge) from
// a selected cell: the border under the pointer, the preview drawn while dragging (the world is
// not touched) and the write at the release.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_table {

// Handle code: bits 0–15 the track, bit 16 the leading outer edge, bits 24–31 the axis.
inline constexpr std::uint32_t kLeadingEdgeBit = 1u << 16;
inline constexpr std::uint32_t kColumnBorder = 1u << 24;
inline constexpr std::uint32_t kRowBorder = 2u << 24;
inline constexpr std::uint32_t kColumnBorderFlags = 13;
inline constexpr std::uint32_t kRowBorderFlags = 15;
inline constexpr std::string_view kResizePreviewKey = "table.resize.preview";

// The named tool-state entry of the latest preview step.
struct TableResizePreview {
  core::Entity table;
  std::uint32_t code = 0;
  float x = 0.0f, y = 0.0f;
};

std::optional<core::HandleHit> table_border_at(const core::World& world, core::Entity cell, core::Vec2 p, float zoom);
// Previews the border moved to p; answers p.
core::Vec2 table_border_preview(const core::World& world, core::Entity cell, std::uint32_t code, core::Vec2 p,
                                core::ToolState& state);
// The transforms that keep the cells' children in place while the cells are drawn stretched.
std::vector<std::pair<core::Entity, core::Transform>> table_border_children(const core::World& world,
                                                                            core::Entity cell, std::uint32_t code,
                                                                            core::Vec2 p);
// Writes the drag into the world: true when the table changed.
bool table_border_finish(core::World& world, core::Entity cell, std::uint32_t code, core::Vec2 p,
                         const core::ToolState& state);

}  // namespace tarvel::plugin_table
