// The dashboard pages drawn headless: the home overview, the boards grid and table, the
// projects pages and the account page, and the list rules behind them.
#include <gtest/gtest.h>

#include <fstream>

#include "tarvel/desktop/view/account_page.hpp"
#include "tarvel/desktop/view/board_lists.hpp"
#include "tarvel/desktop/view/dashboard_sections.hpp"
#include "tarvel/desktop/view/home_dashboard.hpp"
#include "tarvel/desktop/view/projects_pages.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

// Builds a list entry from an ISO date and derives the displayed date from it:
// "2024-03-05T10:00:00Z" becomes "05.03.2024". Text shorter than ten characters is shown as it is,
// since cutting parts out of it could throw. An empty date therefore stays empty, which the
// sorting tests rely on.
BoardListItem board(std::string id, std::string title, std::string created_at, bool favourite = false,
                    std::string project = "p1", std::string owner = "u2", std::string owner_name = "Борис") {
  const std::string shown = created_at.size() >= 10
                                ? created_at.substr(8, 2) + "." + created_at.substr(5, 2) + "." + created_at.substr(0, 4)
                                : created_at;
  return {std::move(id), std::move(title), shown, std::move(created_at), shown, std::move(project), std::move(owner),
          std::move(owner_name), std::nullopt, favourite};
}

// A signed-in state with user u1 and boards b0, b1 and so on, each a day newer than the one
// before. The index becomes the day of March, so the dates are real ones up to 31 boards.
AppState dashboard_state(std::size_t boards, std::size_t favourites) {
  AppState s;
  s.auth_status = AuthStatus::SignedIn;
  s.current_user = CurrentUser{"u1", "Анна Смирнова", "anna@example.com", "", "", std::nullopt};
  s.board_list.emplace();
  // Favourites fall on indexes 1, 4, 7 and so on, so reaching the asked number takes at least 3 ×
  // favourites - 1 boards: three favourites need eight. Odd indexes belong to project p1 and even
  // ones to p2, and b0 alone is owned by the current user.
  for (std::size_t i = 0; i < boards; ++i)
    s.board_list->push_back(board("b" + std::to_string(i), "Доска " + std::to_string(i + 1),
                                  "2024-03-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "T10:00:00Z",
                                  i % 3 == 1 && i / 3 < favourites, i % 2 ? "p1" : "p2", i == 0 ? "u1" : "u2"));
  s.projects = std::vector<ProjectListItem>{{"p1", "Маркетинг", "01.02.2024", "2024-02-01", true},
                                            {"p2", "Разработка", "15.01.2024", "2024-01-15", false}};
  return s;
}

// Comparing ids keeps the failure output readable and checks the order. The pointers refer into
// the searched list, so that list must outlive them.
std::vector<std::string> ids(const std::vector<const BoardListItem*>& boards) {
  std::vector<std::string> out;
  for (const BoardListItem* b : boards) out.push_back(b->id);
  return out;
}

// The tests find cards and buttons by their box size, as the layout gives no names. A changed size
// in the view therefore shows up here as a wrong count or an empty result, not as a missing
// widget.
class Dashboard : public testing::ViewTest {
 protected:
  // Distinct boxes of exactly this size.
  std::vector<ui::Rect> sized(float w, float h) const {
    // A parent and a child that fill the same rectangle follow each other in the box list, so
    // dropping a repeat of the last kept box counts them once. The tolerance of half a unit
    // absorbs fractional layout sizes.
    std::vector<ui::Rect> out;
    for (const ui::Rect& b : boxes())
      if (std::abs(b.width - w) < 0.5f && std::abs(b.height - h) < 0.5f && (out.empty() || out.back() != b)) out.push_back(b);
    return out;
  }
  // Serves widgets whose width depends on the window, where the height alone is fixed.
  std::vector<ui::Rect> of_height(float h) const {
    std::vector<ui::Rect> out;
    for (const ui::Rect& b : boxes())
      if (std::abs(b.height - h) < 0.5f && (out.empty() || out.back() != b)) out.push_back(b);
    return out;
  }
};

TEST_F(Dashboard, HomeOverviewShowsSixRecentAndTheFavourites) {
  AppState s = dashboard_state(8, 3);
  // Guards the setup: the counts below are meaningful only if the spacing of favourites really
  // produced three.
  ASSERT_EQ(std::ranges::count_if(*s.board_list, [](const BoardListItem& b) { return b.favorite; }), 3);
  show(home_dashboard_view(s), {1280, 900});
  draw("dashboard_home_overview");
  EXPECT_EQ(sized(26, 26).size(), 6u + 3u);  // one "more" button per compact card
  // A search that matches nothing empties both lists.
  s.dashboard_search = "НЕТ ТАКОЙ";
  show(home_dashboard_view(s), {1280, 900});
  draw("dashboard_home_no_match");
  EXPECT_EQ(sized(26, 26).size(), 0u);
  // Seven favourites: the first six.
  AppState many = dashboard_state(21, 7);
  // Both sections now hold more than they show: 21 boards are cut to six recent ones and seven
  // favourites to six, which makes twelve cards.
  show(dashboard_section_view(many), {1000, 900});
  EXPECT_EQ(sized(26, 26).size(), 6u + 6u);
}

TEST_F(Dashboard, GridOfFourIsARowOfThreeThenOneCardAndTwoPlaces) {
  AppState s = dashboard_state(4, 1);
  s.dashboard_section = "boards";
  show(home_dashboard_view(s), {1280, 900});
  draw("dashboard_boards_grid");
  // Each grid card has one area 170 high, so these boxes stand for the cards in reading order:
  // three share the first row, and the fourth starts the next one.
  const std::vector<ui::Rect> thumbs = of_height(170);
  ASSERT_EQ(thumbs.size(), 4u);
  EXPECT_EQ(thumbs[0].y, thumbs[1].y);
  EXPECT_EQ(thumbs[1].y, thumbs[2].y);
  EXPECT_GT(thumbs[3].y, thumbs[0].y);
  EXPECT_EQ(thumbs[3].x, thumbs[0].x);
  EXPECT_NEAR(thumbs[3].width, thumbs[0].width, 0.5f);  // a third of the row, not the whole of it
  // Pressing a card's more button opens its menu only.
  const ui::Rect more = sized(26, 26).front();
  // The more button lies on a card that is itself pressable. The loop below makes sure the press
  // is not passed on to the card, which would open the board together with its menu.
  const auto sent = click(more.center());
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(sent.back().is<Message::OpenBoardMenu>());
  for (const Message& m : sent) EXPECT_FALSE(m.is<Message::OpenBoard>());
}

// A row outside the window has no boxes, so the first and the last board are looked for by
// scrolling to both ends and pressing, not by searching the layout.
TEST_F(Dashboard, ALongListBuildsOnlyTheRowsOnScreenAndScrollsToTheLast) {
  struct Case {
    const char* mode;
    const char* last;  // the board under the first column of the last row
  };
  // The grid has three cards to a row, so 300 boards end with the row b297, b298, b299, and its
  // first column holds b297. The table has one board to a row and ends with b299.
  for (const Case& c : {Case{"grid", "b297"}, Case{"list", "b299"}}) {
    AppState s = dashboard_state(0, 0);
    s.dashboard_section = "boards";
    s.board_view_mode = c.mode;
    for (int i = 0; i < 300; ++i)  // one date: the service's order is kept
      s.board_list->push_back(board("b" + std::to_string(i), "Доска " + std::to_string(i), "2024-03-05T10:00:00Z"));
    show(home_dashboard_view(s), {1280, 900});
    // Ten million pixels is far more than the list is long, so the view stops at its end whatever
    // the offset was before. A positive delta goes to the top and a negative one to the bottom.
    send({ui::MouseMoved{{640, 500}}, ui::WheelScrolled{ui::WheelScrolled::Unit::Pixels, 0, 1e7f}});  // the top
    draw(std::string("dashboard_300_boards_") + c.mode);
    EXPECT_LT(boxes().size(), 300u) << c.mode << ": the layout holds the page, not 300 boards";
    // Walks down or up the column x = 300, as the sign of the step says, and returns the id of the
    // first board that a press opens, or an empty string when none does. Going down finds the
    // first visible board; going up from the bottom edge finds the last one.
    auto first_opened = [&](float from, float to, float step) -> std::string {
      for (float y = from; step > 0 ? y < to : y > to; y += step)
        for (const Message& m : click({300, y}))
          if (m.is<Message::OpenBoard>()) return m.get<Message::OpenBoard>().id;
      return "";
    };
    EXPECT_EQ(first_opened(100, 900, 8), "b0") << c.mode;
    send({ui::MouseMoved{{640, 500}}, ui::WheelScrolled{ui::WheelScrolled::Unit::Pixels, 0, -1e7f}});
    draw(std::string("dashboard_300_boards_end_") + c.mode);
    EXPECT_EQ(first_opened(890, 100, -8), c.last) << c.mode;
  }
}

TEST_F(Dashboard, ListTableShowsOwnersAndOpensBoards) {
  AppState s = dashboard_state(5, 1);
  s.dashboard_section = "boards";
  s.board_view_mode = "list";
  // This board has no date, no owner name and a project id that is not in the list, so the row
  // must cope with all three gaps. It makes six rows together with the five from the state.
  s.board_list->push_back(board("b9", "Чужая без имени", "", false, "p9", "u3", ""));
  show(home_dashboard_view(s), {1280, 900});
  draw("dashboard_boards_list");
  // Every row of the table contains one box of 56 × 40, which gives both the number of rows and a
  // point to press in each.
  const std::vector<ui::Rect> chips = sized(56, 40);
  ASSERT_EQ(chips.size(), 6u);
  const auto sent = click(chips[0].center());
  ASSERT_FALSE(sent.empty());
  ASSERT_TRUE(sent.back().is<Message::OpenBoard>());
  // Newest first: the board of 5 March comes first, the one without a date last.
  EXPECT_EQ(sent.back().get<Message::OpenBoard>().id, "b4");
  const auto last = click(chips[5].center());
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back().get<Message::OpenBoard>().id, "b9");
}

// Equal keys keep the list's order: a and b share a date, and b, c and e share a name once case is
// ignored. An empty date compares as the earliest, so c comes last with the newest first and first
// with the oldest first. By name, the Latin titles come before the Cyrillic one.
TEST_F(Dashboard, SortsAreStableAndCaseBlind) {
  const std::vector<BoardListItem> list = {board("a", "beta", "2024-01-02"), board("b", "Alpha", "2024-01-02"),
                                           board("c", "alpha", ""), board("d", "Гамма", "2024-01-03"),
                                           board("e", "ALPHA", "2024-01-01")};
  std::vector<const BoardListItem*> v = search_boards(list, "");
  sort_boards(v, ListSortOrder::NewestFirst);
  EXPECT_EQ(ids(v), (std::vector<std::string>{"d", "a", "b", "e", "c"}));
  // The sort works in place, so the vector is filled afresh in list order each time. Sorting the
  // previous result again would let its order decide the ties.
  sort_boards(v = search_boards(list, ""), ListSortOrder::OldestFirst);
  EXPECT_EQ(ids(v), (std::vector<std::string>{"c", "e", "a", "b", "d"}));
  sort_boards(v = search_boards(list, ""), ListSortOrder::ByName);
  EXPECT_EQ(ids(v), (std::vector<std::string>{"b", "c", "e", "a", "d"}));
  // The search lower-cases both sides, Cyrillic too.
  EXPECT_EQ(ids(search_boards(list, "ALP")), (std::vector<std::string>{"b", "c", "e"}));
  EXPECT_EQ(ids(search_boards(list, "гАМ")), (std::vector<std::string>{"d"}));
  EXPECT_EQ(ids(filter_by_project(search_boards(list, ""), "p9")), (std::vector<std::string>{}));
  // A number outside the known orders falls back to the newest first instead of being an error.
  EXPECT_EQ(list_sort_order(7), ListSortOrder::NewestFirst);
}

// The current user's own board gives "You" even when it carries a name; otherwise the owner's name
// is shown, and a dash when that is empty. With no user known, ownership cannot be established and
// the name is used.
TEST_F(Dashboard, OwnerLabelIsYouTheNameOrADash) {
  const BoardListItem mine = board("a", "x", "", false, "p1", "u1", "Анна");
  const BoardListItem theirs = board("b", "x", "", false, "p1", "u2", "Борис");
  const BoardListItem nameless = board("c", "x", "", false, "p1", "u3", "");
  const CurrentUser anna{"u1", "Анна", "", "", "", std::nullopt};
  EXPECT_EQ(owner_label(mine, anna), "You");
  EXPECT_EQ(owner_label(theirs, anna), "Борис");
  EXPECT_EQ(owner_label(nameless, anna), "—");
  EXPECT_EQ(owner_label(mine, std::nullopt), "Анна");
  const BoardListItem empty_owner = board("d", "x", "", false, "p1", "", "");
  EXPECT_EQ(owner_label(empty_owner, CurrentUser{}), "—");  // an empty user id owns nothing
}

TEST_F(Dashboard, ProjectsShowNoOwnerTheyDoNotName) {
  AppState s = dashboard_state(4, 0);
  s.dashboard_section = "projects";
  // A project entry carries no owner, so the label is a dash even for a signed-in user.
  for (const ProjectListItem& p : *s.projects) EXPECT_EQ(project_owner_label(p), "—");
  s.projects->push_back({"p3", "дизайн", "03.03.2024", "2024-03-03", false});
  s.project_sort = 1;
  show(home_dashboard_view(s), {1280, 900});
  draw("dashboard_projects_grid");
  s.projects_view_mode = "list";
  show(home_dashboard_view(s), {1280, 900});
  draw("dashboard_projects_list");
  s.dashboard_search = "нет такого";
  show(home_dashboard_view(s), {1280, 900});
  draw("dashboard_projects_none");
}

TEST_F(Dashboard, ProjectBoardsPageIgnoresTheSearch) {
  AppState s = dashboard_state(6, 1);
  // The settings section and a search that matches nothing are both set, to show that an open
  // project takes precedence over either of them.
  s.dashboard_section = "settings";
  s.dashboard_search = "нет такой";
  s.open_project = ProjectRef{"p1", "Маркетинг"};
  show(home_dashboard_view(s), {1280, 900});
  draw("dashboard_project_boards");
  // Of the six boards, the odd indexes 1, 3 and 5 belong to p1, so three cards appear. No board
  // belongs to p7, and its page below stays without cards.
  EXPECT_EQ(of_height(170).size(), 3u);
  s.open_project = ProjectRef{"p7", "Пустой"};
  show(dashboard_section_view(s), {1000, 700});
  EXPECT_EQ(of_height(170).size(), 0u);
}

// The limit counts characters, not bytes. In UTF-8 the four letters of "абвг" take eight bytes and
// the six of "пароль" take twelve, yet both are too short; "абвгдежз" has exactly eight characters
// and passes, while seven digits do not.
TEST_F(Dashboard, PasswordChangeNeedsEightCharacters) {
  AppState s = dashboard_state(0, 0);
  s.dashboard_section = "settings";
  s.profile_display_name = "  ";
  s.profile_notice = "Сохранено.";
  s.password_notice = "Пароль изменён";
  for (const auto& [password, enabled] : {std::pair{"пароль", false}, std::pair{"абвг", false},
                                          std::pair{"абвгдежз", true}, std::pair{"1234567", false}}) {
    s.new_password = password;
    show(dashboard_section_view(s), {800, 1100});
    if (enabled) draw("dashboard_account");
    // The change button is the lowest button on the page.
    ui::Rect lowest{};
    // The button's height is its padding of 9 above and below plus one line of 14-unit text at a
    // line height of 1.3, 36.2 in all. Among boxes of that height the one furthest down is taken.
    for (const ui::Rect& b : of_height(9 + 14 * 1.3f + 9))
      if (b.y >= lowest.y) lowest = b;
    // The rectangle starts out empty, so a width of zero means that no button of the expected
    // height was found.
    ASSERT_GT(lowest.width, 0);
    const auto sent = click(lowest.center());
    const bool submitted = std::ranges::any_of(sent, [](const Message& m) { return m.is<Message::SubmitPasswordChange>(); });
    EXPECT_EQ(submitted, enabled) << password;
  }
}

}  // namespace
}  // namespace tarvel::desktop::view

namespace tarvel::desktop::view {
namespace {

TEST_F(Dashboard, UserMenuCardKeepsPressesAndTheRestClosesIt) {
  AppState s = dashboard_state(2, 0);
  s.user_menu_open = true;
  show(home_dashboard_view(s), {1000, 700});
  draw("dashboard_user_menu");
  ui::Rect card{};
  // The menu card is recognised by its width of 208. It should stand 12 from the left edge and end
  // 58 above the window's bottom, at y = 642.
  for (const ui::Rect& b : boxes())
    if (b.width == 208) card = b;
  ASSERT_GT(card.height, 0);
  EXPECT_EQ(card.x, 12);
  EXPECT_EQ(card.bottom(), 700 - 58);
  const auto on_card = click({card.x + 100, card.y + 8});
  // A press on the card's own surface sends a single Tick: the card has to take the press with
  // some message, or it would fall through to the layer behind and close the menu.
  ASSERT_EQ(on_card.size(), 1u);
  EXPECT_TRUE(on_card[0].is<Message::Tick>());
  const auto outside = click({600, 300});
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_TRUE(outside[0].is<Message::ToggleUserMenu>());
  const auto logout = click({card.x + 40, card.bottom() - 6 - 15});
  ASSERT_EQ(logout.size(), 1u);
  EXPECT_TRUE(logout[0].is<Message::Logout>());
}

TEST_F(Dashboard, NavigationSendsSectionsAndGuestHasNoName) {
  AppState s = dashboard_state(0, 0);
  s.current_user.reset();
  s.dashboard_section = "settings";
  show(home_dashboard_view(s), {1000, 700});
  draw("dashboard_settings_guest");
  // The points run down the navigation column at x = 100, with the entries 38 apart.
  const std::pair<float, const char*> items[] = {{90, "dashboard"}, {128, "boards"}, {166, "projects"}};
  for (const auto& [y, key] : items) {
    const auto sent = click({100, y});
    ASSERT_EQ(sent.size(), 1u) << key;
    ASSERT_TRUE(sent[0].is<Message::SetDashboardSection>());
    EXPECT_EQ(sent[0].get<Message::SetDashboardSection>().section, key);
  }
  // The board list is empty here, so the two rows come from the two projects. Removing the project
  // list altogether, as opposed to emptying it, must also give no rows.
  EXPECT_EQ(dashboard_list_rows(s).size(), 2u);
  s.projects.reset();
  EXPECT_TRUE(dashboard_list_rows(s).empty());
}

}  // namespace
}  // namespace tarvel::desktop::view
