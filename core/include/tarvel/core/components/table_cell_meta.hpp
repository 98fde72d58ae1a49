#pragma once
// A core component because the stacking rules and the host read it; the table
// plugin is its main user.

#include <cstdint>

namespace tarvel::core {

// A cell of a table: its row and column.
struct TableCellMeta {
  static constexpr const char* component_name = "TableCellMeta";
  static constexpr const char* component_key = "table.cell";
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  friend bool operator==(const TableCellMeta&, const TableCellMeta&) = default;
};

}  // namespace tarvel::core
