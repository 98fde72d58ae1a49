// The program end to end: web embeds.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

namespace embed_e2e {

// The media flyout's last row, "Встроить ссылку".
constexpr ui::Point kEmbedRow{150, 540};
constexpr Rgb kBody{240, 242, 247};  // the card's grey body panel

// The box of the black pixels of the web-view surface (an empty page on the software GL).
std::optional<std::array<std::uint32_t, 4>> black_box(const ui::Pixels& p) {
  std::uint32_t x0 = p.width, y0 = p.height, x1 = 0, y1 = 0, n = 0;
  // The board below the header and right of the palette: the logo's letters are black too.
  for (std::uint32_t y = 110; y < p.height; ++y)
    for (std::uint32_t x = 70; x < p.width; ++x) {
      const auto c = p.at(x, y);
      if (c.r + c.g + c.b > 6) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      ++n;
    }
  if (n < 20000) return std::nullopt;
  return std::array<std::uint32_t, 4>{x0, y0, x1 + 1, y1 + 1};
}

std::vector<std::pair<std::string, json>> embeds(const json& document) { return entities_with(document, "iframe.source"); }

json embed_fields(const std::pair<std::string, json>& e) {
  return e.second["components"]["iframe.source"].value("fields", json::object());
}

double embed_x(const std::pair<std::string, json>& e) {
  const json t = e.second["components"].value("transform", json::object()).value("fields", json::object());
  if (const json p = t.value("position", json()); p.is_array() && !p.empty() && p[0].is_number()) return p[0].get<double>();
  return embed_fields(e).value("x", -1.0);
}

}  // namespace embed_e2e

// An address typed into the embed editor of the media flyout places a site card (card, grey
// body, eye badge, caption lines); a YouTube address places a video card with the play badge.
// A click on the selected site card opens the board's web view over its body; the cards are moved,
// one is deleted and brought back by undo with its card parts made anew; a second user's window
// shows the cards, and the stand-in's document never holds an entity for a card part.
TEST_F(EndToEnd, WebEmbedsPlacedFromTheEmbedEditorOpenMoveAndComeBack) {
  using namespace embed_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_embed");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("embed_board")) << anna.output();
  const auto entity_count = [&] {
    std::size_t n = 0;
    const json now = document("plan");
    for (const auto& [id, e] : now.at("entities").items()) n += e.value("alive", false) ? 1 : 0;
    return n;
  };

  const auto embed_address = [&](std::string_view address, std::size_t count) {
    anna.click(kMediaTool);
    anna.click(kEmbedRow);
    anna.picture("embed_editor");
    type_address(anna.input(), address);
    anna.drawn();
    anna.picture("embed_address_typed");
    anna.input().key("Return", ui::Modifiers{.control = true});
    ASSERT_TRUE(eventually([&] { return embeds(document("plan")).size() == count; }, 30s))
        << document("plan").dump() << anna.output();
  };
  embed_address("https://example.com/page", 1);
  json fields = embed_fields(embeds(document("plan"))[0]);
  EXPECT_EQ(fields.value("url", ""), "https://example.com/page") << fields.dump();
  EXPECT_EQ(fields.value("kind", ""), "site") << fields.dump();
  EXPECT_EQ(fields.value("width", 0.0), 480.0) << fields.dump();
  // The site card at the view centre: the grey body, the eye in its middle, the caption below.
  ASSERT_TRUE(anna.wait_for("embed_site", [&](const ui::Pixels& p) {
    const auto body = box_middle_of(p, kBody, 40000);
    const ui::Point eye = on_screen(400, 300 - 32.3f), caption0 = on_screen(180, 300 + 110), caption1 = on_screen(620, 300 + 165);
    return body && std::abs(body->x - on_screen(400, 0).x) < 6 &&
           dark_pixels(p, std::uint32_t(eye.x) - 12, std::uint32_t(eye.y) - 8, std::uint32_t(eye.x) + 12, std::uint32_t(eye.y) + 8) > 10 &&
           dark_pixels(p, std::uint32_t(caption0.x), std::uint32_t(caption0.y), std::uint32_t(caption1.x), std::uint32_t(caption1.y)) > 60;
  }, 20s)) << anna.output();
  EXPECT_EQ(entity_count(), 2u) << "the ellipse and the embed: no card part is in the document";

  // Selected by a click, a second click on it (no double click) activates it: the board's web
  // view opens over the body panel, its rectangle the panel's on screen within a pixel.
  const ui::Point body = on_screen(400 - 150, 300 - 100);
  anna.click(body);
  anna.picture("embed_site_selected");
  anna.input().click(body, ui::MouseButton::Left, kApart);
  std::optional<std::array<std::uint32_t, 4>> surface;
  EXPECT_TRUE(anna.wait_for("embed_site_activated", [&](const ui::Pixels& p) { return (surface = black_box(p)).has_value(); },
                            20s)) << anna.output();
  if (surface) {
    const ui::Point top_left = on_screen(400 - 240 + 8.5f, 300 - 170 + 8.5f), bottom_right = on_screen(400 + 240 - 8.5f, 300 - 170 + 8.5f + 258.4f);
    EXPECT_NEAR(float((*surface)[0]), top_left.x, 1.5f);
    EXPECT_NEAR(float((*surface)[1]), top_left.y, 1.5f);
    EXPECT_NEAR(float((*surface)[2]), bottom_right.x, 1.5f);
    EXPECT_NEAR(float((*surface)[3]), bottom_right.y, 1.5f);
  }
  // Moved about 250 to the left by its caption band, which the web view leaves free.
  const ui::Point caption = on_screen(400 - 150, 300 + 170 - 20);
  slow_drag(anna.input(), caption, on_screen(400 - 400, 300 + 170 - 20));
  const bool moved = eventually([&] { return embed_x(embeds(document("plan"))[0]) < 200; }, 20s);
  anna.picture("embed_site_moved");
  ASSERT_TRUE(moved) << document("plan").dump();

  embed_address("https://www.youtube.com/watch?v=dQw4w9WgXcQ", 2);
  std::pair<std::string, json> video;
  for (auto& e : embeds(document("plan")))
    if (embed_fields(e).value("kind", "") == "video") video = e;
  ASSERT_FALSE(video.first.empty()) << document("plan").dump();
  EXPECT_EQ(embed_fields(video).value("height", 0.0), 360.0);
  // The play triangle: dark in the badge's middle, the badge white around it.
  ASSERT_TRUE(anna.wait_for("embed_video", [&](const ui::Pixels& p) {
    const ui::Point play = on_screen(400, 300 - 180 + 8.5f + (360 - 68.4f - 17) / 2);
    return dark_pixels(p, std::uint32_t(play.x) - 6, std::uint32_t(play.y) - 6, std::uint32_t(play.x) + 6, std::uint32_t(play.y) + 6) > 20;
  }, 20s)) << anna.output();
  EXPECT_EQ(entity_count(), 3u);

  // The video card selected and deleted, then undone: one card, drawn again with its parts.
  const ui::Point video_body = on_screen(400 + 150, 300 - 100);
  anna.click(video_body);
  anna.input().key("Delete");
  ASSERT_TRUE(eventually([&] { return embeds(document("plan")).size() == 1; }, 20s)) << document("plan").dump();
  anna.picture("embed_video_deleted");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return embeds(document("plan")).size() == 2; }, 20s)) << document("plan").dump();
  EXPECT_TRUE(anna.wait_for("embed_video_back", [&](const ui::Pixels& p) {
    const ui::Point play = on_screen(400, 300 - 180 + 8.5f + (360 - 68.4f - 17) / 2);
    return dark_pixels(p, std::uint32_t(play.x) - 6, std::uint32_t(play.y) - 6, std::uint32_t(play.x) + 6, std::uint32_t(play.y) + 6) > 20;
  }, 20s)) << anna.output();
  EXPECT_EQ(entity_count(), 3u) << "undo brought back the embed alone";

  // Boris, on a screen of his own, reads both cards from the stand-in.
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    UserWindow boris = signed_in_on_plan(second_screen.x, "boris_embed", "boris");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("embed_peer_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("embed_peer_cards", [&](const ui::Pixels& p) {
      const ui::Point play = on_screen(400, 300 - 180 + 8.5f + (360 - 68.4f - 17) / 2);
      const auto body = box_middle_of(p, kBody, 40000);
      const ui::Point caption0 = on_screen(180, 300 + 180 - 60), caption1 = on_screen(620, 300 + 180 - 5);
      return body &&
             dark_pixels(p, std::uint32_t(play.x) - 6, std::uint32_t(play.y) - 6, std::uint32_t(play.x) + 6,
                         std::uint32_t(play.y) + 6) > 20 &&
             dark_pixels(p, std::uint32_t(caption0.x), std::uint32_t(caption0.y), std::uint32_t(caption1.x),
                         std::uint32_t(caption1.y)) > 60;
    }, 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
