// The dashboard's card menus: where they open, their favourite item, and what their items and
// backdrop send.
#include <gtest/gtest.h>

#include <set>

#include "tarvel/desktop/view/dashboard_menus.hpp"
#include "tarvel/desktop/view/home_dashboard.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Menus = testing::ViewTest;

// The card's corner is the pointer moved left by 220 and up by 39, then kept 8 from the window's
// edges: (600, 300) gives (380, 261). The limits follow from card heights of 271 for a board and
// 189 for a project: in 400 × 300 the board card stops at x = 400 - 220 - 8 = 172 and y = 300 -
// 271 - 8 = 21. Without a window size the expected points match a window of 1280 × 800. When the
// window is smaller than the card, the lower bound of 8 wins.
TEST_F(Menus, MenusOpenToThePointersLowerLeftInsideTheWindow) {
  struct Case {
    DashboardMenu menu;
    ui::Point pointer;
    std::optional<WindowSize> window;
    ui::Point at;
  };
  const std::vector<Case> cases{
      {DashboardMenu::Board, {1500, 900}, std::nullopt, {1052, 521}},
      {DashboardMenu::Project, {1500, 900}, std::nullopt, {1052, 603}},
      {DashboardMenu::Board, {1500, 900}, WindowSize{400, 300}, {172, 21}},
      {DashboardMenu::Project, {1500, 900}, WindowSize{400, 300}, {172, 103}},
      {DashboardMenu::Board, {10, 20}, std::nullopt, {8, 8}},
      {DashboardMenu::Project, {10, 20}, WindowSize{400, 300}, {8, 8}},
      {DashboardMenu::Board, {100, 100}, WindowSize{100, 100}, {8, 8}},
      {DashboardMenu::Board, {600, 300}, WindowSize{1200, 800}, {380, 261}},
  };
  for (const Case& c : cases) EXPECT_EQ(context_menu_position(c.menu, c.pointer, c.window), c.at) << c.pointer.x << "," << c.pointer.y;
}

TEST_F(Menus, TheBoardMenuSendsItsActionsAndItsBackdropClosesIt) {
  AppState s;
  s.window_size = WindowSize{900, 700};
  // The list is present but empty, so the menu's target cannot be found in it and its favourite
  // state has to fall back to not favourite.
  s.board_list = std::vector<BoardListItem>{};
  s.board_menu_target = BoardRef{"b-1", "Ретро"};
  // Moving the anchor left by 220 and up by 39 puts the card at (280, 161); the press and pixel
  // ranges below are written from that corner.
  s.board_menu_anchor = {500, 200};
  show(dashboard_menu_layers(s, ui::space(ui::Fill, ui::Fill)), {900, 700});
  const ui::Pixels p = draw("board_menu");
  // The card at (280, 161), 220 wide.
  std::vector<Message::Kind> kinds;
  // Presses run down the card's middle, x = 280 + 110, in steps of 4, so an item is hit several
  // times. Repeats in a row collapse into one entry, which leaves the items in their order from
  // top to bottom.
  for (float y = 161; y < 161 + 240; y += 4)
    for (const Message& m : click({390, y}))
      if (kinds.empty() || kinds.back() != m.kind()) kinds.push_back(m.kind());
  std::vector<Message::Kind> actions;
  // Presses that reach no action can still send Tick or the closing message. Removing both leaves
  // a list that can be compared exactly, order included.
  for (auto k : kinds)
    if (k != Message::Kind::Tick && k != Message::Kind::CloseBoardMenu) actions.push_back(k);
  EXPECT_EQ(actions, (std::vector<Message::Kind>{Message::Kind::StartRenameBoard, Message::Kind::ToggleFavoriteBoard,
                                                 Message::Kind::ExportBoard, Message::Kind::OpenShareDialog,
                                                 Message::Kind::AskDeleteBoard}));
  const auto outside = click({50, 50});
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_TRUE(outside[0].is<Message::CloseBoardMenu>());
  // A board missing from the list offers "В избранное" with a grey star: nothing yellow.
  int yellow = 0;
  // The scan covers the card's full width of 220 and its first 240 rows. A pixel counts as yellow
  // with strong red, fairly strong green and little blue, so grey, with its equal channels, cannot
  // match.
  for (int y = 161; y < 401; ++y)
    for (int x = 280; x < 500; ++x) {
      const auto c = p.at(std::uint32_t(x), std::uint32_t(y));
      yellow += c.r > 200 && c.g > 120 && c.b < 60;
    }
  EXPECT_EQ(yellow, 0);
}

TEST_F(Menus, AFavouriteProjectShowsTheYellowStarOnTheDashboard) {
  AppState s;
  s.auth_status = AuthStatus::SignedIn;
  s.window_size = WindowSize{1000, 700};
  // The last field marks the project as favourite, and its id equals the menu target's id, which
  // is how the menu can learn the state of its star.
  s.projects = std::vector<ProjectListItem>{ProjectListItem{"p-1", "Альфа", "", "", true}};
  s.project_menu_target = ProjectRef{"p-1", "Альфа"};
  // The same offset as for the board menu applies: (700 - 220, 300 - 39) puts the card at (480,
  // 261), where the pixel scan starts.
  s.project_menu_anchor = {700, 300};
  show(home_dashboard_view(s), {1000, 700});
  const ui::Pixels p = draw("project_menu_on_dashboard");
  int yellow = 0;
  for (int y = 261; y < 411; ++y)
    for (int x = 480; x < 700; ++x) {
      const auto c = p.at(std::uint32_t(x), std::uint32_t(y));
      yellow += c.r > 200 && c.g > 120 && c.b < 60;
    }
  // The bound asks for a visible patch of yellow without fixing the star's exact shape or its
  // smoothed edge.
  EXPECT_GT(yellow, 20);
  std::set<Message::Kind> kinds;
  // The presses stay inside the card, down its middle at x = 480 + 110, so a closing message here
  // would mean that a press went through the card to the backdrop.
  for (float y = 263; y < 367; y += 4)
    for (const Message& m : click({590, y})) kinds.insert(m.kind());
  EXPECT_TRUE(kinds.contains(Message::Kind::ToggleProjectFavorite));
  EXPECT_TRUE(kinds.contains(Message::Kind::DeleteProject));
  EXPECT_FALSE(kinds.contains(Message::Kind::CloseProjectMenu)) << "presses on the card stay on it";
}

}  // namespace
}  // namespace tarvel::desktop::view

namespace tarvel::desktop::view {
namespace {

using Dialogs = testing::ViewTest;

// Several dialogs can be open in the state at once, and the layer picks one: creating a board goes
// before deleting, and deleting before renaming. With nothing open there is no layer at all.
TEST_F(Dialogs, OnlyTheFirstOpenDialogShowsAndItsButtonsFollowTheirRules) {
  AppState d;
  EXPECT_FALSE(dashboard_dialog_layer(d).has_value());
  d.rename_open = true;
  d.rename_kind = "project";
  d.delete_confirm_target = BoardRef{"b-1", "Ретро"};
  // Shows the dialog for a state and presses a grid of points over the window's middle, 8 apart
  // down and 20 across, gathering the kinds of message sent. The presses do not change the state,
  // so the same dialog stays up for the whole sweep. A kind missing from the set means that no
  // pressed point sent it, which is how a disabled button or a hidden dialog is recognised.
  auto kinds_on = [&](const AppState& in, const char* png) {
    auto layer = dashboard_dialog_layer(in);
    EXPECT_TRUE(layer.has_value());
    show(std::move(*layer), {800, 600});
    draw(png);
    std::set<Message::Kind> kinds;
    for (float y = 150; y < 450; y += 8)
      for (float x = 200; x < 640; x += 20)
        for (const Message& m : click({x, y})) kinds.insert(m.kind());
    return kinds;
  };
  auto kinds = kinds_on(d, "dialog_delete");
  EXPECT_TRUE(kinds.contains(Message::Kind::ConfirmDeleteBoard)) << "delete wins over rename";
  EXPECT_FALSE(kinds.contains(Message::Kind::SubmitRenameBoard));
  // The rename and the delete target are still set from above, so three dialogs now compete for
  // the one layer.
  d.create_board_open = true;
  d.new_board_title = "   ";
  kinds = kinds_on(d, "dialog_create_board");
  EXPECT_FALSE(kinds.contains(Message::Kind::ConfirmDeleteBoard)) << "create board wins";
  EXPECT_FALSE(kinds.contains(Message::Kind::SubmitCreateBoard)) << "a blank title keeps Создать disabled";
  // The reset is needed because a leftover create or delete state would take precedence over the
  // rename dialog.
  d = {};
  d.rename_open = true;
  d.rename_kind = "project";
  d.rename_text = "Новое";
  kinds = kinds_on(d, "dialog_rename_project");
  EXPECT_TRUE(kinds.contains(Message::Kind::SubmitRenameBoard));
  EXPECT_TRUE(kinds.contains(Message::Kind::CloseBoardMenu)) << "the project's rename cancels with the board menu's close";
  d = {};
  d.import_open = true;
  d.import_project = ProjectRef{"p-1", "Альфа"};
  // The trailing slash leaves the path with an empty file name, so a check of the name instead of
  // the whole path would wrongly keep the import button disabled.
  d.import_file = "/tmp/";
  kinds = kinds_on(d, "dialog_import");
  EXPECT_TRUE(kinds.contains(Message::Kind::SubmitImportBoard)) << "a file without a last component still counts";
  EXPECT_TRUE(kinds.contains(Message::Kind::ChooseImportFile));
}

}  // namespace
}  // namespace tarvel::desktop::view
