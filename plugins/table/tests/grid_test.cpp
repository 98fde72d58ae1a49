// The cell grid of a table and its track layout, on tables built component by component.
#include <gtest/gtest.h>

#include <limits>

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/table/grid.hpp"
#include "tarvel/plugins/table/resize.hpp"
#include "tarvel/utils/log.hpp"

namespace {

using namespace tarvel;
using core::Entity;
using plugin_table::TableCellSpan;
using plugin_table::TableMeta;

// Builds a table directly from components, without the tool or a host, so a test can give it cells
// that contradict its counts, its member list or each other.
struct Grid {
  core::World world;
  Entity table = world.spawn_empty_entity();
  std::vector<Entity> cells;

  // The counts go into TableMeta and no cell is created for them. The empty member list has to be
  // there before `cell` is called, because `cell` appends to it.
  explicit Grid(std::uint64_t rows, std::uint64_t cols) {
    (void)world.insert(table, core::EntityType{"table"});
    (void)world.insert(table, TableMeta{rows, cols});
    (void)world.insert(table, core::GroupMembers{});
  }
  // A cell box of w × h (outline included) at the centre (x, y), listed in the members.
  Entity cell(std::optional<core::TableCellMeta> at, float x, float y, float w = 221.5f, float h = 121.5f,
              bool listed = true) {
    // The default box of 221.5 × 121.5 is a 220 × 120 track plus 1.5 of outline. Box and geometry
    // get the same size, so a test that wants them to differ must change one afterwards.
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::EntityType{"table-cell"});
    (void)world.insert(e, core::GroupMember{table});
    if (at) (void)world.insert(e, *at);
    (void)world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(e, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, w, h));
    // An unlisted cell still names the table in its GroupMember, so the two directions of the link
    // can be made to disagree.
    if (listed) world.get_mut<core::GroupMembers>(table)->members.push_back(e);
    // Creation order is kept here, listed or not, so `cells[i]` is the i-th cell made, whatever
    // its slot.
    cells.push_back(e);
    return e;
  }
  // rows × cols cells of 220 × 120 tracks from the origin (0, 0).
  void fill(std::uint64_t rows, std::uint64_t cols) {
    // Cells are made row by row, so in a 2 × 2 table `cells[2]` is slot (1, 0). The centre of
    // column 1 is 0.75 + 220 + 110 = 330.75, where 0.75 is half the outline.
    for (std::uint64_t r = 0; r < rows; ++r)
      for (std::uint64_t c = 0; c < cols; ++c) cell(core::TableCellMeta{r, c}, 0.75f + 220 * c + 110, 0.75f + 120 * r + 60);
  }
  // The counts are read from the table on each call, so the result follows the stored TableMeta
  // and not the constructor's arguments.
  plugin_table::TableCellGrid grid() const {
    const auto m = *world.get<TableMeta>(table);
    return plugin_table::collect_table_cells(world, table, m.rows, m.cols);
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> slots() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& e : grid()) out.emplace_back(e.row, e.col);
    return out;
  }
};

using Slots = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(TableCellGrid, NumbersCellsBySlotOrElseByPosition) {
  {
    SCOPED_TRACE("a full grid comes sorted by slot, whatever the member order");
    // The four cells are added in reverse slot order, so a result in member order would fail.
    Grid g(2, 2);
    g.cell(core::TableCellMeta{1, 1}, 300, 200);
    g.cell(core::TableCellMeta{0, 1}, 300, 50);
    g.cell(core::TableCellMeta{1, 0}, 50, 200);
    g.cell(core::TableCellMeta{0, 0}, 50, 50);
    EXPECT_EQ(g.slots(), (Slots{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  }
  {
    SCOPED_TRACE("a cell that lost its place is numbered by position with the others");
    // Three cells know their slot and one does not, but four cells are as many as the 2 × 2 slots,
    // so positions can number them all. The lost one at (300, 50) lies right of the cell at (50,
    // 50), which makes it (0, 1) and the second entry.
    Grid g(2, 2);
    const Entity lost = g.cell(std::nullopt, 300, 50);
    g.cell(core::TableCellMeta{0, 0}, 50, 50);
    g.cell(core::TableCellMeta{1, 0}, 50, 200);
    g.cell(core::TableCellMeta{1, 1}, 300, 200);
    const auto grid = g.grid();
    ASSERT_EQ(grid.size(), 4u);
    EXPECT_EQ(grid[1], (plugin_table::TableCellEntry{lost, 0, 1}));
  }
  {
    SCOPED_TRACE("two cells on one slot fall back to positions");
    // Both cells claim (0, 0), and there are as many cells as slots. By position the one at x = 50
    // comes first, so the second cell made gets column 0 and the first gets column 1.
    Grid g(1, 2);
    g.cell(core::TableCellMeta{0, 0}, 300, 50);
    g.cell(core::TableCellMeta{0, 0}, 50, 50);
    const auto grid = g.grid();
    ASSERT_EQ(grid.size(), 2u);
    EXPECT_EQ(grid[0].cell, g.cells[1]);
    EXPECT_EQ(grid[1].col, 1u);
  }
  {
    SCOPED_TRACE("listed members of another group are out, unlisted ones of this table are in");
    Grid g(1, 2);
    g.cell(core::TableCellMeta{0, 0}, 50, 50);
    const Entity elsewhere = g.cell(core::TableCellMeta{0, 1}, 300, 50);
    const Entity other_table = g.world.spawn_empty_entity();
    (void)g.world.insert(elsewhere, core::GroupMember{other_table});
    // The cell made before it still stands in the table's list, but its GroupMember now names
    // another group. This one takes the same slot (0, 1) without being listed, so the cell's own
    // link decides who belongs.
    const Entity unlisted = g.cell(core::TableCellMeta{0, 1}, 300, 50, 221.5f, 121.5f, false);
    const auto grid = g.grid();
    ASSERT_EQ(grid.size(), 2u);
    EXPECT_EQ(grid[1].cell, unlisted);
  }
  {
    SCOPED_TRACE("cells outside the grid and counts that fit neither rule: the valid ones, as found");
    // Two cells cannot fill four slots, so numbering by position does not apply. Row 5 lies
    // outside the two rows, which leaves the cell at (1, 1) with its stored slot.
    Grid g(2, 2);
    g.cell(core::TableCellMeta{5, 0}, 50, 50);
    g.cell(core::TableCellMeta{1, 1}, 300, 200);
    EXPECT_EQ(g.slots(), (Slots{{1, 1}}));
  }
}

TEST(TableCellGrid, BadMembersAreLeftOutAndNothingBreaks) {
  Grid g(1, 2);
  g.cell(core::TableCellMeta{0, 0}, 110.75f, 60.75f);
  // The table lists itself and another table; a cell's group is a dead entity.
  const Entity foreign = g.world.spawn_empty_entity();
  (void)g.world.insert(foreign, core::EntityType{"table"});
  (void)g.world.insert(foreign, TableMeta{1, 1});
  auto& members = g.world.get_mut<core::GroupMembers>(g.table)->members;
  members.push_back(g.table);
  members.push_back(foreign);
  const Entity dead = g.world.spawn_empty_entity();
  // Its slot (0, 1) is free and its position fits, so nothing but its group, which is despawned
  // below, can keep it out of the grid.
  const Entity orphan = g.cell(core::TableCellMeta{0, 1}, 330.75f, 60.75f, 221.5f, 121.5f, false);
  (void)g.world.insert(orphan, core::GroupMember{dead});
  (void)g.world.world_despawn(dead);
  EXPECT_EQ(g.slots(), (Slots{{0, 0}}));
  // A despawned entity given as the table yields an empty command list, not a failure.
  EXPECT_TRUE(plugin_table::sync_table_grid(g.world, dead, 0, std::nullopt).empty());
  // The table still grows a column beside its one cell.
  EXPECT_FALSE(plugin_table::sync_table_grid(g.world, g.table, 0, std::nullopt).empty());
}

TEST(TableCellGrid, ATableBeyondTheBoundHasNoGridAndIsLogged) {
  Grid g(1'000'000'000'000ull, 2);
  g.cell(core::TableCellMeta{0, 0}, 50, 50);
  std::vector<std::string> warnings;
  // The sink holds `warnings` by reference, so the previous sink has to be put back before this
  // test returns. That is done ahead of the ASSERT below, which would leave the function on
  // failure.
  const auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view, std::string_view m) {
    if (level == utils::LogLevel::Warn) warnings.emplace_back(m);
  });
  EXPECT_TRUE(g.grid().empty());
  // The track layout refuses the counts by itself, even when it is handed a ready entry for a
  // valid cell.
  EXPECT_FALSE(plugin_table::layout_table_tracks(g.world, 1'000'000'000'000ull, 2, {{g.cells[0], 0, 0}}));
  EXPECT_TRUE(plugin_table::sync_table_grid(g.world, g.table, 0, std::nullopt).empty());
  utils::set_log_sink(previous);
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.front().find("table"), std::string::npos);
}

// The part of a table that is shown: whole within 10,000 cells, else the first rows and columns
// that fit, for any counts a peer stores.
TEST(ShownTableCells, WholeWithinTheBoundElseTheFirstRowsAndColumnsThatFit) {
  // The product of two such counts wraps around in 64 bits, so the bound cannot be checked by
  // plain multiplication.
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t rows, cols;
    core::ShownTableCells shown;
  };
  // In the cut cases a side of at most 100 is kept and the other becomes 10,000 divided by it,
  // rounded down: 3 × 4000 keeps 3 rows and 10,000 / 3 = 3333 columns, 9999 cells. With both sides
  // above 100 the result is 100 × 100. A count of 0 is whole, not an error.
  const Case cases[] = {
      {100, 100, {100, 100, true}},       {1, 10000, {1, 10000, true}},      {10000, 1, {10000, 1, true}},
      {0, 5, {0, 5, true}},               {101, 100, {100, 100, false}},     {300, 300, {100, 100, false}},
      {3, 4000, {3, 3333, false}},        {1, 10001, {1, 10000, false}},     {20000, 1, {10000, 1, false}},
      {kMost, kMost, {100, 100, false}},  {2, kMost, {2, 5000, false}},      {kMost, 3, {3333, 3, false}},
  };
  for (const Case& c : cases) {
    const core::ShownTableCells got = core::shown_table_cells(c.rows, c.cols);
    EXPECT_EQ(std::tuple(got.rows, got.cols, got.whole), std::tuple(c.shown.rows, c.shown.cols, c.shown.whole))
        << c.rows << " x " << c.cols;
    // The product is checked for cut tables alone; a whole one counts as 0 here and is covered by
    // the exact comparison above.
    EXPECT_LE(got.whole ? 0 : got.rows * got.cols, core::kMaxShownTableCells);
  }
}

// Of a table past the bound only a part is in the world: nothing that rewrites the whole table
// (a new row or column, a resize) applies to it.
TEST(TableCellGrid, AReducedTableTakesNoWholeTableEdits) {
  // 100 × 100 is exactly 10,000 cells and still whole, while 101 × 100 is 10,100 and reduced.
  for (const std::uint64_t rows : {100, 101}) {
    // Both tables get the same four cells, so the differing result comes from the stored row count
    // and not from how many cells exist.
    Grid g(rows, 100);
    g.fill(2, 2);
    EXPECT_EQ(plugin_table::is_reduced_table(g.world, g.table), rows > 100);
    EXPECT_EQ(plugin_table::sync_table_grid(g.world, g.table, 0, std::nullopt).empty(), rows > 100);
    EXPECT_EQ(plugin_table::resize_table(g.world, g.table, 900, 500, std::nullopt), rows == 100);
  }
}

TEST(TableTracks, MeasuresMeanSingleSpanSizesAndSharesTheRestAmongSpannedTracks) {
  {
    SCOPED_TRACE("a cell narrower than 41.5 gives 40; an untouched column is 40");
    Grid g(1, 3);
    // 30 - 1.5 = 28.5 is below the smallest track of 40, so 40 is used for both its column and its
    // row.
    g.cell(core::TableCellMeta{0, 0}, 10, 20, 30, 30);
    const auto t = *plugin_table::layout_table_tracks(g.world, 1, 3, g.grid());
    EXPECT_EQ(t.column_widths, (std::vector<float>{40, 40, 40}));
    EXPECT_EQ(t.row_heights, (std::vector<float>{40}));
    // The origin is the outer edge of the cell's real box and not of the widened track: 10 - 15 =
    // -5 across and 20 - 15 = 5 down.
    EXPECT_FLOAT_EQ(t.origin_x, -5);
    EXPECT_FLOAT_EQ(t.origin_y, 5);
  }
  {
    SCOPED_TRACE("the spanned empty column takes what column 1 leaves of the spanning cell");
    Grid g(2, 3);
    g.cell(core::TableCellMeta{0, 1}, 0, 0, 101.5f, 50);
    const Entity wide = g.cell(core::TableCellMeta{1, 1}, 0, 60, 301.5f, 50);
    (void)g.world.insert(wide, TableCellSpan{1, 2});
    const auto t = *plugin_table::layout_table_tracks(g.world, 2, 3, g.grid());
    EXPECT_EQ(t.column_widths[1], 100);
    EXPECT_EQ(t.column_widths[2], 200) << "max(max(301.5 − 1.5, 40) − 100, 40)";
    // No cell starts in or covers column 0, so it falls back to 40.
    EXPECT_EQ(t.column_widths[0], 40);
  }
  {
    SCOPED_TRACE("a span of 0 counts as 1 and a rectangle's geometry wins over its box");
    Grid g(1, 1);
    const Entity c = g.cell(core::TableCellMeta{0, 0}, 0, 0, 101.5f, 61.5f);
    (void)g.world.insert(c, TableCellSpan{0, 0});
    // The box is now 500 + 50.75 = 550.75 wide while the geometry stays at 101.5. The width of 100
    // below can come from the geometry alone: 101.5 - 1.5.
    g.world.get_mut<core::BoundingBox>(c)->max_x = 500;
    const auto t = *plugin_table::layout_table_tracks(g.world, 1, 1, g.grid());
    EXPECT_EQ(t.column_widths, (std::vector<float>{100}));
    EXPECT_EQ(t.row_heights, (std::vector<float>{60}));
  }
  {
    SCOPED_TRACE("no cell with a box and a transform: none");
    Grid g(1, 1);
    // The cell still has its slot, so the grid lists it, but without a transform it cannot be
    // measured and the layout has nothing to start from.
    const Entity c = g.cell(core::TableCellMeta{0, 0}, 0, 0);
    (void)g.world.remove<core::Transform>(c);
    EXPECT_FALSE(plugin_table::layout_table_tracks(g.world, 1, 1, g.grid()));
  }
}

TEST(TableTracks, CellRectsClipSpansAtTheGridEdge) {
  const plugin_table::TableTracks t{{100, 100, 100}, {50}, 10, 20};
  // Column 2 is the last of three and row 0 the only row, so spans of 2 and 0 both come down to
  // one track: 100 + 1.5 wide and 50 + 1.5 high.
  const auto r = plugin_table::table_cell_rect(t, 2, 0, 2, 0);
  EXPECT_FLOAT_EQ(r.width, 101.5f);
  EXPECT_FLOAT_EQ(r.cx, 10 + 0.75f + 200 + 50);
  EXPECT_FLOAT_EQ(r.height, 51.5f);
  EXPECT_FLOAT_EQ(r.cy, 20 + 0.75f + 25);
  // The origin is the outer edge of the outline, so tracks begin 0.75 further in: column 1 ends at
  // 10.75 + 200 = 210.75. The total takes in the outline on both sides, 300 + 1.5.
  EXPECT_FLOAT_EQ(plugin_table::table_track_end(10, t.column_widths, 1), 10.75f + 200);
  EXPECT_FLOAT_EQ(plugin_table::table_tracks_total(t.column_widths), 301.5f);
  EXPECT_FLOAT_EQ(plugin_table::table_track_center(10, t.column_widths, 1), 10.75f + 150);
}

TEST(TableCellGrid, CellsInALineAreTheOnesStartingThere) {
  Grid g(2, 2);
  g.fill(2, 2);
  const Entity top_left = g.cells[0];
  (void)g.world.insert(top_left, TableCellSpan{2, 1});
  const auto grid = g.grid();
  // The second argument is the axis, 0 for columns and 1 for rows, and the third the line. The top
  // left cell reaches into row 1 through its span of 2, yet it is not returned because it starts
  // in row 0.
  plugin_table::NextCellInLine row1(grid, 1, 1);
  std::vector<Entity> got;
  while (auto e = row1.next()) got.push_back(*e);
  EXPECT_EQ(got, (std::vector<Entity>{g.cells[2], g.cells[3]}));
  plugin_table::NextCellInLine col0(grid, 0, 0);
  got.clear();
  while (auto e = col0.next()) got.push_back(*e);
  EXPECT_EQ(got, (std::vector<Entity>{g.cells[0], g.cells[2]}));

  const std::vector<Entity> present{g.cells[1]};
  // Walks the first list and returns the id of each entity the second one lacks: of the first two
  // cells the second is present, so one id comes out and then nothing.
  plugin_table::NextMissingEntity missing(std::span<const Entity>(g.cells.data(), 2), present);
  EXPECT_EQ(missing.next(), g.cells[0].to_bits());
  EXPECT_EQ(missing.next(), std::nullopt);
}

}  // namespace

namespace {

// A peer's span of any size counts as at most its table's tracks: an insert grows it instead of
// wrapping it to 0, and the new line gets a cell wherever the span does not reach.
TEST(TableCellGrid, HugeSpansAreClampedToTheTracks) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    TableCellSpan stored;
    std::optional<std::uint64_t> at;  // the column inserted
    std::optional<std::uint64_t> grown_to;  // the colSpan the insert writes
    std::size_t new_cells;
  };
  // The stored colSpan counts as 3, the table's width. Inserting at 1 falls inside it, so 4 is
  // written and row 0 needs no cell. Appending at column 3 falls behind it, so no span is written
  // and both rows get a cell. When the span covers both rows too, no cell is needed.
  for (const Case& c : {Case{"inside the span", {1, kMax}, 1, 4, 1}, Case{"after it", {1, kMax}, std::nullopt, std::nullopt, 2},
                        Case{"both ways", {kMax, kMax}, 1, 4, 0}}) {
    SCOPED_TRACE(c.name);
    Grid g(2, 3);
    const Entity wide = g.cell(core::TableCellMeta{0, 0}, 331.5f, 60.75f, 661.5f);
    (void)g.world.insert(wide, c.stored);
    // A span of one row leaves row 1 open, so it gets three cells of its own. In the third case
    // the wide cell covers both rows and stays the only one.
    if (c.stored.row_span == 1)
      for (std::uint64_t col = 0; col < 3; ++col) g.cell(core::TableCellMeta{1, col}, 0.75f + 220 * col + 110, 180.75f);
    // The clamp applies on reading: the component still stores the huge number, while the getter
    // returns at most 2 rows and 3 columns.
    EXPECT_EQ(*plugin_table::get_table_cell_span(g.world, wide), (TableCellSpan{c.stored.row_span == 1 ? 1u : 2u, 3}));
    const auto commands = plugin_table::sync_table_grid(g.world, g.table, 0, c.at);
    ASSERT_FALSE(commands.empty());
    std::size_t spawns = 0;
    // Stays empty when no command writes a span to the wide cell, which is what the appending case
    // expects.
    std::optional<std::uint64_t> written;
    for (const auto& command : commands) {
      spawns += command.as<core::WorldCommand::Spawn>() != nullptr;
      if (const auto* set = command.as<core::WorldCommand::SetComponent>();
          set && set->entity == wide.to_bits() && set->component.get()["type"] == "table.cell.span")
        written = set->component.get()["colSpan"].get<std::uint64_t>();
    }
    EXPECT_EQ(written, c.grown_to);
    EXPECT_EQ(spawns, c.new_cells);
  }
}

}  // namespace
