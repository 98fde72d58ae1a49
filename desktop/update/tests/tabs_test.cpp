/*
 * Feeds messages to `update` on a hand-built `AppState` and checks three places that must agree
 * afterwards: the state itself, the board layer's shared record of active and open boards, and the
 * `session.json` written to the test directory. The tab tests call `update` directly and look at
 * the task it returns. The title-bar and focus tests send messages through a `ui::Runner` with a
 * fake host instead, because window moves, maximise toggles and widget focus only show there. Time
 * comes from the fixture's `now_`, which a test moves by hand.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "fake_host.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "tarvel/ui/runtime/application.hpp"
#include "ui_fixture.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

class Tabs : public testing::UpdateTest {
 protected:
  // Index 0 is the home tab that a fresh `AppState` already holds, so board "b<i>" sits at index
  // i: `with_boards(3, 3)` gives four tabs with "b3" active. Only the state is filled in; a test
  // that depends on the board layer's active id has to set it itself.
  static AppState with_boards(std::size_t count, std::size_t active) {
    AppState state;
    for (std::size_t i = 1; i <= count; ++i) state.tabs.push_back(BoardTab{"b" + std::to_string(i), "Доска " + std::to_string(i)});
    state.active_tab = active;
    return state;
  }
  // A session file that was never written reads as JSON null, so a comparison fails with a
  // readable difference instead of a parse exception.
  nlohmann::json saved_session() const { return nlohmann::json::parse(read_file(dir() / "session.json").value_or("null")); }
};

TEST_F(Tabs, CloseTabKeepsTheRightTabActive) {
  struct Case {
    // `boards` leaves out the home tab while `tabs_after` counts it, so three boards with nothing
    // closed give 4.
    std::size_t boards, active, closed;
    std::size_t tabs_after, active_after;
  };
  // In the fourth row the tabs are home, b1, b2, b3 with b3 active at index 3. Closing index 1
  // shifts b3 down to index 2, so the active index has to drop by one for the same board to stay
  // in view. Closing to the right of the active tab shifts nothing that matters, and the index
  // stays.
  const Case cases[] = {
      {3, 2, 0, 4, 2},  // the home tab never closes
      {3, 2, 9, 4, 2},  // beyond the end: ignored
      {3, 3, 3, 3, 2},  // the active last tab: the one before it
      {3, 3, 1, 3, 2},  // left of the active one: the same tab stays active
      {3, 1, 2, 3, 1},  // right of the active one
      {1, 1, 1, 1, 0},  // the only board: back home
  };
  for (const Case& c : cases) {
    AppState state = with_boards(c.boards, c.active);
    // `with_boards` sets only the index. The two ignored closes change nothing, so the comparison
    // at the end of the loop holds for them only if the board layer agreed with the state
    // beforehand.
    board::active_board_id_tls() = state.tabs[c.active].id.value_or("");
    EXPECT_TRUE(update(state, Message::CloseTab{c.closed}).empty());
    EXPECT_EQ(state.tabs.size(), c.tabs_after) << c.closed;
    EXPECT_EQ(state.active_tab, c.active_after) << c.closed;
    // The board layer must follow the tab now shown. A tab without an id and a missing active
    // board both turn into the same empty text, which covers the return to the home tab.
    EXPECT_EQ(board::active_board_id().value_or(""), state.tabs[state.active_tab].id.value_or(""));
  }
}

TEST_F(Tabs, ClosingATabDropsItsSessionAndSavesTheTabs) {
  AppState state = with_boards(2, 2);
  // The closed tab is not the active one: b2 is at index 2 and b1 in the background at index 1.
  // Its session and its open mark are put in by hand, since no real board is opened here, and both
  // have to go with the tab.
  board::board_runtimes_tls().insert("b1", std::make_unique<board::BoardSession>());
  board::insert_open_board("b1");
  update(state, Message::CloseTab{1});
  EXPECT_EQ(board::board_runtimes_tls().find("b1"), nullptr);
  EXPECT_FALSE(board::is_board_open("b1"));
  // `active` counts the home tab although `boards` leaves it out: with b1 gone, b2 is tab 1 but
  // entry 0 of the list.
  EXPECT_EQ(saved_session(), nlohmann::json::parse(R"({"active":1,"boards":[{"id":"b2","title":"Доска 2"}]})"));
}

TEST_F(Tabs, OpenBoardShowsAnExistingTabWithoutRenamingIt) {
  AppState state = with_boards(2, 0);
  // The id alone decides whether a tab exists. The title in the message is used just for a new
  // tab, so "Доска 1" stays.
  update(state, Message::OpenBoard{"b1", "Другое имя"});
  EXPECT_EQ(state.tabs.size(), 3u);
  EXPECT_EQ(state.active_tab, 1u);
  EXPECT_EQ(state.tabs[1].title, "Доска 1");
  // An unknown id is appended behind home, b1 and b2, which makes it index 3, and it becomes
  // active at once.
  update(state, Message::OpenBoard{"b9", "Новая"});
  ASSERT_EQ(state.tabs.size(), 4u);
  EXPECT_EQ(state.active_tab, 3u);
  EXPECT_EQ(state.tabs[3], (BoardTab{"b9", "Новая"}));
  EXPECT_EQ(board::active_board_id(), "b9");
  EXPECT_EQ(saved_session()["active"], 3);
}

TEST_F(Tabs, SelectingABoardTabResetsTheVotingView) {
  AppState state = with_boards(1, 1);
  // Each value here differs from what the test expects afterwards, so a field that is not reset
  // shows up.
  state.voting.setup_open = true;
  state.voting.votes_per_participant = 9;
  state.zoom_menu_open = true;
  state.open_tool_group = "draw";
  // Tab 1 is already active, yet selecting it still resets the view and starts the request; there
  // is no early return for the same tab.
  const AppTask task = update(state, Message::SelectTab{1});
  EXPECT_FALSE(task.empty());  // the members request, also for the tab already shown
  EXPECT_EQ(state.voting.votes_per_participant, 3);
  EXPECT_FALSE(state.voting.setup_open);
  EXPECT_FALSE(state.zoom_menu_open);
  EXPECT_FALSE(state.open_tool_group);
  EXPECT_EQ(board::active_board_id(), "b1");
  // The home tab has no board, so the board layer's active id must become empty rather than keep
  // "b1".
  update(state, Message::SelectTab{0});
  EXPECT_FALSE(board::active_board_id());
  // There are two tabs, so index 5 is out of range: no task comes back and the home tab stays
  // selected.
  EXPECT_TRUE(update(state, Message::SelectTab{5}).empty());
  EXPECT_EQ(state.active_tab, 0u);
}

TEST_F(Tabs, APressOnTheCanvasClosesEveryPopup) {
  // All popups are opened at once, although several would not be together in use, so that a single
  // message has to clear the whole set. `CloseToolGroup` reaches far beyond the tool group it is
  // named after.
  AppState state;
  state.open_tool_group = "shape";
  state.zoom_menu_open = state.link_popup_open = state.custom_color_picker_open = true;
  state.board_title_editing = state.summon_picker_open = state.participants_panel_open = true;
  state.open_popup = "fill";
  state.reaction_picker = ReactionPickerAnchor{1, 2, 3};
  state.open_header_dropdown = "settings";
  state.hovered_menu_item = "grid";
  update(state, Message::CloseToolGroup{});
  EXPECT_FALSE(state.open_tool_group || state.open_popup || state.reaction_picker || state.open_header_dropdown ||
               state.hovered_menu_item);
  EXPECT_FALSE(state.zoom_menu_open || state.link_popup_open || state.custom_color_picker_open ||
               state.board_title_editing || state.summon_picker_open || state.participants_panel_open);
}

// Escape closes an open popup of the selection toolbar first and leaves the tool alone; the
// next Escape closes the tool group and goes back to selecting.
TEST_F(Tabs, TheFirstEscapeClosesTheOpenPopupAndTheSecondReachesTheTool) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the state
    // to open its popup in.
    void (*open)(AppState&);
  };
  const Case cases[] = {
      {"the fill popup", [](AppState& s) { s.open_popup = "fill"; }},
      {"the link popup", [](AppState& s) { s.link_popup_open = true; }},
      {"the custom colour picker", [](AppState& s) {
         // Two fields are open in this case, yet one Escape has to leave `selection_popup_open`
         // false.
         s.open_popup = "stroke";
         s.custom_color_picker_open = true;
       }},
  };
  for (const auto& c : cases) {
    AppState state;
    state.current_tool = "shape";
    state.open_tool_group = "shape";
    c.open(state);
    // Without this check, a case whose setter opened nothing would pass the first Escape without
    // testing it.
    ASSERT_TRUE(selection_popup_open(state)) << c.what;
    update(state, Message::EscapePressed{});
    EXPECT_FALSE(selection_popup_open(state)) << c.what;
    EXPECT_EQ(state.current_tool, "shape") << c.what;
    EXPECT_EQ(state.open_tool_group, "shape") << c.what;
    // With no popup left, the same message now gets through to the tool and clears both the tool
    // and its group.
    update(state, Message::EscapePressed{});
    EXPECT_EQ(state.current_tool, "select") << c.what;
    EXPECT_FALSE(state.open_tool_group) << c.what;
  }
}

// Each Escape closes the topmost open dialog, menu or panel, one at a time and in the order the
// screens stack them; only when none is left does it reach the toolbar's popup and the tool.
// (The header's panels and menus open one at a time: each case has one of them.)
TEST_F(Tabs, EachEscapeClosesTheTopmostDialogMenuOrPanel) {
  // `set` opens a layer by writing the state directly and `open` reads it back, so the loop below
  // can treat flags, optionals and derived conditions alike.
  struct Layer {
    const char* what;
    bool (*open)(const AppState&);
    void (*set)(AppState&);
  };
  const Layer share{"the share dialog", [](const AppState& s) { return s.share.open; }, [](AppState& s) { s.share.open = true; }};
  const Layer support{"the support dialog", [](const AppState& s) { return s.support.open; },
                      [](AppState& s) { s.support.open = true; }};
  // The results have no flag of their own: they show for as long as `voting_status` reads "ended".
  // Escape therefore has to change what that function returns, not just clear a boolean.
  const Layer results{"the voting results", [](const AppState& s) { return voting_status(s.voting) == "ended"; },
                      [](AppState& s) { s.voting.state = nlohmann::json{{"status", "ended"}, {"sessionId", "s1"}}; }};
  const Layer setup{"the voting set-up", [](const AppState& s) { return s.voting.setup_open; },
                    [](AppState& s) { s.voting.setup_open = true; }};
  const Layer timer{"the timer card", [](const AppState& s) { return s.board_timer.panel_open; },
                    [](AppState& s) { s.board_timer.panel_open = true; }};
  const Layer people{"the participants menu", [](const AppState& s) { return s.participants_panel_open; },
                     [](AppState& s) { s.participants_panel_open = true; }};
  const Layer objects{"the objects panel", [](const AppState& s) { return s.open_header_dropdown.has_value(); },
                      [](AppState& s) { s.open_header_dropdown = "entities"; }};
  const Layer zoom{"the zoom menu", [](const AppState& s) { return s.zoom_menu_open; }, [](AppState& s) { s.zoom_menu_open = true; }};
  const Layer popup{"the toolbar's popup", [](const AppState& s) { return s.open_popup.has_value(); },
                    [](AppState& s) { s.open_popup = "fill"; }};
  // The tool stands last in the board lists and counts as closed once Escape has brought back
  // another tool than "shape".
  const Layer tool{"the shape tool", [](const AppState& s) { return s.current_tool == "shape"; },
                   [](AppState& s) { s.current_tool = "shape"; }};
  const Layer dialog{"the delete dialog", [](const AppState& s) { return s.delete_confirm_target.has_value(); },
                     [](AppState& s) { s.delete_confirm_target = BoardRef{"b1", "Доска 1"}; }};
  const Layer project_menu{"the project menu", [](const AppState& s) { return s.project_menu_target.has_value(); },
                           [](AppState& s) { s.project_menu_target = ProjectRef{"p1", "Проект"}; }};
  const Layer board_menu{"the board menu", [](const AppState& s) { return s.board_menu_target.has_value(); },
                         [](AppState& s) { s.board_menu_target = BoardRef{"b1", "Доска 1"}; }};
  const Layer user_menu{"the user menu", [](const AppState& s) { return s.user_menu_open; },
                        [](AppState& s) { s.user_menu_open = true; }};
  struct Case {
    std::size_t active_tab;
    std::vector<Layer> layers;  // top first
  };
  // Tab 1 is the board screen and tab 0 the home screen, each with its own stack. The share dialog
  // tops both, so it has to be checked first on either screen.
  const Case cases[] = {
      {1, {share, support, results, setup, timer, popup, tool}},
      {1, {people, popup, tool}},
      {1, {objects, popup, tool}},
      {1, {zoom, popup, tool}},
      {0, {share, dialog, project_menu, board_menu, user_menu}},
  };
  for (const Case& c : cases) {
    AppState state = with_boards(1, c.active_tab);
    // Every layer of the case is open before the first Escape, so the order of closing comes from
    // `update` and not from the order of opening.
    for (const Layer& l : c.layers) l.set(state);
    for (const Layer& l : c.layers) ASSERT_TRUE(l.open(state)) << l.what << " is open to begin with";
    for (std::size_t n = 0; n < c.layers.size(); ++n) {
      update(state, Message::EscapePressed{});
      // After Escape n + 1, layers 0 to n are closed and the rest still open. With n = 1 in the
      // first case, the share and support dialogs are gone and the voting results remain. Checking
      // all layers each time catches an Escape that closes two at once or skips one.
      for (std::size_t k = 0; k < c.layers.size(); ++k)
        EXPECT_EQ(c.layers[k].open(state), k > n) << c.layers[k].what << " after Escape " << n + 1;
    }
  }
}

// The title area: a second press within 400 ms toggles maximisation, a later one moves.
class TitleBar : public Tabs {
 protected:
  // Declared before `context_`, which is constructed from it: members are initialised in the order
  // of declaration.
  ui::PictureCache pictures_;
  ui::Context context_{ui::testing::shared_fonts(), pictures_};
};

TEST_F(TitleBar, PressesCloserThan400MsMaximise) {
  struct Case {
    double gap_ms;
    std::size_t toggles, moves;
  };
  // The first press moves the window in both cases. At 399 ms the second one toggles, giving one
  // toggle and one move; at exactly 400 ms it counts as a new press, giving two moves. The limit
  // itself is outside the double press.
  for (const Case c : {Case{399, 1, 1}, Case{400, 0, 2}}) {
    ui::testing::FakeHost host;
    ui::Application<AppState, Message> app;
    app.update = [](AppState& s, Message m) { return update(s, std::move(m)); };
    app.view = [](const AppState&) -> ui::Element { return ui::space(); };
    // The runner gets the real UI clock, but the gap between the presses is made by changing
    // `now_` alone, so the test does not depend on how fast the machine is.
    ui::Runner<AppState, Message> runner(std::move(app), host, context_, [] { return ui::Clock::now(); });
    runner.start();
    now_ = 10'000;
    runner.send(Message::TitleBarPressed{});
    // The first press has to be handled before `now_` moves on; handled together, both would see
    // the same time.
    runner.process({});
    now_ += c.gap_ms;
    runner.send(Message::TitleBarPressed{});
    runner.process({});
    EXPECT_EQ(host.maximized_toggles.size(), c.toggles) << c.gap_ms;
    EXPECT_EQ(host.moves.size(), c.moves) << c.gap_ms;
  }
}

// Tab and Shift+Tab through `update`: in tree order, and one step past either end leaves no
// widget focused.
TEST_F(TitleBar, FocusMessagesMoveInTreeOrderAndLeavePastTheEnds) {
  ui::testing::FakeHost host;
  ui::Application<AppState, Message> app;
  app.update = [](AppState& s, Message m) { return update(s, std::move(m)); };
  app.view = [](const AppState&) -> ui::Element {
    return ui::column({ui::text_input("Email", "").id("email"), ui::text_input("Пароль", "").id("password")});
  };
  ui::Runner<AppState, Message> runner(std::move(app), host, context_, [] { return ui::Clock::now(); });
  runner.start();
  struct Step {
    Message message;
    bool focused;
  };
  // With two inputs the focus goes email, password, nowhere. From there `FocusPrevious` enters at
  // the end again: password, email, nowhere. Leaving past an end is thus a stop of its own and not
  // a wrap-around.
  const Step steps[] = {{Message::FocusNext{}, true},     {Message::FocusNext{}, true},
                        {Message::FocusNext{}, false},    {Message::FocusPrevious{}, true},
                        {Message::FocusPrevious{}, true}, {Message::FocusPrevious{}, false}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    runner.send(steps[i].message);
    runner.process({});
    EXPECT_EQ(runner.ui().has_focus(), steps[i].focused) << "step " << i;
  }
}

}  // namespace
}  // namespace tarvel::desktop
