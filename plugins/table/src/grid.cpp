#include "tarvel/plugins/table/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"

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

namespace {

struct MeasuredCell {
  std::uint64_t row = 0, col = 0, row_span = 1, col_span = 1;
  float width = 0.0f, height = 0.0f;
};

// The cell's box in the world: its bounds scaled by the transform and moved to its position
// (rotation does not count for table cells).
std::optional<core::Rect> cell_world_box(const core::World& world, core::Entity cell) {
  const auto* box = world.get<core::BoundingBox>(cell);
  const auto* t = world.get<core::Transform>(cell);
  if (!box || !t) return std::nullopt;
  return core::bounds_scale_translate({box->min_x, box->min_y, box->max_x, box->max_y}, t->x, t->y,
                                      std::fabs(t->scale_x), std::fabs(t->scale_y));
}

std::uint64_t span_or_one(std::uint64_t span) { return span == 0 ? 1 : span; }

// Tracks of a spanning cell that no single-span cell sized share what the sized ones leave.
void share_spanned_tracks(std::vector<float>& sizes, const std::vector<std::uint32_t>& counts, std::uint64_t first,
                          std::uint64_t span, float extent) {
  float sized = 0.0f;
  std::vector<std::size_t> empty;
  for (std::uint64_t i = first; i < first + span && i < sizes.size(); ++i) {
    if (counts[i] > 0) sized += sizes[i];
    else empty.push_back(i);
  }
  if (empty.empty()) return;
  const float each = std::max((std::max(extent - 1.5f, kMinTrackSize) - sized) / static_cast<float>(empty.size()), kMinTrackSize);
  for (std::size_t i : empty) sizes[i] = each;
}

}  // namespace

std::optional<TableTracks> layout_table_tracks(const core::World& world, std::uint64_t rows, std::uint64_t cols,
                                               const TableGrid& grid) {
  std::vector<MeasuredCell> cells;
  float origin_x = std::numeric_limits<float>::infinity();
  float origin_y = std::numeric_limits<float>::infinity();
  for (const auto& line : grid) {
    for (const auto& place : line) {
      if (!place) continue;
      const auto box = cell_world_box(world, *place);
      const auto* meta = world.get<core::TableCellMeta>(*place);
      if (!box || !meta) continue;
      const auto span = get_table_cell_span(world, *place).value_or(TableCellSpan{});
      cells.push_back({meta->row, meta->col, span_or_one(span.row_span), span_or_one(span.col_span),
                       box->max_x - box->min_x, box->max_y - box->min_y});
      // fmin keeps the origin when a coordinate is NaN.
      origin_x = std::fmin(origin_x, box->min_x);
      origin_y = std::fmin(origin_y, box->min_y);
    }
  }
  if (!std::isfinite(origin_x) || !std::isfinite(origin_y)) return std::nullopt;

  TableTracks tracks{std::vector<float>(cols, 0.0f), std::vector<float>(rows, 0.0f), origin_x, origin_y};
  std::vector<std::uint32_t> col_counts(cols, 0), row_counts(rows, 0);
  for (const MeasuredCell& c : cells) {
    if (c.col_span == 1 && c.col < cols) {
      tracks.column_widths[c.col] += std::max(c.width - 1.5f, kMinTrackSize);
      ++col_counts[c.col];
    }
    if (c.row_span == 1 && c.row < rows) {
      tracks.row_heights[c.row] += std::max(c.height - 1.5f, kMinTrackSize);
      ++row_counts[c.row];
    }
  }
  for (std::size_t i = 0; i < cols; ++i)
    if (col_counts[i] > 0) tracks.column_widths[i] /= static_cast<float>(col_counts[i]);
  for (std::size_t i = 0; i < rows; ++i)
    if (row_counts[i] > 0) tracks.row_heights[i] /= static_cast<float>(row_counts[i]);
  for (const MeasuredCell& c : cells) {
    if (c.col_span > 1) share_spanned_tracks(tracks.column_widths, col_counts, c.col, c.col_span, c.width);
    if (c.row_span > 1) share_spanned_tracks(tracks.row_heights, row_counts, c.row, c.row_span, c.height);
  }
  for (float& w : tracks.column_widths) w = std::max(w, kMinTrackSize);
  for (float& h : tracks.row_heights) h = std::max(h, kMinTrackSize);
  return tracks;
}

CellRect table_cell_rect(const TableTracks& tracks, std::uint64_t column, std::uint64_t row, std::uint64_t column_span,
                         std::uint64_t row_span) {
  const auto axis = [](const std::vector<float>& sizes, std::uint64_t first, std::uint64_t span) {
    float before = 0.0f, spanned = 0.0f;
    for (std::uint64_t i = 0; i < sizes.size(); ++i) {
      if (i < first) before += sizes[i];
      else if (i < first + span_or_one(span)) spanned += sizes[i];
    }
    return std::pair{0.75f + before + spanned * 0.5f, spanned + 1.5f};
  };
  const auto [x, w] = axis(tracks.column_widths, column, column_span);
  const auto [y, h] = axis(tracks.row_heights, row, row_span);
  return {tracks.origin_x + x, tracks.origin_y + y, w, h};
}

// Inserting a track moves and resizes the cells by the measured track sizes, which come with
// the table's layout; until it exists no track is inserted.
std::vector<core::WorldCommand> sync_table_grid(core::World&, core::Entity, int, std::optional<std::uint64_t>) {
  return {};
}

}  // namespace tarvel::plugin_table
