// Tables a yjs peer writes, read here from the peer's document: a spanning cell sizes the column
// no other cell sizes, and a cell that came without its place is numbered by where it stands.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/register.hpp"
#include "tarvel/plugins/text/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {}

  void receive(const Bytes& update) { receive_into_world(peer, world, set.components, update); }
  std::optional<plugin_table::TableTracks> tracks(std::uint64_t table) {
    const auto e = world.resolve_entity(table);
    if (!e) return std::nullopt;
    const auto meta = plugin_table::get_table_meta(world, *e);
    if (!meta) return std::nullopt;
    return plugin_table::layout_table_tracks(world, meta->rows, meta->cols,
                                             plugin_table::collect_table_cells(world, *e, meta->rows, meta->cols));
  }

  // Our commands, sent with stable ids as the commit path does; a reserved spawn gets `next_id`.
  Bytes send(const std::vector<core::WorldCommand>& local, std::uint64_t next_id) {
    std::vector<std::pair<std::uint64_t, core::WorldCommand>> commands;
    for (const auto& c : local) {
      if (c.as<core::WorldCommand::Spawn>()) world.bind_stable_id(next_id++, *ecs::Entity::from_bits(c.entity()));
    }
    for (const auto& c : local) {
      json command = core::world_command_to_json_value(c);
      core::command_entities_to_stable_ids(world, &set.components, command);
      auto parsed = core::world_command_from_json(command);
      EXPECT_TRUE(parsed.has_value()) << parsed.error();
      if (parsed) commands.emplace_back(parsed->entity(), std::move(*parsed));
    }
    return peer.commit(commands);
  }

  OurPeer peer;
  const scene::PluginSet& set;
  core::World world;
};

// A cell as a peer writes it: centre (x, y), size w × h, and its table components.
json cell(std::uint64_t id, std::uint64_t table, float x, float y, float w, json place) {
  json components = json::array({{{"type", "entity_type"}, {"entity_type", "table-cell"}},
                                 {{"type", "transform"}, {"position", {x, y}}, {"rotation", 0}, {"scale", {1, 1}}},
                                 {{"type", "bounds"}, {"size", {w, 121.5}}},
                                 {{"type", "shape"}, {"shape", "rect"}, {"position", {x, y}}, {"size", {w, 121.5}},
                                  {"strokeColor", "#9CA3AF"}, {"strokeWidth", 1.5}, {"textLayoutMode", "bounds"}},
                                 {{"type", "group.member"}, {"group", table}}});
  if (!place.is_null()) components.push_back(std::move(place));
  return {{"op", "spawn"}, {"entity", id}, {"components", std::move(components)}};
}

json table(std::uint64_t id, std::uint64_t rows, std::uint64_t cols, json members) {
  return {{"op", "spawn"},
          {"entity", id},
          {"components",
           {{{"type", "entity_type"}, {"entity_type", "table"}},
            {{"type", "group"}},
            {{"type", "group.members"}, {"members", std::move(members)}},
            {{"type", "table.meta"}, {"rows", rows}, {"cols", cols}}}}};
}

class TableYjs : public ::testing::Test {
 protected:
  TableYjs() : yjs(process, "tables", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_line_element::register_line_element(set, scene::Tools::without);
    plugin_shape::register_shape(set, scene::Tools::without);
    plugin_text::register_text(set, scene::Tools::without);
    plugin_table::register_table(set, scene::Tools::without);
  }

  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
};

TEST_F(TableYjs, APeersTablesAreLaidOutFromTheirCells) {
  constexpr std::uint64_t kSpanned = 4294967400, kByPlace = 4294967500;
  json ops = json::array();
  // 1 × 3: (0, 0) spans two columns, 441.5 wide; (0, 2) is 221.5.
  ops.push_back(table(kSpanned, 1, 3, {kSpanned + 1, kSpanned + 2}));
  ops.push_back(cell(kSpanned + 1, kSpanned, 220.75f, 60.75f, 441.5f,
                     {{"type", "table.cell"}, {"row", 0}, {"col", 0}, {"colSpan", 2}}));
  ops.push_back(cell(kSpanned + 2, kSpanned, 550.75f, 60.75f, 221.5f, {{"type", "table.cell"}, {"row", 0}, {"col", 2}}));
  // 1 × 2 whose right cell came without "table.cell".
  ops.push_back(table(kByPlace, 1, 2, {kByPlace + 1, kByPlace + 2}));
  ops.push_back(cell(kByPlace + 1, kByPlace, 110.75f, 500, 221.5f, {{"type", "table.cell"}, {"row", 0}, {"col", 0}}));
  ops.push_back(cell(kByPlace + 2, kByPlace, 330.75f, 500, 221.5f, nullptr));

  Client ours(11, set);
  ours.receive(yjs.commit(ops));
  if (HasFatalFailure()) return;
  const auto spanned = ours.tracks(kSpanned);
  ASSERT_TRUE(spanned);
  EXPECT_EQ(spanned->column_widths, (std::vector<float>{220, 220, 220})) << "column 1 takes what the span leaves";
  EXPECT_FLOAT_EQ(spanned->origin_x, 0);

  const auto table = *ours.world.resolve_entity(kByPlace);
  const auto grid = plugin_table::collect_table_cells(ours.world, table, 1, 2);
  ASSERT_EQ(grid.size(), 2u);
  EXPECT_EQ(grid[1].cell, *ours.world.resolve_entity(kByPlace + 2));
  EXPECT_EQ(grid[1].col, 1u);
  EXPECT_EQ(ours.tracks(kByPlace)->column_widths, (std::vector<float>{220, 220}));

  // A client that loads the whole document afresh measures the same tracks.
  Client reloaded(12, set);
  reloaded.receive(yjs.diff(reloaded.peer.state_vector()));
  if (HasFatalFailure()) return;
  EXPECT_EQ(reloaded.tracks(kSpanned)->column_widths, spanned->column_widths);

  // A column inserted here at 1, inside the span, reaches the peer as the component writes of the
  // insertion: the span grows, the last cell moves right, the table has four columns.
  const auto commands = plugin_table::sync_table_grid(ours.world, *ours.world.resolve_entity(kSpanned), 0, 1);
  ASSERT_FALSE(commands.empty());
  yjs.apply(ours.send(commands, kSpanned + 10));
  const json peer = by_id(yjs.snapshot());
  const json& t = peer[std::to_string(kSpanned)];
  EXPECT_EQ(t["table.meta"]["cols"], 4) << t.dump();
  EXPECT_EQ(peer[std::to_string(kSpanned + 1)]["table.cell.span"]["colSpan"], 3) << peer.dump();
  EXPECT_EQ(peer[std::to_string(kSpanned + 2)]["table.cell"]["col"], 3);
  EXPECT_EQ(t["group.members"]["members"].size(), 2u) << "row 0 of the new column lies under the span";
}

}  // namespace
