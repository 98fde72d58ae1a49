// The program end to end: shapes.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// Step 3, second half: a shape the second user drags moves in the first user's window, and the
// stand-in's document holds the new place (how soon it shows: bench/program's BM_PeerMoveShown).
TEST_F(EndToEnd, AShapeTheSecondUserMovesMovesInTheFirstWindow) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_watch");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("watch_board"))
      << anna.output();
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_move", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(boris.wait_for_board("move_board"))
      << boris.output();
  const ui::Point from = on_screen(600, 200), to = on_screen(700, 200);
  boris.input().click(from);
  slow_drag(boris.input(), from, to, ui::MouseButton::Left, kApart);
  // The other user's cursor ends on the ellipse in the watching window.
  const auto moved = [&](const ui::Pixels& p) {
    const auto m = box_middle_of(p, kSeededEllipse, 2000);
    return m && std::abs(m->x - to.x) < 4;
  };
  ASSERT_TRUE(boris.wait_for("moved_here", moved, 30s)) << boris.output();
  ASSERT_TRUE(anna.wait_for("moved_there", moved, 30s)) << document("plan").dump() << boris.output();
  // Both windows draw the ellipse where the stand-in's document now holds it.
  const auto ellipse_x = [&]() -> std::optional<double> {
    const json doc = document("plan");
    const json* components = nullptr;
    if (auto e = doc.at("entities").find("4294967297"); e != doc.at("entities").end() && e->contains("components"))
      components = &e->at("components");
    if (!components) return std::nullopt;
    for (const auto& [name, component] : components->items()) {
      const json fields = component.value("fields", json::object());
      if (auto at = fields.find("position"); at != fields.end() && at->is_array() && at->size() == 2)
        return at->at(0).get<double>();
    }
    return std::nullopt;
  };
  std::optional<double> stored;
  EXPECT_TRUE(eventually([&] { return (stored = ellipse_x()) && std::abs(*stored - 700) < 4; }, 30s))
      << document("plan").dump();
  close_windows({&boris, &anna});
}

// Step 2, the toolbar: the seeded ellipse selected with a click, its selection toolbar's fill
// button opens the fill popup, and a swatch of it is the ellipse's fill in the stand-in's
// document.
TEST_F(EndToEnd, TheSelectionToolbarChangesTheFillColour) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_fill");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("fill_board"))
      << anna.output();
  const ui::Point ellipse = on_screen(600, 200);
  anna.input().click(ellipse);
  const auto fill_button = toolbar_fill_button(anna, ellipse, "toolbar");
  ASSERT_TRUE(fill_button) << anna.output();
  anna.input().click(*fill_button);
  std::optional<ui::Point> swatch;
  (void)anna.wait_for("fill_popup", [&](const ui::Pixels& p) { return (swatch = middle_of(p, kPinkSwatch, 80)).has_value(); },
                      20s);
  ASSERT_TRUE(swatch) << anna.output();
  anna.input().click(*swatch);
  std::string fill;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& [id, e] : entities_with(document("plan"), "shape"))
          if (const json& f = e["components"]["shape"]["fields"]; id == "4294967297" && f.contains("fill") && f["fill"].is_string())
            fill = f["fill"].get<std::string>();
        return fill != "#4FC3F7";
      },
      20s))
      << document("plan").dump() << anna.output();
  std::ranges::transform(fill, fill.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  EXPECT_EQ(fill, "#E91E63");
  // The ellipse's left part, beside the open popup, in its new colour.
  EXPECT_TRUE(anna.wait_for(
      "filled",
      [&](const ui::Pixels& p) {
        return pixels_of_colour(p, kPinkSwatch.r, kPinkSwatch.g, kPinkSwatch.b, 600, 250, 740, 360) > 1000;
      },
      30s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
