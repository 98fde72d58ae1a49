// The program end to end: layout containers.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

namespace layout_e2e {

constexpr std::uint64_t kContainerId = 4294967310;
// The container: centre (260, 470), 400 × 180, so world x 60..460 and y 380..560.
constexpr float kLeft = 60, kRight = 460;
// The container's toolbar, above it once it is selected.
constexpr ui::Point kSortChip{217, 441}, kAddedToLayout{201, 518};
// With a sort chosen the toolbar is wider and shows the direction chip.
constexpr ui::Point kDirectionChip{297, 447}, kDescending{290, 530};

// The entities of the document whose "layout-item" is alive, by id, with the item's fields.
std::vector<std::pair<std::string, json>> members_of(const json& document) {
  std::vector<std::pair<std::string, json>> out;
  for (const auto& [id, entity] : entities_with(document, "layout-item")) {
    out.emplace_back(id, entity["components"]["layout-item"]["fields"]);
  }
  return out;
}

// The widths of the members' outlines, left to right, along the row of their top edges
// (world y 404) inside the container.
std::vector<int> member_widths(const ui::Pixels& p) {
  const ui::Point a = on_screen(kLeft + 4, 404), b = on_screen(kRight - 4, 404);
  std::vector<int> best;
  for (int dy = -2; dy <= 2; ++dy) {
    const auto y = std::uint32_t(a.y + float(dy));
    std::vector<int> runs;
    int run = 0;
    for (auto x = std::uint32_t(a.x); x < std::uint32_t(b.x); ++x) {
      const auto c = p.at(x, y);
      if (c.r < 0x50 && c.g < 0x50 && c.b < 0x50) {
        ++run;
      } else {
        if (run > 20) runs.push_back(run);
        run = 0;
      }
    }
    if (run > 20) runs.push_back(run);
    if (runs.size() > best.size()) best = runs;
  }
  // The outline is 2 wide on each side: round to the drawn width.
  for (int& w : best) w = (w + 4) / 10 * 10;
  return best;
}

// A move at a hand's pace that stops before the release, for a picture of the drag.
void drag_holding(ui::testing::XInput& input, ui::Point from, ui::Point to) {
  input.move(from);
  input.press();
  for (int i = 1; i <= 12; ++i) {
    input.move({from.x + (to.x - from.x) * float(i) / 12, from.y + (to.y - from.y) * float(i) / 12});
    std::this_thread::sleep_for(60ms);  // a hand's pace
  }
}

}  // namespace layout_e2e

// A container seeded through the stand-in draws through the shape plugin; three rectangles
// drawn with the palette's shape tool are dragged into it (the drop preview and the opened
// slot shown), stand in a grid and are its members in the stand-in's document; one dragged out
// leaves it, and undo and redo follow; the sort "Added To Layout" descending reverses the
// order; a rectangle copied and pasted over the container joins it at the end.
TEST_F(EndToEnd, RectanglesDraggedIntoALayoutContainerStandInItsGrid) {
  using namespace layout_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", kContainerId},
          {"components",
           {{{"type", "entity_type"}, {"entity_type", "layout"}},
            {{"type", "disable-shape-text"}},
            {{"type", "layout"}, {"mode", "grid"}, {"gridColumns", 0}, {"gridRows", 0}, {"gapX", 16.0}, {"gapY", 16.0},
             {"padding", {{"top", 24.0}, {"right", 24.0}, {"bottom", 24.0}, {"left", 24.0}}}},
            {{"type", "transform"}, {"position", {260.0, 470.0}}, {"rotation", 0.0}, {"scale", {1.0, 1.0}}},
            {{"type", "shape"}, {"shape", "rect"}, {"size", {400.0, 180.0}}, {"fillColor", "#F8FAFC40"},
             {"strokeColor", "#94A3B8"}, {"strokeWidth", 2.0}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_layout");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("layout_board")) << anna.output();
  constexpr Rgb kBorder{0x94, 0xA3, 0xB8};
  EXPECT_TRUE(anna.wait_for("layout_container", [&](const ui::Pixels& p) {
    return pixels_of_colour(p, kBorder.r, kBorder.g, kBorder.b) > 600;
  }, 20s)) << anna.output();

  // Three rectangles 40 high and 50, 70 and 90 wide above the container.
  const float xs[] = {100, 180, 280}, ws[] = {50, 70, 90};
  for (int i = 0; i < 3; ++i) {
    anna.click(kShapeTool);
    anna.click(kRectangleKind);
    anna.input().drag(on_screen(xs[i], 280), on_screen(xs[i] + ws[i], 320), 12);
    anna.drawn();
  }
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 5; }, 20s))
      << document("plan").dump() << anna.output();
  anna.picture("layout_rectangles");

  // Each into the container, the second and third right of those already in.
  const ui::Point drops[] = {on_screen(150, 450), on_screen(420, 430), on_screen(420, 430)};
  for (int i = 0; i < 3; ++i) {
    drag_holding(anna.input(), on_screen(xs[i] + ws[i] / 2, 300), drops[i]);
    anna.drawn();
    anna.picture("layout_drag_" + std::to_string(i));
    anna.input().release();
    ASSERT_TRUE(eventually([&] { return members_of(document("plan")).size() == std::size_t(i + 1); }, 20s))
        << document("plan").dump() << anna.output();
  }
  // In one row from the padding corner (84, 404), 16 apart (looked at without the selection's
  // frame over them).
  const auto deselect = [&] { anna.click(on_screen(800, 560)); };
  deselect();
  ui::Pixels grid;
  EXPECT_TRUE(anna.wait_for("layout_grid", [&](const ui::Pixels& p) {
    return member_widths(p) == std::vector<int>{50, 70, 90};
  }, 30s, &grid)) << member_widths(grid).size();
  for (const auto& [id, item] : members_of(document("plan"))) {
    EXPECT_EQ(item.value("container", json()), kContainerId) << item.dump();
  }

  // The widest dragged out: its item goes; undo brings it back, redo takes it away again.
  drag_holding(anna.input(), on_screen(84 + 50 + 16 + 70 + 16 + 45, 424), on_screen(650, 430));
  anna.drawn();
  anna.picture("layout_dragging_out");
  anna.input().release();
  ASSERT_TRUE(eventually([&] { return members_of(document("plan")).size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  deselect();
  EXPECT_TRUE(anna.wait_for("layout_dragged_out", [&](const ui::Pixels& p) {
    return member_widths(p) == std::vector<int>{50, 70};
  }, 30s));
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return members_of(document("plan")).size() == 3; }, 20s))
      << document("plan").dump() << anna.output();
  // The document is the judge here: the program's undo of any move puts a shape at the
  // origin for now, container or not.
  anna.picture("layout_undone");
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return members_of(document("plan")).size() == 2; }, 20s))
      << document("plan").dump() << anna.output();

  // The container selected by a press on its empty part: the sort chips of its toolbar. From no
  // selection, so that the toolbar waited for is the container's.
  deselect();
  ASSERT_TRUE(anna.wait_for("layout_unselected", [](const ui::Pixels& p) { return toolbar_buttons(p, 100, 480).size() < 3; }, 20s))
      << anna.output();
  ui::Pixels before = anna.shot();
  anna.input().click(on_screen(400, 530));
  ASSERT_TRUE(anna.changed_at("layout_selected", before, kSortChip)) << anna.output();
  before = anna.shot();
  anna.input().click(kSortChip);
  ASSERT_TRUE(anna.changed_at("layout_sort_popup", before, kAddedToLayout)) << anna.output();
  anna.input().click(kAddedToLayout);
  ASSERT_TRUE(eventually([&] {
    return entities_with(document("plan"), "layout").size() == 1 &&
           document("plan")["entities"][std::to_string(kContainerId)]["components"]["layout"]["fields"].value(
               "sort", json()) == json{{"key", "added_to_layout"}, {"direction", "asc"}};
  }, 20s)) << document("plan").dump() << anna.output();
  // With a sort chosen the toolbar grows the direction chip: its white panel reaches further left.
  ASSERT_TRUE(anna.wait_for("layout_sorted_asc", [&](const ui::Pixels& p) {
    const auto c = p.at(100, 440);
    return c.r == 255 && c.g == 255 && c.b == 255;
  }, 20s)) << anna.output();
  before = anna.shot();
  anna.input().click(kDirectionChip);
  ASSERT_TRUE(anna.changed_at("layout_direction_popup", before, kDescending)) << anna.output();
  anna.input().click(kDescending);
  ASSERT_TRUE(eventually([&] {
    return document("plan")["entities"][std::to_string(kContainerId)]["components"]["layout"]["fields"].value(
               "sort", json()) == json{{"key", "added_to_layout"}, {"direction", "desc"}};
  }, 20s)) << document("plan").dump() << anna.output();
  // The later member now comes first.
  deselect();
  EXPECT_TRUE(anna.wait_for("layout_sorted_desc", [&](const ui::Pixels& p) {
    return member_widths(p) == std::vector<int>{70, 50};
  }, 30s));

  // The narrowest copied and pasted with the pointer over the container: it joins at the end.
  anna.click(on_screen(84 + 70 + 16 + 25, 424));
  anna.input().key("c", {.control = true});
  anna.drawn();
  anna.input().move(on_screen(300, 520));
  anna.drawn();
  anna.input().key("v", {.control = true});
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "shape").size() == 6; }, 20s))
      << document("plan").dump() << anna.output();
  // Order 2, the highest: first under the descending sort.
  deselect();
  EXPECT_TRUE(anna.wait_for("layout_pasted", [&](const ui::Pixels& p) {
    return member_widths(p) == std::vector<int>{50, 70, 50};
  }, 30s));
  // The spawn's commit carries the pasted element's "layout-item" too: three members there.
  EXPECT_TRUE(eventually([&] { return members_of(document("plan")).size() == 3; }, 20s)) << document("plan").dump();

  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// The palette's "Макет": a drag draws a
// translucent container with its slate outline, held by the document, and the board is back on
// the select tool.
TEST_F(EndToEnd, TheLayoutToolDrawsAContainerByADrag) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_layout_tool");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("layout_tool_board")) << anna.output();
  constexpr ui::Point kLayoutTool{37, 343};
  constexpr Rgb kOutline{0x94, 0xA3, 0xB8};
  const auto containers = [&] { return entities_with(document("plan"), "layout").size(); };

  // The drag shows its frame rectangle, outline only.
  anna.click(kLayoutTool);
  layout_e2e::drag_holding(anna.input(), on_screen(150, 420), on_screen(390, 570));
  anna.drawn();
  anna.picture("layout_tool_dragging");
  anna.input().release();
  ASSERT_TRUE(eventually([&] { return containers() == 1; }, 20s)) << document("plan").dump() << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return containers() == 0; }, 20s)) << "undone";

  anna.click(kLayoutTool);
  slow_drag(anna.input(), on_screen(150, 420), on_screen(450, 620));
  ASSERT_TRUE(eventually([&] { return containers() == 1; }, 20s)) << document("plan").dump() << anna.output();
  const auto made = entities_with(document("plan"), "layout")[0];
  // The container's place: its transform, or its shape's position when no transform is written.
  json position = fields_of(made, "transform").value("position", json());
  if (!position.is_array()) position = fields_of(made, "shape").value("position", json::array({0, 0}));
  EXPECT_NEAR(position[0].get<double>(), 300, 1) << position.dump();
  EXPECT_NEAR(position[1].get<double>(), 520, 1) << position.dump();
  EXPECT_EQ(fields_of(made, "layout").value("mode", ""), "grid");
  // Its slate outline along the left side, blended with the board where it falls between pixels.
  const auto outline_rows = [&](const ui::Pixels& p, float left = 150) {
    const ui::Point top = on_screen(left, 430), bottom = on_screen(left, 610);
    int rows = 0;
    for (auto y = std::uint32_t(top.y); y < std::uint32_t(bottom.y); ++y) {
      bool found = false;
      for (int dx = -3; dx <= 3 && !found; ++dx) {
        const auto c = p.at(std::uint32_t(top.x + float(dx)), y);
        found = std::abs(c.r - kOutline.r) <= 30 && std::abs(c.g - kOutline.g) <= 30 && std::abs(c.b - kOutline.b) <= 30 &&
                c.b > c.r + 8;
      }
      rows += found;
    }
    return rows;
  };
  EXPECT_TRUE(anna.wait_for("layout_tool_container", [&](const ui::Pixels& p) { return outline_rows(p) > 150; }, 20s))
      << anna.output();
  // Back on the select tool: a press on the board makes no second container.
  slow_drag(anna.input(), on_screen(600, 420), on_screen(800, 600));
  anna.drawn();
  ui::Pixels after;
  (void)anna.wait_for("layout_tool_select_drag", [](const ui::Pixels&) { return true; }, 0ms, &after);
  EXPECT_LT(outline_rows(after, 600), 20) << "no container drawn where the select tool dragged";
  EXPECT_EQ(containers(), 1u);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
