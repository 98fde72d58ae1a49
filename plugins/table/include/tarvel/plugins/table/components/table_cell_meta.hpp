#pragma once

#include <cstdint>

namespace tarvel::plugin_table::components {

// A cell of a table: its row and column.
struct TableCellMeta {
  static constexpr const char* component_name = "TableCellMeta";
  static constexpr const char* component_key = "table.cell";
  std::uint32_t row = 0;
  std::uint32_t col = 0;
};

}  // namespace tarvel::plugin_table::components
