// Merging selected table cells that fill a rectangle into its top-left cell.
#include <algorithm>
#include <optional>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "selection_ops.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::desktop {
namespace {

using core::Entity;
using MergeCommand = core::WorldCommand;

// Merges selected table cells by enlarging the top-left one and despawning the rest.
// merge_table_cells resolves the ids, gathers a CellEntry for each cell and lets cell_block decide
// whether they form a full rectangle; if not, nothing changes. It then measures the merged area
// from the table's tracks and queues commands for the removed cells, the anchor and the table's
// member list. The world is changed by one apply_world_commands call near the end, and the
// selection is reduced to what survived it.
struct CellEntry {
  Entity entity;
  std::uint64_t row = 0, col = 0, row_span = 1, col_span = 1;
};

// Rows and columns are inclusive, so a height is bottom - top + 1.
struct CellBlock {
  std::uint64_t top = 0, left = 0, bottom = 0, right = 0;
  std::size_t anchor = 0;  // index of the top-left entry
};

// The rectangle the cells cover, when they cover it exactly once.
std::optional<CellBlock> cell_block(const std::vector<CellEntry>& cells) {
  // The minimums start at the largest value so that the first cell replaces them. The caller has
  // already ruled out an empty list.
  CellBlock b{UINT64_MAX, UINT64_MAX, 0, 0, 0};
  for (const CellEntry& c : cells) {
    b.top = std::min(b.top, c.row);
    b.left = std::min(b.left, c.col);
    // Subtracting one gives the last row covered: row 2 with a span of 3 ends at row 4. This needs
    // spans of at least 1, which the caller ensures.
    b.bottom = std::max(b.bottom, c.row + c.row_span - 1);
    b.right = std::max(b.right, c.col + c.col_span - 1);
  }
  std::uint64_t covered = 0;
  for (const CellEntry& c : cells) covered += c.row_span * c.col_span;
  // Compares the summed cell areas with the bounding box. Three single cells in an L cover 3 of a
  // 2 by 2 box's 4 places, so the merge is refused.
  if (covered != (b.bottom - b.top + 1) * (b.right - b.left + 1)) return std::nullopt;
  const auto anchor = std::ranges::find_if(cells, [&](const CellEntry& c) { return c.row == b.top && c.col == b.left; });
  if (anchor == cells.end()) return std::nullopt;
  b.anchor = static_cast<std::size_t>(anchor - cells.begin());
  return b;
}

}  // namespace

void merge_table_cells(renderer::CanvasHost& host, std::span<const std::uint64_t> ids) {
  core::World& world = host.world;
  std::vector<Entity> resolved;
  for (std::uint64_t id : ids)
    if (auto e = renderer::resolve_entity_id(host, id)) resolved.push_back(*e);
  if (resolved.size() < 2) return;
  const auto* member = world.get<core::GroupMember>(resolved.front());
  if (!member) return;
  const Entity table = member->group;
  const auto meta = plugin_table::get_table_meta(world, table);
  if (!meta) return;

  std::vector<CellEntry> cells;
  for (Entity e : resolved) {
    const auto* cell = world.get<core::TableCellMeta>(e);
    // Selected elements that are not table cells are passed over and take no part in the
    // rectangle.
    if (!cell) continue;
    const auto span = plugin_table::get_table_cell_span(world, e).value_or(plugin_table::TableCellSpan{});
    // A missing or zero span counts as 1, so the end calculation in cell_block cannot wrap below
    // zero.
    cells.push_back({e, cell->row, cell->col, std::max<std::uint64_t>(span.row_span, 1), std::max<std::uint64_t>(span.col_span, 1)});
  }
  if (cells.empty()) return;
  const auto block = cell_block(cells);
  if (!block) return;
  const auto tracks = plugin_table::layout_table_tracks(world, meta->rows, meta->cols,
                                                        plugin_table::collect_table_cells(world, table, meta->rows, meta->cols));
  if (!tracks) return;
  const std::uint64_t row_span = block->bottom - block->top + 1;
  const std::uint64_t col_span = block->right - block->left + 1;
  // Columns come before rows in this call, the reverse of the order used in CellEntry.
  const auto r = plugin_table::table_cell_rect(*tracks, block->left, block->top, col_span, row_span);

  std::vector<MergeCommand> commands;
  std::vector<Entity> removed;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i == block->anchor) continue;
    // Only queued here, so the entities still exist while the commands below are being built.
    commands.push_back(MergeCommand::Despawn{cells[i].entity.to_bits()});
    removed.push_back(cells[i].entity);
  }
  // The anchor's new size goes out as commands only, so that the commit's undo holds the old one.
  const Entity anchor = cells[block->anchor].entity;
  const std::uint64_t bits = anchor.to_bits();
  // The bounds before the shape, whose reader sizes them too: each inverse is taken at its turn.
  commands.push_back(MergeCommand::SetComponent{
      bits, nlohmann::json{{"type", "bounds"}, {"min", {-r.width / 2, -r.height / 2}}, {"max", {r.width / 2, r.height / 2}}}});
  if (auto shape = plugin_shape::shape_to_json_unless_sticker(world, anchor)) {
    (*shape)["position"] = {r.cx, r.cy};
    (*shape)["size"] = {r.width, r.height};
    commands.push_back(MergeCommand::SetComponent{bits, std::move(*shape)});
  }
  // The centre goes into the transform because the bounds are centred on the origin: a merged cell
  // of 100 by 40 spans -50 to 50 and -20 to 20 around it.
  commands.push_back(MergeCommand::SetComponent{
      bits, nlohmann::json{{"type", "transform"}, {"position", {r.cx, r.cy}}, {"rotation", 0}, {"scale", {1, 1}}}});
  commands.push_back(MergeCommand::SetComponent{
      bits, nlohmann::json{{"type", "table.cell.span"}, {"rowSpan", row_span}, {"colSpan", col_span}}});
  if (const auto* members = world.get<core::GroupMembers>(table)) {
    nlohmann::json kept = nlohmann::json::array();
    // The member list still holds the cells queued for removal, so they are filtered out here; the
    // remaining members keep their order.
    for (Entity m : members->members)
      if (std::ranges::find(removed, m) == removed.end()) kept.push_back(m.to_bits());
    commands.push_back(MergeCommand::SetComponent{table.to_bits(), nlohmann::json{{"type", "group.members"}, {"members", std::move(kept)}}});
  }
  // Without a component registry no command is applied, and the cells stay as they were.
  if (host.component_registry) renderer::apply_world_commands(host, commands, *host.component_registry);
  std::vector<Entity> alive;
  for (Entity e : resolved)
    if (world.alive(e)) alive.push_back(e);
  renderer::select_entities(host, alive);
}

}  // namespace tarvel::desktop
