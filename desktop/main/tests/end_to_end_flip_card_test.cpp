// The program end to end: flip cards.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// The flyout's second row under "Карточки", below "Задача".
constexpr ui::Point kFlipCardRow{150, 646};
constexpr Rgb kFaceGreen{0xF1, 0xF8, 0xD4};

json flip_card_fields(const std::pair<std::string, json>& entity) {
  return entity.second["components"].value("flip-card", json::object()).value("fields", json());
}

bool near_colour(const ui::Pixels& p, ui::Point at, Rgb c) {
  const auto v = p.at(std::uint32_t(at.x), std::uint32_t(at.y));
  return std::abs(v.r - c.r) < 8 && std::abs(v.g - c.g) < 8 && std::abs(v.b - c.b) < 8;
}

// A card placed from the palette is drawn on its green face with the flip button, its text open
// for typing; the typed text reaches the stand-in's document; the flip button turns it over with
// a squash half-way, the document shows the back; undo turns it back.
TEST_F(EndToEnd, AFlipCardPlacedTypedAndFlipped) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_flip_card");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("flip_card_board")) << anna.output();
  const auto cards = [&] { return entities_with(document("plan"), "flip-card"); };
  const auto card = [&] {
    const auto c = cards();
    return c.empty() ? json() : flip_card_fields(c[0]);
  };

  anna.click(kCardsTool);
  anna.picture("flip_card_flyout");
  anna.click(kFlipCardRow);
  anna.input().click(on_screen(400, 330));
  ASSERT_TRUE(eventually([&] { return cards().size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  json fields = card();
  EXPECT_EQ(number_field(fields, "width"), 300) << fields.dump();
  EXPECT_EQ(number_field(fields, "height"), 420) << fields.dump();
  EXPECT_EQ(fields.value("activeSide", ""), "front") << fields.dump();
  // The face fills the card; the white button sits at its foot.
  const float button_y = 330 + 210 - 19.5f - 21.75f;
  ASSERT_TRUE(anna.wait_for(
      "flip_card_placed",
      [&](const ui::Pixels& p) {
        const auto b = p.at(std::uint32_t(on_screen(330, button_y).x), std::uint32_t(on_screen(330, button_y).y));
        return near_colour(p, on_screen(270, 140), kFaceGreen) && b.r > 245 && b.g > 245 && b.b > 245;
      },
      20s))
      << anna.output();

  type_text(anna.input(), "Question");
  anna.drawn();
  anna.input().click(on_screen(100, 600));
  ASSERT_TRUE(eventually([&] { return card()["front"].dump().find("Question") != std::string::npos; }, 20s))
      << card().dump() << anna.output();
  anna.picture("flip_card_typed");

  // The flip button: the face squashes towards the middle, then the back shows. The squash lasts
  // 280 ms of the program's clock, in which a loaded machine may present no frame at all, so a
  // picture of it is kept when one is caught; the plugin's tests pin the squash on a set clock.
  anna.input().click(on_screen(400, button_y));
  const auto start = std::chrono::steady_clock::now();
  for (bool squashed = false; !squashed && std::chrono::steady_clock::now() - start < 2s;) {
    const ui::Pixels p = anna.shot();
    squashed = !near_colour(p, on_screen(262, 330), kFaceGreen) && near_colour(p, on_screen(400, 330), kFaceGreen);
    if (squashed) (void)ui::write_png(p, output_png("anna_flip_card_mid_flip"));
  }
  ASSERT_TRUE(eventually([&] { return card().value("activeSide", "") == "back"; }, 20s)) << card().dump() << anna.output();
  // With nothing else happening the window shows the flip to its end: the card is selected, so
  // the drag cache stands in for the board, and the squash its plugin writes retakes the picture.
  EXPECT_TRUE(anna.wait_for(
      "flip_card_back", [&](const ui::Pixels& p) { return near_colour(p, on_screen(262, 330), kFaceGreen); }, 30s))
      << anna.output();

  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return card().value("activeSide", "") == "front"; }, 20s)) << card().dump();
  EXPECT_NE(card()["front"].dump().find("Question"), std::string::npos) << card().dump();

  // Moved by its body, then copied and pasted: a second card, each one "flip-card" whose drawn
  // parts are never in the document; undo takes the copy away.
  anna.click(on_screen(100, 600));
  slow_drag(anna.input(), on_screen(330, 180), on_screen(330, 230));
  // A move writes the entity's "transform", which a reader takes over the card's "y".
  const auto card_y = [&] {
    const auto c = cards();
    if (c.empty()) return 0.0;
    const json t = c[0].second["components"].value("transform", json::object()).value("fields", json::object());
    if (const json p = t.value("position", json()); p.is_array() && p.size() > 1 && p[1].is_number()) return p[1].get<double>();
    return number_field(flip_card_fields(c[0]), "y");
  };
  ASSERT_TRUE(eventually([&] { return card_y() > 370; }, 20s)) << document("plan").dump() << anna.output();
  anna.input().key("c", {.control = true});
  anna.drawn();
  anna.input().move(on_screen(800, 400));
  anna.drawn();
  anna.input().key("v", {.control = true});
  ASSERT_TRUE(eventually([&] { return cards().size() == 2; }, 20s)) << document("plan").dump() << anna.output();
  for (const auto& c : cards()) {
    const json& components = c.second["components"];
    EXPECT_EQ(components.size(), components.contains("transform") ? 2u : 1u) << components.dump();
  }
  anna.click(on_screen(100, 600));
  anna.picture("flip_card_pasted");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return cards().size() == 1; }, 20s)) << document("plan").dump();

  // Selected and resized by its lower right corner: a larger card of the same proportions; undone.
  const float y = float(card_y());
  anna.click(on_screen(330, y - 150));
  slow_drag(anna.input(), on_screen(550, y + 210), on_screen(610, y + 290));
  ASSERT_TRUE(eventually([&] { return number_field(card(), "width") > 330; }, 20s)) << card().dump() << anna.output();
  EXPECT_NEAR(number_field(card(), "height") / number_field(card(), "width"), 1.4, 0.02) << card().dump();
  anna.picture("flip_card_resized");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return number_field(card(), "width") == 300; }, 20s)) << card().dump();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
