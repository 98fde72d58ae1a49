// The program end to end: two users' concurrent edits of one element end the same in both
// windows, in the stand-in's document and in a program started afresh on it.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

constexpr Rgb kNoteYellow{0xFF, 0xF7, 0xAE};
constexpr Rgb kCoral{0xFF, 0x87, 0x87};  // the fill popup's "#ff8787"

// The note's centre; it is 160 × 180.
constexpr float kNoteX = 300, kNoteY = 450;

std::string upper(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// Anna types into a note while Boris gives it a colour from his toolbar: her typing survives his
// change, his colour survives her commit, and every program shows what the document holds.
TEST_F(EndToEnd, ANoteTypedInOneWindowWhileTheOtherColoursItEndsTheSameEverywhere) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  SecondScreen second_screen;
  ASSERT_NE(second_screen.x.display(), nullptr);
  service_.command({{"cmd", "seed_entities"},
                    {"board", "plan"},
                    {"entities",
                     {{{"entity", 4294967330},
                       {"components",
                        {{{"type", "sticker"}, {"x", kNoteX}, {"y", kNoteY}, {"width", 160}, {"height", 180},
                          {"color", "#FFF7AE"}, {"text", ""}}}}}}}});
  const auto note_fields = [&] {
    for (const auto& e : entities_with(document("plan"), "sticker"))
      if (e.first == "4294967330") return fields_of(e, "sticker");
    return json::object();
  };
  const auto colour = [&] { return upper(note_fields().value("color", "")); };
  const auto text = [&] { return note_fields().value("blocks", json()).dump(); };

  UserWindow anna = signed_in_on_plan(x, "anna_converge");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("converge_board")) << anna.output();
  UserWindow boris = signed_in_on_plan(second_screen.x, "boris_converge", "boris");
  ASSERT_TRUE(boris.find_window()) << boris.output();
  ASSERT_TRUE(boris.wait_for_board("converge_board")) << boris.output();

  const ui::Point note = on_screen(kNoteX, kNoteY);
  // The inside of the note, clear of a selection frame and of its shadow.
  const ui::Point in0 = on_screen(kNoteX - 70, kNoteY - 80), in1 = on_screen(kNoteX + 70, kNoteY + 80);
  const auto written_on = [&](const ui::Pixels& p) {
    return dark_pixels(p, std::uint32_t(in0.x), std::uint32_t(in0.y), std::uint32_t(in1.x), std::uint32_t(in1.y)) > 40;
  };
  const auto coloured = [&](const ui::Pixels& p, Rgb c) {
    return pixels_of_colour(p, c.r, c.g, c.b, std::uint32_t(in0.x), std::uint32_t(in0.y), std::uint32_t(in1.x),
                            std::uint32_t(in1.y)) > 8000;
  };

  // Anna's editor open on the note, "hi" typed and shown, nothing committed yet.
  bool first_try = true;
  ASSERT_TRUE(eventually(
      [&] {
        if (!std::exchange(first_try, false)) anna.input().key("Escape");
        anna.input().click(note, ui::MouseButton::Left, kApart);
        anna.input().click(note);
        anna.drawn();
        type_text(anna.input(), "hi");
        return anna.wait_for("converge_typing", written_on, 4s);
      },
      60s))
      << anna.output();
  EXPECT_EQ(text().find("hi"), std::string::npos) << "the edit is still open: " << text();

  // Boris selects the note and picks coral from its toolbar's fill popup.
  boris.input().click(note);
  const auto toolbar_shown = [&](const ui::Pixels& p) {
    const auto buttons = toolbar_buttons(p, 100, std::uint32_t(note.y - 92));
    return buttons.size() >= 10 && loading_mark_pixels(p, std::uint32_t(buttons.front().y)) < 5;
  };
  ASSERT_TRUE(boris.wait_for("converge_toolbar", toolbar_shown, 30s)) << boris.output();
  ASSERT_TRUE(boris.fonts_loaded()) << boris.output();
  ASSERT_TRUE(boris.wait_for("converge_toolbar", toolbar_shown, 30s)) << boris.output();
  std::optional<ui::Point> swatch;
  ASSERT_TRUE(eventually(
      [&] {
        const auto fill_button = toolbar_fill_button(boris, {note.x, note.y - 40}, "converge_note_toolbar");
        if (!fill_button) return false;
        boris.input().click(*fill_button);
        return boris.wait_for(
            "converge_fill_popup",
            [&](const ui::Pixels& p) {
              for (std::uint32_t y = 0; y < p.height && !swatch; ++y)
                for (std::uint32_t xx = 0; xx < p.width && !swatch; ++xx)
                  if (const auto c = p.at(xx, y); c.r == kCoral.r && c.g == kCoral.g && c.b == kCoral.b)
                    swatch = ui::Point{float(xx) + 6, float(y) + 6};
              return swatch.has_value();
            },
            3s);
      },
      30s))
      << boris.output();
  boris.input().click(*swatch);
  ASSERT_TRUE(eventually([&] { return colour() == "#FF8787"; }, 20s)) << document("plan").dump() << boris.output();
  // His pointer away from the note and its toolbar, so his cursor in Anna's window covers neither.
  boris.input().key("Escape");
  boris.input().click(on_screen(700, 150));

  // Anna's open editor shows his colour and still holds her "hi"; she types on and ends the edit.
  EXPECT_TRUE(anna.wait_for(
      "converge_coloured_while_typing", [&](const ui::Pixels& p) { return coloured(p, kCoral) && written_on(p); }, 20s))
      << anna.output();
  type_text(anna.input(), "yo");
  anna.input().key("Escape");
  anna.drawn();
  anna.input().click(on_screen(700, 150));
  anna.input().move(on_screen(720, 160));
  anna.drawn();
  ASSERT_TRUE(eventually([&] { return text().find("hiyo") != std::string::npos; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_EQ(colour(), "#FF8787") << "her commit kept his colour: " << document("plan").dump();

  // Both windows: the coral note with her text, letter for letter the same pixels (once her
  // cursor has left the note in his window).
  const auto settled = [&](const ui::Pixels& p) { return coloured(p, kCoral) && !coloured(p, kNoteYellow) && written_on(p); };
  const auto same_as = [&](const ui::Pixels& p, const ui::Pixels& other) {
    return changed_pixels(p, other, std::uint32_t(in0.x), std::uint32_t(in0.y), std::uint32_t(in1.x),
                          std::uint32_t(in1.y)) < 20;
  };
  ui::Pixels anna_shot, boris_shot;
  EXPECT_TRUE(anna.wait_for("converge_anna_after", settled, 20s, &anna_shot)) << anna.output();
  EXPECT_TRUE(boris.wait_for(
      "converge_boris_after", [&](const ui::Pixels& p) { return settled(p) && same_as(p, anna_shot); }, 20s,
      &boris_shot))
      << boris.output();
  const auto stored = [&] {
    json d = document("plan");
    d.erase("_req");
    return d;
  };
  const json held = stored();
  close_windows({&boris, &anna});
  EXPECT_EQ(stored(), held) << "closing wrote nothing more";

  // A program started afresh on the document (a home of its own, nothing cached) draws the note
  // as both windows did: the same colour and the same letters in the same pixels.
  UserWindow fresh = user_on_plan(x, service_, dir_ / "fresh", "boris", "fresh_converge");
  ASSERT_TRUE(fresh.find_window()) << fresh.output();
  ASSERT_TRUE(fresh.wait_for_board("converge_board")) << fresh.output();
  EXPECT_TRUE(fresh.wait_for(
      "converge_fresh",
      [&](const ui::Pixels& p) { return settled(p) && same_as(p, anna_shot) && same_as(p, boris_shot); }, 30s))
      << fresh.output();
  EXPECT_EQ(colour(), "#FF8787");
  EXPECT_NE(text().find("hiyo"), std::string::npos) << text();
  fresh.close();
  EXPECT_EQ(fresh.wait_exit(30s), 0) << fresh.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
