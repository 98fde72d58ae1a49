/*
 * Works out a table's grid from its loose cells and plans the commands that insert a row or
 * column. collect_table_cells gives each cell a slot, layout_table_tracks turns the cells'
 * measured boxes into column widths and row heights, and table_cell_rect turns tracks back into
 * cell boxes. sync_table_grid runs these in that order and returns commands without changing any
 * component itself. Adjacent cells overlap by one outline, so a track's size leaves the outline
 * out while a cell's or table's size includes it once.
 */
#include "tarvel/plugins/table/grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "json_numbers.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_table {

namespace {

using core::Entity;
using core::World;
using nlohmann::json;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

// A member that may become a grid entry. The slot is optional because an entity can be typed as a
// cell without having one, and x and y stay 0 unless the cells have to be numbered by position.
struct Candidate {
  Entity cell;
  std::optional<core::TableCellMeta> meta;
  float x = 0.0f, y = 0.0f;
};

// Narrower than is_table_cell: belonging to a table's group is not enough here, so that other
// members of the group do not take up slots.
bool is_table_cell_type(const World& world, Entity e) {
  const auto* t = world.get<core::EntityType>(e);
  return t != nullptr && t->name == "table-cell";
}

// Entities already looked at, by index: only live ones are marked, and no two live entities
// share an index.
struct Seen {
  std::vector<bool> marks;
  bool insert(Entity e) {
    // Grows to at least twice the size, so a run of rising indices does not resize each time: with
    // 10 marks, index 10 leads to 20.
    if (e.index() >= marks.size()) marks.resize(std::max<std::size_t>(e.index() + 1, marks.size() * 2));
    // The assignment inside the condition is intended: the result is true on the first sight of an
    // entity, which marks it, and false after that.
    return !marks[e.index()] && (marks[e.index()] = true);
  }
  bool contains(Entity e) const { return e.index() < marks.size() && marks[e.index()]; }
};

// Adds the entity as a candidate if it points at this table, was not seen before, and has a slot
// or the cell type. It is marked as seen before the cell test, so a listed member that is no cell
// does not later count as missing from the list.
void gather(const World& world, Entity table, Entity e, Seen& seen, std::vector<Candidate>& out) {
  // A live entity found pointing elsewhere, or found twice, is left out either way.
  const auto* member = world.get<core::GroupMember>(e);
  if (member == nullptr || member->group != table || !seen.insert(e)) return;
  const auto* meta = world.get<core::TableCellMeta>(e);
  if (meta == nullptr && !is_table_cell_type(world, e)) return;
  out.push_back({e, meta ? std::optional(*meta) : std::nullopt});
}

// Returns the largest value where the product would overflow, so a huge size cannot wrap round to
// a small number that happens to match the cell count.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}


// The span as used for placing: limited by get_table_cell_span, passed through span_or_one, and
// the default when none is stored.
TableCellSpan stored_span(const World& world, Entity cell) {
  const auto s = get_table_cell_span(world, cell).value_or(TableCellSpan{});
  return {span_or_one(s.row_span), span_or_one(s.col_span)};
}

}  // namespace

std::optional<TableMeta> get_table_meta(const World& world, Entity table) {
  const auto* meta = world.get<TableMeta>(table);
  return meta ? std::optional<TableMeta>(*meta) : std::nullopt;
}

// Gives a copy limited to the table's size: a stored column span of 50 in a table of 4 columns
// comes back as 4. There is no lower limit on the span, so a stored 0 comes back as 0, and callers
// either apply span_or_one or compare with 1.
std::optional<TableCellSpan> get_table_cell_span(const World& world, Entity cell) {
  const auto* span = world.get<TableCellSpan>(cell);
  if (span == nullptr) return std::nullopt;
  // A peer may store any u64: past its table's tracks a span covers nothing more, and bounded
  // so, a start plus a span (plus the one an insert adds) cannot wrap.
  std::uint64_t rows = kMaxTableTracks, cols = kMaxTableTracks;
  // Without a group or a table size, the largest table allowed sets the limit. The lower bound of
  // 1 keeps a table with no rows or columns from forcing the span to 0.
  if (const auto* member = world.get<core::GroupMember>(cell)) {
    if (const auto* meta = world.get<TableMeta>(member->group)) {
      rows = std::clamp<std::uint64_t>(meta->rows, 1, kMaxTableTracks);
      cols = std::clamp<std::uint64_t>(meta->cols, 1, kMaxTableTracks);
    }
  }
  return TableCellSpan{std::min(span->row_span, rows), std::min(span->col_span, cols)};
}

// Must pass before anything is allocated per track or slot, since the counts come from stored
// data. A refusal is logged with the table's stable id, or its raw bits if it has none.
bool table_size_has_grid(const World& world, Entity table, std::uint64_t rows, std::uint64_t cols) {
  if (rows <= kMaxTableTracks && cols <= kMaxTableTracks) return true;
  const std::uint64_t id = world.entity_stable_id(table).value_or(table.to_bits());
  utils::log(utils::LogLevel::Warn, "tarvel_plugin_table",
             "table " + std::to_string(id) + " has " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                 " columns, more than a table can lay out: it is left without a grid");
  return false;
}

// Gives each cell a slot in three attempts. If the stored slots fill the table exactly, they are
// used, in row order. If not, but there are as many cells as slots, the cells are numbered by
// their position. Otherwise the cells with a slot inside the table are returned as they are, so
// the result may have gaps or two cells in one slot.
TableCellGrid collect_table_cells(const World& world, Entity table, std::uint64_t rows, std::uint64_t cols) {
  if (!table_size_has_grid(world, table, rows, cols)) return {};
  Seen seen;
  std::vector<Candidate> candidates;
  // The table's own list is read first, so its order decides between equals in the stable sorts
  // below.
  if (const auto* members = world.get<core::GroupMembers>(table)) {
    candidates.reserve(members->members.size());
    for (Entity m : members->members) gather(world, table, m, seen, candidates);
  }
  // The members the list leaves out come in query order, which takes a sort of every member:
  // only done when a scan finds one.
  bool unlisted = false;
  world.view<core::GroupMember>().each([&](Entity m, const core::GroupMember& g) {
    unlisted = unlisted || (g.group == table && !seen.contains(m));
  });
  if (unlisted) {
    for (Entity m : world.group_members_of(table)) {
      // An unlisted member needs a Transform to be taken in; a listed one does not.
      if (world.has<core::Transform>(m)) gather(world, table, m, seen, candidates);
    }
  }
  TableCellGrid valid;
  valid.reserve(candidates.size());
  // A slot outside the table is dropped here, but the cell stays a candidate and can still be
  // placed by position.
  for (const Candidate& c : candidates) {
    if (c.meta && c.meta->row < rows && c.meta->col < cols) valid.push_back({c.cell, c.meta->row, c.meta->col});
  }
  const std::uint64_t n = saturating_product(rows, cols);
  // A table without rows or columns has no valid slots, so this list is empty, and leaving here
  // keeps the division by cols below from seeing a zero.
  if (n == 0) return valid;
  // The count alone proves nothing, as two cells may share a slot while another slot is empty.
  // Once sorted, equal slots are neighbours, so a check of adjacent pairs is enough.
  if (valid.size() == n) {
    const auto by_slot = [](const TableCellEntry& a, const TableCellEntry& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    };
    const auto distinct = [](const TableCellGrid& sorted) {
      return std::ranges::adjacent_find(sorted, [](const TableCellEntry& a, const TableCellEntry& b) {
               return a.row == b.row && a.col == b.col;
             }) == sorted.end();
    };
    // A table the tool or an insert made lists its cells in slot order already.
    if (std::ranges::is_sorted(valid, by_slot)) {
      if (distinct(valid)) return valid;
    } else {
      TableCellGrid sorted = valid;
      std::ranges::stable_sort(sorted, by_slot);
      if (distinct(sorted)) return sorted;
    }
  }
  if (candidates.size() == n) {
    // Only this numbering reads the places.
    for (Candidate& c : candidates)
      if (const auto* t = world.get<core::Transform>(c.cell)) {
        c.x = t->x;
        c.y = t->y;
      }
    // A NaN coordinate compares as equal.
    std::ranges::stable_sort(candidates, [](const Candidate& a, const Candidate& b) {
      // Top to bottom, then left to right. The y values are compared exactly, so cells of one row
      // that differ slightly in height on the page are ordered by that difference.
      if (a.y < b.y) return true;
      if (b.y < a.y) return false;
      return a.x < b.x;
    });
    // The rank becomes the slot: in a table with 3 columns, k = 4 is row 1, column 1.
    TableCellGrid out;
    out.reserve(candidates.size());
    for (std::uint64_t k = 0; k < candidates.size(); ++k) out.push_back({candidates[k].cell, k / cols, k % cols});
    return out;
  }
  return valid;
}

// The outer size of a table along one axis: the tracks plus one outline, half of it on each outer
// side. Tracks of 100 and 50 give 150 plus the outline.
float table_tracks_total(std::span<const float> sizes) {
  float sum = 0.0f;
  for (float s : sizes) sum += s;
  return sum + kCellOutline;
}

// The centre line of the border after track n, counting track n itself: tracks of 100 and 50 put
// border 0 at 100 and border 1 at 150, both shifted by the origin and half an outline. An n past
// the end gives the last border.
float table_track_end(float origin, std::span<const float> sizes, std::uint64_t n) {
  float sum = origin + kCellOutline / 2.0f;
  for (std::uint64_t i = 0; i <= n && i < sizes.size(); ++i) sum += sizes[i];
  return sum;
}

// The middle of track n: for tracks of 100 and 50, n = 1 gives 100 + 25, shifted by the origin and
// half an outline. An n past the end gives the table's far border.
float table_track_center(float origin, std::span<const float> sizes, std::uint64_t n) {
  float before = 0.0f;
  for (std::uint64_t i = 0; i < n && i < sizes.size(); ++i) before += sizes[i];
  const float half = n < sizes.size() ? sizes[n] / 2.0f : 0.0f;
  return origin + kCellOutline / 2.0f + before + half;
}

// For a rectangle the size comes from its geometry and scale, centred on the position, and the
// stored box is ignored, as in hit testing. Other kinds fall back to the stored box.
core::Rect cell_world_box(const World& world, Entity cell, const core::BoundingBox& box, const core::Transform& t) {
  if (const auto* g = world.get<Geometry>(cell); g != nullptr && g->kind == GeometryKind::Rect) {
    const float hx = g->a * std::fabs(t.scale_x) / 2.0f, hy = g->b * std::fabs(t.scale_y) / 2.0f;
    return {t.x - hx, t.y - hy, t.x + hx, t.y + hy};
  }
  return core::bounds_scale_translate({box.min_x, box.min_y, box.max_x, box.max_y}, t.x, t.y, t.scale_x, t.scale_y);
}

namespace {

// Adds a cell's size to its column and row sums. A cell spanning several columns says nothing
// about any single one, so it is left out of the column sums but still counts for its row if it
// covers one row. The outline is taken off because tracks do not include it.
void accumulate_tracks(const TableCellSpan& span, std::uint64_t row, std::uint64_t col, float width, float height,
                       TrackSums& sums) {
  if (span.col_span <= 1 && col < sums.col_sums.size()) {
    sums.col_sums[col] += std::max(width - kCellOutline, kMinTrackSize);
    ++sums.col_counts[col];
  }
  if (span.row_span <= 1 && row < sums.row_sums.size()) {
    sums.row_sums[row] += std::max(height - kCellOutline, kMinTrackSize);
    ++sums.row_counts[row];
  }
}

}  // namespace

// The entry for callers outside that hold a cell and not its span. Rows or columns beyond the
// sums' length are ignored.
void accumulate_cell_tracks(const World& world, Entity cell, std::uint64_t row, std::uint64_t col, float width,
                            float height, TrackSums& sums) {
  accumulate_tracks(get_table_cell_span(world, cell).value_or(TableCellSpan{}), row, col, width, height, sums);
}

namespace {

// Tracks of a spanning cell that no single-span cell sized share what the sized ones leave.
void share_spanned_tracks(std::vector<float>& sizes, const std::vector<std::uint32_t>& counts, std::uint64_t first,
                          std::uint64_t span, float extent) {
  // Splits the tracks under the span into those sized by single cells and those still empty. A
  // span running past the last track is cut off there.
  float sized = 0.0f;
  std::uint64_t empty = 0;
  const std::uint64_t end = std::min<std::uint64_t>(sizes.size(), first + std::min(span, std::uint64_t(sizes.size())));
  for (std::uint64_t i = first; i < end; ++i) {
    if (counts[i] > 0) sized += sizes[i];
    else ++empty;
  }
  if (empty == 0) return;
  // With 340 left after the outline and one of three tracks already 100 wide, the other two get
  // (340 - 100) / 2 = 120 each. If the sized tracks use up the whole extent, the empty ones get
  // the minimum.
  const float each =
      std::max((std::max(extent - kCellOutline, kMinTrackSize) - sized) / static_cast<float>(empty), kMinTrackSize);
  for (std::uint64_t i = first; i < end; ++i)
    if (counts[i] == 0) sizes[i] = each;
}

}  // namespace

// Measures the cells to recover the tracks, which are not stored anywhere in the table's size
// component. Each track is the mean of its single-span cells, then merged cells fill in tracks
// without any, then the minimum applies. Gives nullopt for an oversized table, an empty grid, or
// one where no cell has a usable position.
std::optional<TableTracks> layout_table_tracks(const World& world, std::uint64_t rows, std::uint64_t cols,
                                               const TableCellGrid& grid) {
  if (rows > kMaxTableTracks || cols > kMaxTableTracks || grid.empty()) return std::nullopt;
  TrackSums sums{std::vector<float>(cols, 0.0f), std::vector<float>(rows, 0.0f),
                 std::vector<std::uint32_t>(cols, 0), std::vector<std::uint32_t>(rows, 0)};
  float origin_x = std::numeric_limits<float>::infinity();
  float origin_y = std::numeric_limits<float>::infinity();
  std::vector<core::Rect> boxes(grid.size());
  std::vector<std::size_t> spanning;  // the measured cells that cover more than one track
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const TableCellEntry& entry = grid[i];
    const auto* box = world.get<core::BoundingBox>(entry.cell);
    const auto* t = world.get<core::Transform>(entry.cell);
    // A cell without a box or a transform is not measured. Its entry in boxes stays unset, which
    // does no harm because just the cells in spanning are read back.
    if (box == nullptr || t == nullptr) continue;
    const core::Rect r = cell_world_box(world, entry.cell, *box, *t);
    boxes[i] = r;
    const auto span = get_table_cell_span(world, entry.cell).value_or(TableCellSpan{});
    accumulate_tracks(span, entry.row, entry.col, r.max_x - r.min_x, r.max_y - r.min_y, sums);
    if (span.col_span > 1 || span.row_span > 1) spanning.push_back(i);
    // fmin keeps the origin when a coordinate is NaN.
    origin_x = std::fmin(origin_x, r.min_x);
    origin_y = std::fmin(origin_y, r.min_y);
  }
  // The origin stays infinite when no cell was measured or all coordinates on an axis were NaN; a
  // table cannot be placed from that.
  if (!std::isfinite(origin_x) || !std::isfinite(origin_y)) return std::nullopt;

  // Just the sums are moved out; the counts stay in place and are needed for the means and the
  // shared tracks below.
  TableTracks tracks{std::move(sums.col_sums), std::move(sums.row_sums), origin_x, origin_y};
  // Two cells of 100 and 140 in one column give 120. A count of zero is skipped, which avoids a
  // division by zero and leaves the track at 0 for now.
  for (std::size_t i = 0; i < cols; ++i)
    if (sums.col_counts[i] > 0) tracks.column_widths[i] /= static_cast<float>(sums.col_counts[i]);
  for (std::size_t i = 0; i < rows; ++i)
    if (sums.row_counts[i] > 0) tracks.row_heights[i] /= static_cast<float>(sums.row_counts[i]);
  // Has to follow the means, since the share of an empty track is what the finished sizes leave
  // over.
  for (const std::size_t i : spanning) {
    const auto span = stored_span(world, grid[i].cell);
    const core::Rect& r = boxes[i];
    if (span.col_span > 1)
      share_spanned_tracks(tracks.column_widths, sums.col_counts, grid[i].col, span.col_span, r.max_x - r.min_x);
    if (span.row_span > 1)
      share_spanned_tracks(tracks.row_heights, sums.row_counts, grid[i].row, span.row_span, r.max_y - r.min_y);
  }
  // Tracks that no cell sized are still 0 here and come out at the minimum.
  for (float& w : tracks.column_widths) w = std::max(w, kMinTrackSize);
  for (float& h : tracks.row_heights) h = std::max(h, kMinTrackSize);
  return tracks;
}

// The centre and outer size of a cell in the given slot. With columns of 100, 60 and 40, column 1
// with a span of 2 is centred at 100 + 50 past the origin and half an outline, and is 100 wide
// plus the outline. The argument order is column before row, unlike in most functions here.
CellRect table_cell_rect(const TableTracks& tracks, std::uint64_t column, std::uint64_t row, std::uint64_t column_span,
                         std::uint64_t row_span) {
  const auto axis = [](const std::vector<float>& sizes, std::uint64_t first, std::uint64_t span) {
    const std::uint64_t count = sizes.size();
    // Counts the tracks left from the first one before taking the smaller number, so a span past
    // the end is cut off and a start past the end covers none.
    const std::uint64_t spanned_count = std::min(first < count ? count - first : 0, span_or_one(span));
    float before = 0.0f, spanned = 0.0f;
    for (std::uint64_t i = 0; i < first && i < count; ++i) before += sizes[i];
    for (std::uint64_t i = first; i < first + spanned_count; ++i) spanned += sizes[i];
    return std::pair{kCellOutline / 2.0f + before + spanned * 0.5f, spanned + kCellOutline};
  };
  const auto [x, w] = axis(tracks.column_widths, column, column_span);
  const auto [y, h] = axis(tracks.row_heights, row, row_span);
  return {tracks.origin_x + x, tracks.origin_y + y, w, h};
}



namespace {

// As corners, the form the bounds codec writes and reads first: a "size" beside corners of an
// earlier write would be shadowed by them, and undo writes corners back.
json resized_bounds(float w, float h) {
  return json{{"type", "bounds"},
              {"min", detail::f32_pair(-w / 2.0f, -h / 2.0f)},
              {"max", detail::f32_pair(w / 2.0f, h / 2.0f)}};
}

// The highest stacking value of the table and its cells: a new cell takes it, so that it stacks
// with the table and not at the default below every element placed before.
std::optional<std::int32_t> table_top_z(const World& world, Entity table, const TableCellGrid& grid) {
  // Stays empty when neither the table nor a cell has a ZIndex, and the new cells are then spawned
  // without one.
  std::optional<std::int32_t> top;
  const auto take = [&](Entity e) {
    if (const auto* z = world.get<core::ZIndex>(e)) top = top ? std::max(*top, z->z) : z->z;
  };
  take(table);
  for (const TableCellEntry& entry : grid) take(entry.cell);
  return top;
}

}  // namespace

// Plans the insertion of one column (axis 0) or one row (any other axis) before the given
// position, or at the end without one. Cells past the line move on by one, merged cells across it
// grow, and new cells fill the slots that remain. The World's components stay as they are until
// the commands run; only entity ids are reserved. An empty result means that nothing can be
// inserted.
std::vector<core::WorldCommand> sync_table_grid(World& world, Entity table, int axis,
                                                std::optional<std::uint64_t> position) {
  using Cmd = core::WorldCommand;
  const auto meta = get_table_meta(world, table);
  // A reduced table is refused because its hidden cells could not be moved along with the shown
  // ones.
  if (!meta || is_reduced_table(world, table)) return {};
  const TableCellGrid grid = collect_table_cells(world, table, meta->rows, meta->cols);
  if (grid.empty()) return {};
  auto tracks = layout_table_tracks(world, meta->rows, meta->cols, grid);
  if (!tracks) return {};

  const bool columns = axis == 0;
  std::vector<float>& sizes = columns ? tracks->column_widths : tracks->row_heights;
  const std::uint64_t n = columns ? meta->cols : meta->rows;
  // A position past the end counts as the end, which also keeps the insert into sizes within
  // range.
  const std::uint64_t at = position ? std::min(*position, n) : n;
  float mean = 0.0f;
  for (float s : sizes) mean += s;
  mean /= static_cast<float>(std::max<std::size_t>(sizes.size(), 1));
  // The new track takes the mean of the present ones, so columns of 100 and 200 get a new one of
  // 150. When all tracks sit at the minimum, a fixed default is used so that the new line is not
  // as narrow.
  const float fresh = mean > kMinTrackSize ? mean : (columns ? 220.0f : 120.0f);
  // From here on the tracks describe the table after the insert, so they must be read with the new
  // slot numbers.
  sizes.insert(sizes.begin() + static_cast<std::ptrdiff_t>(at), fresh);
  const std::uint64_t rows = meta->rows + (columns ? 0 : 1);
  const std::uint64_t cols = meta->cols + (columns ? 1 : 0);

  // A cell's slot and span after the insert, at the same index as its entry in grid.
  struct Placed {
    std::uint64_t row, col, row_span, col_span;
    bool moved, grown;
  };
  std::vector<Placed> placed;
  placed.reserve(grid.size());
  // The new line's slots that a grown or crossing span covers.
  std::vector<bool> occupied(columns ? rows : cols, false);
  std::vector<Cmd> renumber, reshape, spawns;
  for (const TableCellEntry& entry : grid) {
    const TableCellSpan span = stored_span(world, entry.cell);
    const std::uint64_t k = columns ? entry.col : entry.row;
    const std::uint64_t s = columns ? span.col_span : span.row_span;
    // A cell starting at or after the new line moves; one that starts before and reaches across it
    // grows; the rest stay. With a new column at 1, a cell in column 0 spanning 2 grows to 3, and
    // a cell in column 1 moves to 2. The two cases exclude each other.
    const bool moved = k >= at;
    const bool grown = k < at && at < k + s;
    Placed p{entry.row, entry.col, span.row_span, span.col_span, moved, grown};
    if (columns) {
      p.col += moved ? 1 : 0;
      p.col_span += grown ? 1 : 0;
    } else {
      p.row += moved ? 1 : 0;
      p.row_span += grown ? 1 : 0;
    }
    const std::uint64_t bits = entry.cell.to_bits();
    // The spans are left out here: the cell codec keeps a stored span when it sets a new slot.
    if (moved)
      renumber.push_back(Cmd::SetComponent{bits, json{{"type", "table.cell"}, {"row", p.row}, {"col", p.col}}});
    if (grown)
      renumber.push_back(Cmd::SetComponent{
          bits, json{{"type", "table.cell.span"}, {"rowSpan", p.row_span}, {"colSpan", p.col_span}}});
    // Only the new line matters for the new cells.
    const std::uint64_t first = columns ? p.col : p.row, extent = columns ? p.col_span : p.row_span;
    // With a new column at 1, a cell at row 1, column 0 covering 2 × 2 slots marks rows 1 and 2,
    // so in a table of three rows just row 0 gets a new cell.
    if (first <= at && at < first + extent) {
      const std::uint64_t o0 = columns ? p.row : p.col, os = columns ? p.row_span : p.col_span;
      for (std::uint64_t i = o0; i < std::min<std::uint64_t>(occupied.size(), o0 + os); ++i) occupied[i] = true;
    }
    placed.push_back(p);
  }

  // A second pass, over cells with their final slots. Each cell is positioned anew from the
  // tracks, even one that did not move, because the tracks are means and the cell may have been
  // slightly off.
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const Placed& p = placed[i];
    const Entity cell = grid[i].cell;
    const std::uint64_t bits = cell.to_bits();
    const CellRect r = table_cell_rect(*tracks, p.col, p.row, p.col_span, p.row_span);
    if (p.row_span >= 2 || p.col_span >= 2) {
      // Written as commands only, so that their undo holds the sizes before. The bounds go first:
      // the shape's reader sizes them too, and an inverse is taken from the world at its turn.
      reshape.push_back(Cmd::SetComponent{bits, resized_bounds(r.width, r.height)});
      // The shape's JSON holds a position and size of its own, so both are overwritten before it
      // is sent; otherwise it would bring back the old ones.
      if (auto shape = plugin_shape::shape_to_json_unless_sticker(world, cell)) {
        (*shape)["position"] = detail::f32_pair(r.cx, r.cy);
        (*shape)["size"] = detail::f32_pair(r.width, r.height);
        reshape.push_back(Cmd::SetComponent{bits, std::move(*shape)});
      }
    }
    reshape.push_back(Cmd::SetComponent{bits, json{{"type", "transform"}, {"position", detail::f32_pair(r.cx, r.cy)}}});
  }

  // Starts from the present list in its order, so members that are no cells are kept, and new
  // cells are added at the end.
  json members = json::array();
  if (const auto* m = world.get<core::GroupMembers>(table))
    for (Entity e : m->members) members.push_back(e.to_bits());
  const std::uint64_t line_length = columns ? rows : cols;
  const std::optional<std::int32_t> z = table_top_z(world, table, grid);
  for (std::uint64_t i = 0; i < line_length; ++i) {
    if (occupied[i]) continue;
    const std::uint64_t row = columns ? i : at, col = columns ? at : i;
    const float w = tracks->column_widths[col] + kCellOutline, h = tracks->row_heights[row] + kCellOutline;
    const float cx = table_track_center(tracks->origin_x, tracks->column_widths, col);
    const float cy = table_track_center(tracks->origin_y, tracks->row_heights, row);
    // The id is reserved now because the spawn command and the table's member list must name the
    // same entity.
    const Entity e = world.world_reserve_entity();
    auto components = table_cell_spawn_components(table, row, col, cx, cy, w, h);
    // Relies on the shape being the fourth entry that table_cell_spawn_components returns.
    if (z) components[3].get()["zIndex"] = *z;  // the "shape"
    spawns.push_back(Cmd::Spawn{e.to_bits(), std::move(components)});
    members.push_back(e.to_bits());
  }

  const float w = table_tracks_total(tracks->column_widths), h = table_tracks_total(tracks->row_heights);
  std::vector<Cmd> out;
  out.reserve(renumber.size() + reshape.size() + spawns.size() + 4);
  // Existing cells are renumbered and reshaped first, then new ones are spawned. The table's own
  // commands follow, so its member list is written after the cells it names have been spawned.
  for (auto* list : {&renumber, &reshape, &spawns})
    for (Cmd& c : *list) out.push_back(std::move(c));
  const std::uint64_t tb = table.to_bits();
  out.push_back(Cmd::SetComponent{tb, json{{"type", "table.meta"}, {"rows", rows}, {"cols", cols}}});
  out.push_back(Cmd::SetComponent{tb, json{{"type", "group.members"}, {"members", std::move(members)}}});
  // The centre is half the new size from the unchanged origin, so the top left corner stays put
  // and the table grows right or down.
  out.push_back(Cmd::SetComponent{
      tb, json{{"type", "transform"}, {"position", detail::f32_pair(tracks->origin_x + w / 2.0f, tracks->origin_y + h / 2.0f)}}});
  out.push_back(Cmd::SetComponent{tb, resized_bounds(w, h)});
  return out;
}

// The components of an empty new cell, with cx and cy as its centre and w and h as its outer size,
// outline included. Position and size appear in both the transform or bounds and the shape, and
// must match. The order is part of the contract: sync_table_grid reaches the shape by its index,
// so a component added before it would break the stacking value.
std::vector<utils::JsonBox> table_cell_spawn_components(Entity table, std::uint64_t row, std::uint64_t col, float cx,
                                                        float cy, float w, float h) {
  std::vector<utils::JsonBox> c;
  c.reserve(6);
  c.emplace_back(json{{"type", "entity_type"}, {"entity_type", "table-cell"}});
  c.emplace_back(json{{"type", "transform"}, {"position", detail::f32_pair(cx, cy)}, {"rotation", 0.0}, {"scale", {1.0, 1.0}}});
  c.emplace_back(json{{"type", "bounds"}, {"size", detail::f32_pair(w, h)}});
  c.emplace_back(json{{"type", "shape"},
                      {"shape", "rect"},
                      {"position", detail::f32_pair(cx, cy)},
                      {"size", detail::f32_pair(w, h)},
                      {"fillColor", "#FFFFFF"},
                      {"fillOpacity", 0.0},
                      {"strokeColor", "#9CA3AF"},
                      {"strokeWidth", 1.5},
                      {"text", ""},
                      {"textLayoutMode", "bounds"},
                      {"padding", 12.0},
                      {"fontSize", 18.0},
                      {"alignment", "center"},
                      {"verticalAlign", "middle"}});
  c.emplace_back(json{{"type", "group.member"}, {"group", table.to_bits()}});
  c.emplace_back(json{{"type", "table.cell"}, {"row", row}, {"col", col}});
  return c;
}

// Walks the grid one match at a time and returns the cells that start in the wanted line, rows for
// axis 1 and columns otherwise. A merged cell that merely reaches into the line is not returned.
// Once the grid is used up, further calls keep giving nullopt.
std::optional<Entity> NextCellInLine::next() {
  while (at_ < grid_.size()) {
    const TableCellEntry& e = grid_[at_++];
    if ((axis_ == 1 ? e.row : e.col) == index_) return e.cell;
  }
  return std::nullopt;
}

// Returns the raw bits of the next entity that is not among the present ones, in list order. The
// position moves on before the test, so each entity is looked at once, and one listed twice is
// returned twice.
std::optional<std::uint64_t> NextMissingEntity::next() {
  while (at_ < entities_.size()) {
    const Entity e = entities_[at_++];
    if (std::ranges::find(present_, e) == present_.end()) return e.to_bits();
  }
  return std::nullopt;
}

}  // namespace tarvel::plugin_table
