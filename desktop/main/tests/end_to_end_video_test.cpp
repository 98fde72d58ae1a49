// The program end to end: video cards.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

namespace video_e2e {

constexpr ui::Point kMediaVideoRow{170, 447};  // the media flyout's "Video", between "Audio" and "File"

std::vector<std::pair<std::string, json>> video_cards(const json& document) {
  return entities_with(document, "video.source");
}
json video_fields(const std::pair<std::string, json>& e) {
  return e.second["components"]["video.source"].value("fields", json::object());
}

// A 480 × 270 card of the test clip's poster centred at world (cx, cy): the white play triangle
// on its disc, the disc's darkened blue stripe beside it, the poster's yellow stripe outside the
// disc, and the dark pill in the bottom-right corner (left of its text).
bool card_drawn_at(const ui::Pixels& p, float cx, float cy) {
  const auto at = [&](float x, float y) {
    const ui::Point s = on_screen(cx + x, cy + y);
    return p.at(std::uint32_t(s.x), std::uint32_t(s.y));
  };
  const auto triangle = at(7, 0), disc = at(-22, 0), stripe = at(40, -60), pill = at(164, 107);
  return triangle.r > 230 && triangle.g > 230 && triangle.b > 230 && disc.b > 90 && disc.b < 190 && disc.r < 40 &&
         stripe.r > 200 && stripe.g > 200 && stripe.b < 80 && std::max({pill.r, pill.g, pill.b}) < 150;
}

// White pixels of the length ("00:02") inside the pill of a 480 × 270 card at world (cx, cy).
int length_pixels(const ui::Pixels& p, float cx, float cy) {
  const ui::Point pill = on_screen(cx + 192, cy + 107);
  int white = 0;
  for (int dy = -8; dy <= 8; ++dy)
    for (int dx = -25; dx <= 25; ++dx) {
      const auto c = p.at(std::uint32_t(pill.x + dx), std::uint32_t(pill.y + dy));
      white += c.r > 200 && c.g > 200 && c.b > 200;
    }
  return white;
}

}  // namespace video_e2e

// A 2-second 640 × 360 clip chosen through the media flyout's "Video" is uploaded with its
// ffmpeg poster and placed at the view centre as a 480 × 270 card: the poster, the dark pill with
// its length, the play disc and the file name below. A click selects it, a second plays it;
// a drag moves it and a corner drag grows it keeping its
// proportions, each undone and redone. A second user's window draws the card, and the document
// holds no entity for its texts. Reopened, the poster comes from the disk cache.
TEST_F(EndToEnd, AVideoCardPlacedFromTheMediaFlyoutIsDrawnPlayedMovedAndResized) {
  using namespace video_e2e;
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path clip = dir_ / "clip.mp4";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=2:size=640x360:rate=25 "
                         "-pix_fmt yuv420p '" + clip.string() + "'").c_str()), 0);
  const fs::path answer = answering_zenity(dir_);
  std::ofstream(answer) << clip.string() << "\n";
  UserWindow anna = anna_with_dialogs(x, service_, dir_, "anna_video");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("video_board")) << anna.output();

  anna.click(kMediaTool);
  anna.picture("video_media_flyout");
  anna.input().click(kMediaVideoRow);
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = video_cards(document("plan"))).size() == 1; }, 60s))
      << document("plan").dump() << anna.output();
  const json fields = video_fields(made[0]);
  EXPECT_EQ(fields.value("filename", ""), "clip.mp4") << fields.dump();
  EXPECT_NEAR(fields.value("duration", 0.0), 2.0, 0.1) << fields.dump();
  EXPECT_EQ(fields.value("width", 0.0), 480) << fields.dump();
  EXPECT_EQ(fields.value("height", 0.0), 270) << fields.dump();
  EXPECT_NE(fields.value("poster_url", "").find("/files/"), std::string::npos) << fields.dump();
  EXPECT_FALSE(fields.value("poster_object_key", "").empty()) << fields.dump();
  EXPECT_NEAR(placed_x(made[0], "video.source"), kViewX, 0.5);

  // Drawn: poster, pill, disc; "00:02" white in the pill and the name dark under the card.
  ui::Pixels placed;
  ASSERT_TRUE(anna.wait_for("video_placed", [&](const ui::Pixels& p) { return card_drawn_at(p, kViewX, kViewY); },
                            30s, &placed)) << anna.output();
  EXPECT_GT(length_pixels(placed, kViewX, kViewY), 15) << "the length in the pill";
  const ui::Point name = on_screen(kViewX - 240, kViewY + 135);
  EXPECT_GT(dark_pixels(placed, std::uint32_t(name.x), std::uint32_t(name.y), std::uint32_t(name.x + 90),
                        std::uint32_t(name.y + 30)), 20) << "the file name below the card";

  // A click selects it; a second plays it: the player decodes the clip.
  const ui::Point body = on_screen(kViewX - 150, kViewY - 80);
  anna.click(body);
  anna.picture("video_selected");
  anna.input().click(body, ui::MouseButton::Left, kApart);
  EXPECT_TRUE(eventually([&] { return anna.output().find("video: decode finished") != std::string::npos; }, 20s))
      << anna.output();
  anna.picture("video_playing");

  // The playing video covers the card; once the clip has run out and the card is let go
  // (Escape), a press-drag moves it 350 to the right; undo and redo.
  EXPECT_TRUE(anna.wait_for("video_ran_out", [&](const ui::Pixels& p) { return card_drawn_at(p, kViewX, kViewY); }, 30s))
      << anna.output();
  anna.input().key("Escape");
  anna.drawn();
  anna.picture("video_played");
  const auto card_x = [&] {
    const auto c = video_cards(document("plan"));
    return c.size() == 1 ? placed_x(c[0], "video.source") : -1.0;
  };
  slow_drag(anna.input(), body, on_screen(kViewX - 150 + 350, kViewY - 80));
  ASSERT_TRUE(eventually([&] { return card_x() > kViewX + 250; }, 20s)) << document("plan").dump();
  const double moved_x = card_x();
  EXPECT_TRUE(anna.wait_for("video_moved", [&](const ui::Pixels& p) { return card_drawn_at(p, float(moved_x), kViewY); },
                            30s)) << anna.output();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_x() - kViewX) < 0.5; }, 20s)) << document("plan").dump();
  anna.input().click(kRedo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_x() - moved_x) < 0.5; }, 20s)) << document("plan").dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(card_x() - kViewX) < 0.5; }, 20s)) << document("plan").dump();

  // Its top-left corner handle dragged out: the card grows keeping its proportions; undo.
  anna.click(body);
  slow_drag(anna.input(), on_screen(kViewX - 240, kViewY - 135), on_screen(kViewX - 240 - 48, kViewY - 135 - 27));
  ASSERT_TRUE(eventually([&] {
    const auto c = video_cards(document("plan"));
    return c.size() == 1 && placed_scale(c[0], "video.source") > 1.1;
  }, 20s)) << document("plan").dump();
  {
    const json t = placed_fields(video_cards(document("plan"))[0], "video.source");
    const json sc = t.value("scale", json());
    ASSERT_TRUE(sc.is_array() && sc.size() == 2) << t.dump();
    EXPECT_NEAR(sc[0].get<double>(), sc[1].get<double>(), 1e-3) << "proportions kept";
  }
  anna.picture("video_resized");
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] {
    const auto c = video_cards(document("plan"));
    return c.size() == 1 && std::abs(placed_scale(c[0], "video.source") - 1) < 1e-3;
  }, 20s)) << document("plan").dump();

  // Boris, on a screen of his own, draws the card from the stand-in's document and poster.
  {
    SecondScreen second_screen;
    ASSERT_NE(second_screen.x.display(), nullptr);
    fs::create_directories(dir_ / "boris");
    std::ofstream(dir_ / "boris" / "auth.token") << "token-boris";
    std::ofstream(dir_ / "boris" / "session.json") << R"({"active":1,"boards":[{"id":"plan","title":"План запуска"}]})";
    UserWindow boris(second_screen.x, service_, dir_ / "boris", "boris_video");
    ASSERT_TRUE(boris.find_window()) << boris.output();
    ASSERT_TRUE(boris.wait_for_board("video_peer_board")) << boris.output();
    EXPECT_TRUE(boris.wait_for("video_peer_card", [&](const ui::Pixels& p) {
      return card_drawn_at(p, kViewX, kViewY) && length_pixels(p, kViewX, kViewY) > 15;
    }, 30s)) << boris.output();
    boris.close();
    EXPECT_EQ(boris.wait_exit(30s), 0) << boris.output();
  }

  // The document holds the card and nothing of its texts.
  std::size_t entities = 0;
  const json final_document = document("plan");
  for (const auto& [id, e] : final_document.at("entities").items()) entities += e.value("alive", false) ? 1 : 0;
  EXPECT_EQ(entities, 2u) << "the seeded ellipse and the card";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();

  // Reopened with the card's upload address gone stale (a peer's edit to an address nothing
  // serves): the poster is fetched by the board's presigned address for its object key and
  // comes from the disk cache, whose copy was stored under the upload's other query.
  const std::string poster_url = fields.value("poster_url", "");
  const std::size_t files_at = poster_url.find("/files/");
  ASSERT_NE(files_at, std::string::npos) << poster_url;
  const std::string poster_path = poster_url.substr(files_at, poster_url.find('?', files_at) - files_at);
  ASSERT_NE(poster_url.find('?'), std::string::npos) << "the upload's address has a query: " << poster_url;
  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", made[0].first}, {"component", "video.source"},
                    {"field", "poster_url"}, {"value", service_.base_url() + "/files/expired-poster.png?signature=old"}});
  service_.clear_requests();
  UserWindow reopened = anna_with_dialogs(x, service_, dir_, "anna_video_reopened");
  ASSERT_TRUE(reopened.find_window()) << reopened.output();
  EXPECT_TRUE(reopened.wait_for("video_reopened", [&](const ui::Pixels& p) {
    return card_drawn_at(p, kViewX, kViewY) && length_pixels(p, kViewX, kViewY) > 15;
  }, 60s)) << reopened.output();
  std::vector<std::string> presigns, downloads;
  for (const json& r : service_.requests()) {
    const std::string target = r.value("target", "");
    if (target.starts_with("/boards/plan/files/presign?")) presigns.push_back(target);
    if (target.starts_with("/files/")) downloads.push_back(target);
  }
  EXPECT_EQ(std::ranges::count(presigns, "/boards/plan/files/presign?key=" + poster_path.substr(7)), 1)
      << "the board's URL map asks once for the poster's object key: " << json(presigns).dump();
  EXPECT_TRUE(downloads.empty()) << "the poster's bytes come from the disk cache: " << json(downloads).dump();
  EXPECT_EQ(reopened.output().find("Video poster load failed"), std::string::npos) << reopened.output();
  reopened.close();
  EXPECT_EQ(reopened.wait_exit(30s), 0) << reopened.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
