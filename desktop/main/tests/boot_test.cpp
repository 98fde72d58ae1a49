#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "stand_in.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/main/boot.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

class Boot : public testing::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                            "TARVEL_BOARD_ID"})
      unset_env(var);
    set_env("TARVEL_API", service.base_url());
    service.clear_requests();
  }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // plan reads it. The line break is deliberate: the token is expected back without it.
  void save_token(const std::string& token) { std::ofstream(dir() / "auth.token") << token << "\n"; }
  void set_credentials() {
    set_env("TARVEL_EMAIL", "demo@tarvel.local");
    set_env("TARVEL_PASSWORD", "secret");
  }
  // "METHOD /path" of every request, sorted: the tasks run at the same time.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.at("method").get<std::string>() + " " + r.at("target").get<std::string>());
    std::ranges::sort(out);
    return out;
  }
  // Gives the first request with that target, or null when there is none; reading a field of null
  // with at() then throws and fails the test.
  nlohmann::json request_to(std::string_view target) {
    for (const auto& r : service.requests())
      if (r.at("target") == target) return r;
    return nullptr;
  }
  // Sorted by the enum's order, since tasks finish in no fixed order; expected lists have to name
  // the kinds in that same order.
  static std::vector<Message::Kind> kinds(const std::vector<Message>& messages) {
    std::vector<Message::Kind> out;
    for (const Message& m : messages) out.push_back(m.kind());
    std::ranges::sort(out);
    return out;
  }

  test::ServiceStandIn service;
};

// Both ways to sign in are on offer, so this pins their precedence: the missing "POST /login"
// shows that the token won.
TEST_F(Boot, ASavedTokenIsCheckedAndTheEnvironmentSignInIsNotStarted) {
  save_token("test-token");
  set_credentials();
  const shell::BootPlan plan = shell::plan_boot();
  const AppState state = boot_state(plan);
  EXPECT_EQ(state.auth_status, AuthStatus::Checking);
  EXPECT_EQ(state.auth_token, "test-token");
  const auto messages = run(first_tasks(plan));
  EXPECT_EQ(kinds(messages), (std::vector{Message::Kind::CurrentUserLoaded, Message::Kind::PublicSettingsLoaded}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /me", "GET /server-settings/public"}));
  const nlohmann::json me = request_to("/me");
  // The empty default turns a missing header into a failed comparison instead of an exception.
  EXPECT_EQ(me.at("headers").value("authorization", ""), "Bearer test-token");
}

TEST_F(Boot, WithoutATokenBothVariablesStartTheEnvironmentSignIn) {
  set_credentials();
  const shell::BootPlan plan = shell::plan_boot();
  EXPECT_EQ(boot_state(plan).auth_status, AuthStatus::Checking);
  const auto messages = run(first_tasks(plan));
  EXPECT_EQ(kinds(messages), (std::vector{Message::Kind::LoginFinished, Message::Kind::PublicSettingsLoaded}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /server-settings/public", "POST /login"}));
  const auto body = nlohmann::json::parse(request_to("/login").at("body").get<std::string>());
  EXPECT_EQ(body.value("email", ""), "demo@tarvel.local");
  EXPECT_EQ(body.value("password", ""), "secret");
  // The messages may arrive in either order, so the sign-in's result is looked up by kind and not
  // by position.
  for (const Message& m : messages) {
    if (m.kind() == Message::Kind::LoginFinished) {
      EXPECT_EQ(m.get<Message::LoginFinished>().result, "test-token");
    }
  }
}

TEST_F(Boot, WithNeitherTheSignInScreenShowsAndOnlyTheSettingsAreAsked) {
  set_env("TARVEL_EMAIL", "demo@tarvel.local");  // alone it starts nothing
  const shell::BootPlan plan = shell::plan_boot();
  EXPECT_EQ(boot_state(plan).auth_status, AuthStatus::SignedOut);
  const auto messages = run(first_tasks(plan));
  // ASSERT and not EXPECT, because messages[0] is read below and must exist.
  ASSERT_EQ(kinds(messages), (std::vector{Message::Kind::PublicSettingsLoaded}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /server-settings/public"}));
  // The stand-in's settings: Google on, the others off, and nothing to warn about.
  const auto& flags = messages[0].get<Message::PublicSettingsLoaded>();
  EXPECT_TRUE(flags.google);
  EXPECT_FALSE(flags.yandex || flags.vk);
  const auto records = logs();
  EXPECT_FALSE(std::ranges::any_of(records, [](const testing::LogRecord& r) { return r.level == utils::LogLevel::Warn; }));
}

// Tab positions count one place ahead of the saved boards: active 2 is the second board, "b", not
// an index past the end. Each further step changes one file or variable and boots again in the
// same directory.
TEST_F(Boot, TheRestoredSessionActivatesItsSavedTab) {
  std::ofstream(dir() / "session.json") << R"({"active":2,"boards":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})";
  const AppState state = boot_state(shell::plan_boot());
  EXPECT_EQ(state.active_tab, 2u);
  EXPECT_EQ(board::active_board_id(), "b");

  // There is no prefs.json yet, so this is the default view; the next boot finds the file and
  // takes "list" from it.
  EXPECT_EQ(state.board_view_mode, "grid");
  std::ofstream(dir() / "prefs.json") << R"({"boardView":"list"})";
  EXPECT_EQ(boot_state(shell::plan_boot()).board_view_mode, "list");

  // The saved tabs must go first, so that the board named by the variable is the only one and
  // lands in tab 1.
  std::filesystem::remove(dir() / "session.json");
  set_env("TARVEL_BOARD_ID", "demo-board");
  const AppState demo = boot_state(shell::plan_boot());
  EXPECT_EQ(demo.active_tab, 1u);
  EXPECT_EQ(board::active_board_id(), "demo-board");
  // The boot itself has written the file again, with the new board under the default title; the
  // comparison is on exact text, so key order and spacing count as well.
  EXPECT_EQ(read_file(dir() / "session.json"), R"({"active":1,"boards":[{"id":"demo-board","title":"Без названия"}]})");
}

}  // namespace
}  // namespace tarvel::desktop
