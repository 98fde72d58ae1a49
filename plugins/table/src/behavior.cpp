/*
 * Gives tables and their cells their editing behaviour: picking, border dragging, resizing, text
 * editing and arrow-key movement between cells. One class serves both roles, and
 * register_table_behaviors creates a selectable instance for tables and an unselectable one for
 * cells, so most methods first ask which role they play. Border work goes to the preview and
 * resize helpers, and text work goes to a wrapped text box behaviour once the cell's box has been
 * fitted. The behaviour object holds no per-entity data: what a method needs is read from the
 * World, and drag progress travels in the ToolState passed in.
 */
#include "tarvel/plugins/table/behavior.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/preview.hpp"
#include "tarvel/plugins/table/resize.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_table {

namespace {

using core::Entity;
using core::World;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

// snapshot_component_keys returns spans over these two arrays, so they need static storage. The
// table's list carries group.members because an edit can change which cells belong to it, while
// the cell's list has shape in its place.
constexpr std::array<std::string_view, 4> kTableSnapshotKeys{"transform", "bounds", "table.meta", "group.members"};
constexpr std::array<std::string_view, 4> kCellSnapshotKeys{"shape", "transform", "bounds", "table.meta"};

// Gives the group the cell points at, or nothing for an entity that is no cell or has no
// GroupMember. A cell known by its entity type may still lack a group, hence the second check.
std::optional<Entity> table_of_cell(const World& world, Entity e) {
  if (!is_table_cell(world, e)) return std::nullopt;
  const auto* m = world.get<core::GroupMember>(e);
  if (m == nullptr) return std::nullopt;
  return m->group;
}

}  // namespace

// The text box behaviour is built for both roles, though the table role turns most text calls away
// before they reach it.
TableBehavior::TableBehavior(bool selectable, std::uint8_t frame_style)
    : selectable_(selectable), frame_style_(frame_style), text_(plugin_text::make_text_box_behavior()) {}

bool TableBehavior::hit_test(core::Vec2 p, const core::Transform& wt, const core::BoundingBox& box, const World& world,
                             Entity e, float zoom) const {
  // A Rect geometry decides the clickable area from its own size: a = 200 and b = 80 give a box
  // from -100 to 100 by -40 to 40 before the transform applies. Any other entity, the table
  // included, is tested against its stored box.
  if (const auto* g = world.get<Geometry>(e); g && g->kind == GeometryKind::Rect) {
    const float cx = (box.min_x + box.max_x) / 2.0f, cy = (box.min_y + box.max_y) / 2.0f;
    (void)cx;
    (void)cy;
    // The rectangle's own size around the element's origin, not the stored box.
    const core::BoundingBox drawn{-g->a / 2.0f, -g->b / 2.0f, g->a / 2.0f, g->b / 2.0f};
    return contains_point(p, wt, drawn, zoom);
  }
  return contains_point(p, wt, box, zoom);
}

// A cell's handles are the table borders near the point, found from the cell's place in its table,
// so the cell's own transform and box go unused. The table role offers no handle here.
std::optional<core::HandleHit> TableBehavior::handle_at_point(core::Vec2 p, const core::Transform&,
                                                              const core::BoundingBox&, const World& world, Entity e,
                                                              float zoom) const {
  if (!is_cell()) return std::nullopt;
  return table_border_at(world, e, p, zoom);
}

// Runs while a border is dragged and lets the preview correct the pointer position, with the
// drag's progress kept in state. The handle id must be one that handle_at_point gave for the same
// cell.
core::Vec2 TableBehavior::adjust_point(const World& world, Entity e, std::uint32_t handle_id, core::Vec2 p,
                                       core::ToolState& state, float) const {
  if (!is_cell()) return p;
  return table_border_preview(world, e, handle_id, p, state);
}

std::optional<Entity> TableBehavior::owner_entity(const World& world, Entity e) const {
  return table_of_cell(world, e);
}

// An owner that is no table gets an empty list and not nullopt, so the caller reads it as an
// answer of no cells.
std::optional<std::vector<Entity>> TableBehavior::owned_in_rect(const World& world, Entity owner,
                                                                core::Rect rect) const {
  if (!is_table(world, owner)) return std::vector<Entity>{};
  return table_cells_in_rect(world, owner, rect);
}

// A reduced table is not picked up whole: a move or resize would leave its hidden cells behind.
std::optional<bool> TableBehavior::is_selectable(const World& world, Entity e) const {
  return selectable_ && !is_reduced_table(world, e);
}
std::optional<bool> TableBehavior::is_draggable(const World& world, Entity e) const {
  return selectable_ && !is_reduced_table(world, e);
}
bool TableBehavior::is_resizable(const World& world, Entity e) const { return selectable_ && !is_reduced_table(world, e); }

// A border drag changes the whole table: the cell, its table and every cell are recorded.
std::optional<std::vector<Entity>> TableBehavior::drag_targets(const World& world, Entity e) const {
  // The dragged cell comes first, then its table, then the other cells: dragging B in table T with
  // members A, B and C gives B, T, A, C. A cell without a group yields just itself.
  std::vector<Entity> out{e};
  const auto owner = table_of_cell(world, e);
  if (!owner) return out;
  out.push_back(*owner);
  if (const auto* members = world.get<core::GroupMembers>(*owner)) {
    // The dragged cell is a member of its table as well, so the search keeps it from being
    // recorded twice.
    for (Entity m : members->members)
      if (is_table_cell(world, m) && std::ranges::find(out, m) == out.end()) out.push_back(m);
  }
  return out;
}

// Ends the border drag that adjust_point previewed, using the same handle id and state. False
// means that nothing was handled here, which is the answer for the table role.
bool TableBehavior::apply_handle(Entity e, std::uint32_t handle_id, core::Vec2 point, World& world,
                                 core::ToolState& state, float) const {
  if (!is_cell()) return false;
  return table_border_finish(world, e, handle_id, point, state);
}

// Sets an absolute size. For a table the tracks are resized without a target rectangle; for a cell
// the size goes into the geometry, the bounds and the text box in turn, and each write is marked
// as changed for the tracker. The three must agree, because hit testing, selection by rectangle
// and text layout read different ones.
void TableBehavior::apply_size(float width, float height, std::uint8_t, World& world, Entity e) const {
  if (is_table_config()) {
    (void)resize_table(world, e, width, height, std::nullopt);
    return;
  }
  // No cell side goes below kMinTrackSize, so zero or negative input still leaves a usable cell.
  const float w = std::max(width, kMinTrackSize), h = std::max(height, kMinTrackSize);
  // The new size is meant as drawn, and readers such as cell_world_box multiply the geometry by
  // the scale. A scale of 2 left in place would show a width of 100 as 200.
  if (auto* t = world.get_mut<core::Transform>(e)) {
    t->scale_x = t->scale_y = 1.0f;
    world.tracker().mark_changed<core::Transform>(e);
  }
  // Only a rectangle takes its size through a and b; another geometry kind keeps its values, while
  // the bounds and text box below are still set.
  if (auto* g = world.get_mut<Geometry>(e); g && g->kind == GeometryKind::Rect) {
    g->a = w;
    g->b = h;
    world.tracker().mark_changed<Geometry>(e);
  }
  if (auto* b = world.get_mut<core::BoundingBox>(e)) {
    *b = core::BoundingBox{-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
    world.tracker().mark_changed<core::BoundingBox>(e);
  }
  // The text box is one outline smaller than the cell and centred on it, which leaves half an
  // outline free on each side. The layout flag is needed because the line breaks belong to the old
  // width.
  if (auto* text = world.get_mut<plugin_text::TextBoxContent>(e)) {
    text->box_width = w - kCellOutline;
    text->box_height = h - kCellOutline;
    text->center = {0.0f, 0.0f};
    text->needs_layout = true;
    world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
  }
  // The outline is rebuilt last, once the geometry holds the new size.
  plugin_shape::rebuild_shape_outline(world, e);
}

bool TableBehavior::apply_bounds(core::Rect rect, bool, World& world, Entity e) const {
  return apply_resize(rect, 0, world, e);
}

// A table is given the whole rectangle and so can move as well as resize. A cell takes just the
// width and height and keeps its position, since apply_size leaves the translation alone.
bool TableBehavior::apply_resize(core::Rect rect, std::uint8_t, World& world, Entity e) const {
  const float w = rect.max_x - rect.min_x, h = rect.max_y - rect.min_y;
  if (is_table_config())
    return resize_table(world, e, std::max(w, kMinTrackSize), std::max(h, kMinTrackSize), rect);
  apply_size(w, h, 0, world, e);
  return true;
}

std::span<const std::string_view> TableBehavior::snapshot_component_keys() const {
  if (is_table_config()) return kTableSnapshotKeys;
  if (is_cell()) return kCellSnapshotKeys;
  return {};
}

// An empty list and nullopt are different answers: a table with variant 0 names no keys, while a
// behaviour in neither role has no answer of its own.
std::optional<std::vector<std::string_view>> TableBehavior::component_keys(std::uint32_t variant) const {
  if (is_table_config()) {
    if (variant == 0) return std::vector<std::string_view>{};
    return std::vector<std::string_view>{"bounds", "table.meta", "group.members"};
  }
  if (is_cell()) return std::vector<std::string_view>{"shape"};
  return std::nullopt;
}

// Cell text is stored with the shape component, so an edit to the text has to be recorded under
// that key.
std::optional<std::string_view> TableBehavior::text_owner_key() const {
  if (is_cell()) return "shape";
  return std::nullopt;
}

// The box is fitted before the text behaviour is called, so that editing starts from the cell's
// present size. text_pointer and insert_text keep the same order.
void TableBehavior::begin_text_edit(World& world, Entity e, std::optional<core::Vec2> pointer) const {
  if (!is_cell()) return;
  fit_cell_text_box(world, e);
  text_->begin_text_edit(world, e, pointer);
}

void TableBehavior::text_pointer(World& world, Entity e, core::Vec2 local, const core::ToolInputEvent& event) const {
  if (!is_cell()) return;
  fit_cell_text_box(world, e);
  text_->text_pointer(world, e, local, event);
}

void TableBehavior::end_text_edit(World& world, Entity e) const {
  if (is_cell()) text_->end_text_edit(world, e);
}

// The role check comes first in the condition, so a table reports the key as unhandled without the
// text behaviour being called.
bool TableBehavior::text_key(World& world, Entity e, std::string_view key, std::string_view text,
                             const core::KeyModifiers& modifiers) const {
  return is_cell() && text_->text_key(world, e, key, text, modifiers);
}

bool TableBehavior::caret_at_edge(const World& world, Entity e, std::string_view code) const {
  return is_cell() && text_->caret_at_edge(world, e, code);
}

// Inserts nothing: it answers which cell an arrow key leads to, and nullopt when there is none in
// that direction.
std::optional<Entity> TableBehavior::text_input(World& world, Entity e, std::string_view code) const {
  if (!is_cell()) return std::nullopt;
  return table_cell_neighbour(world, e, code);
}

bool TableBehavior::insert_text(World& world, Entity e, std::optional<std::string> text) const {
  if (!is_cell()) return false;
  fit_cell_text_box(world, e);
  return text_->insert_text(world, e, std::move(text));
}

std::optional<std::string> TableBehavior::selected_text(const World& world, Entity e) const {
  return text_->selected_text(world, e);
}

// No text_edit_state: a cell's text is the shape's, which the document keeps whole, not as the
// structural text the native editor writes into.

bool TableBehavior::text_command(World& world, Entity e, std::string_view text) const {
  return is_cell() && text_->text_command(world, e, text);
}

void TableBehavior::text_drag_start(World& world, Entity e, float x, float y) const {
  if (is_cell()) text_->text_drag_start(world, e, x, y);
}
void TableBehavior::text_drag_move(World& world, Entity e, float x, float y) const {
  if (is_cell()) text_->text_drag_move(world, e, x, y);
}
void TableBehavior::text_drag_end(World& world, Entity e) const {
  if (is_cell()) text_->text_drag_end(world, e);
}

// Lists the entities that a border at this point would move, each paired with a transform. The
// table role has no borders of its own to offer and returns an empty list.
std::vector<std::pair<Entity, core::Transform>> TableBehavior::anchor_points(const World& world, Entity e,
                                                                             std::uint32_t handle_id,
                                                                             core::Vec2 point) const {
  if (!is_cell()) return {};
  return table_border_children(world, e, handle_id, point);
}

// Steps from the cell's first slot in the arrow's direction, then looks up which cell holds the
// slot reached. Right and down step over the cell's own span: from column 1 with a span of 2,
// ArrowRight goes to column 3, which a table of three columns does not have, so the result is
// nullopt. Keys other than the four arrows also give nullopt.
std::optional<Entity> table_cell_neighbour(const World& world, Entity cell, std::string_view key) {
  const auto* meta = world.get<core::TableCellMeta>(cell);
  const auto* member = world.get<core::GroupMember>(cell);
  if (meta == nullptr || member == nullptr) return std::nullopt;
  const auto span = get_table_cell_span(world, cell).value_or(TableCellSpan{});
  const auto table = get_table_meta(world, member->group);
  if (!table) return std::nullopt;
  // Signed values let a step left or up from slot 0 become -1, which the range check below turns
  // away; unsigned ones would wrap.
  std::int64_t r = static_cast<std::int64_t>(meta->row), c = static_cast<std::int64_t>(meta->col);
  if (key == "ArrowLeft") --c;
  else if (key == "ArrowRight") c += static_cast<std::int64_t>(span_or_one(span.col_span));
  else if (key == "ArrowUp") --r;
  else if (key == "ArrowDown") r += static_cast<std::int64_t>(span_or_one(span.row_span));
  else return std::nullopt;
  if (r < 0 || c < 0 || std::uint64_t(r) >= table->rows || std::uint64_t(c) >= table->cols) return std::nullopt;
  const std::uint64_t tr = std::uint64_t(r), tc = std::uint64_t(c);
  const TableCellGrid grid = collect_table_cells(world, member->group, table->rows, table->cols);
  // A cell that starts in the slot wins over one that merely covers it.
  for (const TableCellEntry& e : grid)
    if (e.row == tr && e.col == tc) return e.cell;
  // A slot inside a merged cell has no entry of its own. If cell (0,0) spans two rows, ArrowLeft
  // from (1,1) aims at (1,0), and this pass finds (0,0) because 0 <= 1 < 0 + 2.
  for (const TableCellEntry& e : grid) {
    const auto s = get_table_cell_span(world, e.cell).value_or(TableCellSpan{});
    if (e.row <= tr && tr < e.row + span_or_one(s.row_span) && e.col <= tc && tc < e.col + span_or_one(s.col_span))
      return e.cell;
  }
  return std::nullopt;
}

// A cell counts when its centre lies in the rectangle, so one that is merely touched at its edge
// stays out. The result follows the order of the table's member list.
std::vector<Entity> table_cells_in_rect(const World& world, Entity table, core::Rect rect) {
  std::vector<Entity> out;
  const auto* members = world.get<core::GroupMembers>(table);
  if (members == nullptr) return out;
  const std::vector<Entity> list = members->members;
  for (Entity m : list) {
    if (!is_table_cell(world, m)) continue;
    const auto* box = world.get<core::BoundingBox>(m);
    const auto* t = world.get<core::Transform>(m);
    if (box == nullptr || t == nullptr) continue;
    const core::Rect r = core::bounds_scale_translate({box->min_x, box->min_y, box->max_x, box->max_y}, t->x, t->y,
                                                      t->scale_x, t->scale_y);
    const float cx = (r.min_x + r.max_x) / 2.0f, cy = (r.min_y + r.max_y) / 2.0f;
    // Half a unit of slack absorbs rounding at the edges: with max_x = 100 a centre at 100.4 is
    // taken and one at 100.6 is not. A NaN centre fails the comparisons and is left out.
    if (rect.min_x - 0.5f <= cx && cx <= rect.max_x + 0.5f && rect.min_y - 0.5f <= cy && cy <= rect.max_y + 0.5f)
      out.push_back(m);
  }
  return out;
}

// Both entries go in front of the behaviours already listed, the table ahead of the cell. The two
// tests can both hold, as a table grouped inside another table passes is_table_cell too, so their
// order matters to a lookup that takes the first match.
void register_table_behaviors(scene::PluginSet& set) {
  auto& list = set.element_behaviors;
  list.insert(list.begin(),
              {core::ElementBehaviorEntry{&is_table, std::make_shared<const TableBehavior>(true, kTableFrameStyle)},
               core::ElementBehaviorEntry{&is_table_cell, std::make_shared<const TableBehavior>(false, kCellFrameStyle)}});
}

}  // namespace tarvel::plugin_table
