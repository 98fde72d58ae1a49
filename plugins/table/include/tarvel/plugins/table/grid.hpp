#pragma once
// The cell grid of a table, measured from its cells each time it is needed (a table stores no
// track sizes), the placement helpers of the grid, and the insertion of a column or row.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/table/components.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {
struct BoundingBox;
struct Transform;
}  // namespace tarvel::core

namespace tarvel::plugin_table {

std::optional<TableMeta> get_table_meta(const core::World& world, core::Entity table);
// The cell's span, each side at most its table's track count (kMaxTableTracks without a table);
// a stored 0 stays 0.
std::optional<TableCellSpan> get_table_cell_span(const core::World& world, core::Entity cell);

// One cell of a table and the first row and column it covers.
struct TableCellEntry {
  core::Entity cell;
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  friend bool operator==(const TableCellEntry&, const TableCellEntry&) = default;
};
using TableCellGrid = std::vector<TableCellEntry>;

// The table's members first, then every other entity whose group is the table. Sorted by slot when
// the numbered cells fill the grid once each; numbered by position (top to bottom, then left to
// right) when only the count fits; else the numbered cells as found. Empty for a table beyond
// kMaxTableTracks (logged once per call).
TableCellGrid collect_table_cells(const core::World& world, core::Entity table, std::uint64_t rows,
                                  std::uint64_t cols);

// Whether a table of this size has a grid at all.
bool table_size_has_grid(const core::World& world, core::Entity table, std::uint64_t rows, std::uint64_t cols);

inline constexpr float kMinTrackSize = 40.0f;
// A cell box is its tracks plus the outline width; neighbouring boxes overlap by it.
inline constexpr float kCellOutline = 1.5f;

struct TableTracks {
  std::vector<float> column_widths;
  std::vector<float> row_heights;
  float origin_x = 0.0f;  // the grid's top-left corner in the world
  float origin_y = 0.0f;
};

// The sum of the sizes plus the outline width.
float table_tracks_total(std::span<const float> sizes);
// The border after track n (track n included).
float table_track_end(float origin, std::span<const float> sizes, std::uint64_t n);
float table_track_center(float origin, std::span<const float> sizes, std::uint64_t n);

// The cell's box in the world: a rectangle geometry's size scaled, else the bounds scaled
// (rotation does not count for table cells).
core::Rect cell_world_box(const core::World& world, core::Entity cell, const core::BoundingBox& box,
                          const core::Transform& t);

struct TrackSums {
  std::vector<float> col_sums, row_sums;
  std::vector<std::uint32_t> col_counts, row_counts;
};
// One cell's size added to the tracks it alone sizes (spanning cells size none on that axis).
void accumulate_cell_tracks(const core::World& world, core::Entity cell, std::uint64_t row, std::uint64_t col,
                            float width, float height, TrackSums& sums);

// None when no cell of the grid has both a `BoundingBox` and a `Transform`.
std::optional<TableTracks> layout_table_tracks(const core::World& world, std::uint64_t rows, std::uint64_t cols,
                                               const TableCellGrid& grid);

// Centre and size of the area of a cell starting at (column, row) with its spans, clipped to the grid.
struct CellRect {
  float cx = 0.0f, cy = 0.0f, width = 0.0f, height = 0.0f;
};
CellRect table_cell_rect(const TableTracks& tracks, std::uint64_t column, std::uint64_t row, std::uint64_t column_span,
                         std::uint64_t row_span);

// The commands that insert a column (axis 0) or a row (axis 1) at the position, at the end
// without one. The world is only read: the caller's apply records every change for undo.
std::vector<core::WorldCommand> sync_table_grid(core::World& world, core::Entity table, int axis,
                                                std::optional<std::uint64_t> position);

// The components of a new empty cell, in writing order.
std::vector<utils::JsonBox> table_cell_spawn_components(core::Entity table, std::uint64_t row, std::uint64_t col,
                                                        float cx, float cy, float width, float height);

// Lazy step over a grid: the cells that start in row (axis 1) or column (axis 0) `index`.
class NextCellInLine {
 public:
  NextCellInLine(std::span<const TableCellEntry> grid, int axis, std::uint64_t index)
      : grid_(grid), axis_(axis), index_(index) {}
  std::optional<core::Entity> next();

 private:
  std::span<const TableCellEntry> grid_;
  int axis_;
  std::uint64_t index_;
  std::size_t at_ = 0;
};

// Lazy step: the entities of `entities` missing from `present`, as entity values.
class NextMissingEntity {
 public:
  NextMissingEntity(std::span<const core::Entity> entities, std::span<const core::Entity> present)
      : entities_(entities), present_(present) {}
  std::optional<std::uint64_t> next();

 private:
  std::span<const core::Entity> entities_;
  std::span<const core::Entity> present_;
  std::size_t at_ = 0;
};

}  // namespace tarvel::plugin_table
