// The program end to end: audio cards.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

namespace audio_e2e {

// The media flyout's "Audio" row.
constexpr ui::Point kAudioRow{150, 410};
constexpr Rgb kAccent{107, 92, 232};  // the card's violet button

// A folder first on the program's PATH whose `zenity` answers the open dialog with `clip`.
fs::path dialog_answering(const fs::path& dir, const fs::path& clip) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\necho '" << clip.string() << "'\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  return bin;
}

// The "audio.source" fields of the document's cards.
std::vector<json> cards(const json& document) {
  std::vector<json> out;
  for (const auto& [id, e] : entities_with(document, "audio.source"))
    out.push_back(e["components"]["audio.source"].value("fields", json::object()));
  return out;
}

// Where the card's x is: a move writes the entity's "transform".
double card_x(const json& document) {
  for (const auto& [id, e] : entities_with(document, "audio.source")) {
    const json t = e["components"].value("transform", json::object()).value("fields", json::object());
    if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
    return e["components"]["audio.source"]["fields"].value("x", -1.0);
  }
  return -1.0;
}

// The card's scale: a resize writes the entity's "transform"; (1, 1) without one.
std::array<double, 2> card_scale(const json& document) {
  for (const auto& [id, e] : entities_with(document, "audio.source")) {
    const json t = e["components"].value("transform", json::object()).value("fields", json::object());
    if (const json s = t.value("scale", json()); s.is_array() && s.size() == 2 && s[0].is_number() && s[1].is_number())
      return {s[0].get<double>(), s[1].get<double>()};
    const json f = e["components"]["audio.source"]["fields"];
    if (const json s = f.value("scale", json()); s.is_array() && s.size() == 2 && s[0].is_number() && s[1].is_number())
      return {s[0].get<double>(), s[1].get<double>()};
  }
  return {1.0, 1.0};
}

// Violet pixels around a screen point: the button between the pause bars, none inside the triangle.
bool violet_at(const ui::Pixels& p, ui::Point at) {
  const auto c = p.at(std::uint32_t(at.x), std::uint32_t(at.y));
  return std::abs(c.r - kAccent.r) < 20 && std::abs(c.g - kAccent.g) < 20 && std::abs(c.b - kAccent.b) < 20;
}

}  // namespace audio_e2e

// A sound chosen through the media flyout's "Audio" is uploaded to the stand-in and placed at
// the view centre as a card (the violet play button, the file name, its time); a real click on
// the button plays it (pause bars), a second pauses it, a click at three quarters of the bar
// seeks; the card is
// selected with corner handles only, moved and resized by a corner keeping its proportions, each
// undone and redone; a second card's
// play shows the first one's play glyph again. A second user's window shows both cards; the
// stand-in's document holds the card's fields and no entity for its texts or click areas.
TEST_F(EndToEnd, AnAudioCardPlacedFromTheMediaFlyoutPlaysSeeksAndMoves) {
  using namespace audio_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path clip = dir_ / "tune.wav";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 '" + clip.string() + "'").c_str()), 0);
  const fs::path bin = dialog_answering(dir_, clip);
  // The software sound device writes its samples as fast as it plays them; nothing reads them,
  // and a program left running by an aborted run would fill the disk.
  UserWindow anna = signed_in_on_plan(x, "anna_audio", "anna",
                                      {{"PATH", bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")},
                                       {"SDL_AUDIODRIVER", "disk"},
                                       {"SDL_DISKAUDIOFILE", "/dev/null"}});
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("audio_board")) << anna.output();

  const auto place_card = [&](std::size_t count) {
    anna.click(kMediaTool);
    anna.picture("audio_media_flyout");
    anna.input().click(kAudioRow);
    ASSERT_TRUE(eventually([&] { return cards(document("plan")).size() == count; }, 30s))
        << document("plan").dump() << anna.output();
  };
  place_card(1);
  const json fields = cards(document("plan"))[0];
  EXPECT_EQ(fields.value("filename", ""), "tune.wav") << fields.dump();
  EXPECT_NEAR(fields.value("duration", 0.0), 20.0, 0.1) << fields.dump();
  EXPECT_NE(fields.value("url", ""), "") << fields.dump();
  EXPECT_EQ(fields.value("height", 0.0), 102.0) << "the layout's height is not committed";
  // The card at the view centre (400, 300): 300 × 95.178 in the world once laid out.
  const ui::Point button = on_screen(400 - 150 + 35.4f, 300 - 47.589f + 35.889f);
  const ui::Point bar_start = on_screen(400 - 150 + 18, 300 - 47.589f + 72.978f);
  ui::Pixels placed;
  ASSERT_TRUE(anna.wait_for("audio_placed", [&](const ui::Pixels& p) {
    return violet_at(p, {button.x - 12, button.y}) && dark_pixels(p, 420, 370, 500, 410) > 40;
  }, 20s, &placed)) << anna.output();
  EXPECT_FALSE(violet_at(placed, button)) << "the white play triangle covers the button's middle";

  // Play: the pause bars leave the button's middle violet.
  anna.input().click(button);
  EXPECT_TRUE(anna.wait_for("audio_playing", [&](const ui::Pixels& p) { return violet_at(p, button); }, 30s))
      << anna.output();
  // Paused by a second click (the software sound device plays faster than real time), then
  // seeked to three quarters of the bar (264 long): the thumb stands there.
  anna.input().click(button, ui::MouseButton::Left, kApart);
  EXPECT_TRUE(anna.wait_for("audio_paused", [&](const ui::Pixels& p) { return !violet_at(p, button); }, 30s))
      << anna.output();
  const ui::Point three_quarters{bar_start.x + 0.75f * 264, bar_start.y};
  anna.input().click(three_quarters);
  EXPECT_TRUE(anna.wait_for("audio_seeked", [&](const ui::Pixels& p) {
    // The fill reaches the thumb there; the start of the bar, seconds in, is past it at most.
    return violet_at(p, {three_quarters.x - 16, three_quarters.y}) && !violet_at(p, {three_quarters.x + 40, three_quarters.y});
  }, 30s)) << anna.output();

  // Selected by a click on its body, dragged 350 to the right; undo and redo.
  const ui::Point body = on_screen(400 + 100, 300 - 30);
  anna.click(body);
  anna.picture("audio_selected");
  slow_drag(anna.input(), body, on_screen(400 + 450, 300 - 30), ui::MouseButton::Left, kApart);
  ASSERT_TRUE(eventually([&] { return card_x(document("plan")) > 749; }, 20s)) << document("plan").dump();
  anna.picture("audio_moved");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_x(document("plan")) - 400) < 0.5; }, 20s)) << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return card_x(document("plan")) > 749; }, 20s)) << document("plan").dump();

  // Its top-left corner handle dragged out: the card grows keeping its proportions; undo and redo.
  anna.click(on_screen(750 + 100, 300 - 30));
  slow_drag(anna.input(), on_screen(750 - 150, 300 - 47.589f), on_screen(750 - 150 - 60, 300 - 47.589f - 19));
  ASSERT_TRUE(eventually([&] { return card_scale(document("plan"))[0] > 1.1; }, 20s)) << document("plan").dump();
  const auto grown = card_scale(document("plan"));
  EXPECT_NEAR(grown[0], grown[1], 1e-3) << "proportions kept";
  anna.picture("audio_resized");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_scale(document("plan"))[0] - 1) < 1e-3; }, 20s))
      << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_scale(document("plan"))[0] - grown[0]) < 1e-3; }, 20s))
      << document("plan").dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_scale(document("plan"))[0] - 1) < 1e-3; }, 20s))
      << document("plan").dump();

  // A second card at the centre; its play stops the first card's pause bars.
  place_card(2);
  const ui::Point first_button{button.x + 350, button.y};
  ASSERT_TRUE(anna.wait_for("audio_two_cards", [&](const ui::Pixels& p) {
    return violet_at(p, {button.x - 12, button.y}) && violet_at(p, {first_button.x - 12, first_button.y});
  }, 20s)) << anna.output();
  anna.input().click(first_button);
  EXPECT_TRUE(anna.wait_for("audio_first_plays", [&](const ui::Pixels& p) { return violet_at(p, first_button); }, 30s))
      << anna.output();
  anna.input().click(button);
  EXPECT_TRUE(anna.wait_for("audio_second_plays", [&](const ui::Pixels& p) {
    return violet_at(p, button) && !violet_at(p, first_button);
  }, 30s)) << anna.output();

  // Boris, on a screen of his own, reads both cards from the stand-in: buttons, names and times.
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_audio", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("audio_peer_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("audio_peer_cards", [&](const ui::Pixels& p) {
      return violet_at(p, {button.x - 12, button.y}) && violet_at(p, {first_button.x - 12, first_button.y}) &&
             dark_pixels(p, 420, 370, 500, 410) > 40;
    }, 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }

  // The document holds the two cards and nothing of their texts or click areas.
  std::size_t entities = 0;
  const json final_document = document("plan");
  for (const auto& [id, e] : final_document.at("entities").items()) entities += e.value("alive", false) ? 1 : 0;
  EXPECT_EQ(entities, 3u) << "the seeded ellipse and the two cards";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
