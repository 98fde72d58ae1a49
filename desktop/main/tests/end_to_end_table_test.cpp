// The program end to end: tables.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

namespace table_e2e {

constexpr ui::Point kTableTool{37, 383};  // the palette's "Таблица"
constexpr ui::Point kPickerThreeByFour{147, 344};  // its size picker's cell of row 3, column 4
constexpr Rgb kCellLine{0x9C, 0xA3, 0xAF};
// The 3 × 4 table placed by a click at world (420, 470): its grid from x −20.75 to 860.75 and
// y 289.25 to 650.75, columns 220 wide and rows 120 high.
constexpr float kClickX = 420, kClickY = 470;
constexpr float kLeft = kClickX - 440.75f, kTop = kClickY - 180.75f;

// The document's table cells by id, and the one table.
std::vector<std::pair<std::string, json>> cells_of(const json& document) { return entities_with(document, "table.cell"); }

// The cell at (row, col) in the document, or null.
std::optional<std::pair<std::string, json>> cell_at(const json& document, int row, int col) {
  for (auto& c : cells_of(document)) {
    const json f = fields_of(c, "table.cell");
    if (f.value("row", -1) == row && f.value("col", -1) == col) return c;
  }
  return std::nullopt;
}

// A cell's drawn width from its "bounds" corners.
double bounds_width(const std::pair<std::string, json>& entity) {
  const json f = fields_of(entity, "bounds");
  if (f.contains("min") && f.contains("max")) return f["max"][0].get<double>() - f["min"][0].get<double>();
  return f.contains("size") ? f["size"][0].get<double>() : -1;
}

// Vertical runs of the cell-line grey along a row of the picture: the table's column lines.
std::vector<std::uint32_t> grey_columns(const ui::Pixels& p, std::uint32_t y) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t x = 80; x < p.width; ++x) {
    const auto c = p.at(x, y);
    // The 1.5-wide line is blended with the white cells on either side: a bluish grey, darker
    // than the board's neutral grid.
    const bool grey = std::max({c.r, c.g, c.b}) < 0xE0 && c.b - c.r >= (kCellLine.b - kCellLine.r) / 4 && std::abs(c.g - (c.r + c.b) / 2) <= 12;
    if (grey && (out.empty() || x - out.back() > 4)) out.push_back(x);
  }
  return out;
}

// A blue selection mark (an outline, a handle) within 3 pixels of (sx, sy) along its row.
bool blue_at(const ui::Pixels& p, float sx, float sy) {
  int n = 0;
  for (int dx = -3; dx <= 3; ++dx) {
    const auto c = p.at(std::uint32_t(sx + float(dx)), std::uint32_t(sy));
    n += c.b > 180 && c.r < 140 && c.b > c.g;
  }
  return n > 0;
}

}  // namespace table_e2e

// The palette's table entry opens the size picker; 3 × 4 and a click place the table, drawn in
// its grey grid lines and held by the stand-in's document with its 12 cells. Cells are typed
// into and left with the arrow key, a column border and the table's corner are dragged, the
// table is moved, and undo takes the steps back one by one.
TEST_F(EndToEnd, ATableIsPlacedFromThePickerTypedIntoAndResized) {
  using namespace table_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_table");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("table_board")) << anna.output();

  // The picker's cell of row 3, column 4.
  anna.click(kTableTool);
  anna.input().move(kPickerThreeByFour);
  anna.drawn();
  anna.picture("table_picker");
  anna.click(kPickerThreeByFour);
  anna.input().click(on_screen(kClickX, kClickY));
  std::vector<std::pair<std::string, json>> cells;
  ASSERT_TRUE(eventually([&] { return (cells = cells_of(document("plan"))).size() == 12; }, 20s))
      << document("plan").dump() << anna.output();
  const auto tables = entities_with(document("plan"), "table.meta");
  ASSERT_EQ(tables.size(), 1u);
  const json meta = fields_of(tables[0], "table.meta");
  EXPECT_EQ(meta.value("rows", 0), 3);
  EXPECT_EQ(meta.value("cols", 0), 4);
  EXPECT_EQ(fields_of(tables[0], "group.members")["members"].size(), 12u);
  for (const auto& c : cells) {
    EXPECT_EQ(fields_of(c, "entity_type").value("entity_type", ""), "table-cell");
    EXPECT_EQ(std::to_string(fields_of(c, "group.member").value("group", std::uint64_t(0))), tables[0].first);
    EXPECT_EQ(fields_of(c, "shape").value("stroke", json::object()).value("color", ""), "#9CA3AF")
        << fields_of(c, "shape").dump();
  }
  // Drawn: five grey column lines across the middle row, 220 apart.
  ui::Pixels drawn;
  const std::uint32_t middle_row = std::uint32_t(on_screen(0, kTop + 180).y);
  EXPECT_TRUE(anna.wait_for(
      "table_placed", [&](const ui::Pixels& p) { return grey_columns(p, middle_row).size() == 5; }, 20s, &drawn))
      << anna.output();
  const auto lines = grey_columns(drawn, middle_row);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NEAR(float(lines[1] - lines[0]), 220, 3);

  // A cell: a double click, whose first click takes the table and whose second opens the cell;
  // typing fills it, and the arrow key at the end of its text moves to the next cell, which takes
  // the next keys.
  const ui::Point first_cell = on_screen(kLeft + 110, kTop + 180);
  static constexpr const char* kItogo[] = {"Cyrillic_i", "Cyrillic_te", "Cyrillic_o", "Cyrillic_ghe", "Cyrillic_o"};
  const auto cell_text = [&](int row, int col) {
    const auto c = cell_at(document("plan"), row, col);
    return c ? fields_of(*c, "shape").dump() : std::string();
  };
  anna.input().click(first_cell, ui::MouseButton::Left, kApart);
  anna.input().click(first_cell);
  anna.drawn();
  anna.picture("table_cell_selected");
  type_cyrillic(x, anna, kItogo, true);
  anna.input().key("Right");
  type_text(anna.input(), "42");
  anna.picture("table_typed");
  // A cell's text is committed when its editing ends: on the move, and on Escape.
  EXPECT_TRUE(eventually([&] { return cell_text(1, 0).find("Итого") != std::string::npos; }, 20s))
      << cell_text(1, 0) << anna.output();
  anna.input().key("Escape");
  EXPECT_TRUE(eventually([&] { return cell_text(1, 1).find("42") != std::string::npos; }, 20s))
      << cell_text(1, 1) << anna.output();

  // The border between the first two columns dragged 50 to the left from the selected cell.
  anna.drawn();
  const auto width_at = [&](int row, int col) {
    const auto c = cell_at(document("plan"), row, col);
    return c ? bounds_width(*c) : -1.0;
  };
  ASSERT_NEAR(width_at(1, 0), 221.5, 0.01);
  const float border_x = kLeft + 0.75f + 220;
  slow_drag(anna.input(), on_screen(border_x, kTop + 240), on_screen(border_x - 50, kTop + 240));
  EXPECT_TRUE(eventually([&] { return std::abs(width_at(1, 0) - 171.5) < 1; }, 20s))
      << width_at(1, 0) << anna.output();
  EXPECT_NEAR(width_at(0, 1), 221.5, 1) << "the next column keeps its width";
  anna.picture("table_border_dragged");

  // The table selected again (off the board, then a cell) and its top-left corner dragged in.
  // The selection toolbar leaves a frame after the selection it belongs to, and it stands over
  // the table's first row: a click sent before that frame lands on the toolbar the window still
  // shows. So the cell is clicked once that row is bare, and the next step waits for the table's
  // blue outline at its top-left corner.
  const ui::Point row_cell = on_screen(kLeft + 400, kTop + 60);
  const auto select_table = [&] {
    anna.input().click(on_screen(100, 100));
    EXPECT_TRUE(anna.wait_for(
        "table_deselected",
        [&](const ui::Pixels& p) {
          for (const float dx : {0.0f, 20.0f})
            for (float y = row_cell.y - 52; y < row_cell.y + 52; ++y) {
              const auto c = p.at(std::uint32_t(row_cell.x + dx), std::uint32_t(y));
              if (std::min({c.r, c.g, c.b}) < 245) return false;
            }
          return true;
        },
        20s))
        << anna.output();
    anna.input().click(row_cell);
    const ui::Point corner = on_screen(kLeft, kTop);
    EXPECT_TRUE(anna.wait_for(
        "table_selected", [&](const ui::Pixels& p) { return blue_at(p, corner.x, corner.y); }, 20s))
        << anna.output();
  };
  select_table();
  const double last_width = width_at(0, 3);
  slow_drag(anna.input(), on_screen(kLeft, kTop), on_screen(kLeft + 150, kTop + 60));
  EXPECT_TRUE(eventually([&] { return width_at(0, 3) > 0 && width_at(0, 3) < last_width - 20; }, 20s))
      << width_at(0, 3) << anna.output();
  anna.picture("table_resized");
  const double resized = width_at(0, 3);

  // Moved by a drag inside it, then undo takes back the move, the resize and the border drag.
  const auto table_x = [&] {
    const auto t = entities_with(document("plan"), "table.meta");
    return t.empty() ? 0.0 : fields_of(t[0], "transform").value("position", json::array({0, 0}))[0].get<double>();
  };
  const double placed_x = table_x();
  slow_drag(anna.input(), on_screen(kLeft + 500, kTop + 180), on_screen(kLeft + 560, kTop + 180));
  EXPECT_TRUE(eventually([&] { return table_x() > placed_x + 50; }, 20s)) << table_x() << anna.output();
  anna.picture("table_moved");
  anna.input().click(kUndo);
  EXPECT_TRUE(eventually([&] { return std::abs(table_x() - placed_x) < 0.5; }, 20s)) << table_x();
  anna.input().click(kUndo);
  EXPECT_TRUE(eventually([&] { return std::abs(width_at(0, 3) - last_width) < 0.5; }, 20s)) << width_at(0, 3) << " after " << resized;
  anna.input().click(kUndo);
  EXPECT_TRUE(eventually([&] { return std::abs(width_at(1, 0) - 221.5) < 0.5; }, 20s)) << width_at(1, 0);
  // And the board shows it: the first column is 220 wide again. The row looked along is below
  // the middle of the selected table, where the frame's side handles stand.
  EXPECT_TRUE(anna.wait_for(
      "table_undone",
      [&](const ui::Pixels& p) {
        const auto l = grey_columns(p, middle_row + 30);
        return l.size() == 5 && std::abs(float(l[1] - l[0]) - 220) <= 3;
      },
      20s))
      << anna.output();

  // Near the selected table the hover buttons show: the right "+" of the last column adds a
  // fifth column, and one undo takes it away again.
  select_table();
  const float above = kTop - 16.5f;
  anna.input().move(on_screen(kLeft + 0.75f + 3 * 220 + 100, kTop - 20));
  anna.drawn();
  anna.input().move(on_screen(kLeft + 0.75f + 3 * 220 + 110, kTop - 20));
  ui::Pixels hover;
  const ui::Point plus = on_screen(kLeft + 0.75f + 4 * 220, above);
  EXPECT_TRUE(anna.wait_for(
      "table_hover_buttons",
      [&](const ui::Pixels& p) { return dark_pixels(p, std::uint32_t(plus.x) - 5, std::uint32_t(plus.y) - 5, std::uint32_t(plus.x) + 5, std::uint32_t(plus.y) + 5) == 0 &&
                                        changed_pixels(p, drawn, std::uint32_t(plus.x) - 8, std::uint32_t(plus.y) - 8, std::uint32_t(plus.x) + 8, std::uint32_t(plus.y) + 8) > 20; },
      30s, &hover))
      << anna.output();
  const auto column_count = [&] {
    const auto t = entities_with(document("plan"), "table.meta");
    return t.empty() ? 0 : fields_of(t[0], "table.meta").value("cols", 0);
  };
  anna.input().click(plus);
  EXPECT_TRUE(eventually([&] { return column_count() == 5 && cells_of(document("plan")).size() == 15; }, 20s))
      << column_count() << anna.output();
  EXPECT_TRUE(cell_at(document("plan"), 2, 4).has_value());
  anna.picture("table_fifth_column");
  anna.input().click(kUndo);
  EXPECT_TRUE(eventually([&] { return column_count() == 4 && cells_of(document("plan")).size() == 12; }, 20s))
      << column_count() << anna.output();
  EXPECT_NEAR(width_at(1, 0), 221.5, 0.5) << "every cell as before";

  // The grip above the second column selects that column's cells.
  select_table();
  const ui::Point grip = on_screen(kLeft + 0.75f + 220 + 110, above);
  anna.input().move({grip.x - 30, grip.y});
  anna.drawn();
  anna.input().move(grip);
  anna.drawn();
  anna.input().click(grip);
  // Each selected cell has its own outline: blue along both edges of the second column.
  EXPECT_TRUE(anna.wait_for(
      "table_column_selected",
      [&](const ui::Pixels& p) {
        const ui::Point a = on_screen(kLeft + 220.75f, kTop + 300), b = on_screen(kLeft + 440.75f, kTop + 60);
        const ui::Point other = on_screen(kLeft + 660.75f, kTop + 180);
        return blue_at(p, a.x, a.y) && blue_at(p, b.x, b.y) && !blue_at(p, other.x, other.y);
      },
      20s))
      << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Two users on the board: Anna's table over an older note reaches Boris, then she types into its
// first cell and inserts a column at the left and a row in the middle with the "+" buttons. In
// both windows every cell of the grown 4 × 5 grid is drawn with its grey lines, the moved cell's
// text shows where it went, and the new row covers the note as the rest of the table does.
TEST_F(EndToEnd, ATablesNewColumnAndRowReachTheSecondUserAndStackWithTheTable) {
  using namespace table_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  // The note lies under the table and under its third row, older than both (a lower "zIndex").
  constexpr Rgb kNoteBlue{0xC7, 0xE8, 0xFF};
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967320},
                       {"components",
                        {{{"type", "sticker"}, {"x", 300}, {"y", 570}, {"width", 160}, {"height", 160},
                          {"color", "#C7E8FF"}, {"zIndex", 5}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_table_shared");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("table_shared_board")) << anna.output();
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_table_shared", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(boris.wait_for_board("table_shared_board")) << boris.output();

  // The 3 × 4 table with its left edge at world x 79.25 and its top at 289.25.
  constexpr float kAtX = 520, kAtY = 470;
  constexpr float left = kAtX - 440.75f, top = kAtY - 180.75f;
  anna.click(kTableTool);
  anna.click(kPickerThreeByFour);
  anna.input().click(on_screen(kAtX, kAtY));
  ASSERT_TRUE(eventually([&] { return cells_of(document("plan")).size() == 12; }, 20s))
      << document("plan").dump() << anna.output();
  // Column lines on screen: world x 80, 300, 520 and 740 (960 lies past the window's edge).
  const auto lines_at = [&](const ui::Pixels& p, float world_y, int count) {
    const auto lines = grey_columns(p, std::uint32_t(on_screen(0, world_y).y));
    if (lines.size() != std::size_t(count)) return false;
    for (int i = 0; i < count; ++i)
      if (std::abs(float(lines[std::size_t(i)]) - on_screen(left + 0.75f + 220.0f * float(i), 0).x) > 3) return false;
    return true;
  };
  EXPECT_TRUE(boris.wait_for("table_shared_placed", [&](const ui::Pixels& p) { return lines_at(p, top + 180, 4); }, 20s))
      << boris.output();
  const auto note_pixels = [&](const ui::Pixels& p) {
    const ui::Point a = on_screen(220, 490), b = on_screen(380, 650);
    return pixels_of_colour(p, kNoteBlue.r, kNoteBlue.g, kNoteBlue.b, std::uint32_t(a.x), std::uint32_t(a.y),
                            std::uint32_t(b.x), std::uint32_t(b.y));
  };
  EXPECT_EQ(note_pixels(boris.shot()), 0) << "the table covers the note";

  // "42" typed into cell (0, 0).
  const ui::Point first_cell = on_screen(left + 110, top + 60);
  anna.input().click(first_cell, ui::MouseButton::Left, kApart);
  anna.input().click(first_cell);
  anna.drawn();
  type_text(anna.input(), "42");
  anna.input().key("Escape");
  ASSERT_TRUE(eventually(
      [&] {
        const auto c = cell_at(document("plan"), 0, 0);
        return c && fields_of(*c, "shape").dump().find("42") != std::string::npos;
      },
      20s))
      << anna.output();

  // The table selected, the pointer over the top of column 0: its left "+" inserts a column at 0.
  // Selected by a click on one of its cells, whose row and column then show their buttons.
  const auto select_table = [&](ui::Point at) {
    anna.click(on_screen(100, 100));
    anna.click(at);
  };
  // The "+" shows once the pointer comes near (from over the table); then a click.
  const auto hover_and_click = [&](ui::Point near, ui::Point plus, const char* name) {
    const ui::Pixels before = anna.shot();
    anna.input().move({near.x - 10, near.y});
    anna.drawn();
    anna.input().move(near);
    const auto x0 = std::uint32_t(plus.x), y0 = std::uint32_t(plus.y);
    EXPECT_TRUE(anna.wait_for(
        name,
        [&](const ui::Pixels& p) { return changed_pixels(p, before, x0 - 8, y0 - 8, x0 + 8, y0 + 8) > 20; },
        30s))
        << name << anna.output();
    anna.input().click(plus);
  };
  const auto meta_of = [&] {
    const auto t = entities_with(document("plan"), "table.meta");
    return t.empty() ? json() : fields_of(t[0], "table.meta");
  };
  select_table(on_screen(left + 400, top + 180));
  hover_and_click(on_screen(left + 60, top - 20), on_screen(left + 0.75f, top - 16.5f), "table_shared_column_plus");
  ASSERT_TRUE(eventually([&] { return meta_of().value("cols", 0) == 5 && cells_of(document("plan")).size() == 15; }, 20s))
      << meta_of().dump() << anna.output();
  // The pointer left of row 1: the "+" on its lower border inserts a row at 2.
  select_table(on_screen(left + 400, top + 60));
  hover_and_click(on_screen(left - 20, top + 180), on_screen(left - 16.5f, top + 0.75f + 240),
                  "table_shared_row_plus");
  ASSERT_TRUE(eventually([&] { return meta_of().value("rows", 0) == 4 && cells_of(document("plan")).size() == 20; }, 20s))
      << meta_of().dump() << anna.output();
  anna.click(on_screen(100, 100));

  // Both windows: lines through the old rows and the new row (the moved last row lies past the
  // window's bottom); "42" in cell
  // (0, 1), where the insert moved it; no part of the note over the new row.
  const auto grown = [&](const ui::Pixels& p) {
    const ui::Point a = on_screen(left + 220.75f + 20, top + 10), b = on_screen(left + 440.75f - 20, top + 110);
    return lines_at(p, top + 60, 4) && lines_at(p, top + 180, 4) && lines_at(p, top + 300, 4) &&
           dark_pixels(p, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)) > 20 &&
           note_pixels(p) == 0;
  };
  EXPECT_TRUE(anna.wait_for("table_shared_grown_here", grown, 20s)) << anna.output();
  EXPECT_TRUE(boris.wait_for("table_shared_grown_there", grown, 20s)) << boris.output();
  close_windows({&boris, &anna});
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
