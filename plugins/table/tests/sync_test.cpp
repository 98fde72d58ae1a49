// Inserting a row or a column into tables of the tool's making, through the real registry of
// the default plugin set: the commands, the world after them, and undo and redo of each insert
// giving back the world and the document of before and after.
#include <gtest/gtest.h>

#include "table_host.hpp"
#include "tarvel/plugins/table/resize.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace tarvel;
using plugin_table::testing::TableHost;
using core::Entity;
using nlohmann::json;

// The tag is the command's kind as a number; the append test counts tag 0 as spawns.
std::size_t count_of(const std::vector<core::WorldCommand>& commands, std::size_t tag) {
  return static_cast<std::size_t>(std::ranges::count_if(commands, [&](const auto& c) { return c.tag() == tag; }));
}

// This is the outer width, outline included: a 220 track gives 221.5.
float width_of(const TableHost& t, Entity e) { return t.host.world.get<plugin_shape_element::Geometry>(e)->a; }

// Cell (0, 0) of a 3 × 3 table made to span two columns, as a merge leaves it.
void merge_first_two(TableHost& t, Entity table) {
  // The commands are built in full from the unmerged world and applied together at the end, so
  // both handles and the transform are read while the second cell still exists.
  const Entity a = *t.cell(table, 0, 0), b = *t.cell(table, 0, 1);
  std::vector<core::WorldCommand> merge{core::WorldCommand::Despawn{b.to_bits()}};
  merge.push_back(core::WorldCommand::SetComponent{
      a.to_bits(), json{{"type", "table.cell.span"}, {"rowSpan", 1}, {"colSpan", 2}}});
  // The current shape is read and its size alone replaced, so the other fields of the component go
  // back unchanged.
  auto shape = *core::component_json_by_key(*t.host.component_registry, t.host.world, a, "shape");
  // Two tracks and one outline: 2 × 220 + 1.5 = 441.5. The bounds below use half of that, 220.75.
  shape["size"] = {441.5, 121.5};
  merge.push_back(core::WorldCommand::SetComponent{a.to_bits(), shape});
  merge.push_back(core::WorldCommand::SetComponent{a.to_bits(), json{{"type", "bounds"}, {"min", {-220.75, -60.75}}, {"max", {220.75, 60.75}}}});
  // The centre moves right by half a track, 110, so that the left edge stays in place while the
  // cell grows over its neighbour.
  const auto* ta = t.host.world.get<core::Transform>(a);
  merge.push_back(core::WorldCommand::SetComponent{
      a.to_bits(), json{{"type", "transform"}, {"position", {ta->x + 110, ta->y}}}});
  // The list is written anew without the second cell; otherwise the table would go on naming a
  // despawned entity.
  json members = json::array();
  for (Entity m : t.host.world.get<core::GroupMembers>(table)->members)
    if (m != b) members.push_back(m.to_bits());
  merge.push_back(core::WorldCommand::SetComponent{table.to_bits(), json{{"type", "group.members"}, {"members", members}}});
  t.apply(merge);
}

TEST(TableInsert, AppendingAColumnRenumbersNothingAndAddsOneCellPerRow) {
  TableHost t;
  const Entity table = t.place(3, 3, 1000, 500);
  // Axis 0 inserts a column, and no position means behind the last one.
  const auto commands = plugin_table::sync_table_grid(t.host.world, table, 0, std::nullopt);
  EXPECT_EQ(count_of(commands, 0), 3u) << "three spawns";
  for (const auto& c : commands) {
    const auto* set = c.as<core::WorldCommand::SetComponent>();
    EXPECT_FALSE(set && set->component.get()["type"] == "table.cell") << "nothing renumbered";
  }
  t.apply(commands);
  EXPECT_EQ(*plugin_table::get_table_meta(t.host.world, table), (plugin_table::TableMeta{3, 4}));
  const Entity fresh = *t.cell(table, 2, 3);
  EXPECT_FLOAT_EQ(width_of(t, fresh), 221.5f) << "the mean of 220-wide columns";
  // Three columns of 220 centred on 1000 start at 1000 - 330 = 670. The new one begins 660 further
  // on and its centre lies 110 into it, at 1440.
  EXPECT_FLOAT_EQ(t.host.world.get<core::Transform>(fresh)->x, 1000 - 330 + 3 * 220 + 110);
  // The table's bounds lie around its own centre, so twice max_x is the whole width: 4 × 220 + 1.5
  // = 881.5.
  EXPECT_FLOAT_EQ(t.host.world.get<core::BoundingBox>(table)->max_x * 2, 881.5f);
}

TEST(TableInsert, AColumnInsideASpanGrowsItAndTheNewColumnSkipsTheCoveredRow) {
  TableHost t;
  const Entity table = t.place(3, 3, 0, 0);
  merge_first_two(t, table);
  const Entity wide = *t.cell(table, 0, 0);
  // Both pictures are taken after the merge, so a single undo must stop there and not bring the
  // merged cell back.
  const json before = t.picture(table);
  const json document_before = t.document_cells();

  // The merged cell covers columns 0 and 1, so position 1 falls inside it: its span goes from 2 to
  // 3 and its width to 3 × 220 + 1.5.
  t.apply(plugin_table::sync_table_grid(t.host.world, table, 0, 1));
  const json after = t.picture(table);
  const json document_after = t.document_cells();
  EXPECT_EQ(*plugin_table::get_table_cell_span(t.host.world, wide), (plugin_table::TableCellSpan{1, 3}));
  EXPECT_FLOAT_EQ(width_of(t, wide), 661.5f);
  EXPECT_FLOAT_EQ(t.host.world.get<core::BoundingBox>(wide)->max_x * 2, 661.5f);
  // The text box takes the width of the tracks without the outline, 661.5 - 1.5.
  EXPECT_FLOAT_EQ(t.host.world.get<plugin_text::TextBoxContent>(wide)->box_width, 660.0f);
  EXPECT_FALSE(t.cell(table, 0, 1)) << "row 0 of the new column lies under the grown span";
  EXPECT_TRUE(t.cell(table, 1, 1));
  EXPECT_TRUE(t.cell(table, 2, 1));
  EXPECT_TRUE(t.cell(table, 1, 3)) << "the old column 2 moved right";
  // The merge left 8 of the 9 cells, and the insert adds one each in rows 1 and 2.
  EXPECT_EQ(after["members"], 10);

  // One undo gives back the table exactly: spans, sizes, places, in the world and the document.
  ASSERT_TRUE(t.history(true));
  EXPECT_EQ(t.picture(table), before);
  EXPECT_EQ(t.document_cells(), document_before);
  ASSERT_TRUE(t.history(false));
  EXPECT_EQ(t.picture(table), after);
  EXPECT_EQ(t.document_cells(), document_after);
}

TEST(TableInsert, InsertingAtZeroMovesEveryCellAndSmallTracksGetTheNewTableSize) {
  TableHost t;
  const Entity table = t.place(2, 2, 0, 0);
  const Entity first = *t.cell(table, 0, 0);
  // 10 × 10 is less than two tracks can take, so each ends at the minimum of 40. The resize
  // changes the world directly and returns no commands, so frames are run before the next edit.
  ASSERT_TRUE(plugin_table::resize_table(t.host.world, table, 10, 10, std::nullopt));
  t.frames();
  // Axis 1 at position 0 puts a row on top, so the cell that was (0, 0) must become (1, 0).
  t.apply(plugin_table::sync_table_grid(t.host.world, table, 1, 0));
  EXPECT_EQ(t.host.world.get<core::TableCellMeta>(first)->row, 1u);
  const Entity fresh = *t.cell(table, 0, 1);
  EXPECT_FLOAT_EQ(t.host.world.get<plugin_shape_element::Geometry>(fresh)->b, 121.5f) << "tracks of 40: a 120 row";
  // Across the other axis the new cell takes the existing column: 40 + 1.5.
  EXPECT_FLOAT_EQ(width_of(t, fresh), 41.5f);
  t.apply(plugin_table::sync_table_grid(t.host.world, table, 0, std::nullopt));
  EXPECT_FLOAT_EQ(width_of(t, *t.cell(table, 0, 2)), 221.5f) << "columns of 40: a 220 column";
}

TEST(TableInsert, NothingForATableWithoutMetaOrCells) {
  TableHost t;
  const Entity table = t.place(1, 1);
  // The table keeps its stored counts of 1 × 1 but has no live cell left to measure, so there is
  // nothing to build a row or column from.
  for (Entity m : t.host.world.get<core::GroupMembers>(table)->members) (void)t.host.world.world_despawn(m);
  EXPECT_TRUE(plugin_table::sync_table_grid(t.host.world, table, 0, std::nullopt).empty());
  // An entity without any component stands in for a table lacking TableMeta.
  const Entity plain = t.host.world.spawn_empty_entity();
  EXPECT_TRUE(plugin_table::sync_table_grid(t.host.world, plain, 1, std::nullopt).empty());
}

}  // namespace
