// Feeds one JSON text from a peer to the three table codecs: a table and its cells read into a
// world as a peer may write them (any counts, places, spans, sizes), then the cell grid, the
// track layout and a row and a column insertion run on it; the spans an insertion writes stay
// within the grown table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/factory.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/utils/log.hpp"

using namespace tarvel;
using nlohmann::json;

namespace {

// A missing key or a value of another type gives the fallback, so a string or null where a size
// belongs does not throw.
float number(const json& j, const char* key, float fallback) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<float>() : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A static initialiser runs once per process, so the sink is swapped on the first input only. It
  // drops messages such as the one `collect_table_cells` logs for an oversized table.
  static const bool quiet = [] {
    utils::set_log_sink([](utils::LogLevel, std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  // The last argument turns parse exceptions off: malformed text becomes a discarded value, which
  // the object test below rejects.
  const auto input = json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (!input.is_object()) return 0;
  const auto meta = plugin_table::make_table_meta_factory();
  const auto cell_codec = plugin_table::make_table_cell_factory();
  const auto span_codec = plugin_table::make_table_cell_span_factory();

  // A new world for each input, so a crash reproduces from that input alone.
  core::World world;
  const core::Entity table = world.spawn_empty_entity();
  (void)world.insert(table, core::EntityType{"table"});
  (void)meta->insert_from_json(world, table, input.value("table", json::object()));
  core::GroupMembers members;
  const json cells = input.value("cells", json::array());
  // The array test comes before size(), because a JSON scalar reports size 1 and indexing it would
  // throw. At most 256 cells are spawned.
  for (std::size_t i = 0; cells.is_array() && i < cells.size() && i < 256; ++i) {
    const json& c = cells[i];
    if (!c.is_object()) continue;
    const core::Entity e = world.spawn_empty_entity();
    if (c.value("typed", true)) (void)world.insert(e, core::EntityType{"table-cell"});
    (void)world.insert(e, core::GroupMember{c.value("elsewhere", false) ? e : table});
    // An unlisted cell may still name the table as its group, which reaches the second source of
    // `collect_table_cells`. With "elsewhere" as well as listed, the table lists a cell that is
    // its own group.
    if (c.value("listed", true)) members.members.push_back(e);
    if (c.contains("cell")) (void)cell_codec->insert_from_json(world, e, c["cell"]);
    if (c.contains("span")) (void)span_codec->set_from_json(world, e, c["span"]);
    // The defaults are a 220 by 120 track plus the 1.5 outline. A negative size is kept and gives
    // an inverted box: w = -10 puts min_x at 5 and max_x at -5.
    const float w = number(c, "w", 221.5f), h = number(c, "h", 121.5f);
    (void)world.insert(e, core::Transform{number(c, "x", 0), number(c, "y", 0), number(c, "sx", 1), number(c, "sy", 1), 0, 0});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    // Without a geometry, the cell's world box has to come from its scaled bounds.
    if (c.value("rect", true))
      (void)world.insert(e, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, w, h));
    (void)cell_codec->to_json(world, e);
    (void)span_codec->to_json(world, e);
  }
  if (input.value("self", false)) members.members.push_back(table);
  (void)world.insert(table, std::move(members));
  (void)meta->to_json(world, table);

  if (const auto m = plugin_table::get_table_meta(world, table)) {
    const auto grid = plugin_table::collect_table_cells(world, table, m->rows, m->cols);
    if (const auto tracks = plugin_table::layout_table_tracks(world, m->rows, m->cols, grid)) {
      for (const auto& entry : grid) {
        // No span component means 1 by 1, while a stored 0 is passed on as 0.
        const auto span = plugin_table::get_table_cell_span(world, entry.cell).value_or(plugin_table::TableCellSpan{});
        (void)plugin_table::table_cell_rect(*tracks, entry.col, entry.row, span.col_span, span.row_span);
      }
    }
    // Stays empty for a negative, fractional or absent "at", which means insertion at the end. A
    // position past the table is passed on unclamped.
    std::optional<std::uint64_t> at;
    if (const auto it = input.find("at"); it != input.end() && it->is_number_unsigned()) at = it->get<std::uint64_t>();
    // The commands are not applied, so both axes start from the same table: 3 by 4 allows spans up
    // to 3 by 5 for the column and 4 by 4 for the row.
    for (int axis : {0, 1}) {
      // Whatever the peer stored, an insert writes spans within the grown table, never a wrapped 0.
      const std::uint64_t rows = m->rows + (axis == 1), cols = m->cols + (axis == 0);
      for (const auto& command : plugin_table::sync_table_grid(world, table, axis, at)) {
        const auto* set = command.as<core::WorldCommand::SetComponent>();
        if (set == nullptr || set->component.get().value("type", "") != "table.cell.span") continue;
        const json& span = set->component.get();
        // A side missing from the command reads as 0 and traps like a written 0.
        const auto row_span = span.value("rowSpan", std::uint64_t{0}), col_span = span.value("colSpan", std::uint64_t{0});
        if (row_span == 0 || col_span == 0 || row_span > rows || col_span > cols) __builtin_trap();
      }
    }
  }
  (void)meta->remove(world, table);
  return 0;
}
