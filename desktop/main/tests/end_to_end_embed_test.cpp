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

// The top left corner of the selection frame around the card: its first column and row that
// hold a stretch of the frame's blue line (smoothed across two pixels; not the ellipse's
// lighter blue), longer than its handles are.
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_corner(const ui::Pixels& p) {
  std::vector<int> columns(p.width), rows(p.height);
  for (std::uint32_t y = 110; y < p.height; ++y)
    for (std::uint32_t x = 70; x < p.width; ++x)
      if (const auto c = p.at(x, y); c.b > 200 && c.b - c.r > 60 && c.g - c.r < 90)
        ++columns[x], ++rows[y];
  const auto first = [](const std::vector<int>& counts) { return std::ranges::find_if(counts, [](int n) { return n >= 40; }); };
  const auto x = first(columns), y = first(rows);
  if (x == columns.end() || y == rows.end()) return std::nullopt;
  return std::pair{std::uint32_t(x - columns.begin()), std::uint32_t(y - rows.begin())};
}

// Where the web view shows, it lies over its card's body, 9 px in from the selection frame's
// corner, within 2 px: what a screenshot shows against that, or nothing when it agrees.
std::optional<std::string> view_off_card(const ui::Pixels& p) {
  const auto view = black_box(p);
  if (!view) return std::nullopt;
  const auto frame = frame_corner(p);
  if (!frame) return "the web view shows with no card frame beside it";
  const float dx = float((*view)[0]) - float(frame->first) - 9, dy = float((*view)[1]) - float(frame->second) - 9;
  if (std::abs(dx) <= 2 && std::abs(dy) <= 2) return std::nullopt;
  return "the web view at " + std::to_string((*view)[0]) + ", " + std::to_string((*view)[1]) + " is " + std::to_string(dx) +
         ", " + std::to_string(dy) + " px off its card at " + std::to_string(frame->first) + ", " + std::to_string(frame->second);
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

// A fast pan with the right button, 500 px in 100 ms, over an open web view: in no frame does
// the page sit off its card over the board beside it, and the first frame that shows it after
// the pan has it on the card's body within 2 px.
TEST_F(EndToEnd, WebViewStaysOnItsCardThroughAFastPan) {
  using namespace embed_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_embed_pan");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("embed_pan_board")) << anna.output();
  anna.click(kMediaTool);
  anna.click(kEmbedRow);
  type_address(anna.input(), "https://example.com/page");
  anna.drawn();
  anna.input().key("Return", ui::Modifiers{.control = true});
  ASSERT_TRUE(eventually([&] { return embeds(document("plan")).size() == 1; }, 30s)) << document("plan").dump();
  const ui::Point body = on_screen(400 - 150, 300 - 100);
  ASSERT_TRUE(anna.wait_for("embed_pan_site", [&](const ui::Pixels& p) { return box_middle_of(p, kBody, 40000).has_value(); }, 20s));
  anna.click(body);
  anna.input().click(body, ui::MouseButton::Left, kApart);
  ASSERT_TRUE(anna.wait_for("embed_pan_activated", [&](const ui::Pixels& p) { return black_box(p).has_value(); }, 20s))
      << anna.output();
  const auto placed = view_off_card(anna.shot());
  ASSERT_FALSE(placed) << *placed;

  // Six steps of about 83 px, one a frame at sixty a second; every screenshot between them is
  // judged, the first after each step most of all: a view moved or hidden a frame late shows there.
  const ui::Point from{150, 300}, by{300, 400};
  auto& input = anna.input();
  input.move(from);
  input.press(ui::MouseButton::Right, kApart);
  anna.drawn();
  std::optional<std::string> fault;
  const auto judge = [&](const ui::Pixels& p, std::string_view name) {
    if (fault) return;
    if ((fault = view_off_card(p))) (void)ui::write_png(p, output_png(std::string("anna_embed_pan_") + std::string(name)));
  };
  for (int i = 1; i <= 6; ++i) {
    const auto step_end = std::chrono::steady_clock::now() + 100ms / 6;
    input.move({from.x + by.x * float(i) / 6, from.y + by.y * float(i) / 6});
    do judge(anna.shot(), "off_card"); while (std::chrono::steady_clock::now() < step_end);
  }
  input.release(ui::MouseButton::Right);
  EXPECT_FALSE(fault) << *fault;

  // After the pan the view comes back on the card, moved with the board by the pan.
  const ui::Point frame = on_screen(400 - 240, 300 - 170);
  ui::Pixels shown;
  const bool back = eventually([&] {
    shown = anna.shot();
    judge(shown, "off_card_after");
    const auto corner = frame_corner(shown);
    return corner && std::abs(float(corner->first) - frame.x - by.x) <= 2 && black_box(shown).has_value();
  }, 20s);
  (void)ui::write_png(shown, output_png("anna_embed_pan_after"));
  ASSERT_TRUE(back) << anna.output();
  EXPECT_FALSE(fault) << *fault;
  const auto view = black_box(shown);
  const ui::Point top_left = on_screen(400 - 240 + 8.5f, 300 - 170 + 8.5f);
  EXPECT_NEAR(float((*view)[0]), top_left.x + by.x, 2.0f);
  EXPECT_NEAR(float((*view)[1]), top_left.y + by.y, 2.0f);
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
