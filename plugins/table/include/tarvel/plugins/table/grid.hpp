#pragma once
// A table is a group whose members are its cells: the table's size, a cell's
// spans, the grid of cell entities and the insertion of a column or row.

#include <cstdint>
#include <optional>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"

namespace tarvel::plugin_table {

struct TableMeta {
  static constexpr const char* component_name = "TableMeta";
  static constexpr const char* component_key = "table.meta";
  std::uint64_t rows = 1;
  std::uint64_t cols = 1;
  friend bool operator==(const TableMeta&, const TableMeta&) = default;
};

// A stored 0 counts as 1 where a span meets geometry.
struct TableCellSpan {
  static constexpr const char* component_name = "TableCellSpan";
  static constexpr const char* component_key = "table.cell.span";
  std::uint64_t row_span = 1;
  std::uint64_t col_span = 1;
  friend bool operator==(const TableCellSpan&, const TableCellSpan&) = default;
};

std::optional<TableMeta> get_table_meta(const core::World& world, core::Entity table);
std::optional<TableCellSpan> get_table_cell_span(const core::World& world, core::Entity cell);

// rows × cols places, each the cell entity that starts there (none where no member does):
// members of the table whose parent is the table, that are "table-cell" or carry cell metadata.
using TableGrid = std::vector<std::vector<std::optional<core::Entity>>>;
TableGrid collect_table_cells(const core::World& world, core::Entity table, std::uint64_t rows, std::uint64_t cols);

// The measured grid: a table stores no track sizes, they come from its cells each time.
inline constexpr float kMinTrackSize = 40.0f;
struct TableTracks {
  std::vector<float> column_widths;
  std::vector<float> row_heights;
  float origin_x = 0.0f;  // the grid's top-left corner in the world
  float origin_y = 0.0f;
};
// None when no cell of the grid has both a `BoundingBox` and a `Transform`.
std::optional<TableTracks> layout_table_tracks(const core::World& world, std::uint64_t rows, std::uint64_t cols,
                                               const TableGrid& grid);

// Centre and size of the area of a cell starting at (column, row) with its spans; neighbouring
// boxes overlap by the 1.5 of the cells' outline.
struct CellRect {
  float cx = 0.0f, cy = 0.0f, width = 0.0f, height = 0.0f;
};
CellRect table_cell_rect(const TableTracks& tracks, std::uint64_t column, std::uint64_t row, std::uint64_t column_span,
                         std::uint64_t row_span);

// The commands that insert a column (axis 0) or a row (axis 1) at the position, at the end
// without one. Empty for a table without metadata or cells.
std::vector<core::WorldCommand> sync_table_grid(core::World& world, core::Entity table, int axis,
                                                std::optional<std::uint64_t> position);

}  // namespace tarvel::plugin_table
