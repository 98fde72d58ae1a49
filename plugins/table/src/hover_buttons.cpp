/*
 * Keeps a small set of floating buttons around the selected table: grips that select a column or
 * row, and plus buttons that add one. A pass reads the pointer, zoom and selection, measures the
 * table's tracks from its cells, and works out which column and row the pointer is over. It
 * compares that outcome with what the last build recorded, and respawns the whole set when
 * something differs. Hover colour is settled separately at the end of the pass, so moving onto a
 * button needs no rebuild. Losing the selection or dragging it removes the buttons and forgets the
 * recorded table.
 */
#include "tarvel/plugins/table/hover_buttons.hpp"

#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/select_dragging.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/grid.hpp"

namespace tarvel::plugin_table {

namespace {

using core::Entity;
using core::World;
using nlohmann::json;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

constexpr std::array<float, 4> kMark{0.36f, 0.36f, 0.42f, 0.95f};
// Margin, button size and gap are screen pixels, divided by the zoom before use: at zoom 2 the
// margin of 46 covers 23 world units.
constexpr float kMarginPixels = 46.0f;
constexpr float kAddSize = 17.0f;
constexpr float kGap = 8.0f;

// Positions and sizes are in world units, with one vector entry per track, counted from the left
// or top.
struct HoverTrackLayout {
  float left = 0.0f, top = 0.0f;
  std::vector<float> column_widths, row_heights;
  float width = 0.0f, height = 0.0f;
};

// Casting NaN or an out-of-range double to an integer is undefined behaviour, so NaN becomes 0 and
// the rest is clamped. The bound is 2^63 and tested with >=, because the largest int64 has no
// exact double.
std::int64_t saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int64_t quantised(double v) { return saturating(std::round(v)); }

// The first match in selection order wins. A selected cell leads to its table through its group,
// so the buttons also appear when just a cell is selected.
std::optional<Entity> selected_table(const World& world, const core::ToolState& state) {
  for (Entity e : state.selection) {
    if (is_table(world, e)) return e;
    if (const auto* m = world.get<core::GroupMember>(e); m && is_table(world, m->group)) return m->group;
  }
  return std::nullopt;
}

// Measured from single-span cells only, as the border drag's children preview measures.
std::optional<HoverTrackLayout> hover_layout(const World& world, const TableMeta& meta, const TableCellGrid& grid) {
  TrackSums sums{std::vector<float>(meta.cols, 0.0f), std::vector<float>(meta.rows, 0.0f),
                 std::vector<std::uint32_t>(meta.cols, 0), std::vector<std::uint32_t>(meta.rows, 0)};
  // Infinity stands for "nothing measured yet". Cells lacking a transform or box are skipped, and
  // if that leaves none, the finite check below returns nullopt.
  float left = std::numeric_limits<float>::infinity(), top = left;
  for (const TableCellEntry& e : grid) {
    const auto* t = world.get<core::Transform>(e.cell);
    const auto* b = world.get<core::BoundingBox>(e.cell);
    if (t == nullptr || b == nullptr) continue;
    const core::Rect r =
        core::bounds_scale_translate({b->min_x, b->min_y, b->max_x, b->max_y}, t->x, t->y, t->scale_x, t->scale_y);
    left = std::fmin(left, r.min_x);
    top = std::fmin(top, r.min_y);
    accumulate_cell_tracks(world, e.cell, e.row, e.col, r.max_x - r.min_x, r.max_y - r.min_y, sums);
  }
  if (!std::isfinite(left) || !std::isfinite(top)) return std::nullopt;
  // The sums are moved out, but the counts stay in `sums` because the loops below divide by them.
  // Cells 100 and 110 wide in one column average to 105. A track with no counted cell gets
  // kMinTrackSize, which also avoids a division by zero.
  HoverTrackLayout out{left, top, std::move(sums.col_sums), std::move(sums.row_sums), 0, 0};
  for (std::size_t i = 0; i < out.column_widths.size(); ++i)
    out.column_widths[i] = sums.col_counts[i] ? out.column_widths[i] / float(sums.col_counts[i]) : kMinTrackSize;
  for (std::size_t i = 0; i < out.row_heights.size(); ++i)
    out.row_heights[i] = sums.row_counts[i] ? out.row_heights[i] / float(sums.row_counts[i]) : kMinTrackSize;
  out.width = table_tracks_total(out.column_widths);
  out.height = table_tracks_total(out.row_heights);
  return out;
}

// Edge i is where track i starts, and i equal to the track count gives the far edge. With sizes
// 100 and 50, edges 0, 1 and 2 lie 0, 100 and 150 past the first; a larger i stops at the last.
float track_edge(float origin, const std::vector<float>& sizes, std::uint64_t i) {
  float at = origin + kCellOutline / 2.0f;
  for (std::uint64_t k = 0; k < i && k < sizes.size(); ++k) at += sizes[k];
  return at;
}

HoveredTrack hovered_track(float p, float origin, const std::vector<float>& sizes) {
  float s = origin + kCellOutline / 2.0f;
  for (std::uint64_t i = 0; i < sizes.size(); ++i) {
    const float e = s + sizes[i];
    // Half-open ranges give a shared border to the track after it, so no point matches two tracks.
    // The far edge of the last track matches none here.
    if (s <= p && p < e) return i;
    s = e;
  }
  return std::nullopt;
}

// The track under p, or the end track when p is within `reach` past the table's outer edge:
// the add buttons there stand half outside, and the pointer on them keeps them.
HoveredTrack track_or_end(float p, float origin, const std::vector<float>& sizes, float reach) {
  if (const HoveredTrack inside = hovered_track(p, origin, sizes)) return inside;
  // Without this, sizes.size() - 1 below would wrap around to a huge index.
  if (sizes.empty()) return std::nullopt;
  const float first = track_edge(origin, sizes, 0), last = track_edge(origin, sizes, sizes.size());
  if (first - reach <= p && p < first) return 0;
  // Includes p == last, which hovered_track leaves out, so there is no gap at the far edge.
  if (last <= p && p <= last + reach) return sizes.size() - 1;
  return std::nullopt;
}

// The track whose centre is nearest the middle; the lower index on ties.
std::uint64_t nearest_middle(float origin, const std::vector<float>& sizes, float middle) {
  std::uint64_t best = 0;
  float best_d = std::numeric_limits<float>::infinity();
  for (std::uint64_t i = 0; i < sizes.size(); ++i) {
    const float d = std::fabs(track_edge(origin, sizes, i) + sizes[i] / 2.0f - middle);
    // The strict comparison is what keeps the lower index on a tie.
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

// Half the shorter side as radius gives fully round ends: 17 by 17 becomes a circle, 26 by 16 a
// pill with radius 8.
Geometry rounded(float w, float h) { return Geometry::rounded_rect(w, h, std::min(w, h) / 2.0f); }

// Position and size arrive in world units, already divided by the zoom; z is needed here just to
// keep the outline one screen pixel wide. The box is centred on the transform, which the hover
// test at the end of the pass relies on.
Entity spawn_hover_button(World& world, float cx, float cy, float w, float h, float z, std::string action,
                          json payload) {
  const Entity e = world.spawn_empty_entity();
  (void)world.insert(e, core::Transform{cx, cy, 1, 1, 0, 0});
  (void)world.insert(e, rounded(w, h));
  (void)world.insert(e, Fill::solid(kButtonIdle));
  (void)world.insert(e, plugin_shape_element::Stroke{{0, 0, 0, 0.1f}, 1.0f / z});
  (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
  (void)world.insert(e, core::NonSelectable{});
  (void)world.insert(e, plugin_layout::NonLayoutItem{});
  (void)world.insert(e, core::ZIndex{100, core::kNormalLayer});
  (void)world.insert(e, core::ClickAction{std::move(action), utils::JsonBox(std::move(payload))});
  return e;
}

// Marks are child entities placed relative to the button's centre. They carry no click action of
// their own; that sits on the button.
void add_mark(World& world, Entity button, float x, float y, Geometry g, float hw, float hh) {
  const Entity c = world.spawn_empty_entity();
  (void)world.insert(c, core::Parent{button});
  (void)world.insert(c, core::NonSelectable{});
  (void)world.insert(c, core::Transform{x, y, 1, 1, 0, 0});
  (void)world.insert(c, g);
  (void)world.insert(c, Fill::solid(kMark));
  (void)world.insert(c, core::BoundingBox{-hw, -hh, hw, hh});
  (void)world.insert(c, core::LocalZ{1});
}

void add_plus_bar(World& world, Entity button, float w, float h, float z) {
  add_mark(world, button, 0, 0, Geometry::rounded_rect(w, h, 0.9f / z), w / 2, h / 2);
}

// Three dots at -5.4, 0 and 5.4 screen pixels from the centre, along y when vertical and along x
// otherwise.
void add_handle_dots(World& world, Entity button, float z, bool vertical) {
  for (int i = -1; i <= 1; ++i) {
    const float at = float(i) * 5.4f / z;
    add_mark(world, button, vertical ? 0 : at, vertical ? at : 0, Geometry::circle(1.3f / z), 1.3f / z, 1.3f / z);
  }
}

}  // namespace

// Marks are separate entities, so they are despawned along with their button, children first.
void TableHoverButtons::despawn_hover_buttons(World& world) {
  for (Entity b : buttons) {
    for (Entity c : world.children_of(b)) (void)world.world_despawn(c);
    (void)world.world_despawn(b);
  }
  buttons.clear();
}

// Does nothing when no table is recorded, so repeated calls cost little. Clearing `table` makes
// the next comparison fail, which forces a fresh build even if the same table is selected again.
void TableHoverButtons::hide(World& world) {
  if (!table) return;
  despawn_hover_buttons(world);
  table.reset();
  hovered_column.reset();
}

void TableHoverButtons::table_hover_buttons(World& world, const core::ToolState* state) {
  float px = 0, py = 0;
  if (const auto* p = world.resources().get<core::PointerTargetState>()) {
    px = p->pointer_x;
    py = p->pointer_y;
  }
  float z = 1.0f;
  // The floor keeps the many divisions by z finite. A NaN zoom fails the comparison and also
  // becomes 0.01.
  if (const auto* zoom = world.resources().get<core::CameraZoom>()) z = zoom->zoom >= 0.01f ? zoom->zoom : 0.01f;
  if (state == nullptr || core::select_dragging(*state)) return hide(world);
  const auto found = selected_table(world, *state);
  if (!found || !world.alive(*found)) return hide(world);
  const auto meta = get_table_meta(world, *found);
  if (!meta) return;
  const TableCellGrid grid = collect_table_cells(world, *found, meta->rows, meta->cols);
  if (grid.empty()) return;
  const auto layout = hover_layout(world, *meta, grid);
  if (!layout) return;

  const float m = kMarginPixels / z;
  const bool now_visible = layout->left - m <= px && px <= layout->left + layout->width + m &&
                           layout->top - m <= py && py <= layout->top + layout->height + m;
  HoveredTrack column, row;
  bool column_add = false, row_add = false;
  if (now_visible) {
    // Half an add button, 8.5 screen pixels: the part that sticks out beyond the table's outer
    // edge.
    const float reach = kAddSize / z / 2.0f;
    column = track_or_end(px, layout->left, layout->column_widths, reach);
    row = track_or_end(py, layout->top, layout->row_heights, reach);
    // Compared in screen pixels, so a column 30 wide gets no add buttons at zoom 1 but does at
    // zoom 1.5, where it measures 45. At 44 pixels the inner halves of two add buttons and the 26
    // pixel grip take up 43.
    column_add = column && layout->column_widths[*column] * z >= 44.0f;
    row_add = row && layout->row_heights[*row] * z >= 34.0f;
  }
  const double dz = z;
  // Positions and sizes are keyed in half screen pixels and the zoom in steps of 1/512, so smaller
  // changes normally keep the existing buttons.
  const std::array<std::int64_t, 6> key{static_cast<std::int64_t>(found->to_bits()), quantised(512.0 * dz),
                                        quantised(2.0 * dz * layout->left),  quantised(2.0 * dz * layout->top),
                                        quantised(2.0 * dz * layout->width), quantised(2.0 * dz * layout->height)};
  // `hovered_column` is doubly optional: outer empty means nothing is recorded, inner empty means
  // the pointer was over no column.
  const bool same = table == found && hovered_column && key == layout_key && visible == now_visible &&
                    *hovered_column == column && hovered_row == row && column_add_shown == column_add &&
                    row_add_shown == row_add;
  if (!same) {
    despawn_hover_buttons(world);
    if (now_visible) {
      // Centre line of the column buttons, 8 + 8.5 = 16.5 screen pixels above the table; x_left is
      // the same distance to its left.
      const float y_top = layout->top - kGap / z - kAddSize / z / 2.0f;
      const float x_left = layout->left - kGap / z - kAddSize / z / 2.0f;
      const std::uint64_t table_id = found->to_bits();
      const auto add = [&](float cx, float cy, const char* action, std::uint64_t position) {
        const Entity b = spawn_hover_button(world, cx, cy, kAddSize / z, kAddSize / z, z, action,
                                            json{{"table_id", table_id}, {"position", position}});
        add_plus_bar(world, b, 8.0f / z, 1.8f / z, z);
        add_plus_bar(world, b, 1.8f / z, 8.0f / z, z);
        buttons.push_back(b);
      };
      if (column && column_add) {
        // The payload position is the index of the edge the button stands on: for column 2 the
        // left button sends 2 and the right one 3.
        add(track_edge(layout->left, layout->column_widths, *column), y_top, "table_add_column", *column);
        add(track_edge(layout->left, layout->column_widths, *column + 1), y_top, "table_add_column", *column + 1);
      }
      if (row && row_add) {
        add(x_left, track_edge(layout->top, layout->row_heights, *row), "table_add_row", *row);
        add(x_left, track_edge(layout->top, layout->row_heights, *row + 1), "table_add_row", *row + 1);
      }
      // In the margin the pointer may be over no column, so the grip falls back to the middle one.
      // A visible set therefore has a column grip, and a row grip by the same rule.
      const std::uint64_t k =
          column.value_or(nearest_middle(layout->left, layout->column_widths, layout->left + layout->width / 2.0f));
      const float kx = track_edge(layout->left, layout->column_widths, k) + layout->column_widths[k] / 2.0f;
      const Entity col_grip = spawn_hover_button(world, kx, y_top, 26.0f / z, 16.0f / z, z,
                                                 "table_select_column", json{{"table_id", table_id}, {"col", k}});
      add_handle_dots(world, col_grip, z, false);
      buttons.push_back(col_grip);
      const std::uint64_t r =
          row.value_or(nearest_middle(layout->top, layout->row_heights, layout->top + layout->height / 2.0f));
      const float ry = track_edge(layout->top, layout->row_heights, r) + layout->row_heights[r] / 2.0f;
      const Entity row_grip = spawn_hover_button(world, x_left, ry, 13.0f / z, 26.0f / z, z,
                                                 "table_select_row", json{{"table_id", table_id}, {"row", r}});
      add_handle_dots(world, row_grip, z, true);
      buttons.push_back(row_grip);
    }
    // Must record whatever `same` compares, also when nothing is visible; otherwise each later
    // pass would rebuild.
    table = found;
    hovered_column = column;
    hovered_row = row;
    layout_key = key;
    visible = now_visible;
    column_add_shown = column_add;
    row_add_shown = row_add;
  }

  // Runs even without a rebuild, since the pointer can enter or leave a button while staying in
  // the same track.
  for (Entity b : buttons) {
    const auto* t = world.get<core::Transform>(b);
    const auto* g = world.get<Geometry>(b);
    bool under = false;
    if (t && g) {
      // For a rounded rectangle a and b are its full width and height. The test uses the plain
      // box, so the cut-off corners count as hovered.
      const float hw = g->kind == GeometryKind::RoundedRect ? g->a / 2.0f : 0.0f;
      const float hh = g->kind == GeometryKind::RoundedRect ? g->b / 2.0f : 0.0f;
      under = std::fabs(px - t->x) <= hw && std::fabs(py - t->y) <= hh;
    }
    auto* fill = world.get_mut<Fill>(b);
    if (fill == nullptr) continue;
    const auto& want = under ? kButtonHovered : kButtonIdle;
    // Writing and marking just on a real colour change avoids needless change notices.
    if (fill->color != want) {
      *fill = Fill::solid(want);
      world.tracker().mark_changed<Fill>(b);
    }
  }
}

}  // namespace tarvel::plugin_table
