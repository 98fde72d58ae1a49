/*
 * Places a new table with one click. apply_options fixes the row and column counts, and
 * handle_input turns a release of button 0 into spawn commands from table_tool_input, then returns
 * to the select tool. The entities are only reserved here; the table and its cells come into being
 * when the commands are carried out.
 */
#include "tarvel/plugins/table/tool.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "json_numbers.hpp"

#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/scene/placing_tool.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_table {

namespace {

using nlohmann::json;


// A missing key, an unreadable value or 0 gives the default, while a count that is too large is
// cut to the maximum. This bounds the rows * cols entities reserved per click.
std::uint64_t track_count(const json& options, std::string_view key) {
  const json* v = utils::json_member(options, key);
  const auto n = v ? utils::json_unsigned(*v) : std::nullopt;
  if (!n || *n < 1) return kToolDefaultTracks;
  return std::min(*n, kToolMaxTracks);
}


}  // namespace

std::vector<core::WorldCommand> table_tool_input(std::uint64_t rows, std::uint64_t cols, float x, float y,
                                                 core::World& world) {
  // All ids are reserved before any command is built, because the table lists its cells as members
  // and each cell's components refer back to the table.
  const core::Entity table = world.world_reserve_entity();
  std::vector<core::Entity> cells;
  cells.reserve(rows * cols);
  for (std::uint64_t i = 0; i < rows * cols; ++i) cells.push_back(world.world_reserve_entity());

  std::vector<core::WorldCommand> out;
  out.reserve(rows * cols + 1);
  json members = json::array();
  for (core::Entity c : cells) members.push_back(c.to_bits());
  const float fr = static_cast<float>(rows), fc = static_cast<float>(cols);
  std::vector<utils::JsonBox> t;
  t.emplace_back(json{{"type", "entity_type"}, {"entity_type", "table"}});
  t.emplace_back(json{{"type", "group"}});
  t.emplace_back(json{{"type", "group.members"}, {"members", std::move(members)}});
  t.emplace_back(json{{"type", "table.meta"}, {"rows", rows}, {"cols", cols}});
  t.emplace_back(json{{"type", "transform"}, {"position", detail::f32_pair(x, y)}, {"rotation", 0.0}, {"scale", {1.0, 1.0}}});
  t.emplace_back(json{{"type", "bounds"},
                      {"size", detail::f32_pair(fc * kNewColumnWidth + kCellOutline, fr * kNewRowHeight + kCellOutline)}});
  out.push_back(core::WorldCommand::Spawn{table.to_bits(), std::move(t)});

  // The grid is centred on (x, y). For 3 by 3 tracks of 220 by 120 at (0, 0), left is -330 and the
  // first cell's centre is (-220, -120). Cells are one outline larger than their track, so
  // neighbours overlap by that outline.
  const float left = x - fc * kNewColumnWidth / 2.0f, top = y - fr * kNewRowHeight / 2.0f;
  for (std::uint64_t i = 0; i < rows; ++i) {
    for (std::uint64_t j = 0; j < cols; ++j) {
      const float cx = left + (static_cast<float>(j) + 0.5f) * kNewColumnWidth;
      const float cy = top + (static_cast<float>(i) + 0.5f) * kNewRowHeight;
      out.push_back(core::WorldCommand::Spawn{
          cells[i * cols + j].to_bits(),
          table_cell_spawn_components(table, i, j, cx, cy, kNewColumnWidth + kCellOutline, kNewRowHeight + kCellOutline)});
    }
  }
  return out;
}

core::ToolResponse TableTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* up = std::get_if<core::PointerUp>(&event)) {
    if (up->button != 0) return core::tool_response_empty();
    const core::Vec2 p = ctx.input.world_position;
    core::ToolResponse r;
    r.commands = table_tool_input(rows, cols, p.x, p.y, ctx.world);
    r.next_tool = "select";
    r.consumed = true;
    return r;
  }
  return scene::tool_response_escape(event).value_or(core::tool_response_empty());
}

// Both counts are replaced on every call: a key left out falls back to the default and does not
// keep its earlier value.
void TableTool::apply_options(const json& options) {
  if (!options.is_object()) {
    rows = cols = kToolDefaultTracks;
    return;
  }
  rows = track_count(options, "rows");
  cols = track_count(options, "cols");
}

}  // namespace tarvel::plugin_table
