// The program end to end: sticky notes.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// The palette's "Стикеры" entry (the twelfth button) and the header's board-settings button.
constexpr ui::Point kStickerTool{37, 586};
constexpr ui::Point kBoardSettings{351, 72};
constexpr Rgb kNoteYellow{0xFF, 0xF7, 0xAE};

// The "sticker" fields of the stand-in's document entity, or null.
json sticker_fields(const std::pair<std::string, json>& entity) {
  const json c = entity.second["components"].value("sticker", json::object());
  return c.value("fields", json());
}

// Where the note is: a move writes the entity's "transform", which a reader takes over the note's "x".
double note_x(const std::pair<std::string, json>& entity) {
  const json t = entity.second["components"].value("transform", json::object()).value("fields", json::object());
  if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return number_field(sticker_fields(entity), "x");
}

// A note placed with the palette's sticker tool by a click is one commit of the tool's fields;
// typed into with real keys, dragged, resized by a corner, each undone and redone, it keeps the
// stand-in's document in step; the author label of a note another user wrote shows once the
// board setting is on.
TEST_F(EndToEnd, AStickyNotePlacedTypedMovedResizedAndItsAuthorShown) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  // Boris's note on the shared board, with his display name.
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967310},
                       {"components",
                        {{{"type", "sticker"}, {"x", 150}, {"y", 160}, {"width", 160}, {"height", 180},
                          {"color", "#C7E8FF"}, {"text", "Борис"}, {"authorUserId", "u-boris"},
                          {"authorDisplayName", "Boris"}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_sticker");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("sticker_board")) << anna.output();
  const auto notes = [&] {
    std::vector<std::pair<std::string, json>> out;
    for (auto& e : entities_with(document("plan"), "sticker"))
      if (e.first != "4294967310") out.push_back(std::move(e));
    return out;
  };

  anna.click(kStickerTool);
  anna.picture("sticker_tool");
  anna.input().click(on_screen(300, 400));
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = notes()).size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  json fields = sticker_fields(made[0]);
  EXPECT_NEAR(number_field(fields, "x"), 300, 0.5) << fields.dump();
  EXPECT_NEAR(number_field(fields, "y"), 400, 0.5) << fields.dump();
  EXPECT_EQ(number_field(fields, "width"), 160) << fields.dump();
  EXPECT_EQ(number_field(fields, "height"), 180) << fields.dump();
  std::string colour = fields.value("color", "");
  std::ranges::transform(colour, colour.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  EXPECT_TRUE(colour == "#FFF7AE" || colour == "#FFF7AD") << fields.dump();
  // The yellow note and its shadow, centred where it was placed.
  ui::Pixels placed;
  ASSERT_TRUE(anna.wait_for(
      "sticker_placed", [&](const ui::Pixels& p) { return box_middle_of(p, kNoteYellow, 15000).has_value(); }, 20s, &placed))
      << anna.output();
  const auto note = *box_middle_of(placed, kNoteYellow, 15000);
  EXPECT_NEAR(note.x, on_screen(300, 400).x, 4);
  EXPECT_NEAR(note.y, on_screen(300, 400).y, 4);
  const ui::Point below = on_screen(300, 400 + 90 + 4);
  const auto shade = placed.at(std::uint32_t(below.x), std::uint32_t(below.y));
  EXPECT_LT(shade.r + shade.g + shade.b, 3 * 250) << "a soft shadow under the note";

  // Double-clicked and typed into with real keys: the text shows on the note and reaches "blocks".
  const ui::Point centre = on_screen(300, 400);
  const auto plain_text = [&] {
    const auto n = notes();
    return n.empty() ? std::string() : sticker_fields(n[0]).value("blocks", json()).dump();
  };
  bool first_try = true;
  ASSERT_TRUE(eventually(
      [&] {
        if (plain_text().find("\"hi") != std::string::npos) return true;
        if (!std::exchange(first_try, false)) anna.input().key("Escape");
        anna.input().click(centre, ui::MouseButton::Left, kApart);
        anna.input().click(centre);
        anna.drawn();
        type_text(anna.input(), "hi");
        anna.input().click(on_screen(100, 600));
        return eventually([&] { return plain_text().find("\"hi") != std::string::npos; }, 4s);
      },
      60s))
      << plain_text() << "\n" << anna.output();
  EXPECT_TRUE(anna.wait_for(
      "sticker_typed",
      [&](const ui::Pixels& p) {
        const ui::Point a = on_screen(240, 340), b = on_screen(360, 460);
        return dark_pixels(p, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)) > 80;
      },
      30s));

  // Dragged by 150 to the right.
  slow_drag(anna.input(), centre, on_screen(450, 400));
  ASSERT_TRUE(eventually([&] { return note_x(notes()[0]) > 449; }, 20s)) << notes()[0].second.dump() << anna.output();
  anna.picture("sticker_moved");
  // Selected: resized by its bottom-right corner handle (the frame reaches 4.8 beyond the note
  // on every side) to twice the size.
  const ui::Point corner = on_screen(450 + 80 + 4.8f, 400 + 90 + 4.8f);
  slow_drag(anna.input(), corner, on_screen(450 + 240 + 4.8f, 400 + 270 + 4.8f));
  ASSERT_TRUE(eventually([&] { return number_field(sticker_fields(notes()[0]), "width") > 200; }, 20s))
      << notes()[0].second.dump() << anna.output();
  fields = sticker_fields(notes()[0]);
  EXPECT_GT(number_field(fields, "fontSize"), 16) << fields.dump();
  const double resized = number_field(fields, "width");
  anna.picture("sticker_resized");

  // Undo takes the resize back, then the move; redo brings both again.
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return number_field(sticker_fields(notes()[0]), "width") == 160; }, 20s))
      << notes()[0].second.dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(note_x(notes()[0]) - 300) < 0.5; }, 20s)) << notes()[0].second.dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return note_x(notes()[0]) > 449; }, 20s)) << notes()[0].second.dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return number_field(sticker_fields(notes()[0]), "width") == resized; }, 20s))
      << notes()[0].second.dump();
  anna.picture("sticker_redone");

  // Authors on: Boris's name shows in small grey letters at the foot of his note, under its text.
  const ui::Point foot0 = on_screen(150 - 78, 160 + 60), foot1 = on_screen(150 + 78, 160 + 88);
  const ui::Pixels before = anna.shot();
  const auto label_shown = [&](const ui::Pixels& p) {
    return changed_pixels(before, p, std::uint32_t(foot0.x), std::uint32_t(foot0.y), std::uint32_t(foot1.x),
                          std::uint32_t(foot1.y)) > 15;
  };
  ASSERT_FALSE(label_shown(before));
  // The settings menu opens under its button: a white panel over the board's grey.
  const auto menu_open = [](const ui::Pixels& p) {
    int white = 0;
    for (std::uint32_t y = 120; y < 220; ++y)
      for (std::uint32_t xx = 345; xx < 560; ++xx) {
        const auto c = p.at(xx, y);
        white += c.r == 255 && c.g == 255 && c.b == 255;
      }
    return white > 12000;
  };
  ui::Pixels menu;
  ASSERT_TRUE(eventually(
      [&] {
        anna.input().click(kBoardSettings);
        return anna.wait_for("board_settings", menu_open, 6s, &menu);
      },
      20s))
      << anna.output();
  // Its third row, below the grid type and the background colour: "Показывать автора стикера".
  anna.input().click({458, 184});
  EXPECT_TRUE(anna.wait_for("sticker_authors", label_shown, 20s)) << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Sticky notes II: a stack, a note pulled off it, its reactions, and a note's toolbar colour.
constexpr ui::Point kStickerStackToggle{177, 616};  // "Stack" under the sticker tool's swatches

// The first note of the document that is not a stack, or none.
std::optional<std::pair<std::string, json>> only_note(const json& document) {
  const auto notes = entities_with(document, "sticker");
  if (notes.size() != 1) return std::nullopt;
  return notes[0];
}

// The middle of the pure white pixels in the rectangle from `a` to `b`, when there are at least `least`.
std::optional<ui::Point> white_box_middle(const ui::Pixels& p, ui::Point a, ui::Point b, int least) {
  float x0 = b.x, y0 = b.y, x1 = a.x, y1 = a.y;
  int n = 0;
  for (auto y = std::uint32_t(a.y); y < std::uint32_t(b.y) && y < p.height; ++y)
    for (auto x = std::uint32_t(a.x); x < std::uint32_t(b.x) && x < p.width; ++x)
      if (const auto c = p.at(x, y); c.r == 255 && c.g == 255 && c.b == 255) {
        x0 = std::min(x0, float(x)), x1 = std::max(x1, float(x)), y0 = std::min(y0, float(y)), y1 = std::max(y1, float(y));
        ++n;
      }
  if (n < least) return std::nullopt;
  return ui::Point{(x0 + x1) / 2, (y0 + y1) / 2};
}

TEST_F(EndToEnd, AStackGivesANoteWhoseReactionsShowAsBadges) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_reactions");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("reactions_board")) << anna.output();

  // The sticker tool with "Stack" on: a click places a 176 × 176 stack with its title.
  anna.click(kStickerTool);
  anna.click(kStickerStackToggle);
  anna.picture("stack_tool");
  anna.input().click(on_screen(250, 250));
  std::vector<std::pair<std::string, json>> stacks;
  ASSERT_TRUE(eventually([&] { return (stacks = entities_with(document("plan"), "sticker-stack")).size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  // Its white card with the dark title above the top sheet.
  const auto title_shown = [](const ui::Pixels& p) {
    const ui::Point a = on_screen(250 - 80, 249.5f - 125), b = on_screen(250 + 80, 249.5f - 90);
    return dark_pixels(p, std::uint32_t(a.x), std::uint32_t(a.y), std::uint32_t(b.x), std::uint32_t(b.y)) > 100;
  };
  EXPECT_TRUE(anna.wait_for("stack_placed", title_shown, 30s)) << anna.output();
  const json stack = stacks[0].second["components"]["sticker-stack"]["fields"];
  EXPECT_EQ(stack["width"], 176);
  EXPECT_EQ(stack["blocks"][0]["spans"][0]["text"], "Sticky stack") << stack.dump();

  // The select tool: a press on the stack and a drag pull a new note off it.
  anna.click(kSelectTool);
  anna.input().move(on_screen(250, 250));
  anna.input().press(ui::MouseButton::Left, kApart);  // not a double click with the placing one
  for (int i = 1; i <= 10; ++i) {
    anna.input().move(on_screen(250 + 5.0f * float(i), 250 + 22.0f * float(i)));
    std::this_thread::sleep_for(60ms);  // a hand's pace
  }
  // Under the pointer, grabbed: the note's yellow has left the stack.
  const ui::Point held = on_screen(300 + 28.5f, 470 - 9.6f);
  EXPECT_TRUE(anna.wait_for("note_pulled", [&](const ui::Pixels& p) {
    const auto c = p.at(std::uint32_t(held.x), std::uint32_t(held.y));
    return c.r > 240 && c.g > 230 && c.b < 200;
  }, 30s));
  anna.input().release();
  std::optional<std::pair<std::string, json>> note;
  ASSERT_TRUE(eventually([&] { return (note = only_note(document("plan"))).has_value(); }, 20s))
      << document("plan").dump() << anna.output();
  ASSERT_TRUE(eventually([&] { return note_x(*only_note(document("plan"))) > 300; }, 20s))
      << document("plan").dump() << anna.output();
  note = only_note(document("plan"));
  anna.picture("note_dropped");
  anna.input().move(on_screen(330, 480));
  std::optional<ui::Point> button;
  ASSERT_TRUE(anna.wait_for("note_hovered", [&](const ui::Pixels& p) {
    return (button = white_box_middle(p, on_screen(240, 520), on_screen(320, 580), 400)).has_value();
  }, 30s)) << anna.output();
  anna.input().click(*button);
  // The picker's first cell holds the amber thumbs-up; a busy program shows it late.
  const ui::Point first_emoji{button->x - 20 + 26, button->y - 26 + 26};
  ASSERT_TRUE(anna.wait_for("picker", [&](const ui::Pixels& p) {
    for (int dy = -10; dy <= 10; ++dy)
      for (int dx = -10; dx <= 10; ++dx) {
        const auto x = std::uint32_t(first_emoji.x + dx), y = std::uint32_t(first_emoji.y + dy);
        if (x >= p.width || y >= p.height) continue;
        if (const auto c = p.at(x, y); std::abs(c.r - 245) < 24 && std::abs(c.g - 158) < 24 && c.b < 60) return true;
      }
    return false;
  }, 30s)) << anna.output();
  anna.click(first_emoji);
  anna.picture("picked");
  ASSERT_TRUE(eventually([&] { return only_note(document("plan"))->second.dump().find("Thumbs up") != std::string::npos; }, 20s))
      << document("plan").dump() << anna.output();
  const auto reactions = [&] {
    const auto n = only_note(document("plan"));
    return n ? sticker_fields(*n).value("reactions", json::array()) : json();
  };
  EXPECT_EQ(reactions(), json::parse(R"([{"displayName":"anna","emoji":"Thumbs up","userId":"u-anna"}])"));
  // Away from the note the button goes and the badge stays where the button was. A badge or
  // button covers the note's lower edge with its neutral white or hover grey and its grey
  // emoji, where the note alone is yellow.
  const auto badge_at = [&](const ui::Pixels& p, ui::Point at) {
    int neutral = 0;
    for (auto y = std::uint32_t(at.y - 12); y < std::uint32_t(at.y - 8); ++y)
      for (auto x = std::uint32_t(at.x - 10); x < std::uint32_t(at.x + 10); ++x) {
        const auto c = p.at(x, y);
        neutral += std::abs(c.r - c.b) < 24;
      }
    return neutral > 60;
  };
  const ui::Point badge = *button;
  anna.input().move(on_screen(700, 550));
  EXPECT_TRUE(anna.wait_for("badge", [&](const ui::Pixels& p) {
    return badge_at(p, badge) && !badge_at(p, {badge.x + 39, badge.y});
  }, 30s)) << anna.output();

  // A click on the badge takes the reaction back; undo brings it again.
  anna.input().move(badge);
  anna.drawn();
  anna.input().click(badge);
  ASSERT_TRUE(eventually([&] { return reactions().empty(); }, 20s)) << document("plan").dump() << anna.output();
  anna.input().move(on_screen(700, 550));
  EXPECT_TRUE(anna.wait_for("badge_clicked", [&](const ui::Pixels& p) { return !badge_at(p, badge); }, 30s));
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return reactions().size() == 1; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("badge_undone", [&](const ui::Pixels& p) { return badge_at(p, badge); }, 30s));

  // Moved by 200 to the right, the note takes its badge along.
  slow_drag(anna.input(), on_screen(329, 460), on_screen(529, 460));
  ASSERT_TRUE(eventually([&] { return note_x(*only_note(document("plan"))) > 500; }, 20s)) << document("plan").dump();
  const ui::Point moved_badge{badge.x + 200, badge.y};
  anna.input().move(on_screen(700, 250));
  EXPECT_TRUE(anna.wait_for("badge_moved", [&](const ui::Pixels& p) {
    return badge_at(p, moved_badge);
  }, 30s)) << anna.output();

  // Boris, on a screen of his own, sees the note with its badge.
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_reactions", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(boris.wait_for_board("reactions_board")) << boris.output();
  EXPECT_TRUE(boris.wait_for("sees_badge", [&](const ui::Pixels& p) {
    return title_shown(p) && badge_at(p, moved_badge);
  }, 30s)) << boris.output();
  boris.close();
  EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// A note selected with a click takes a colour from its toolbar's fill popup, in the window and
// in the stand-in's document; one undo brings its old colour back.
TEST_F(EndToEnd, ANotesColourComesFromTheSelectionToolbar) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967320},
                       {"components",
                        {{{"type", "sticker"}, {"x", 300}, {"y", 450}, {"width", 160}, {"height", 180},
                          {"color", "#FFF7AE"}, {"text", ""}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_note_colour");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("note_colour_board")) << anna.output();
  const ui::Point note = on_screen(300, 450);
  anna.input().click(note);
  // The note's top is 90 above its centre, where a shape's is 50.
  constexpr Rgb kCoral{0xFF, 0x87, 0x87};  // the fill popup's "#ff8787"
  std::optional<ui::Point> swatch;
  // The toolbar narrows once the font's loading mark goes: its buttons are used after that.
  const auto toolbar_shown = [&](const ui::Pixels& p) {
    const auto buttons = toolbar_buttons(p, 100, std::uint32_t(note.y - 92));
    return buttons.size() >= 10 && loading_mark_pixels(p, std::uint32_t(buttons.front().y)) < 5;
  };
  ASSERT_TRUE(anna.wait_for("note_toolbar_shown", toolbar_shown, 30s)) << anna.output();
  ASSERT_TRUE(anna.fonts_loaded()) << anna.output();
  ASSERT_TRUE(anna.wait_for("note_toolbar_shown", toolbar_shown, 30s)) << anna.output();
  ASSERT_TRUE(eventually([&] {
    const auto fill_button = toolbar_fill_button(anna, {note.x, note.y - 40}, "note_toolbar");
    if (!fill_button) return false;
    anna.input().click(*fill_button);
    return anna.wait_for("note_fill_popup", [&](const ui::Pixels& p) {
    // The swatch's first exact pixel, a few pixels into it: a box around every near pixel
    // would reach the neighbouring swatches' blended edges.
    for (std::uint32_t y = 0; y < p.height && !swatch; ++y)
      for (std::uint32_t xx = 0; xx < p.width && !swatch; ++xx)
        if (const auto c = p.at(xx, y); c.r == kCoral.r && c.g == kCoral.g && c.b == kCoral.b) swatch = ui::Point{float(xx) + 6, float(y) + 6};
    return swatch.has_value();
    }, 3s);
  }, 30s)) << anna.output();
  anna.input().click(*swatch);
  const auto colour = [&] {
    for (const auto& e : entities_with(document("plan"), "sticker"))
      if (e.first == "4294967320") {
        std::string c = sticker_fields(e).value("color", "");
        std::ranges::transform(c, c.begin(), [](unsigned char ch) { return char(std::toupper(ch)); });
        return c;
      }
    return std::string();
  };
  ASSERT_TRUE(eventually([&] { return colour() == "#FF8787"; }, 20s)) << document("plan").dump() << anna.output();
  const auto coral_note = [&](const ui::Pixels& p) {
    return pixels_of_colour(p, kCoral.r, kCoral.g, kCoral.b, std::uint32_t(note.x) - 70, std::uint32_t(note.y),
                            std::uint32_t(note.x) + 70, std::uint32_t(note.y) + 80) > 8000;
  };
  EXPECT_TRUE(anna.wait_for("note_coloured", coral_note, 30s)) << anna.output();
  anna.input().key("Escape");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return colour() == "#FFF7AE"; }, 20s)) << document("plan").dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("note_colour_undone", [&](const ui::Pixels& p) { return !coral_note(p); }, 30s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
