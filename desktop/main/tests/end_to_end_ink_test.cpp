// The program end to end: freehand ink, pen, marker and brush strokes drawn from the draw flyout, edited and erased.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// The rows of the draw flyout, counted from "Ручка"; the flyout stands higher while a drawing
// tool's options show below its rows.
constexpr int kPenRow = 0, kMarkerRow = 1, kBrushRow = 2, kEraserRow = 3;

// A hand's stroke: pressed, moved in small steps along a gentle wave, released.
void ink_drag(ui::testing::XInput& input, ui::Point from, ui::Point to, float wave) {
  input.move(from);
  input.press();
  for (int i = 1; i <= 24; ++i) {
    const float f = float(i) / 24;
    input.move({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f + wave * std::sin(f * 6.28f)});
    std::this_thread::sleep_for(30ms);  // a hand's pace
  }
  input.release();
}

void choose_drawing_tool(UserWindow& user, int row, std::string_view name) {
  const auto white = [](const ui::Pixels& p, std::uint32_t x, std::uint32_t y) {
    const auto c = p.at(x, y);
    return c.r == 255 && c.g == 255 && c.b == 255;
  };
  ui::Pixels p = user.shot();
  if (!white(p, 250, 445)) {
    user.click(kDrawTool);
    p = user.shot();
  }
  const float first = white(p, 250, 390) ? 400.0f : 458.0f;
  user.picture(std::string(name) + "_flyout");
  user.click({170, first + 32.0f * float(row)});
  user.picture(std::string(name) + "_chosen");
}

TEST_F(EndToEnd, InkStrokesAreDrawnEditedAndErased) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_ink");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("ink_board")) << anna.output();
  const auto strokes = [&](const char* key) { return entities_with(document("plan"), key); };

  // The pen: a black line.
  choose_drawing_tool(anna, kPenRow, "pen");
  ink_drag(anna.input(), on_screen(250, 300), on_screen(450, 300), 8);
  ASSERT_TRUE(eventually([&] { return strokes("pen.element.geometry").size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("pen", [&](const ui::Pixels& p) { return dark_pixels(p, 362, 380, 562, 425) > 300; }, 30s));

  // The marker over the seeded ellipse: a translucent yellow band, the ellipse showing through.
  choose_drawing_tool(anna, kMarkerRow, "marker");
  ink_drag(anna.input(), on_screen(540, 200), on_screen(660, 200), 0);
  ASSERT_TRUE(eventually([&] { return strokes("highlighter.element.geometry").size() == 1; }, 20s)) << document("plan").dump();
  ui::Pixels banded;
  EXPECT_TRUE(anna.wait_for("marker", [&](const ui::Pixels& p) {
    const auto c = p.at(std::uint32_t(on_screen(600, 200).x), std::uint32_t(on_screen(600, 200).y));
    return c.r > 0x90 && c.b > 0x60 && c.b < 0xE0;  // yellow over the blue fill, neither of them alone
  }, 30s, &banded));

  // The brush: a filled dark shape.
  choose_drawing_tool(anna, kBrushRow, "brush");
  ink_drag(anna.input(), on_screen(250, 450), on_screen(450, 480), 10);
  ASSERT_TRUE(eventually([&] { return strokes("freedraw.stroke").size() == 1; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("brush", [&](const ui::Pixels& p) { return dark_pixels(p, 362, 530, 562, 600) > 300; }, 30s));

  // Select the pen stroke and move it: the stroke's own component carries its new place; undo
  // and redo are one step each.
  const auto pen_of = [&] { return strokes("pen.element.geometry")[0].second["components"]["pen.element.geometry"]["value"]; };
  const json drawn_pen = pen_of();
  anna.click(kSelectTool);
  anna.click(on_screen(350, 300));
  anna.picture("pen_selected");
  slow_drag(anna.input(), on_screen(350, 300), on_screen(350, 340), ui::MouseButton::Left, kApart);
  ASSERT_TRUE(eventually([&] { return pen_of() != drawn_pen; }, 20s)) << document("plan").dump();
  anna.picture("pen_moved");
  const json moved_pen = pen_of();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pen_of() == drawn_pen; }, 20s)) << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return pen_of() == moved_pen; }, 20s)) << document("plan").dump();
  // From no selection, so that the toolbar waited for is the one this click brings.
  anna.click(on_screen(700, 500));
  ASSERT_TRUE(anna.wait_for("pen_unselected", [](const ui::Pixels& p) { return toolbar_buttons(p, 100, 420).size() < 3; }, 20s))
      << anna.output();
  anna.input().click(on_screen(350, 340));
  ASSERT_TRUE(anna.wait_for("pen_toolbar", [](const ui::Pixels& p) { return toolbar_buttons(p, 100, 420).size() >= 3; }, 20s))
      << anna.output();
  // Recolour and re-thicken it from the selection toolbar's style popup, then undo both.
  const ui::Pixels toolbar = anna.shot();
  anna.input().click({344, 393});
  ASSERT_TRUE(anna.changed_at("pen_style_popup", toolbar, {378, 505})) << anna.output();
  const auto pen_colour = [&] { return pen_of()["color"]; };
  anna.input().click({378, 505});  // the red swatch
  ASSERT_TRUE(eventually([&] { const json c = pen_colour(); return c[0].get<double>() > 0.7 && c[1].get<double>() < 0.4; }, 20s))
      << document("plan").dump();
  anna.input().click({480, 478});  // far along the thickness slider
  ASSERT_TRUE(eventually([&] { return pen_of()["thickness"].get<double>() > 5; }, 20s)) << document("plan").dump();
  anna.picture("pen_restyled");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pen_of()["thickness"] == moved_pen["thickness"]; }, 20s)) << document("plan").dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pen_colour() == moved_pen["color"]; }, 20s)) << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return pen_colour() != moved_pen["color"]; }, 20s)) << document("plan").dump();

  // Resize it by its lower right corner: the points take the scale, the placement stays plain.
  anna.click(on_screen(700, 500));
  anna.click(on_screen(350, 340));
  anna.picture("pen_reselected");
  const json before_resize = pen_of();
  slow_drag(anna.input(), {564, 451}, {664, 471});
  ASSERT_TRUE(eventually([&] { return pen_of()["thickness"] != before_resize["thickness"]; }, 20s))
      << document("plan").dump() << anna.output();
  anna.picture("pen_resized");
  EXPECT_EQ(pen_of()["scale"], json({1.0, 1.0}));
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return pen_of() == before_resize; }, 20s)) << document("plan").dump();
  anna.click(on_screen(700, 500));

  // The eraser across all three: one commit takes them out, one undo brings them back.
  const json before = document("plan");
  choose_drawing_tool(anna, kEraserRow, "eraser");
  anna.input().move(on_screen(350, 250));
  anna.input().press();
  for (const auto& [wx, wy] : std::vector<std::pair<float, float>>{{350, 300}, {350, 380}, {350, 470}, {450, 400}, {600, 200}}) {
    for (int i = 0; i < 6; ++i) {
      anna.input().move(on_screen(wx + float(i), wy));
      std::this_thread::sleep_for(30ms);  // a hand's pace
    }
  }
  anna.input().release();
  ASSERT_TRUE(eventually([&] {
    return strokes("pen.element.geometry").empty() && strokes("highlighter.element.geometry").empty() &&
           strokes("freedraw.stroke").empty();
  }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("erased", [&](const ui::Pixels& p) {
    const auto band = p.at(std::uint32_t(on_screen(560, 200).x), std::uint32_t(on_screen(560, 200).y));
    return dark_pixels(p, 362, 380, 562, 425) < 20 && dark_pixels(p, 362, 530, 562, 600) < 20 &&
           std::abs(band.r - kSeededEllipse.r) < 8 && std::abs(band.b - kSeededEllipse.b) < 8;
  }, 30s));
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] {
    return strokes("pen.element.geometry").size() == 1 && strokes("highlighter.element.geometry").size() == 1 &&
           strokes("freedraw.stroke").size() == 1;
  }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("unerased", [&](const ui::Pixels& p) { return dark_pixels(p, 362, 530, 562, 600) > 300; }, 30s));
  for (const char* key : {"pen.element.geometry", "highlighter.element.geometry", "freedraw.stroke"}) {
    EXPECT_EQ(strokes(key)[0].second["components"][key], entities_with(before, key)[0].second["components"][key]) << key;
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
