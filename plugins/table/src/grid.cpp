#include "tarvel/plugins/table/grid.hpp"

#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"

namespace tarvel::plugin_table {

std::optional<TableMeta> get_table_meta(const core::World& world, core::Entity table) {
  const auto* meta = world.get<TableMeta>(table);
  return meta ? std::optional<TableMeta>(*meta) : std::nullopt;
}

std::optional<TableCellSpan> get_table_cell_span(const core::World& world, core::Entity cell) {
  const auto* span = world.get<TableCellSpan>(cell);
  return span ? std::optional<TableCellSpan>(*span) : std::nullopt;
}

TableGrid collect_table_cells(const core::World& world, core::Entity table, std::uint64_t rows, std::uint64_t cols) {
  TableGrid grid(rows, std::vector<std::optional<core::Entity>>(cols));
  for (core::Entity member : world.group_members_of(table)) {
    const auto* parent = world.get<core::Parent>(member);
    if (!parent || parent->entity != table) continue;
    const auto* cell = world.get<core::TableCellMeta>(member);
    if (!cell) continue;
    if (cell->row < rows && cell->col < cols) grid[cell->row][cell->col] = member;
  }
  return grid;
}

// Inserting a track moves and resizes the cells by the measured track sizes, which come with
// the table's layout; until it exists no track is inserted.
std::vector<core::WorldCommand> sync_table_grid(core::World&, core::Entity, int, std::optional<std::uint64_t>) {
  return {};
}

}  // namespace tarvel::plugin_table
