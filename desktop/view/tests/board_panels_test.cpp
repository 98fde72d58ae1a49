// The board side panels, the participants menu and the timer card drawn headless: the row
// limit of the objects panel, the summon search, the settings submenus' hover rules, the
// follow toggles, and the timer's warning, digits and blink.
#include <gtest/gtest.h>

#include <functional>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/view/board_panels.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

// The four-letter title keeps the title at its smallest width, 80, and the x positions in the
// panel tests are built on that 80. A longer title widens it and moves the panels: ten letters
// give 101.
AppState board_tab() {
  AppState s;
  s.auth_status = AuthStatus::SignedIn;
  s.tabs = {BoardTab{}, BoardTab{"panel-board", "Демо"}};
  s.active_tab = 1;
  return s;
}

// Seconds left at the board clock's 0: a running timer ends that many seconds on.
BoardTimer timer_of(std::uint8_t status, std::int64_t duration, std::int64_t left) {
  BoardTimer t;
  t.panel_open = true;
  t.status = static_cast<BoardTimerStatus>(status);
  t.duration_sec = duration;
  t.remaining_sec = left;
  // The end is in milliseconds on the board's clock, so 10 seconds left gives 10'000. With another
  // status the end keeps its default and remaining_sec alone carries the seconds.
  if (t.status == BoardTimerStatus::Running) t.ends_at = double(left) * 1000.0;
  return t;
}

// Returns the largest number of direct children that one node of the tree has, 0 for a lone leaf.
// A list's rows are siblings, so this bounds how many of them were built.
std::size_t widest_list(const ui::LayoutNode& node) {
  std::size_t n = node.children.size();
  for (const ui::LayoutNode& c : node.children) n = std::max(n, widest_list(c));
  return n;
}

// Picks out the messages of one kind and keeps their order, so a caller sweeping clicks down or
// across the view reads the results in screen order.
template <class T>
std::vector<T> of_kind(const std::vector<Message>& messages) {
  std::vector<T> out;
  for (const Message& m : messages)
    if (m.is<T>()) out.push_back(m.get<T>());
  return out;
}

// The clock, the shared board state, the local user and the followed user live outside the
// fixture. TearDown resets all four, or the next test would start with this one's participants or
// followed user.
class BoardPanels : public testing::ViewTest {
 protected:
  void SetUp() override {
    testing::ViewTest::SetUp();
    // With the clock held at 0, an end time in milliseconds is also the time left, and the drawing
    // doesn't depend on when the test runs.
    board::set_now_ms([] { return 0.0; });
  }
  void TearDown() override {
    board::set_now_ms({});
    board::publish_board_shared(nullptr);
    board::set_local_user_id("");
    board::follow_state_tls().followed_user.reset();
  }
  // Fills the state before publishing it, so the view can't read a half-filled one.
  std::shared_ptr<board::BoardSharedState> publish(std::function<void(board::BoardSharedState&)> fill) {
    auto shared = std::make_shared<board::BoardSharedState>();
    fill(*shared);
    board::publish_board_shared(shared);
    return shared;
  }
  // ASSERT_TRUE returns from this helper alone, not from the test that called it: after a missing
  // element the test goes on with whatever was shown before.
  void show_alone(std::optional<ui::Element> e, ui::Size size = {900, 600}) {
    ASSERT_TRUE(e.has_value());
    show(std::move(*e), size);
  }
  // Counts the pixels that satisfy f in a box whose right and bottom edges are left out. The box
  // has to lie inside the picture, as the coordinates are turned unsigned without a check.
  static int count(const ui::Pixels& p, int x0, int y0, int x1, int y1, const std::function<bool(Rgba)>& f) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += f(p.at(std::uint32_t(x), std::uint32_t(y)));
    return n;
  }
};

TEST_F(BoardPanels, TheObjectsPanelListsAtMost500RowsUnderTheirLabels) {
  publish([](board::BoardSharedState& s) {
    s.elements.push_back({"image", std::string("   "), {}, {}, 1, {}});
    s.elements.push_back({"pdf", std::nullopt, {}, {}, 2, {}});
    s.elements.push_back({"comet", std::nullopt, {}, {}, 3, {}});
    s.elements.push_back({"frame", std::string("Итоги"), {}, {}, 4, {}});
    // Ids 5 to 600 follow the four above, so each id equals its object's place in the list. The id
    // of the last row therefore gives the row limit directly, and 100 objects fall beyond it.
    for (std::uint64_t i = 5; i <= 600; ++i) s.elements.push_back({"text", std::nullopt, {}, {}, i, {}});
  });
  AppState s = board_tab();
  s.open_header_dropdown = "entities";
  show_alone(side_panel_layer(s));
  EXPECT_LT(widest_list(interface.layout()), 100u) << "only the rows in the list's window are built";
  const ui::Pixels p = draw("objects_panel");
  // The panel starts at the title width (80) + 175, 58 down; the first row zooms to its object.
  const float x = 80 + 175;
  const auto zoom = of_kind<Message::ZoomToObject>(click({x + 60, 58 + 10 + 14 + 6 + 14}));
  ASSERT_EQ(zoom.size(), 1u);
  EXPECT_EQ(zoom[0].element_id, 1u);
  EXPECT_GT(count(p, int(x) + 10, 70, int(x) + 290, 200, [](Rgba c) { return c.r < 150; }), 100) << "row labels";
  // Scrolled to its end, the list's last row is the 500th object's.
  send({ui::MouseMoved{{x + 100, 200}}, ui::WheelScrolled{ui::WheelScrolled::Unit::Pixels, 0, -1e7f}});
  draw("objects_panel_end");
  std::optional<std::uint64_t> last;
  // Clicks upwards in steps of 4 until one lands on a row, so the first hit is the lowest row and
  // its exact position needn't be known. If nothing is hit, last stays empty and the comparison
  // with 500 fails.
  for (float y = 460; y > 300 && !last; y -= 4)
    if (const auto at = of_kind<Message::ZoomToObject>(click({x + 60, y})); !at.empty()) last = at[0].element_id;
  EXPECT_EQ(last, 500u);
}

TEST_F(BoardPanels, AnEmptyBoardShowsNoObjects) {
  AppState s = board_tab();
  s.open_header_dropdown = "entities";
  show_alone(side_panel_layer(s));
  EXPECT_EQ(widest_list(interface.layout()), 2u) << "the heading and the note";
  // With no dropdown open there is no layer at all, rather than an empty panel, so a caller has to
  // handle the empty optional.
  EXPECT_FALSE(side_panel_layer(board_tab()).has_value());
}

TEST_F(BoardPanels, TheSummonSearchIsTrimmedAndCaseBlind) {
  publish([](board::BoardSharedState& s) {
    s.participants = {{"u-1", "Мария Петрова", {}}, {"u-2", "Olga", {}}, {"u-3", "  ", {}}};
  });
  AppState s = board_tab();
  s.open_header_dropdown = "summon";
  s.summon_picker_open = true;
  struct Case {
    std::string search;
    std::vector<std::string> keys;
  };
  // The second search holds only if case is folded for Cyrillic as well as ASCII and the spaces at
  // both ends are dropped: it then matches the second word of the first name.
  const std::vector<Case> cases{
      {"", {"u-1", "u-2", "u-3"}},
      {"  ПЕТРОВА ", {"u-1"}},
      {" OLG", {"u-2"}},
      {"u-3", {"u-3"}},  // a blank name is shown and searched as the key
      {"Никто", {}},
  };
  const float x = 80 + 175 + 84;
  for (const Case& c : cases) {
    s.participant_search = c.search;
    show_alone(side_panel_layer(s));
    std::vector<std::string> found;
    // Steps of 8 may hit one row several times, so a key equal to the last one found is dropped.
    // The keys end up in screen order, which the comparison also checks. Messages without a
    // session id summon everyone and are passed over.
    for (float y = 100; y < 300; y += 8)
      for (const auto& m : of_kind<Message::SummonToMyView>(click({x + 60, y})))
        if (m.session_id && (found.empty() || found.back() != *m.session_id)) found.push_back(*m.session_id);
    EXPECT_EQ(found, c.keys) << c.search;
    if (c.keys.empty()) draw("summon_nobody");
  }
  s.summon_picker_open = false;
  show_alone(side_panel_layer(s));
  const auto everyone = of_kind<Message::SummonToMyView>(click({x + 60, 58 + 6 + 14}));
  ASSERT_EQ(everyone.size(), 1u);
  EXPECT_FALSE(everyone[0].session_id.has_value()) << "the first row summons everyone";
}

TEST_F(BoardPanels, SettingsRowsCloseTheSubmenuButItsOwnRowsDoNot) {
  AppState s = board_tab();
  s.open_header_dropdown = "settings";
  s.hovered_menu_item = "grid";
  s.board_grid_type = "dots";
  s.show_sticker_authors = true;
  show_alone(side_panel_layer(s));
  const ui::Pixels p = draw("settings_grid_submenu");
  const float x = 80 + 175 + 42;
  // The menu rows are 1 + 14 + 16 + 14 high from y 64; the submenu sits right of the 238-wide menu.
  auto hover = [&](ui::Point at) {
    std::vector<std::string> keys;
    for (const auto& m : of_kind<Message::HoverMenuItem>(send({ui::MouseMoved{{1, 1}}, ui::MouseMoved{at}})))
      keys.emplace_back(m.item);
    return keys;
  };
  EXPECT_EQ(hover({x + 100, 64 + 16}), std::vector<std::string>{"grid"});
  EXPECT_EQ(hover({x + 100, 64 + 16 + 32}), std::vector<std::string>{"bg"});
  // An empty item closes the open submenu. The y is 64 + 64 + 8 + 16 = 152: two 32-high rows, a
  // gap of 8 and half a row.
  EXPECT_EQ(hover({x + 100, 64 + 2 * 32 + 8 + 16}), std::vector<std::string>{""}) << "the author toggle";
  // Rows of the submenu send no hover message, so grid stays the hovered item and the submenu
  // stays open while the pointer is inside it.
  EXPECT_TRUE(hover({x + 238 + 6 + 60, 64 + 16}).empty()) << "a grid row";
  const auto grid = of_kind<Message::SetGridType>(click({x + 238 + 6 + 60, 64 + 16}));
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(grid[0].grid, "none");
  // The set dots row and the author toggle carry a check mark.
  auto check_at = [&](int y0) { return count(p, int(x + 244 + 6), y0, int(x + 244 + 30), y0 + 32, [](Rgba c) { return c.r < 220; }); };
  EXPECT_GT(check_at(64 + 64), 10) << "dots";
  EXPECT_EQ(check_at(64 + 32), 0) << "lines";
  s.hovered_menu_item = "bg";
  s.board_background_color = {0xE3, 0xF2, 0xFD};
  show_alone(side_panel_layer(s));
  draw("settings_colour_submenu");
  // 5 * 31 + 15 is the middle of the sixth 31-high colour row. Its colour is the one already set,
  // and a click on it is still sent.
  const auto colour = of_kind<Message::SetBackgroundColor>(click({x + 244 + 80, 64 + 38 + 6 + 5 * 31 + 15}));
  ASSERT_EQ(colour.size(), 1u);
  EXPECT_EQ((std::array{colour[0].r, colour[0].g, colour[0].b}), (std::array<std::uint8_t, 3>{0xE3, 0xF2, 0xFD}));
}

TEST_F(BoardPanels, TheParticipantsMenuFollowsOthersButNotOneself) {
  board::set_local_user_id("me");
  publish([](board::BoardSharedState& s) {
    s.participants = {{"me", "Я", {}}, {"u-2", "Olga", {}}, {"u-3", "Pavel", {}}};
    s.local_user_owns_board = true;  // the owner may present
  });
  board::follow_state_tls().followed_user = "u-3";
  AppState s = board_tab();
  show(participants_menu(s), {240, 300});
  const ui::Pixels p = draw("participants_menu");
  std::vector<Message> follow_clicks;
  // Sweeps down the column of toggles at x 215. One toggle may be hit more than once, so the
  // checks below look at whom the messages name, not at how many there are.
  for (float y = 40; y < 200; y += 6) {
    auto got = click({215, y});
    follow_clicks.insert(follow_clicks.end(), got.begin(), got.end());
  }
  const auto follows = of_kind<Message::FollowParticipant>(follow_clicks);
  // Without this the loop below would pass on an empty list and prove nothing about one's own row.
  ASSERT_FALSE(follows.empty());
  for (const auto& f : follows) EXPECT_EQ(f.session_id, "u-2") << "no toggle on one's own row";
  EXPECT_FALSE(of_kind<Message::StopFollowing>(follow_clicks).empty()) << "the followed row's toggle and the banner";
  EXPECT_GT(count(p, 0, 0, 240, 60, [](Rgba c) { return c.r < 200; }), 50) << "header and banner";
  EXPECT_EQ(participant_display_name({{"a", " ", {}}}, "a"), "a");
  EXPECT_EQ(participant_display_name({{"a", "Анна", {}}}, "gone"), "пользователь");
}

TEST_F(BoardPanels, TheTimerWarnsInItsLastTenRunningSecondsAndBlinks) {
  EXPECT_EQ(timer_digits(0), "00:00");
  EXPECT_EQ(timer_digits(3599), "59:59");
  EXPECT_EQ(timer_digits(3600), "60:00");
  EXPECT_EQ(timer_digits(65), "01:05");
  struct Case {
    std::uint8_t status;
    std::int64_t r;
    bool warning;
  };
  // Each case is status, seconds left and the expected warning. The running timer warns from 10
  // down to 1, but not at 11 or at 0, and 5 seconds left in another status doesn't warn.
  for (const Case& c : std::vector<Case>{{1, 10, true}, {1, 1, true}, {1, 11, false}, {1, 0, false}, {2, 5, false}, {0, 5, false}}) {
    EXPECT_EQ(timer_warning(timer_of(c.status, 60, c.r), 0), c.warning) << int(c.status) << " " << c.r;
  }
  // The low limits on green and blue keep the card's light red background out of the count,
  // leaving the strongly red digits.
  auto red_digits = [&](const ui::Pixels& p) {
    return count(p, 0, 0, 900, 80, [](Rgba c) { return c.r > 180 && c.g < 90 && c.b < 90; });
  };
  auto background_at = [&](const ui::Pixels& p) { return p.at(275, 52); };
  AppState s = board_tab();
  s.board_timer = timer_of(1, 60, 10);
  show(timer_card_layer(s), {900, 200});
  const ui::Pixels warn_on = draw("timer_warning");
  board::set_now_ms([] { return 600.0; });  // the same second left, the blink's next step
  // 10'600 - 600 is still 10 seconds left, so only the blink differs from the first picture. The
  // next end, 11'600, leaves 11 seconds, one too many for the warning.
  s.board_timer.ends_at = 10'600;
  show(timer_card_layer(s), {900, 200});
  const ui::Pixels warn_off = draw("timer_warning_blink");
  s.board_timer.ends_at = 11'600;
  show(timer_card_layer(s), {900, 200});
  const ui::Pixels calm = draw("timer_running");
  EXPECT_GT(red_digits(warn_on), 30);
  EXPECT_EQ(red_digits(calm), 0);
  EXPECT_NE(background_at(warn_on).g, background_at(warn_off).g) << "the light red blinks";
  const Rgba violet = background_at(calm);
  EXPECT_TRUE(violet.b > violet.g) << int(violet.r) << "," << int(violet.g) << "," << int(violet.b);

  // Idle: the duration chips send their seconds; the close button stops the timer.
  s.board_timer = timer_of(0, 300, 300);
  show(timer_card_layer(s), {900, 200});
  draw("timer_idle");
  std::vector<Message> all;
  // Sweeps across the card's one row of controls in steps of 4, so the messages come in
  // left-to-right order. Repeats from one chip are dropped below, leaving 600, 300, 180.
  for (float x = 200; x < 720; x += 4) {
    auto got = click({x, 34});
    all.insert(all.end(), got.begin(), got.end());
  }
  std::vector<std::int64_t> durations;
  for (const auto& m : of_kind<Message::SetTimerDuration>(all))
    if (durations.empty() || durations.back() != m.seconds) durations.push_back(m.seconds);
  EXPECT_EQ(durations, (std::vector<std::int64_t>{600, 300, 180}));
  EXPECT_FALSE(of_kind<Message::ToggleTimer>(all).empty());
  EXPECT_FALSE(of_kind<Message::StopTimer>(all).empty());
  EXPECT_FALSE(of_kind<Message::AddTimerTime>(all).empty());
}

}  // namespace
}  // namespace tarvel::desktop::view
