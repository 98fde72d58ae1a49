// The program end to end: file cards.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// Pixels of text (below `level` on every channel) in the world rectangle [x0, x1) × [y0, y1)
// of the board's saved view.
int dark_in_world(const ui::Pixels& p, float x0, float y0, float x1, float y1, int level = 0x50) {
  const ui::Point a = on_screen(x0, y0), b = on_screen(x1, y1);
  int n = 0;
  for (auto y = std::uint32_t(a.y); y < std::uint32_t(b.y) && y < p.height; ++y)
    for (auto x = std::uint32_t(a.x); x < std::uint32_t(b.x) && x < p.width; ++x) {
      const auto c = p.at(x, y);
      n += c.r < level && c.g < level && c.b < level;
    }
  return n;
}

// From the palette's media flyout "File" uploads a 1,536-byte report.pdf: a card with the badge
// "PDF", the name and "1.50 KB" under it lands in the middle of the view; the selection's download
// button saves the stand-in's bytes; a drag moves it with its captions, a corner resizes it with
// its proportions kept, and undo takes both back, as the stand-in's document shows.
TEST_F(EndToEnd, AnUploadedFileBecomesACardThatIsSavedMovedAndResized) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const fs::path answer = answering_zenity(dir_);
  std::string pdf = "%PDF-1.4\n";
  pdf.resize(1536, 'x');
  std::ofstream(dir_ / "report.pdf", std::ios::binary) << pdf;
  std::ofstream(answer) << (dir_ / "report.pdf").string() << "\n";
  UserWindow anna = anna_with_dialogs(x, service_, dir_, "anna_file");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("file_board")) << anna.output();
  const auto cards = [&] { return entities_with(document("plan"), "file"); };
  const auto card_fields = [](const std::pair<std::string, json>& e) {
    return e.second["components"]["file"].value("fields", json::object());
  };

  anna.click(kMediaTool);
  anna.input().click(kMediaFileRow);
  std::vector<std::pair<std::string, json>> made;
  ASSERT_TRUE(eventually([&] { return (made = cards()).size() == 1; }, 40s)) << document("plan").dump() << anna.output();
  const json fields = card_fields(made[0]);
  EXPECT_EQ(fields.value("fileName", ""), "report.pdf") << fields.dump();
  EXPECT_EQ(fields.value("sizeBytes", 0), 1536) << fields.dump();
  EXPECT_EQ(fields.value("label", ""), "PDF") << fields.dump();
  EXPECT_TRUE(fields.value("labelFillColor", json()).is_array()) << fields.dump();
  EXPECT_NEAR(placed_x(made[0], "file"), kViewX, 0.5);

  // The black badge with white letters at (370, 272), the name and the size under the card.
  const auto card_drawn = [&](float cx) {
    return [=](const ui::Pixels& p) {
      const ui::Point badge = on_screen(cx - 30, kViewY - 28);
      const auto c = p.at(std::uint32_t(badge.x) - 30, std::uint32_t(badge.y));
      return c.r < 40 && c.g < 40 && c.b < 40 && dark_in_world(p, cx - 60, kViewY + 87, cx + 60, kViewY + 108) > 40 &&
             dark_in_world(p, cx - 60, kViewY + 124, cx + 60, kViewY + 140, 0xA0) > 20;  // the grey size
    };
  };
  // The card and its selection toolbar, which may come a frame after it.
  ui::Pixels placed;
  ASSERT_TRUE(anna.wait_for(
      "file_placed", [&](const ui::Pixels& p) { return card_drawn(kViewX)(p) && !toolbar_buttons(p, 200, 325).empty(); },
      30s, &placed))
      << anna.output();

  // The selection toolbar's first button downloads the file to where the save dialog says.
  const std::vector<ui::Point> buttons = toolbar_buttons(placed, 200, 325);
  ASSERT_FALSE(buttons.empty());
  std::ofstream(answer) << (dir_ / "saved.pdf").string() << "\n";
  anna.input().click(buttons.front());
  ASSERT_TRUE(eventually([&] { return file_text(dir_ / "saved.pdf") == pdf; }, 30s)) << anna.output();

  // Dragged by 100 to the right: the captions go with it.
  slow_drag(anna.input(), on_screen(kViewX, kViewY), on_screen(kViewX + 100, kViewY));
  ASSERT_TRUE(eventually([&] { return placed_x(cards()[0], "file") > kViewX + 99; }, 20s)) << cards()[0].second.dump();
  EXPECT_TRUE(anna.wait_for("file_moved", card_drawn(kViewX + 100), 30s));
  // Resized by its bottom-right corner handle, which stands beyond the size caption.
  const ui::Point corner = on_screen(kViewX + 100 + 124, kViewY + 145.3f);
  slow_drag(anna.input(), corner, {corner.x + 60, corner.y + 20});
  ASSERT_TRUE(eventually([&] { return placed_scale(cards()[0], "file") > 1.05; }, 20s))
      << cards()[0].second.dump() << anna.output();
  const json scale = placed_fields(cards()[0], "file").value("scale", json());
  ASSERT_TRUE(scale.is_array() && scale.size() == 2) << scale.dump();
  EXPECT_NEAR(scale[0].get<double>(), scale[1].get<double>(), 1e-4) << "proportions kept";
  anna.picture("file_resized");

  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_scale(cards()[0], "file") - 1) < 1e-3; }, 20s))
      << cards()[0].second.dump();
  anna.input().click(kUndo);
  ASSERT_TRUE(eventually([&] { return std::abs(placed_x(cards()[0], "file") - kViewX) < 0.5; }, 20s))
      << cards()[0].second.dump();
  EXPECT_TRUE(anna.wait_for("file_undone", card_drawn(kViewX), 30s));
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
