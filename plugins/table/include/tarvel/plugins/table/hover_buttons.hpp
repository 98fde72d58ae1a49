#pragma once
// The buttons around a selected table near the pointer: "+" on either side of the column and the
// row under the pointer, and a grip above a column and left of a row that selects the line. They
// are local entities of the board world (never in the document), of a constant size on screen,
// rebuilt only when the hovered tracks, the zoom or the table's place on screen change.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_table {

inline constexpr std::array<float, 4> kButtonIdle{0.84f, 0.84f, 0.87f, 0.72f};
inline constexpr std::array<float, 4> kButtonHovered{0.72f, 0.72f, 0.77f, 0.92f};

// No column (the pointer in the margin), or one.
using HoveredTrack = std::optional<std::uint64_t>;

class TableHoverButtons final : public core::systems::WorldSystem {
 public:
  void run(core::World& world, core::ToolState& state) override { table_hover_buttons(world, &state); }
  std::string_view name() const override { return "table_hover_buttons"; }

  void table_hover_buttons(core::World& world, const core::ToolState* state);

  // Unset (no build since the last reset) forces the next rebuild.
  std::optional<HoveredTrack> hovered_column;
  HoveredTrack hovered_row;
  std::array<std::int64_t, 6> layout_key{};
  bool visible = false, column_add_shown = false, row_add_shown = false;
  std::vector<core::Entity> buttons;
  std::optional<core::Entity> table;

 private:
  void despawn_hover_buttons(core::World& world);
  void hide(core::World& world);
};

}  // namespace tarvel::plugin_table
