// The board screen frame drawn headless over a board surface that draws nothing: the title
// width rule, where the floating notices go, the header and zoom control of an open board,
// and the loading screen that hides them while the board loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/state/board_chrome.hpp"
#include "tarvel/desktop/view/board_canvas.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

AppState board_tab(std::string title) {
  AppState s;
  s.auth_status = AuthStatus::SignedIn;
  s.tabs = {BoardTab{}, BoardTab{"screen-board", std::move(title)}};
  s.active_tab = 1;
  return s;
}

class BoardScreen : public testing::ViewTest {
 protected:
  void TearDown() override {
    board::remove_open_board("screen-board");
    board::publish_board_shared(nullptr);
  }
  // Pixels of the box that differ from white.
  static int marked(const ui::Pixels& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += !testing::near(p.at(std::uint32_t(x), std::uint32_t(y)), Rgba{255, 255, 255, 255}, 40);
    return n;
  }
};

TEST_F(BoardScreen, TheTitleWidthFollowsItsCharacterCount) {
  struct Case {
    const char* what;
    std::string title;
    bool editing;
    std::string input;
    float width;
  };
  const std::vector<Case> cases{
      {"one character", "Я", false, "", 80},
      {"30 characters", std::string(30, 'x'), false, "", 200},
      {"white space only", "   ", false, "", 118},  // "Без названия": 12 characters
      {"no title", "", false, "", 118},
      {"ten Cyrillic letters", "Ретроспект", false, "", 101},
      {"the editor's text counts while editing", "Ретроспект", true, "ab", 80},
      {"an empty editor", "Ретроспект", true, "", 80},
  };
  for (const auto& c : cases) {
    AppState s = board_tab(c.title);
    s.board_title_editing = c.editing;
    s.board_title_input = c.input;
    EXPECT_EQ(board_title_width(s), c.width) << c.what;
  }
}

TEST_F(BoardScreen, NoticesAreCentredByTheirAssumedWidthAndKeptInsideTheCorner) {
  EXPECT_EQ(upload_pill_position(0, 0), (ui::Point{8, 8}));
  EXPECT_EQ(error_banner_position(0, 0), (ui::Point{8, 8}));
  EXPECT_EQ(upload_pill_position(1000, 600), (ui::Point{425, 530}));
  EXPECT_EQ(error_banner_position(1000, 600), (ui::Point{320, 530}));
  EXPECT_EQ(error_banner_position(300, 60), (ui::Point{8, 8}));
}

TEST_F(BoardScreen, AnOpenBoardShowsTheHeaderTheZoomAndTheRightHandGroup) {
  board::insert_open_board("screen-board");
  auto shared = std::make_shared<board::BoardSharedState>();
  shared->zoom_percent = 100;
  shared->can_undo = true;
  shared->notice = "Не удалось загрузить файл";
  shared->viewport_size = {960, 600};
  board::publish_board_shared(shared);
  AppState s = board_tab("Демо-доска");
  s.zoom_menu_open = true;
  s.board_notice = BoardNotice{"Доска сохранена", false};
  show(board_screen_view(s, testing::quiet_surface()), {960, 600});
  const ui::Pixels p = draw("board_screen_open");
  EXPECT_GT(marked(p, 140, 20, 240, 45), 20) << "the title";
  EXPECT_GT(marked(p, 820, 560, 940, 590), 20) << "the zoom bar";
  EXPECT_GT(marked(p, 12, 100, 64, 500), 100) << "the palette";
  EXPECT_GT(marked(p, 740, 480, 940, 540), 20) << "the zoom menu above the bar";
  EXPECT_GT(marked(p, 600, 14, 950, 50), 40) << "share and the participants";
  // The error banner: #C02B2B from (300, 530).
  const Rgba banner = p.at(306, 549);  // left of the text
  EXPECT_TRUE(banner.r > 150 && banner.g < 110 && banner.b < 110) << int(banner.r) << "," << int(banner.g) << "," << int(banner.b);
  // The success toast below the top centre.
  EXPECT_TRUE(testing::near(p.at(480, 76), Rgba{0xEC, 0xFD, 0xF5, 255}, 6)) << int(p.at(480, 76).g);
}

TEST_F(BoardScreen, WhileTheBoardLoadsTheLoadingScreenCoversEverythingBelowIt) {
  AppState s = board_tab("Демо-доска");
  s.board_notice = BoardNotice{"Ошибка", true};
  show(board_screen_view(s, testing::quiet_surface()), {960, 600});
  const ui::Pixels p = draw("board_screen_loading");
  const Rgba surface{0xFA, 0xFA, 0xFA, 255};
  EXPECT_TRUE(testing::near(p.at(20, 20), surface, 1)) << "no header";
  EXPECT_TRUE(testing::near(p.at(900, 575), surface, 1)) << "no zoom bar";
  EXPECT_EQ(marked(p, 12, 100, 64, 500), 0) << "no palette";
  EXPECT_GT(marked(p, 400, 280, 560, 320), 20) << "the loading text";
  // The error toast still shows over it.
  EXPECT_TRUE(testing::near(p.at(480, 76), Rgba{0xFE, 0xF2, 0xF2, 255}, 6));
}

// The header's "Объекты" button shows its tooltip below it when hovered, but not while its
// panel is open: the tooltip would cover the panel's header.
TEST_F(BoardScreen, NoTooltipOverAnOpenPanelsHeader) {
  board::insert_open_board("screen-board");
  auto shared = std::make_shared<board::BoardSharedState>();
  shared->viewport_size = {960, 600};
  board::publish_board_shared(shared);
  // The button's centre, along the header's middle.
  std::optional<float> x;
  for (float at = 150; at < 500 && !x; at += 2) {
    show(board_screen_view(board_tab("Демо-доска"), testing::quiet_surface()), {960, 600});
    const auto sent = click({at, 32});
    if (!sent.empty() && sent.back().kind() == Message::Kind::ToggleSidePanel) x = at + 12;  // into the 32-wide button
  }
  ASSERT_TRUE(x);
  for (const bool open : {false, true}) {
    AppState s = board_tab("Демо-доска");
    if (open) s.open_header_dropdown = "entities";
    show(board_screen_view(s, testing::quiet_surface()), {960, 600});
    send({ui::MouseMoved{{*x, 32}}});
    const ui::Pixels p = draw(std::string("board_screen_tooltip_") + (open ? "open" : "closed"));
    int dark = 0;  // the dark tooltip 6 below the button, under the header
    for (int y = 56; y < 80; ++y)
      for (int px = int(*x) - 30; px < int(*x) + 30; ++px) {
        const Rgba v = p.at(std::uint32_t(px), std::uint32_t(y));
        dark += v.r < 90 && v.g < 90 && v.b < 90;
      }
    EXPECT_EQ(dark > 40, !open) << dark;
  }
}

// The board screen's controls keep to the chrome insets that a fit of the content leaves out:
// the palette, header, right-hand group and zoom control each show within their band, and
// the part of the board between the bands is left uncovered.
TEST_F(BoardScreen, TheControlsKeepToTheInsetsAFitLeavesOut) {
  board::insert_open_board("screen-board");
  auto shared = std::make_shared<board::BoardSharedState>();
  shared->zoom_percent = 100;
  shared->viewport_size = {1024, 729};
  board::publish_board_shared(shared);
  const AppState s = board_tab("Демо-доска");
  show(board_screen_view(s, testing::quiet_surface()), {1024, 729});
  const ui::Pixels p = draw("board_screen_chrome");
  const BoardChromeInsets in = kBoardChromeInsets;
  const int l = int(in.left), t = int(in.top), r = 1024 - int(in.right), b = 729 - int(in.bottom);
  EXPECT_EQ(marked(p, l, t, r, b), 0) << "nothing over the uncovered part";
  EXPECT_GT(marked(p, 0, t, l, b), 100) << "the palette in the left band";
  EXPECT_GT(marked(p, 0, 0, 1024, t), 100) << "the header in the top band";
  EXPECT_GT(marked(p, l, b, r, 729), 20) << "the zoom control in the bottom band";
  // Each band is tight: the controls' edges (their light borders; the faint shadows aside) end
  // within a few pixels of their inset.
  const auto touched = [&](int x, int y) {
    return !testing::near(p.at(std::uint32_t(x), std::uint32_t(y)), Rgba{255, 255, 255, 255}, 12);
  };
  int palette_right = 0, header_bottom = 0, zoom_top = 729;
  for (int y = t; y < b; ++y)
    for (int x = 0; x < 200; ++x)
      if (touched(x, y)) palette_right = std::max(palette_right, x + 1);
  for (int y = 0; y < 200; ++y)
    for (int x = l; x < 1024; ++x)
      if (touched(x, y)) header_bottom = std::max(header_bottom, y + 1);
  for (int y = 600; y < 729; ++y)
    for (int x = l; x < r; ++x)
      if (touched(x, y)) zoom_top = std::min(zoom_top, y);
  EXPECT_LE(palette_right, l);
  EXPECT_GE(palette_right, l - 4) << "the palette reaches the left inset";
  EXPECT_LE(header_bottom, t);
  EXPECT_GE(header_bottom, t - 4) << "the header reaches the top inset";
  EXPECT_GE(zoom_top, b);
  EXPECT_LE(zoom_top, b + 4) << "the zoom control reaches the bottom inset";
}

}  // namespace
}  // namespace tarvel::desktop::view
