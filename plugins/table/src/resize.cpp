/*
 * Gives a table a new overall size and keeps its cells' geometry, bounds, outlines and text boxes
 * in step. resize_table folds cell scales into real sizes, measures the tracks from the cells,
 * scales them, chooses the origin, then writes every cell through place_table_cell and finally the
 * table itself. That order matters because the tracks are derived from the cells.
 * fit_cell_text_box stands apart: it adapts only the text box to the geometry a cell already has.
 */
#include "tarvel/plugins/table/resize.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_table {

namespace {

using core::Entity;
using core::World;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_text::TextBoxContent;

// Turns a cell's scale into size: a 221.5 wide rectangle at scale 2 becomes 443 wide at scale 1.
// Absolute values keep a mirrored cell's size positive.
void bake_cell_scale(World& world, Entity cell) {
  auto* t = world.get_mut<core::Transform>(cell);
  const float sx = t ? t->scale_x : 1.0f, sy = t ? t->scale_y : 1.0f;
  // A missing Transform counts as scale 1 and leaves here too, so nothing is rebuilt or marked for
  // such a cell.
  if (std::hypot(sx - 1.0f, sy - 1.0f) < 0.001f) return;
  if (auto* g = world.get_mut<Geometry>(cell); g && g->kind == GeometryKind::Rect) {
    g->a = std::max(g->a * std::fabs(sx), 1.0f);
    g->b = std::max(g->b * std::fabs(sy), 1.0f);
  }
  if (auto* b = world.get_mut<core::BoundingBox>(cell)) {
    const float bw = (b->max_x - b->min_x) * std::fabs(sx), bh = (b->max_y - b->min_y) * std::fabs(sy);
    *b = core::BoundingBox{-bw / 2.0f, -bh / 2.0f, bw / 2.0f, bh / 2.0f};
  }
  if (t) {
    t->scale_x = 1.0f;
    t->scale_y = 1.0f;
  }
  // The outline is rebuilt only after the new size and the reset scale are in place, so it cannot
  // pick up the old ones.
  plugin_shape::rebuild_shape_outline(world, cell);
  world.tracker().mark_changed<core::Transform>(cell);
  world.tracker().mark_changed<Geometry>(cell);
  world.tracker().mark_changed<core::BoundingBox>(cell);
}

}  // namespace

// r is the cell's outer rectangle, outline included, given by its centre. Components the cell
// lacks are skipped, and non-rectangular geometry keeps its dimensions.
void place_table_cell(World& world, Entity cell, const CellRect& r, float min_text) {
  if (auto* t = world.get_mut<core::Transform>(cell)) {
    t->x = r.cx;
    t->y = r.cy;
    t->scale_x = t->scale_y = 1.0f;
  }
  if (auto* g = world.get_mut<Geometry>(cell); g && g->kind == GeometryKind::Rect) {
    g->a = r.width;
    g->b = r.height;
  }
  if (auto* b = world.get_mut<core::BoundingBox>(cell))
    *b = core::BoundingBox{-r.width / 2.0f, -r.height / 2.0f, r.width / 2.0f, r.height / 2.0f};
  if (auto* text = world.get_mut<TextBoxContent>(cell)) {
    // The text gets the space inside the outline, but never less than min_text per side, so a tiny
    // cell cannot produce a negative box.
    text->box_width = std::max(r.width - kCellOutline, min_text);
    text->box_height = std::max(r.height - kCellOutline, min_text);
    text->center = {0.0f, 0.0f};
    text->needs_layout = true;
  }
  plugin_shape::rebuild_shape_outline(world, cell);
  auto& tracker = world.tracker();
  tracker.mark_changed<core::Transform>(cell);
  tracker.mark_changed<Geometry>(cell);
  tracker.mark_changed<core::BoundingBox>(cell);
  tracker.mark_changed<TextBoxContent>(cell);
}

// Returns false for an entity without table meta, a reduced table, or one whose cells give no grid
// or tracks. The final size can differ from the request, because tracks have a minimum and the
// outline is not scaled.
bool resize_table(World& world, Entity table, float width, float height, std::optional<core::Rect> anchor) {
  const auto meta = get_table_meta(world, table);
  if (!meta || is_reduced_table(world, table)) return false;
  const TableCellGrid grid = collect_table_cells(world, table, meta->rows, meta->cols);
  if (grid.empty()) return false;
  for (const TableCellEntry& e : grid) bake_cell_scale(world, e.cell);
  auto tracks = layout_table_tracks(world, meta->rows, meta->cols, grid);
  if (!tracks) return false;

  const float w0 = table_tracks_total(tracks->column_widths), h0 = table_tracks_total(tracks->row_heights);
  // The factor is taken against the total with outline but applied to the tracks alone: 603 asked
  // of three 100 wide columns (total 301.5) gives 2, so columns of 200 and a total of 601.5. An
  // empty total leaves the factor at 1.
  const float fx = w0 > 0.0f ? width / w0 : 1.0f, fy = h0 > 0.0f ? height / h0 : 1.0f;
  for (float& c : tracks->column_widths) c = std::max(c * fx, kMinTrackSize);
  for (float& r : tracks->row_heights) r = std::max(r * fy, kMinTrackSize);
  const float w1 = table_tracks_total(tracks->column_widths), h1 = table_tracks_total(tracks->row_heights);
  // On each axis the edge that moved less from the old box is the one held, the far edge on a tie.
  // The origin then uses w1 and h1, the sizes really reached, so the held edge stays put even when
  // the minimum track size stops the shrinking.
  if (anchor) {
    const float ox = tracks->origin_x, oy = tracks->origin_y;
    tracks->origin_x =
        std::fabs(anchor->max_x - (ox + w0)) <= std::fabs(anchor->min_x - ox) ? anchor->max_x - w1 : anchor->min_x;
    tracks->origin_y =
        std::fabs(anchor->max_y - (oy + h0)) <= std::fabs(anchor->min_y - oy) ? anchor->max_y - h1 : anchor->min_y;
  }
  for (const TableCellEntry& e : grid) {
    const auto span = get_table_cell_span(world, e.cell).value_or(TableCellSpan{});
    place_table_cell(world, e.cell, table_cell_rect(*tracks, e.col, e.row, span.col_span, span.row_span));
  }
  // The table's bounds are centred on its own position, hence the half sizes here and the origin
  // plus half a size below.
  if (auto* b = world.get_mut<core::BoundingBox>(table)) *b = core::BoundingBox{-w1 / 2.0f, -h1 / 2.0f, w1 / 2.0f, h1 / 2.0f};
  if (auto* t = world.get_mut<core::Transform>(table)) {
    t->x = tracks->origin_x + w1 / 2.0f;
    t->y = tracks->origin_y + h1 / 2.0f;
    t->scale_x = t->scale_y = 1.0f;
  }
  world.tracker().mark_changed<core::Transform>(table);
  world.tracker().mark_changed<core::BoundingBox>(table);
  world.tracker().everything_changed = true;
  return true;
}

// Safe to repeat: a cell whose text box already fits is neither laid out again nor marked as
// changed.
void fit_cell_text_box(World& world, Entity cell) {
  const auto* g = world.get<Geometry>(cell);
  if (g == nullptr) return;
  float tw = 0.0f, th = 0.0f;
  if (g->kind == GeometryKind::Rect) {
    const auto* outline = world.get<plugin_line_element::PolylineGeometry>(cell);
    const float thickness = outline ? outline->thickness : 0.0f;
    const auto* t = world.get<core::Transform>(cell);
    const float ax = t ? std::fabs(t->scale_x) : 1.0f, ay = t ? std::fabs(t->scale_y) : 1.0f;
    // The outline's thickness comes off before scaling, and a rectangle thinner than its outline
    // gives 0. A 100 by 60 cell with a 1.5 outline yields 98.5 by 58.5.
    tw = std::max(g->a - thickness, 0.0f) * ax;
    th = std::max(g->b - thickness, 0.0f) * ay;
  } else {
    const auto size = plugin_shape_element::shape_element_geometry_size(*g);
    tw = size[0];
    th = size[1];
  }
  auto* text = world.get_mut<TextBoxContent>(cell);
  if (text == nullptr) return;
  bool changed = false;
  // Writes only on a difference and remembers that it did, which decides below whether a new
  // layout is needed.
  const auto set = [&](auto& field, auto value) {
    if (field != value) {
      field = value;
      changed = true;
    }
  };
  if (std::fabs(text->box_width - tw) > 1.1920929e-7f) set(text->box_width, tw);
  if (!text->box_height || *text->box_height != th) set(text->box_height, std::optional<float>(th));
  set(text->center, plugin_text::BoxPoint{0.0f, 0.0f});
  set(text->auto_fit, plugin_text::AutoFitMode::None);
  set(text->resize_mode, plugin_text::ResizeMode::FixedFont);
  set(text->overflow_clip, true);
  set(text->single_line, false);
  // Scrolling is reset only outside editing, so the view does not jump while someone types. A
  // reset alone is enough to request layout, even if no other field changed.
  if (!text->is_editing && std::fabs(text->scroll_offset) > 0.01f) {
    text->scroll_offset = 0.0f;
  } else if (!changed) {
    return;
  }
  text->needs_layout = true;
  world.tracker().mark_changed<TextBoxContent>(cell);
}

}  // namespace tarvel::plugin_table
