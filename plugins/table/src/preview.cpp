/*
 * Lets a user drag the borders between a table's columns and rows. A hit test finds the border
 * nearest the pointer and packs it into an integer code, which the later steps take back with the
 * current pointer position. While dragging, the tracks are measured from the unchanged world, one
 * track is adjusted, and the resulting cell and table transforms go into the tool state as
 * previews; child transforms are computed separately to offset the cells' stretching. Finishing
 * writes the previews into the world as real sizes, or recomputes the layout from the code when
 * some cell has no preview.
 */
#include "tarvel/plugins/table/preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/resize.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_table {

namespace {

using core::Entity;
using core::World;

// Screen pixels; table_border_at turns them into world units.
constexpr float kTolerancePixels = 6.0f;
constexpr float kInset = kCellOutline / 2.0f;
constexpr float kScaleGuard = 1e-4f;
constexpr float kEpsilon = 1.1920929e-7f;

struct TableOf {
  Entity table;
  TableMeta meta;
  TableCellGrid grid;
};

// Shared entry check of the four public functions. It returns nullopt for an entity outside a
// group, a group without table data, a reduced table or one with no cells, so callers can count on
// a non-empty grid.
std::optional<TableOf> table_of(const World& world, Entity cell) {
  const auto* member = world.get<core::GroupMember>(cell);
  if (member == nullptr) return std::nullopt;
  const auto meta = get_table_meta(world, member->group);
  // A reduced table's borders do not move: the tracks of its hidden cells would stay behind.
  if (!meta || is_reduced_table(world, member->group)) return std::nullopt;
  TableCellGrid grid = collect_table_cells(world, member->group, meta->rows, meta->cols);
  if (grid.empty()) return std::nullopt;
  return TableOf{member->group, *meta, std::move(grid)};
}

// `index` is the track whose far edge this is, except when `leading` is set: then it is the near
// edge of track 0.
struct BorderCandidate {
  float position = 0.0f, distance = 0.0f;
  std::uint64_t index = 0;
  bool leading = false;
};

// Returns the closest border within t, the earlier one on a tie. With the first edge at 0, sizes
// 100 and 50, t = 6 and p = 103, the border at 100 wins with distance 3 and index 0.
std::optional<BorderCandidate> search(float p, float origin, const std::vector<float>& sizes, float t) {
  std::optional<BorderCandidate> best;
  const float edge = origin + kInset;
  if (std::fabs(p - edge) <= t) best = BorderCandidate{edge, std::fabs(p - edge), 0, true};
  float border = edge;
  for (std::uint64_t i = 0; i < sizes.size(); ++i) {
    border += sizes[i];
    const float d = std::fabs(p - border);
    if (d <= t && (!best || d < best->distance)) best = BorderCandidate{border, d, i, false};
  }
  return best;
}

// Moves the one track the code names to the point; false when the code names none.
bool adjust_tracks(std::vector<float>& sizes, float& origin, std::uint32_t code, float p) {
  // The low 16 bits hold the track index. The check matters because the table may have fewer
  // tracks than when the code was made.
  const std::uint64_t i = code & 0xFFFFu;
  if (i >= sizes.size()) return false;
  // The far side stays put, so the origin moves by whatever the track loses. With the edge at 0,
  // size 100 and p = 30, the size becomes 70 and the origin moves by 30. Past the minimum size the
  // origin stops too, so the later tracks do not shift.
  if (code & kLeadingEdgeBit) {
    const float next = std::max(sizes[i] - (p - (origin + kInset)), kMinTrackSize);
    origin += sizes[i] - next;
    sizes[i] = next;
  } else {
    // The near side stays put and the size changes by the pointer's distance from the track's end:
    // a size of 100 ending at 300 with p = 320 becomes 120. Later tracks keep their sizes, so the
    // table grows or shrinks as a whole.
    sizes[i] = std::max(p - table_track_end(origin, sizes, i) + sizes[i], kMinTrackSize);
  }
  return true;
}

// The top byte selects the axis, 1 for columns and 2 for rows. Any other value changes nothing and
// returns false.
bool adjust(TableTracks& tracks, std::uint32_t code, core::Vec2 p) {
  const std::uint32_t axis = code >> 24;
  if (axis == 1) return adjust_tracks(tracks.column_widths, tracks.origin_x, code, p.x);
  if (axis == 2) return adjust_tracks(tracks.row_heights, tracks.origin_y, code, p.y);
  return false;
}

// Returns the scale at which `size` covers `target`, keeping the sign so a mirrored cell stays
// mirrored. Size 50 at scale -2 covers 100; for a target of 150 the result is 1.5 * -2 = -3. The
// guard prevents a division by zero for empty boxes.
float scale_to(float target, float size, float scale) {
  const float q = std::max(std::fabs(scale) * size, kScaleGuard);
  return (q > kEpsilon ? target / q : 1.0f) * scale;
}

// Maps an alignment to the share of a size change that its anchor moves: the near edge by -0.5,
// the centre by 0, the far edge by 0.5.
float align_factor(int which) { return which == 0 ? -0.5f : which == 1 ? 0.0f : 0.5f; }

}  // namespace

std::optional<core::HandleHit> table_border_at(const World& world, Entity cell, core::Vec2 p, float zoom) {
  const auto t = table_of(world, cell);
  if (!t) return std::nullopt;
  const auto tracks = layout_table_tracks(world, t->meta.rows, t->meta.cols, t->grid);
  if (!tracks) return std::nullopt;
  // 3 world units at zoom 2. The zoom floor caps the tolerance at 60 when zoomed far out.
  const float tol = kTolerancePixels / std::max(zoom, 0.1f);
  const float w = table_tracks_total(tracks->column_widths), h = table_tracks_total(tracks->row_heights);
  std::optional<BorderCandidate> column, row;
  // Column borders count only while the pointer is level with the table, give or take the
  // tolerance; row borders are limited sideways in the same way.
  if (tracks->origin_y - tol <= p.y && p.y <= tracks->origin_y + h + tol)
    column = search(p.x, tracks->origin_x, tracks->column_widths, tol);
  if (tracks->origin_x - tol <= p.x && p.x <= tracks->origin_x + w + tol)
    row = search(p.y, tracks->origin_y, tracks->row_heights, tol);
  const auto code = [](const BorderCandidate& c, std::uint32_t axis) {
    return static_cast<std::uint32_t>(c.index) | (c.leading ? kLeadingEdgeBit : 0u) | axis;
  };
  // Near a crossing both may match. The row wins only when strictly closer, so a tie goes to the
  // column. The hit point is snapped to the border on one axis and follows the pointer on the
  // other.
  if (row && (!column || row->distance < column->distance))
    return core::HandleHit{p.x, row->position, code(*row, kRowBorder), kRowBorderFlags};
  if (column) return core::HandleHit{column->position, p.y, code(*column, kColumnBorder), kColumnBorderFlags};
  return std::nullopt;
}

// Returns p unchanged on every path; the result is what it leaves in `state`. The world is const
// and the tracks are measured afresh, so repeated calls with absolute pointer positions do not add
// up.
core::Vec2 table_border_preview(const World& world, Entity cell, std::uint32_t code, core::Vec2 p,
                                core::ToolState& state) {
  const auto t = table_of(world, cell);
  if (!t) return p;
  auto tracks = layout_table_tracks(world, t->meta.rows, t->meta.cols, t->grid);
  if (!tracks || !adjust(*tracks, code, p)) return p;
  const float w = table_tracks_total(tracks->column_widths), h = table_tracks_total(tracks->row_heights);
  // Stored only after the adjustment succeeded, so a code that names no track leaves the state
  // untouched.
  state.set_named(std::string(kResizePreviewKey), TableResizePreview{t->table, code, p.x, p.y});
  for (const TableCellEntry& e : t->grid) {
    const auto* tr = world.get<core::Transform>(e.cell);
    const auto* box = world.get<core::BoundingBox>(e.cell);
    if (tr == nullptr || box == nullptr) continue;
    const auto span = get_table_cell_span(world, e.cell).value_or(TableCellSpan{});
    const CellRect r = table_cell_rect(*tracks, e.col, e.row, span.col_span, span.row_span);
    core::Transform preview = *tr;
    preview.x = r.cx;
    preview.y = r.cy;
    // The box cannot change during a preview, so the new size is expressed as scale;
    // table_border_finish turns it back into a box size.
    preview.scale_x = scale_to(r.width, box->max_x - box->min_x, tr->scale_x);
    preview.scale_y = scale_to(r.height, box->max_y - box->min_y, tr->scale_y);
    state.set_preview_transform(e.cell, preview);
  }
  // Only the table's position is previewed. Its box is updated on finish.
  if (const auto* tt = world.get<core::Transform>(t->table)) {
    core::Transform preview = *tt;
    preview.x = tracks->origin_x + w / 2.0f;
    preview.y = tracks->origin_y + h / 2.0f;
    state.set_preview_transform(t->table, preview);
  }
  return p;
}

// Returns transforms for the cells' children that offset the preview scale of their cell, so that
// text is not stretched with it. Nothing is written to the world or to any state.
std::vector<std::pair<Entity, core::Transform>> table_border_children(const World& world, Entity cell,
                                                                      std::uint32_t code, core::Vec2 p) {
  const auto t = table_of(world, cell);
  if (!t) return {};
  // Measured here from single-span cells only.
  TrackSums sums{std::vector<float>(t->meta.cols, 0.0f), std::vector<float>(t->meta.rows, 0.0f),
                 std::vector<std::uint32_t>(t->meta.cols, 0), std::vector<std::uint32_t>(t->meta.rows, 0)};
  float ox = std::numeric_limits<float>::infinity(), oy = ox;
  for (const TableCellEntry& e : t->grid) {
    const auto* tr = world.get<core::Transform>(e.cell);
    const auto* box = world.get<core::BoundingBox>(e.cell);
    if (tr == nullptr || box == nullptr) continue;
    const core::Rect r = cell_world_box(world, e.cell, *box, *tr);
    accumulate_cell_tracks(world, e.cell, e.row, e.col, r.max_x - r.min_x, r.max_y - r.min_y, sums);
    ox = std::fmin(ox, r.min_x);
    oy = std::fmin(oy, r.min_y);
  }
  if (!std::isfinite(ox) || !std::isfinite(oy)) return {};
  // The counts remain in `sums` for the averaging below; a track with no counted cell falls back
  // to the minimum size.
  TableTracks tracks{std::move(sums.col_sums), std::move(sums.row_sums), ox, oy};
  for (std::size_t i = 0; i < tracks.column_widths.size(); ++i)
    tracks.column_widths[i] = sums.col_counts[i] ? tracks.column_widths[i] / float(sums.col_counts[i]) : kMinTrackSize;
  for (std::size_t i = 0; i < tracks.row_heights.size(); ++i)
    tracks.row_heights[i] = sums.row_counts[i] ? tracks.row_heights[i] / float(sums.row_counts[i]) : kMinTrackSize;
  if (!adjust(tracks, code, p)) return {};

  std::vector<std::pair<Entity, core::Transform>> out;
  for (const TableCellEntry& e : t->grid) {
    const auto* tr = world.get<core::Transform>(e.cell);
    const auto* box = world.get<core::BoundingBox>(e.cell);
    if (tr == nullptr || box == nullptr) continue;
    const auto span = get_table_cell_span(world, e.cell).value_or(TableCellSpan{});
    const CellRect r = table_cell_rect(tracks, e.col, e.row, span.col_span, span.row_span);
    const float bw = box->max_x - box->min_x, bh = box->max_y - box->min_y;
    const float q = std::max(std::fabs(tr->scale_x) * bw, kScaleGuard);
    const float rr = std::max(std::fabs(tr->scale_y) * bh, kScaleGuard);
    const float sx = scale_to(r.width, bw, tr->scale_x), sy = scale_to(r.height, bh, tr->scale_y);
    // Cells without text keep factor 0, which holds their children relative to the cell's centre.
    float fh = 0.0f, fv = 0.0f;
    if (const auto* text = world.get<plugin_text::TextBoxContent>(e.cell)) {
      fh = align_factor(static_cast<int>(text->alignment));
      fv = align_factor(static_cast<int>(text->vertical_align));
    }
    // These are divisors below, so a scale close to zero is replaced by 1.
    const float dx = std::fabs(sx) <= kEpsilon ? 1.0f : sx, dy = std::fabs(sy) <= kEpsilon ? 1.0f : sy;
    for (Entity child : world.children_of(e.cell)) {
      const auto* ct = world.get<core::Transform>(child);
      if (ct == nullptr) continue;
      core::Transform preview = *ct;
      // Example: a cell grows from 100 to 150 at scale 1, so dx is 1.5. A left-aligned child at
      // -20 gets (50 * -0.5 - 20) / 1.5 = -30, which the cell's scale turns into -45. It was 30
      // from the left edge at -50 and is still 30 from the new one at -75.
      preview.x = ((r.width - q) * fh + ct->x) / dx;
      preview.y = ((r.height - rr) * fv + ct->y) / dy;
      preview.scale_x = ct->scale_x / dx;
      preview.scale_y = ct->scale_y / dy;
      out.emplace_back(child, preview);
    }
  }
  return out;
}

bool table_border_finish(World& world, Entity cell, std::uint32_t code, core::Vec2 p, const core::ToolState& state) {
  const auto t = table_of(world, cell);
  if (!t) return false;
  // One cell without a preview is enough to take the recomputing branch, so a table is not
  // committed from a partial set.
  const bool previewed = std::ranges::all_of(
      t->grid, [&](const TableCellEntry& e) { return state.preview_transform(e.cell).has_value(); });
  if (previewed) {
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const TableCellEntry& e : t->grid) {
      const core::Transform pv = *state.preview_transform(e.cell);
      const auto* box = world.get<core::BoundingBox>(e.cell);
      // The preview scale becomes a real size here, before the scale is reset to 1: a box 100 wide
      // at scale 1.5 gives 150.
      const float w = box ? std::fabs(pv.scale_x) * (box->max_x - box->min_x) : kMinTrackSize;
      const float h = box ? std::fabs(pv.scale_y) * (box->max_y - box->min_y) : kMinTrackSize;
      if (auto* tr = world.get_mut<core::Transform>(e.cell)) {
        *tr = pv;
        tr->scale_x = tr->scale_y = 1.0f;
      }
      place_table_cell(world, e.cell, CellRect{pv.x, pv.y, w, h}, kMinTrackSize);
      // Set again after place_table_cell, so the cell ends up with the preview's rotation whatever
      // that call wrote.
      if (auto* tr = world.get_mut<core::Transform>(e.cell)) tr->rotation = pv.rotation;
      x0 = std::fmin(x0, pv.x - w / 2.0f);
      y0 = std::fmin(y0, pv.y - h / 2.0f);
      x1 = std::fmax(x1, pv.x + w / 2.0f);
      y1 = std::fmax(y1, pv.y + h / 2.0f);
    }
    if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) {
      // The box is centred on zero and the transform carries the middle: cells spanning 10 to 210
      // give a box from -100 to 100 and x = 110.
      if (auto* b = world.get_mut<core::BoundingBox>(t->table))
        *b = core::BoundingBox{-(x1 - x0) / 2.0f, -(y1 - y0) / 2.0f, (x1 - x0) / 2.0f, (y1 - y0) / 2.0f};
      if (auto* tr = world.get_mut<core::Transform>(t->table)) {
        // Supplies scale and rotation; x and y are then replaced by the middle of the placed
        // cells.
        if (const auto pv = state.preview_transform(t->table)) *tr = *pv;
        tr->x = (x0 + x1) / 2.0f;
        tr->y = (y0 + y1) / 2.0f;
      }
      world.tracker().mark_changed<core::Transform>(t->table);
      world.tracker().mark_changed<core::BoundingBox>(t->table);
    }
  } else {
    // Recomputes from the code and pointer alone. Both failures return before the first write, so
    // false means the world is unchanged.
    auto tracks = layout_table_tracks(world, t->meta.rows, t->meta.cols, t->grid);
    if (!tracks || !adjust(*tracks, code, p)) return false;
    for (const TableCellEntry& e : t->grid) {
      const auto span = get_table_cell_span(world, e.cell).value_or(TableCellSpan{});
      place_table_cell(world, e.cell, table_cell_rect(*tracks, e.col, e.row, span.col_span, span.row_span));
    }
    const float w = table_tracks_total(tracks->column_widths), h = table_tracks_total(tracks->row_heights);
    if (auto* b = world.get_mut<core::BoundingBox>(t->table))
      *b = core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
    if (auto* tr = world.get_mut<core::Transform>(t->table)) {
      tr->x = tracks->origin_x + w / 2.0f;
      tr->y = tracks->origin_y + h / 2.0f;
    }
    world.tracker().mark_changed<core::Transform>(t->table);
    world.tracker().mark_changed<core::BoundingBox>(t->table);
  }
  // Reached by both branches after a commit, in addition to the marks on the table itself.
  world.tracker().everything_changed = true;
  return true;
}

}  // namespace tarvel::plugin_table
