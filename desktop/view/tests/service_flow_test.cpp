// Screens under Xvfb with the application's own `update` against the service stand-in, typed
// into with real keys: the e-mail sign-in brings the dashboard, the create-board dialog
// creates the board and opens it in a new tab, and a tag added in the task card's tag editor
// is created in the board's project and the lists reload.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string_view>

#include "real_input_fixture.hpp"
#include "stand_in.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/update/update.hpp"
#include "tarvel/desktop/view/selection_popups.hpp"
#include "tarvel/desktop/view/shell.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"

namespace tarvel::desktop::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real `update` against an in-process service. A test fills an AppState, calls start_app,
// sends input and then waits with pump_until for the state to change, because replies arrive from
// another runtime and not within the key press. What was sent is read back from
// `service_.requests()`.
class ServiceFlow : public testing::RealInputTest {
 protected:
  void SetUp() override {
    // The process id keeps two test processes running at once out of each other's directory. Tests
    // within one process share the path, which works because TearDown deletes it after each of
    // them.
    dir_ = fs::temp_directory_path() / ("tarvel-sign-in-flow-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The final 1 overwrites a value already in the environment, so a developer's own setting
    // cannot send the test elsewhere. Both variables are set before a test calls start_app.
    setenv("TARVEL_API", service_.base_url().c_str(), 1);
    setenv("TARVEL_SESSION_FILE", (dir_ / "session.json").c_str(), 1);
  }
  void TearDown() override {
    // A board a test opened goes while the window's device it was built on is still there.
    if (runner)
      for (const BoardTab& tab : runner->state().tabs)
        if (tab.id) board::board_runtimes_tls().remove(*tab.id).reset();
    // This board state lives outside the fixture, so without the reset the next test in the
    // process would start with it.
    board::active_board_id_tls().clear();
    board::forget_all_boards();
    unsetenv("TARVEL_API");
    unsetenv("TARVEL_SESSION_FILE");
    fs::remove_all(dir_);
  }
  // Pumps until the condition holds or the time is up; the sign-in runs on the task runtime.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right even if the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds returns without a pump,
    // and one that comes true in the last pump still counts even if the time has just run out.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(1);
    }
    return true;
  }
  // Takes key names rather than characters, such as "Return" or "period". The pump after each key
  // lets the application handle it before the next one arrives.
  void type(std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      input->key(key);
      pump(1);
    }
  }
  // Built with the fixture, before SetUp runs, so its base URL is known there, and destroyed only
  // after TearDown.
  tarvel::test::ServiceStandIn service_;
  fs::path dir_;
};

TEST_F(ServiceFlow, TheCreateBoardDialogCreatesTheBoardAndOpensItInANewTab) {
  AppState state;
  state.auth_status = AuthStatus::SignedIn;
  state.auth_token = "test-token";
  // The single project is the one the request body must name below, although the test never picks
  // a project in the dialog.
  state.projects = std::vector<ProjectListItem>{{"p1", "Один", "", "", false}};
  start_app({900, 640}, shell_view, std::move(state), [](AppState& s, Message m) { return update(s, std::move(m)); });
  runner->send(Message::OpenCreateBoard{});
  ASSERT_TRUE(pump_until([&] { return runner->state().create_board_open; }, 5s));
  pump(3);
  // The title field is the card's first full-width row (480 less the padding of 24).
  std::optional<ui::Rect> title;
  // The exact row height is not fixed here, so heights from 30 to 49.5 are tried in half steps at
  // width 432, which is 480 - 2 * 24. The box with the smallest y wins.
  for (float h = 30; h < 50; h += 0.5f)
    for (const ui::Rect& r : boxes_sized(432, h))
      if (!title || r.y < title->y) title = r;
  ASSERT_TRUE(title.has_value());
  input->click(title->center());
  pump(3);
  type({"p", "l", "a", "n"});
  // Waiting for the whole word makes sure that Return submits "plan" and not a part of it.
  ASSERT_TRUE(pump_until([&] { return runner->state().new_board_title == "plan"; }, 5s));
  shot("create_board_flow_typed");
  // Drops the requests made so far, so the search below sees just those that follow Return.
  service_.clear_requests();
  input->key("Return");
  // Creating the board needs a round trip to the service, hence 20 seconds where purely local
  // changes get 5.
  ASSERT_TRUE(pump_until([&] { return runner->state().tabs.size() == 2; }, 20s)) << "no tab opened";
  std::optional<nlohmann::json> body;
  // The recorded body is JSON text inside a string, so it is parsed before the comparison.
  // Comparing parsed values makes the key order irrelevant.
  for (const auto& r : service_.requests())
    if (r.at("method") == "POST" && r.at("target") == "/boards") body = nlohmann::json::parse(r.at("body").get<std::string>());
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, (nlohmann::json{{"project_id", "p1"}, {"title", "plan"}, {"visibility", "private"}}));
  const AppState& after = runner->state();
  EXPECT_FALSE(after.create_board_open);
  EXPECT_EQ(after.active_tab, 1u);
  EXPECT_EQ(after.tabs[1].title, "plan");
  // The test does not know the new board's id in advance, so it checks only that there is one,
  // testing the optional before reading it.
  EXPECT_TRUE(after.tabs[1].id && !after.tabs[1].id->empty());
  shot("create_board_flow_opened");
}

// Shows the tag popup alone, so searches for boxes by size cannot hit other parts of the window.
// When there is no popup an empty space stands in, since a view has to return an element.
ui::Element tags_popup(const AppState& state) {
  auto popup = selection_popup(state, "tc-tags", {});
  return ui::container(popup ? std::move(*popup) : ui::Element(ui::space())).padding(20);
}

TEST_F(ServiceFlow, TypingTheEmailFormAndEnterBringTheDashboard) {
  AppState state;
  // With this off a single provider button remains, which is what makes `providers[0]` below the
  // e-mail one.
  state.google_login_enabled = false;
  start_app({900, 640}, shell_view, std::move(state), [](AppState& s, Message m) { return update(s, std::move(m)); });
  shot("sign_in_flow_start");
  // The one provider button left is "Продолжить с email".
  std::vector<ui::Rect> providers;
  for (float h = 30; h < 50 && providers.empty(); h += 0.5f) providers = boxes_sized(322, h);
  ASSERT_EQ(providers.size(), 1u);
  input->click(providers[0].center());
  ASSERT_TRUE(pump_until([&] { return runner->state().email_login_open; }, 5s));
  std::vector<ui::Rect> fields;
  // `fields` is replaced at each height, not added to, so the loop stops early only when two boxes
  // share one height.
  for (float h = 30; h < 50 && fields.size() < 2; h += 0.5f) fields = boxes_sized(300, h);
  ASSERT_GE(fields.size(), 2u);
  input->click(fields[0].center());
  pump(3);
  const ui::Modifiers shift{true, false, false, false};
  for (const char* key : {"a", "n", "n", "a", "@", "e", "x", "period", "r", "u"}) {
    if (std::string_view(key) == "@") input->key("2", shift);
    else input->key(key);
    pump(1);
  }
  input->click(fields[1].center());
  pump(3);
  for (const char* key : {"s", "e", "c", "r", "e", "t"}) {
    input->key(key);
    pump(1);
  }
  pump(3);
  EXPECT_EQ(runner->state().login_email, "anna@ex.ru");
  EXPECT_EQ(runner->state().login_password, "secret");
  shot("sign_in_flow_typed");
  input->key("Return");
  ASSERT_TRUE(pump_until([&] { return runner->state().auth_status == AuthStatus::SignedIn; }, 20s));
  // The dashboard asks for its boards.
  ASSERT_TRUE(pump_until(
      [&] {
        for (const auto& r : service_.requests())
          if (r.at("target") == "/boards/all") return true;
        return false;
      },
      20s));
  const ui::Pixels dashboard = shot("sign_in_flow_dashboard");
  // The test never sets this token, so it must have come in through the sign-in.
  EXPECT_EQ(runner->state().auth_token, "test-token");
  bool login_sent = false;
  // Looks for the address in the raw body text, so it has to be sent unescaped. One matching login
  // request is enough.
  for (const auto& r : service_.requests())
    if (r.at("target") == "/login") login_sent |= r.at("body").get<std::string>().find("anna@ex.ru") != std::string::npos;
  EXPECT_TRUE(login_sent);
  // The sign-in card is gone: the dashboard's white page and sidebar rule are on screen.
  EXPECT_TRUE(boxes_sized(322, providers[0].height).empty());
  // Reuses the sizes measured on the sign-in card, so a card still on screen would be found again.
  EXPECT_TRUE(boxes_sized(300, fields[0].height).empty());
  EXPECT_NE(dashboard.at(450, 320), (ui::Pixels::Rgba{0, 0, 0, 0}));
}

TEST_F(ServiceFlow, ATagAddedInTheTagEditorIsCreatedAndTheListsReload) {
  // Gives the service the same board, project and tag that the state below holds, so the reload
  // returns "Bug" together with the new tag.
  service_.command({{"cmd", "board"}, {"id", "tag-board"}, {"record", {{"id", "tag-board"}, {"project_id", "p1"}}}});
  service_.command({{"cmd", "owned_project"},
                    {"id", "p1"},
                    {"owner", "u1"},
                    {"statuses", nlohmann::json::array()},
                    {"tags", {{{"id", "t1"}, {"label", "Bug"}, {"color", "#222222"}}}}});
  board::insert_open_board("tag-board");
  AppState state;
  state.auth_status = AuthStatus::SignedIn;
  state.auth_token = "test-token";
  // The first tab is blank and the board sits at index 1, which active_tab points to.
  state.tabs = {BoardTab{}, BoardTab{"tag-board", "Задачи"}};
  state.active_tab = 1;
  state.selection = std::vector<SelectedElement>{SelectedElement{5, "task-card", {}, nlohmann::json::object(), false}};
  state.open_popup = "tc-tags";
  state.task_options_board_id = "tag-board";
  state.task_options_project_id = "p1";
  // Starting from one tag is what lets a count of two below stand for the creation.
  state.task_tags = {{"t1", "Bug", "#222222"}};
  start_app({400, 520}, tags_popup, std::move(state), [](AppState& s, Message m) { return update(s, std::move(m)); });
  shot("task_tags_before");
  // "+ Добавить тег" is the popup's lowest row.
  std::optional<ui::Rect> add;
  // The same height search as for the title field, but the largest y wins.
  for (float h = 20; h < 40; h += 0.5f)
    for (const ui::Rect& r : boxes_sized(230, h))
      if (!add || r.y > add->y) add = r;
  ASSERT_TRUE(add.has_value());
  input->click(add->center());
  ASSERT_TRUE(pump_until([&] { return runner->state().task_option_add_kind.has_value(); }, 5s));
  // The add form takes the button's place, its name field first.
  shot("task_tags_add_form");
  // `add` still holds the button's old place, and the offset of 40 and 20 from its corner lands in
  // the name field.
  input->click({add->x + 40, add->y + 20});
  pump(3);
  type({"d", "e", "s", "i", "g", "n"});
  ASSERT_TRUE(pump_until([&] { return runner->state().new_task_option_name == "design"; }, 5s))
      << runner->state().new_task_option_name;
  service_.clear_requests();
  input->key("Return");
  ASSERT_TRUE(pump_until([&] { return runner->state().task_tags.size() == 2; }, 20s));
  // A second tag in the state does not prove a reload, so the GET is waited for separately.
  ASSERT_TRUE(pump_until(
      [&] {
        for (const auto& r : service_.requests())
          if (r.at("method") == "GET" && r.at("target") == "/projects/p1/tags") return true;
        return false;
      },
      20s))
      << "the lists reload after the creation";
  std::vector<std::string> lines;
  for (const auto& r : service_.requests()) lines.push_back(r.at("method").get<std::string>() + " " + r.at("target").get<std::string>());
  ASSERT_FALSE(lines.empty());
  // The log was cleared just before Return, so the first entry shows that the creation went out
  // ahead of any reload.
  EXPECT_EQ(lines.front(), "POST /projects/p1/tags");
  EXPECT_EQ(runner->state().task_tags.back().label, "design");
  EXPECT_FALSE(runner->state().task_option_add_kind) << "the add form closes";
  shot("task_tags_added");
  board::remove_open_board("tag-board");
}

}  // namespace
}  // namespace tarvel::desktop::view
