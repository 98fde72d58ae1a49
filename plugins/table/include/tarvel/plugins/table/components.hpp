#pragma once
// The table's own components and the entity tests every table operation uses.
// A cell's place (`core::TableCellMeta`) lives in core because the stacking reads it.

#include <cstdint>

#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/world.hpp"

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

// Counts are stored as read, whatever they are; a table beyond this many rows or columns
// (a peer's, never ours: the tool makes at most 12) has no grid, so nothing allocates per track.
inline constexpr std::uint64_t kMaxTableTracks = 4096;

// The entity's type is exactly "table".
bool is_table(const core::World& world, core::Entity e);
// Of type "table-cell", or a member of a table group.
bool is_table_cell(const core::World& world, core::Entity e);

// A table past core::kMaxShownTableCells: only its first rows and columns are in the world, so
// nothing that rewrites the whole table (a new row or column, a resize, a move, a border drag)
// applies to it; its shown cells' text stays editable.
bool is_reduced_table(const core::World& world, core::Entity table);

inline std::uint64_t span_or_one(std::uint64_t span) { return span == 0 ? 1 : span; }

}  // namespace tarvel::plugin_table
