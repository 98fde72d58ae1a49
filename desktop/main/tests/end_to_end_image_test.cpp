// The program end to end: images.
#include "end_to_end.hpp"
#include "gif_writer.hpp"
#include "tarvel/client/base64.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// A picture of four quadrants: red top-left, green top-right, blue bottom-left, yellow bottom-right.
void write_quadrants_png(const fs::path& file, std::uint32_t w, std::uint32_t h) {
  ui::Pixels p;
  p.width = w;
  p.height = h;
  p.rgba.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* c = &p.rgba[(std::size_t(y) * w + x) * 4];
      const bool right = x >= w / 2, bottom = y >= h / 2;
      c[0] = right == bottom ? 255 : 0;
      c[1] = right ? 255 : 0;
      c[2] = bottom && !right ? 255 : 0;
      c[3] = 255;
    }
  ASSERT_TRUE(ui::write_png(p, file.string()).has_value());
}

// From the palette's media flyout "Image" uploads a picture the file dialog names; it lands in
// the middle of the view, selected, drawn with its quadrants where they belong; a drag moves it,
// a corner handle resizes it and undo takes both back; the stand-in's document holds what was
// written; an uploaded three-frame GIF animates.
TEST_F(EndToEnd, AnUploadedPictureIsPlacedDrawnMovedResizedAndAGifAnimates) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path answer = answering_zenity(dir_);
  write_quadrants_png(dir_ / "quadrants.png", 640, 480);
  std::ofstream(answer) << (dir_ / "quadrants.png").string() << "\n";
  UserWindow anna = anna_with_dialogs(x, service_, dir_, "anna_image");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("image_board")) << anna.output();
  const auto images = [&] { return entities_with(document("plan"), "image.source"); };
  const auto image_fields = [](const std::pair<std::string, json>& e) {
    return e.second["components"]["image.source"].value("fields", json::object());
  };

  anna.click(kMediaTool);
  anna.picture("media_flyout");
  anna.input().click(kMediaImageRow);
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = images()).size() == 1; }, 40s)) << document("plan").dump() << anna.output();
  json fields = image_fields(made[0]);
  EXPECT_EQ(fields.value("width", 0.0), 640) << fields.dump();
  EXPECT_EQ(fields.value("height", 0.0), 480) << fields.dump();
  EXPECT_FALSE(fields.value("object_key", "").empty()) << fields.dump();
  EXPECT_NE(fields.value("url", "").find("/files/"), std::string::npos) << fields.dump();
  EXPECT_NEAR(placed_x(made[0], "image.source"), kViewX, 0.5);

  // The quadrants, where they belong: the picture spans world (80, 60)–(720, 540).
  const auto quadrants_at = [&](float cx, float cy) {
    return [=](const ui::Pixels& p) {
      const auto at = [&](float wx, float wy) {
        const ui::Point s = on_screen(wx, wy);
        return p.at(std::uint32_t(s.x), std::uint32_t(s.y));
      };
      return near_colour(at(cx - 160, cy - 120), {255, 0, 0}) && near_colour(at(cx + 160, cy - 120), {0, 255, 0}) &&
             near_colour(at(cx - 160, cy + 120), {0, 0, 255}) && near_colour(at(cx + 160, cy + 120), {255, 255, 0});
    };
  };
  ASSERT_TRUE(anna.wait_for("image_placed", quadrants_at(kViewX, kViewY), 30s)) << anna.output();

  // Dragged by 50 to the right.
  slow_drag(anna.input(), on_screen(400, 300), on_screen(450, 300));
  ASSERT_TRUE(eventually([&] { return placed_x(images()[0], "image.source") > 449; }, 20s))
      << images()[0].second.dump() << anna.output();
  EXPECT_TRUE(anna.wait_for("image_moved", quadrants_at(450, kViewY), 30s));
  // Resized by its bottom-right corner handle, at world (770, 540).
  slow_drag(anna.input(), on_screen(770, 540), on_screen(850, 600));
  ASSERT_TRUE(eventually([&] { return placed_scale(images()[0], "image.source") > 1.05; }, 20s))
      << images()[0].second.dump() << anna.output();
  anna.picture("image_resized");

  // Undo takes the resize back, then the move.
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_scale(images()[0], "image.source") - 1) < 1e-3; }, 20s))
      << images()[0].second.dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_x(images()[0], "image.source") - kViewX) < 0.5; }, 20s))
      << images()[0].second.dump();
  EXPECT_TRUE(anna.wait_for("image_undone", quadrants_at(kViewX, kViewY), 30s));

  // A three-frame GIF of red, green and blue, half a second each, placed over it: it animates.
  std::vector<test::GifFrameSpec> frames(3);
  for (std::uint8_t i = 0; i < 3; ++i) {
    frames[i].width = 200;
    frames[i].height = 100;
    frames[i].indices.assign(200 * 100, std::uint8_t(i + 1));
    frames[i].delay_cs = 50;
  }
  std::ofstream(dir_ / "blink.gif", std::ios::binary)
      << test::gif_file(200, 100, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF}, frames);
  std::ofstream(answer) << (dir_ / "blink.gif").string() << "\n";
  anna.input().key("Escape");
  anna.click(kMediaTool);
  anna.input().click(kMediaImageRow);
  ASSERT_TRUE(eventually([&] { return images().size() == 2; }, 40s)) << document("plan").dump() << anna.output();
  std::array<bool, 3> seen{};
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // The GIF's middle, beside the selection's frame, off the photo's quadrant boundaries.
  const ui::Point middle = on_screen(kViewX + 40, kViewY + 20);
  EXPECT_TRUE(eventually(
      [&] {
        const ui::Pixels p = anna.shot();
        const auto c = p.at(std::uint32_t(middle.x), std::uint32_t(middle.y));
        for (std::size_t i = 0; i < 3; ++i)
          if (near_colour(c, colours[i]) && !seen[i]) {
            seen[i] = true;
            (void)ui::write_png(p, output_png("anna_image_gif_" + std::to_string(i)));
          }
        return seen[0] && seen[1] && seen[2];
      },
      30s))
      << seen[0] << seen[1] << seen[2] << "\n" << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// A picture and a file card another client wrote into the document are drawn in our window:
// the picture fetched from the stand-in, the card with its red badge and captions; the peer's
// live move of the picture reaches our screen.
TEST_F(EndToEnd, APictureAndAFileCardAPeerWroteAreDrawn) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  write_quadrants_png(dir_ / "peer.png", 200, 150);
  const std::string png = file_text(dir_ / "peer.png");
  service_.command({{"cmd", "asset"},
                    {"path", "/files/peer-quadrants.png"},
                    {"body_b64", client::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()))}});
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", 4294967320},
          {"components",
           {{{"type", "image.source"}, {"url", service_.base_url() + "/files/peer-quadrants.png"}, {"object_key", ""},
             {"filename", "peer.png"}, {"x", 250}, {"y", 470}, {"width", 200}, {"height", 150}, {"zIndex", 1}},
            {{"type", "transform"}, {"position", {250, 470}}}}}},
         {{"entity", 4294967321},
          {"components",
           {{{"type", "file"}, {"x", 650}, {"y", 450}, {"fileName", "notes.txt"}, {"sizeBytes", 2048},
             {"labelFillColor", {0.8, 0.1, 0.1, 1}}, {"fillColor", "#FFFFFF"}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_peer_media");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  const auto at = [](const ui::Pixels& p, float wx, float wy) {
    const ui::Point s = on_screen(wx, wy);
    return p.at(std::uint32_t(s.x), std::uint32_t(s.y));
  };
  EXPECT_TRUE(anna.wait_for(
      "peer_media",
      [&](const ui::Pixels& p) {
        return near_colour(at(p, 200, 430), {255, 0, 0}) && near_colour(at(p, 300, 430), {0, 255, 0}) &&
               near_colour(at(p, 200, 510), {0, 0, 255}) && near_colour(at(p, 300, 510), {255, 255, 0}) &&
               near_colour(at(p, 650 - 55, 450 - 28), {0xCC, 0x1A, 0x1A}) &&
               dark_pixels(p, std::uint32_t(on_screen(590, 537).x), std::uint32_t(on_screen(590, 537).y),
                           std::uint32_t(on_screen(710, 558).x), std::uint32_t(on_screen(710, 558).y)) > 30;
      },
      60s))
      << anna.output();
  // The peer moves the picture 200 to the right while our window is open, written as our moves
  // are (its "transform") and sent to the open sockets as that client's commit.
  service_.command({{"cmd", "set_field"}, {"board", "plan"}, {"entity", 4294967320}, {"component", "transform"},
                    {"field", "position"}, {"value", {450, 470}}, {"broadcast", true}});
  EXPECT_TRUE(anna.wait_for(
      "peer_media_moved",
      [&](const ui::Pixels& p) {
        return near_colour(at(p, 400, 430), {255, 0, 0}) && near_colour(at(p, 500, 430), {0, 255, 0}) &&
               near_colour(at(p, 400, 510), {0, 0, 255}) && near_colour(at(p, 500, 510), {255, 255, 0}) &&
               !near_colour(at(p, 200, 430), {255, 0, 0}) && !near_colour(at(p, 200, 510), {0, 0, 255});
      },
      20s))
      << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
