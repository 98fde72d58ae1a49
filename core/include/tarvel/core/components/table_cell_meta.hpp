#pragma once
// A core component because the stacking rules and the host read it; the table
// plugin is its main user.

#include <algorithm>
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

// A table shows at most this many cells (a 100 × 100 table whole); of a larger one, a peer's,
// only its first rows and columns that fit are made into elements.
inline constexpr std::uint64_t kMaxShownTableCells = 10000;

struct ShownTableCells {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  bool whole = true;
};

// The first rows and columns of a rows × cols table that are shown: all of them within the
// bound, else at least 100 columns (more for a table of few rows) and the rows that fit.
inline ShownTableCells shown_table_cells(std::uint64_t rows, std::uint64_t cols) {
  if (rows == 0 || cols == 0 || (rows <= kMaxShownTableCells / cols && rows * cols <= kMaxShownTableCells))
    return {rows, cols, true};
  const std::uint64_t shown_cols = std::min(cols, std::max<std::uint64_t>(100, kMaxShownTableCells / rows));
  return {std::min(rows, kMaxShownTableCells / shown_cols), shown_cols, false};
}

}  // namespace tarvel::core
