// The program end to end: animation elements.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// The palette's "Анимация" entry (the eleventh button) and the first row of its flyout, "Chemistry".
constexpr ui::Point kAnimationTool{37, 546};
constexpr ui::Point kChemistryRow{150, 476};

// The animation tool opened and the flyout's `row` chosen.
void choose_animation(UserWindow& user, ui::Point row) {
  user.click(kAnimationTool);
  user.click(row);
}

// The "animation" fields of the stand-in's document entity.
json animation_fields(const std::pair<std::string, json>& entity) {
  return entity.second["components"].value("animation", json::object()).value("fields", json());
}

// Where the element is: a move writes the entity's "transform", which a reader takes over the element's "x".
double animation_x(const std::pair<std::string, json>& entity) {
  const json t = entity.second["components"].value("transform", json::object()).value("fields", json::object());
  if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return number_field(animation_fields(entity), "x");
}

// Selection blue along the four sides of the world rectangle, in a band of 6 pixels.
int blue_on_frame(const ui::Pixels& p, float x0, float y0, float x1, float y1) {
  const ui::Point a = on_screen(x0, y0), b = on_screen(x1, y1);
  int n = 0;
  for (std::uint32_t y = std::uint32_t(a.y) - 6; y <= std::uint32_t(b.y) + 6 && y < p.height; ++y)
    for (std::uint32_t xx = std::uint32_t(a.x) - 6; xx <= std::uint32_t(b.x) + 6 && xx < p.width; ++xx) {
      const bool inside = xx > std::uint32_t(a.x) + 6 && xx + 6 < std::uint32_t(b.x) && y > std::uint32_t(a.y) + 6 &&
                          y + 6 < std::uint32_t(b.y);
      const auto c = p.at(xx, y);
      n += !inside && c.b > 180 && c.r < 140 && c.b > c.r + 60;
    }
  return n;
}

// The flyout's "Chemistry" places by a click a 200 × 200 element at the pointer and by a drag
// one of the drag's larger side; the stand-in's document holds both. The element is selected by
// a click on its box, moved and the move undone; Escape returns the tool to "select".
TEST_F(EndToEnd, AnimationsArePlacedFromTheFlyoutByClickAndByDrag) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_animation");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("animation_board")) << anna.output();
  const auto placed = [&] { return entities_with(document("plan"), "animation"); };

  anna.click(kAnimationTool);
  anna.picture("animation_flyout");
  anna.click(kChemistryRow);
  anna.input().click(on_screen(250, 400));
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = placed()).size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  json fields = animation_fields(made[0]);
  EXPECT_EQ(fields.value("filePath", ""), "Chemistry.json") << fields.dump();
  EXPECT_NEAR(number_field(fields, "x"), 250, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "y"), 400, 0.5) << fields.dump();
  EXPECT_EQ(number_field(fields, "size"), 200) << fields.dump();
  EXPECT_FALSE(fields.contains("speed")) << fields.dump();
  anna.picture("animation_clicked");

  // Escape leaves the tool for "select": a further click on the board places nothing.
  choose_animation(anna, kChemistryRow);
  anna.input().key("Escape");
  anna.click(on_screen(650, 500));
  EXPECT_LT(blue_on_frame(anna.shot(), 550, 400, 750, 600), 100) << "nothing placed, nothing selected";
  EXPECT_EQ(placed().size(), 1u) << document("plan").dump();

  // A drag from world (500, 350) to (620, 430) places one of size 120 at the drag's middle.
  choose_animation(anna, kChemistryRow);
  slow_drag(anna.input(), on_screen(500, 350), on_screen(620, 430));
  const auto of_the_drag = [](const auto& e) { return number_field(animation_fields(e), "size") != 200; };
  // Commits arrive in order: once the drag's element is there, a click's stray one would be too.
  ASSERT_TRUE(eventually([&] { return std::ranges::any_of(made = placed(), of_the_drag); }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_EQ(made.size(), 2u) << document("plan").dump();
  const auto dragged = std::ranges::find_if(made, of_the_drag);
  ASSERT_NE(dragged, made.end()) << document("plan").dump();
  fields = animation_fields(*dragged);
  EXPECT_NEAR(number_field(fields, "x"), 560, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "y"), 390, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "size"), 120, 0.5) << fields.dump();
  const std::string dragged_id = dragged->first;
  anna.drawn();
  anna.picture("animation_dragged");

  // Clicked, the first element is selected: its whole box is framed until its file is read.
  const std::string first_id = std::ranges::find_if(made, [&](const auto& e) { return e.first != dragged_id; })->first;
  anna.input().click(on_screen(250, 400));
  ui::Pixels framed;
  EXPECT_TRUE(anna.wait_for(
      "animation_selected", [&](const ui::Pixels& p) { return blue_on_frame(p, 150, 300, 350, 500) > 600; }, 30s, &framed))
      << blue_on_frame(anna.shot(), 150, 300, 350, 500);

  // Moved by 100 to the right, then the move undone.
  const auto first = [&] {
    for (auto& e : placed())
      if (e.first == first_id) return e;
    return std::pair<std::string, json>{};
  };
  slow_drag(anna.input(), on_screen(250, 400), on_screen(350, 400), ui::MouseButton::Left, kApart);
  anna.picture("animation_moved");
  ASSERT_TRUE(eventually([&] { return std::abs(animation_x(first()) - 350) < 0.5; }, 20s))
      << first().second.dump() << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(animation_x(first()) - 250) < 0.5; }, 20s)) << first().second.dump();
  // Its outline follows it back.
  EXPECT_TRUE(anna.wait_for(
      "animation_undone", [&](const ui::Pixels& p) { return blue_on_frame(p, 150, 300, 350, 500) > 300; }, 30s))
      << blue_on_frame(anna.shot(), 150, 300, 350, 500);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Animation playback.
// Pixels of the world rectangle that differ between two pictures.
int box_changes(const ui::Pixels& a, const ui::Pixels& b, float x0, float y0, float x1, float y1) {
  const ui::Point p0 = on_screen(x0, y0), p1 = on_screen(x1, y1);
  int n = 0;
  for (std::uint32_t y = std::uint32_t(p0.y); y < std::uint32_t(p1.y) && y < a.height && y < b.height; ++y)
    for (std::uint32_t x = std::uint32_t(p0.x); x < std::uint32_t(p1.x) && x < a.width && x < b.width; ++x) {
      const auto c = a.at(x, y), d = b.at(x, y);
      n += std::abs(int(c.r) - int(d.r)) + std::abs(int(c.g) - int(d.g)) + std::abs(int(c.b) - int(d.b)) > 30;
    }
  return n;
}

// "Chemistry" placed from the flyout loads from the stand-in and plays: pictures some frames
// apart differ inside the element's box and nowhere far outside it.
TEST_F(EndToEnd, APlacedAnimationPlays) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_playing");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("playing_board")) << anna.output();
  choose_animation(anna, kChemistryRow);
  anna.input().click(on_screen(250, 400));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "animation").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  // Away from the element, so that no hover or selection changes its picture.
  anna.input().move(on_screen(700, 150));
  ui::Pixels before;
  ASSERT_TRUE(anna.wait_for(
      "animation_playing_0", [&](const ui::Pixels& p) { return box_changes(p, anna.shot(), 150, 300, 350, 500) > 50; },
      20s, &before))
      << anna.output();
  ui::Pixels after;
  EXPECT_TRUE(anna.wait_for(
      "animation_playing_1", [&](const ui::Pixels& p) { return box_changes(before, p, 150, 300, 350, 500) > 50; }, 20s,
      &after));
  EXPECT_GT(box_changes(before, after, 150, 300, 350, 500), 50);
  EXPECT_EQ(box_changes(before, after, 400, 150, 600, 250), 0);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// "Management" (300 × 150) in a 200 × 200 box: once its file is read, the element is framed and
// hit by the fitted 200 × 100 rectangle, not by its box.
constexpr ui::Point kManagementRow{150, 511};

TEST_F(EndToEnd, ANonSquareAnimationIsFramedAndHitByItsFittedRectangle) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_fitted");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("fitted_board")) << anna.output();
  choose_animation(anna, kManagementRow);
  anna.input().click(on_screen(400, 400));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "animation").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  anna.input().move(on_screen(700, 150));
  // Playing means read: the size of the composition is known from then on.
  ui::Pixels seen;
  ASSERT_TRUE(anna.wait_for(
      "fitted_playing", [&](const ui::Pixels& p) { return box_changes(p, anna.shot(), 300, 350, 500, 450) > 30; }, 20s, &seen))
      << anna.output();
  // Inside the box, above the fitted rectangle: nothing is selected.
  anna.click(on_screen(400, 320));
  EXPECT_LT(blue_on_frame(anna.shot(), 300, 350, 500, 450), 100);
  anna.picture("fitted_missed");
  anna.input().click(on_screen(400, 400));
  EXPECT_TRUE(anna.wait_for(
      "fitted_selected", [&](const ui::Pixels& p) { return blue_on_frame(p, 300, 350, 500, 450) > 400; }, 30s))
      << blue_on_frame(anna.shot(), 300, 350, 500, 450);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// An animation placed in one window plays in a second user's window too.
TEST_F(EndToEnd, AnAnimationPlacedByOneUserPlaysForAnother) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_shares_animation");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("shared_board")) << anna.output();
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_sees_animation", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(boris.wait_for_board("shared_board")) << boris.output();
  choose_animation(anna, kChemistryRow);
  anna.input().click(on_screen(250, 400));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "animation").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  // Anna's cursor, drawn in Boris's window, leaves the box so that only the animation changes it.
  anna.input().move(on_screen(700, 150));
  anna.drawn();
  EXPECT_TRUE(boris.wait_for(
      "animation_playing_here", [&](const ui::Pixels& p) { return box_changes(p, boris.shot(), 150, 300, 350, 500) > 50; },
      20s))
      << boris.output();
  close_windows({&boris, &anna});
}

// Lottie animations II
// The element's drawn side in the stand-in's document: its "size" times a resize's "scale".
double animation_side(const std::pair<std::string, json>& entity) {
  const json t = entity.second["components"].value("transform", json::object()).value("fields", json::object());
  double scale = 1.0;
  if (const json s = t.value("scale", json()); s.is_array() && !s.empty() && s[0].is_number()) scale = s[0].get<double>();
  return number_field(animation_fields(entity), "size") * scale;
}

// Pixels in the world rectangle that are "Chemistry"'s: its cream background (blue below red and
// green) or its blue ball (neither the board's grey nor the light blue of the plan's ellipse).
int chemistry_pixels(const ui::Pixels& p, float x0, float y0, float x1, float y1, bool ball) {
  const ui::Point a = on_screen(x0, y0), b = on_screen(x1, y1);
  int n = 0;
  for (std::uint32_t y = std::uint32_t(a.y); y < std::uint32_t(b.y) && y < p.height; ++y)
    for (std::uint32_t x = std::uint32_t(a.x); x < std::uint32_t(b.x) && x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += ball ? c.r < 90 && c.g < 175 && c.b > 200 : c.r > 230 && c.g > 230 && c.b + 8 < c.r;
    }
  return n;
}

// "Chemistry", playing, is resized by its corner handle and goes on playing in the larger box;
// undo takes the size back. Then the view is panned away until the element is off the board area
// and back again: it is drawn there once more and plays on.
TEST_F(EndToEnd, AnAnimationResizedWhilePlayingAndPannedAwayAndBackPlaysOn) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_resize_pan");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("resize_pan_board")) << anna.output();
  choose_animation(anna, kChemistryRow);
  anna.input().click(on_screen(250, 400));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "animation").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  const auto side = [&] {
    const auto all = entities_with(document("plan"), "animation");
    return all.size() == 1 ? animation_side(all[0]) : 0.0;
  };
  const auto plays_in = [&](const char* name, float x0, float y0, float x1, float y1) {
    return anna.wait_for(name, [&](const ui::Pixels& p) { return box_changes(p, anna.shot(), x0, y0, x1, y1) > 50; }, 20s);
  };
  anna.input().move(on_screen(700, 150));
  ASSERT_TRUE(plays_in("resize_pan_playing", 150, 300, 350, 500)) << anna.output();
  EXPECT_EQ(chemistry_pixels(anna.shot(), 360, 310, 420, 570, false), 0);

  // Selected, its bottom-right corner dragged 80 further out while it plays.
  anna.input().click(on_screen(250, 400), ui::MouseButton::Left, kApart);
  ASSERT_TRUE(anna.wait_for(
      "resize_pan_selected", [&](const ui::Pixels& p) { return blue_on_frame(p, 150, 300, 350, 500) > 400; }, 30s))
      << blue_on_frame(anna.shot(), 150, 300, 350, 500);
  slow_drag(anna.input(), on_screen(350, 500), on_screen(430, 580), ui::MouseButton::Left, kApart);
  ASSERT_TRUE(eventually([&] { return std::abs(side() - 280) < 1.0; }, 20s)) << document("plan").dump() << anna.output();
  anna.input().move(on_screen(700, 150));
  // It plays, and its picture fills the larger box, beyond the old one too.
  EXPECT_TRUE(plays_in("resize_pan_resized", 150, 300, 430, 580)) << anna.output();
  EXPECT_GT(chemistry_pixels(anna.shot(), 360, 310, 420, 570, false), 8000);
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(side() - 200) < 0.5; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(plays_in("resize_pan_undone", 150, 300, 350, 500)) << anna.output();
  EXPECT_EQ(chemistry_pixels(anna.shot(), 360, 310, 420, 570, false), 0);

  // Deselected, then the view panned 700 to the left: the element's place shows the bare board.
  anna.input().key("Escape");
  anna.drawn();
  // A pan as a hand makes it: the right button held while the pointer moves.
  slow_drag(anna.input(), on_screen(750, 150), on_screen(50, 150), ui::MouseButton::Right);
  EXPECT_TRUE(anna.wait_for(
      "resize_pan_away", [&](const ui::Pixels& p) { return chemistry_pixels(p, 150, 300, 350, 500, true) == 0; }, 30s));
  anna.drawn();
  // Back again: it is drawn where it was and plays on.
  slow_drag(anna.input(), on_screen(50, 150), on_screen(750, 150), ui::MouseButton::Right);
  anna.input().move(on_screen(700, 150));
  EXPECT_TRUE(anna.wait_for(
      "resize_pan_returned", [&](const ui::Pixels& p) { return chemistry_pixels(p, 150, 300, 350, 500, true) > 300; }, 30s));
  EXPECT_TRUE(plays_in("resize_pan_back", 150, 300, 350, 500)) << anna.output();
  EXPECT_EQ(entities_with(document("plan"), "animation").size(), 1u);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
