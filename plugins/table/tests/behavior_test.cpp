// The table's element behaviour as the default plugin set gives it to the host: which entry
// answers a table and a cell, arrow-key moves between cells, sizing, range selection, border
// drags and whole-table resizes.
#include <gtest/gtest.h>

#include "table_host.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/table/behavior.hpp"
#include "tarvel/plugins/table/preview.hpp"
#include "tarvel/plugins/table/resize.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace tarvel;
using core::Entity;
using plugin_table::testing::TableHost;
using plugin_text::TextBoxContent;

// A host with one table already placed. The base is constructed before the member, so place can be
// used in the initialiser. The helpers dereference without checking, so they may only be asked
// about cells, components and behaviours that exist.
struct Table : TableHost {
  Entity table;
  explicit Table(std::uint64_t rows = 3, std::uint64_t cols = 3, float x = 0, float y = 0)
      : table(place(rows, cols, x, y)) {}
  const core::ElementBehavior& of(Entity e) const { return *core::find_element_behavior(host.behaviors(), host.world, e); }
  Entity at(std::uint64_t r, std::uint64_t c) const { return *cell(table, r, c); }
  // Measured afresh from the cells on each call, so it shows what a resize really wrote and not
  // what the table's own bounds claim.
  std::vector<float> widths() const {
    const auto m = *plugin_table::get_table_meta(host.world, table);
    return plugin_table::layout_table_tracks(host.world, m.rows, m.cols, grid(table))->column_widths;
  }
  // World-space box from position and local bounds. Scale is left out, which fits entities whose
  // scale is 1.
  core::Rect box_of(Entity e) const {
    const auto* t = host.world.get<core::Transform>(e);
    const auto* b = host.world.get<core::BoundingBox>(e);
    return {t->x + b->min_x, t->y + b->min_y, t->x + b->max_x, t->y + b->max_y};
  }
};

TEST(TableBehavior, TheTableIsTheSelectableWholeAndACellIsEditedInPlace) {
  Table t;
  const Entity cell = t.at(1, 1);
  const auto& table = t.of(t.table);
  const auto& c = t.of(cell);
  EXPECT_TRUE(dynamic_cast<const plugin_table::TableBehavior*>(&table));
  EXPECT_TRUE(dynamic_cast<const plugin_table::TableBehavior*>(&c)) << "not the shape's entry";
  EXPECT_EQ(table.is_selectable(t.host.world, t.table), true);
  EXPECT_TRUE(table.is_resizable(t.host.world, t.table));
  EXPECT_EQ(table.handle_mode(), 0);
  EXPECT_EQ(c.is_selectable(t.host.world, cell), false);
  EXPECT_EQ(c.is_draggable(t.host.world, cell), false);
  EXPECT_EQ(c.handle_mode(), 3);
  EXPECT_EQ(c.owner_entity(t.host.world, cell), t.table);
  EXPECT_TRUE(c.has_text());
  EXPECT_EQ(c.text_owner_key(), "shape");
  // A border drag records the cell, then its table and every other cell.
  const auto targets = *c.drag_targets(t.host.world, cell);
  // One dragged cell, the table and the eight other cells of the 3 by 3 grid.
  ASSERT_EQ(targets.size(), 10u);
  EXPECT_EQ(targets[0], cell);
  EXPECT_EQ(targets[1], t.table);
}

TEST(TableBehavior, ArrowKeysMoveToTheNeighbourWithoutWrapping) {
  Table t;
  struct Case {
    std::uint64_t r, c;
    const char* key;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> to;
  };
  const Case cases[] = {
      {1, 2, "ArrowRight", std::nullopt}, {2, 0, "ArrowDown", std::nullopt}, {0, 1, "ArrowUp", std::nullopt},
      {1, 0, "ArrowLeft", std::nullopt},  {1, 1, "ArrowRight", {{1, 2}}},    {1, 1, "ArrowUp", {{0, 1}}},
      {1, 1, "Tab", std::nullopt},        {1, 1, "Enter", std::nullopt},
  };
  // The first four cases stand at an outer edge and must give nothing, which rules out wrapping.
  // Tab and Enter are not moves between cells here.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.key) + " from " + std::to_string(k.r) + "," + std::to_string(k.c));
    const auto got = t.of(t.at(k.r, k.c)).text_input(t.host.world, t.at(k.r, k.c), k.key);
    if (k.to) {
      EXPECT_EQ(got, t.at(k.to->first, k.to->second));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
  // (0, 0) spanning two columns: right goes past the span, left from (0, 2) finds the span.
  const Entity wide = t.at(0, 0), hidden = t.at(0, 1);
  (void)t.host.world.insert(wide, plugin_table::TableCellSpan{1, 2});
  (void)t.host.world.world_despawn(hidden);
  // Column 0 plus a span of 2 leads to column 2.
  EXPECT_EQ(plugin_table::table_cell_neighbour(t.host.world, wide, "ArrowRight"), t.at(0, 2));
  // The slot to the left, (0, 1), has no cell of its own any more, so the cell covering it is the
  // answer.
  EXPECT_EQ(plugin_table::table_cell_neighbour(t.host.world, t.at(0, 2), "ArrowLeft"), wide);
  (void)t.host.world.insert(wide, plugin_table::TableCellSpan{0, 0});
  EXPECT_EQ(plugin_table::table_cell_neighbour(t.host.world, wide, "ArrowDown"), t.at(1, 0)) << "a span of 0 is 1";
  EXPECT_EQ(t.of(t.table).text_input(t.host.world, t.table, "ArrowDown"), std::nullopt);
}

TEST(TableBehavior, CellSizeRangesAndTableResizes) {
  Table t;
  const Entity cell = t.at(0, 0);
  // The width of 10 is raised to 40 and the height of 500 is kept. The text box then loses the 1.5
  // outline on each axis: 38.5 by 498.5.
  t.of(cell).apply_size(10, 500, 0, t.host.world, cell);
  const auto* g = t.host.world.get<plugin_shape_element::Geometry>(cell);
  EXPECT_EQ(std::pair(g->a, g->b), std::pair(40.0f, 500.0f));
  const auto* box = t.host.world.get<TextBoxContent>(cell);
  EXPECT_EQ(box->box_width, 38.5f);
  EXPECT_EQ(box->box_height, 498.5f);
  EXPECT_EQ(t.host.world.get<core::Transform>(cell)->scale_x, 1.0f);

  Table r;
  // Range selection: the cells whose centre lies in the rectangle of two centres, 0.5 wider.
  const auto* a = r.host.world.get<core::Transform>(r.at(0, 0));
  const auto* b = r.host.world.get<core::Transform>(r.at(1, 1));
  EXPECT_EQ(*r.of(r.table).owned_in_rect(r.host.world, r.table, {a->x, a->y, b->x, b->y}),
            (std::vector<Entity>{r.at(0, 0), r.at(0, 1), r.at(1, 0), r.at(1, 1)}));
  // A rectangle without area, 0.4 beside the centre, still finds the cell because of the 0.5
  // margin. This is what a selection within a single cell relies on.
  EXPECT_EQ(*r.of(r.table).owned_in_rect(r.host.world, r.table, {a->x + 0.4f, a->y, a->x + 0.4f, a->y}),
            (std::vector<Entity>{r.at(0, 0)}));
  // Asked of a cell, the range is an empty list, not a missing one.
  EXPECT_TRUE(r.of(r.at(0, 0)).owned_in_rect(r.host.world, r.at(0, 0), {a->x, a->y, b->x, b->y})->empty());

  // A 20 × 20 frame drag raises each side to 40, the corner opposite the dragged one stays.
  const core::Rect before = r.box_of(r.table);
  ASSERT_TRUE(r.of(r.table).apply_resize({before.max_x - 20, before.max_y - 20, before.max_x, before.max_y}, 2,
                                        r.host.world, r.table));
  // 20 out of 661.5 would make each 220 column about 6.7 wide, so the minimum of 40 takes over.
  // The total becomes 3 * 40 + 1.5 = 121.5, and the right edge is held because it did not move.
  EXPECT_EQ(r.widths(), (std::vector<float>{40, 40, 40}));
  const core::Rect after = r.box_of(r.table);
  EXPECT_FLOAT_EQ(after.max_x, before.max_x);
  EXPECT_FLOAT_EQ(after.max_x - after.min_x, 121.5f);
}

TEST(TableResize, TracksScaleInProportionAndScaledCellsAreBaked) {
  Table t(1, 3);
  // Three 100-wide columns from the grid's corner (−330, −60).
  const plugin_table::TableTracks narrow{{100, 100, 100}, {120}, -330, -60};
  // Only the cells are rewritten, and the table's own box keeps its old size. The widths that
  // follow therefore show that tracks are measured from the cells.
  for (std::uint64_t c = 0; c < 3; ++c) plugin_table::place_table_cell(t.host.world, t.at(0, c), plugin_table::table_cell_rect(narrow, c, 0, 1, 1));
  ASSERT_EQ(t.widths(), (std::vector<float>{100, 100, 100}));
  const float left = -330;
  // The old total is 301.5, so 603 doubles the columns. The height asked for equals the present
  // one and leaves the row alone.
  ASSERT_TRUE(plugin_table::resize_table(t.host.world, t.table, 603, 121.5f, std::nullopt));
  EXPECT_EQ(t.widths(), (std::vector<float>{200, 200, 200}));
  // Three columns of 200 plus one outline of 1.5, slightly less than the 603 asked for.
  EXPECT_FLOAT_EQ(t.box_of(t.table).max_x - t.box_of(t.table).min_x, 601.5f);
  EXPECT_FLOAT_EQ(t.box_of(t.table).min_x, left) << "without an anchor the origin stays";
  // The factor of about 0.1 would give columns near 20, so all three stop at 40.
  ASSERT_TRUE(plugin_table::resize_table(t.host.world, t.table, 60, 121.5f, std::nullopt));
  EXPECT_FLOAT_EQ(t.box_of(t.table).max_x - t.box_of(t.table).min_x, 121.5f);

  // A cell scaled (2, 1) is baked into its size first; one within 0.001 of 1 is left alone.
  Table s(1, 2);
  const Entity scaled = s.at(0, 0), near_one = s.at(0, 1);
  s.host.world.get_mut<core::Transform>(scaled)->scale_x = 2;
  s.host.world.get_mut<core::Transform>(near_one)->scale_x = 1.0005f;
  // A fresh cell measures its 220 track plus the 1.5 outline.
  const float near_width = s.host.world.get<plugin_shape_element::Geometry>(near_one)->a;
  // To the size it measures once baked: 441.5 + 220 + 1.5, so every track keeps its size.
  ASSERT_TRUE(plugin_table::resize_table(s.host.world, s.table, 663, 121.5f, std::nullopt));
  // Baking doubles the 221.5 wide geometry to 443, which is a track of 441.5 once the outline is
  // taken off. Had the scale stayed, it would have been applied on top of the new size.
  EXPECT_EQ(s.host.world.get<core::Transform>(scaled)->scale_x, 1.0f);
  // (The unbaked cell still counts with its scale of 1.0005.)
  EXPECT_NEAR(s.widths()[0], 441.5f, 0.1f);
  EXPECT_NEAR(s.widths()[1], 220, 0.1f);
  EXPECT_EQ(near_width, 221.5f);

  Table bare(1, 1);
  (void)bare.host.world.remove<core::Transform>(bare.at(0, 0));
  // With its only cell lacking a Transform, the table has no position to measure tracks from, so
  // the resize is refused.
  EXPECT_FALSE(plugin_table::resize_table(bare.host.world, bare.table, 500, 500, std::nullopt));
}

TEST(TableResize, TheTextFitFillsTheCellOnceAndClipsIt) {
  Table t(1, 1);
  const Entity cell = t.at(0, 0);
  t.of(cell).apply_size(100, 60, 0, t.host.world, cell);
  auto* box = t.host.world.get_mut<TextBoxContent>(cell);
  // These values are set against what the fit enforces, so the checks below show that it overrides
  // them. The scroll offset lies under the 0.01 threshold and must survive.
  box->auto_fit = plugin_text::AutoFitMode::ShrinkToFit;
  box->single_line = true;
  box->scroll_offset = 0.005f;
  ASSERT_EQ(t.host.world.get<plugin_line_element::PolylineGeometry>(cell)->thickness, 1.5f);
  plugin_table::fit_cell_text_box(t.host.world, cell);
  // Fetched again after the call, so the checks do not depend on the component having stayed at
  // the same address.
  box = t.host.world.get_mut<TextBoxContent>(cell);
  EXPECT_EQ(box->box_width, 98.5f);
  EXPECT_EQ(box->box_height, 58.5f);
  EXPECT_EQ(box->auto_fit, plugin_text::AutoFitMode::None);
  EXPECT_FALSE(box->single_line);
  EXPECT_TRUE(box->overflow_clip);
  EXPECT_EQ(box->resize_mode, plugin_text::ResizeMode::FixedFont);
  EXPECT_EQ(box->scroll_offset, 0.005f);

  // The first fit left its marks, so the tracker is emptied to see only what the second one adds.
  // Reading through get_mut does not mark anything by itself.
  t.host.world.tracker() = core::ChangeTracker{};
  plugin_table::fit_cell_text_box(t.host.world, cell);
  EXPECT_TRUE(t.host.world.tracker().change_tracker_is_clean()) << "a second fit changes nothing";
  // Just above the threshold, and the only thing out of place: the reset has to happen although
  // the box already fits.
  t.host.world.get_mut<TextBoxContent>(cell)->scroll_offset = 0.02f;
  plugin_table::fit_cell_text_box(t.host.world, cell);
  EXPECT_EQ(t.host.world.get<TextBoxContent>(cell)->scroll_offset, 0.0f);
  t.host.world.get_mut<TextBoxContent>(cell)->scroll_offset = 5;
  t.host.world.get_mut<TextBoxContent>(cell)->is_editing = true;
  plugin_table::fit_cell_text_box(t.host.world, cell);
  EXPECT_EQ(t.host.world.get<TextBoxContent>(cell)->scroll_offset, 5.0f) << "kept while editing";
}

// A 2 × 2 table of 220 × 120 tracks whose grid starts at (0, 0).
struct Borders : Table {
  // The outer size is 2 * 220 + 1.5 = 441.5 by 241.5, so this centre puts the outer corner at (0,
  // 0). Border lines run through the middle of the outline, at x = 0.75, 220.75 and 440.75.
  Borders() : Table(2, 2, 220.75f, 120.75f) {}
  // Asks through cell (0, 0), since the table entity itself offers no border handles.
  std::optional<core::HandleHit> at_point(float x, float y, float zoom = 1) {
    return t().handle_at_point({x, y}, {}, {}, host.world, at(0, 0), zoom);
  }
  const core::ElementBehavior& t() { return of(at(0, 0)); }
};

// In the codes, 1 << 24 stands for a column border and 2 << 24 for a row border. The low bits hold
// the index of the track before the border, and 1 << 16 marks the outer edge before the first
// track. So x = 440.75, behind column 1, is 1 << 24 | 1.
TEST(TableBorders, TheBorderUnderThePointerAndItsCode) {
  Borders b;
  struct Case {
    float x, y, zoom;
    std::optional<std::uint32_t> code;
  };
  const Case cases[] = {
      {220.75f, 60, 1, 1u << 24},          {226.75f, 60, 1, 1u << 24},       {214.75f, 60, 1, 1u << 24},
      {227.5f, 60, 1, std::nullopt},       {0.75f, 60, 1, 1u << 24 | 1u << 16}, {440.75f, 60, 1, 1u << 24 | 1},
      {100, 120.75f, 1, 2u << 24},         {280, 60, 0.05f, 1u << 24},       {60, 3, 1, 2u << 24 | 1u << 16},
      {220.75f + 3, 120.75f + 3, 1, 1u << 24},  // equal distances: the column border
  };
  // At zoom 1 a pointer 6 away still hits and one 6.75 away misses. The reach grows as the view
  // zooms out: at 0.05 the border is hit from 59.25 away. There the table's top edge is equally
  // far, and the column border wins again.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " zoom " + std::to_string(c.zoom));
    const auto hit = b.at_point(c.x, c.y, c.zoom);
    ASSERT_EQ(hit.has_value(), c.code.has_value());
    if (hit) {
      EXPECT_EQ(hit->id, *c.code);
    }
  }
  EXPECT_EQ(b.at_point(220.75f, 60)->flags, 13u);
  EXPECT_EQ(b.at_point(100, 120.75f)->flags, 15u);
  // The same point that hits through a cell gives nothing through the table.
  EXPECT_FALSE(b.of(b.table).handle_at_point({220.75f, 60}, {}, {}, b.host.world, b.table, 1));
}

TEST(TableBorders, ADragPreviewsWithoutWritingAndTheReleaseWritesIt) {
  Borders b;
  core::ToolState state;
  const Entity cell = b.at(0, 0);
  const auto before = b.picture(b.table);
  // The border after column 0 dragged to 100: column 0 becomes 99.25 wide; to 10 it stays 40.
  b.t().adjust_point(b.host.world, cell, 1u << 24, {100, 60}, state, 1);
  EXPECT_EQ(b.picture(b.table), before) << "the world is not touched";
  ASSERT_TRUE(state.preview_transform(b.at(1, 1)));
  // Cell (1, 1) is in the column after the border, so its previewed centre moves along: the first
  // line at 0.75, the new width of 99.25, and half of the unchanged 220.
  EXPECT_FLOAT_EQ(state.preview_transform(b.at(1, 1))->x, 0.75f + 99.25f + 110);
  ASSERT_TRUE(state.named<plugin_table::TableResizePreview>(plugin_table::kResizePreviewKey));
  // The release uses the state that holds the preview, and only now do the cells in the world
  // change.
  ASSERT_TRUE(b.t().apply_handle(cell, 1u << 24, {100, 60}, b.host.world, state, 1));
  EXPECT_EQ(b.widths(), (std::vector<float>{99.25f, 220}));

  // A state without a preview stands for a release with no move before it, so the widths must come
  // from the pointer position alone.
  core::ToolState fresh;
  ASSERT_TRUE(b.t().apply_handle(cell, 1u << 24, {10, 60}, b.host.world, fresh, 1)) << "no move: recomputed";
  // The pointer at 10 would leave 9.25 for column 0, which is raised to 40. Column 1 keeps its
  // width in both drags, so the table as a whole gets narrower.
  EXPECT_EQ(b.widths(), (std::vector<float>{40, 220}));

  // The left edge from 0.75 to 50.75 shrinks column 0 by 50 (to 40 at least); the right edge stays.
  Borders l;
  // Read before the drag, as the comparison needs the edge from before the write.
  const float right = l.box_of(l.table).max_x;
  core::ToolState s2;
  ASSERT_TRUE(l.t().apply_handle(l.at(0, 0), 1u << 24 | 1u << 16, {50.75f, 60}, l.host.world, s2, 1));
  // 220 less the 50 the edge was moved.
  EXPECT_EQ(l.widths(), (std::vector<float>{170, 220}));
  EXPECT_FLOAT_EQ(l.box_of(l.table).max_x, right);
  // The border line is at 50.75, and the table's box begins half an outline, 0.75, further left.
  EXPECT_FLOAT_EQ(l.box_of(l.table).min_x, 50);

  // An index past the last track without a preview: false, nothing written.
  const auto kept = l.picture(l.table);
  // Column index 5 does not exist in a table of two columns, and the picture taken before must
  // still match afterwards.
  EXPECT_FALSE(l.t().apply_handle(l.at(0, 0), 1u << 24 | 5, {300, 60}, l.host.world, s2, 1));
  EXPECT_EQ(l.picture(l.table), kept);
}

}  // namespace
