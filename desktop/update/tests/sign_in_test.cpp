#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "stand_in.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;

class SignIn : public testing::UpdateTest {
 protected:
  fs::path token_file() const { return dir() / "auth.token"; }
  fs::perms token_perms() const { return fs::status(token_file()).permissions() & fs::perms::all; }
};

TEST_F(SignIn, TheTokenIsSavedForTheUserOnlyBesideTheSessionFile) {
  {
    std::ofstream(token_file()) << "older token, longer than the new one";
  }
  fs::permissions(token_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
  AppState state;
  update(state, Message::LoginFinished{std::string("tok-1")});
  EXPECT_EQ(state.auth_status, AuthStatus::SignedIn);
  EXPECT_EQ(read_file(token_file()), "tok-1");
  EXPECT_EQ(token_perms(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SignIn, BoardTasksUseTheNewTokenUntilSignOut) {
  board::set_session_credentials("http://old.invalid", std::string("old"));
  AppState state;
  update(state, Message::LoginFinished{std::string("tok-1")});
  const auto credentials = board::session_credentials();
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->api_base, shell::api_base());
  EXPECT_EQ(credentials->token, std::optional<std::string>("tok-1"));
  update(state, Message::Logout{});
  EXPECT_FALSE(board::session_credentials().has_value());
}

TEST_F(SignIn, OnlyARefusalOrASignOutRemovesTheToken) {
  struct Case {
    std::string_view name;
    Message answer;
    bool kept;
  };
  const std::vector<Case> cases{{"outage", Message::CurrentUserLoaded{TokenCheck::Unknown}, true},
                                {"refusal", Message::CurrentUserLoaded{TokenCheck::Refused}, false},
                                {"sign-out", Message::Logout{}, false}};
  for (const Case& c : cases) {
    AppState state;
    update(state, Message::LoginFinished{std::string("tok-1")});
    ASSERT_TRUE(fs::exists(token_file())) << c.name;
    update(state, c.answer);
    EXPECT_EQ(fs::exists(token_file()), c.kept) << c.name;
    EXPECT_EQ(state.auth_status, AuthStatus::SignedOut) << c.name;
  }
  EXPECT_EQ(nlohmann::json::parse(read_file(dir() / "session.json").value_or("null")),
            nlohmann::json::parse(R"({"active":0,"boards":[]})"));
}

TEST_F(SignIn, GoogleNeedsAClientIdAndASuccessElsewhereEndsItsPendingRun) {
  AppState state;
  const auto refused = run(update(state, Message::GoogleLoginPressed{}));
  EXPECT_TRUE(state.login_busy);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].get<Message::LoginFinished>().result.error(), "TARVEL_GOOGLE_CLIENT_ID не задан");

  // A run whose browser never comes back, then an e-mail sign-in that succeeds.
  set_env("TARVEL_GOOGLE_CLIENT_ID", "desktop-client");
  record_browser();
  AppTask google = update(state, Message::GoogleLoginPressed{});
  std::vector<Message> late;
  std::thread waiting([&] { late = run(std::move(google)); });
  EXPECT_EQ(opened_urls(1).size(), 1u);
  update(state, Message::LoginFinished{std::string("tok-1")});
  waiting.join();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].kind(), Message::Kind::Tick) << "the abandoned run has no say any more";
  EXPECT_EQ(state.auth_status, AuthStatus::SignedIn);
}

TEST_F(SignIn, WithoutASessionFileNothingIsWritten) {
  unset_env("TARVEL_SESSION_FILE");
  unset_env("HOME");
  AppState state;
  update(state, Message::LoginFinished{std::string("tok-1")});
  update(state, Message::Logout{});
  EXPECT_EQ(state.auth_status, AuthStatus::SignedOut);
  EXPECT_TRUE(fs::is_empty(dir()));
}

// The first batch after a sign-in asks the stand-in for the boards list, and for the shown
// board's members when a board tab is active.
TEST_F(SignIn, TheFirstBatchLoadsTheDashboardAndTheShownBoard) {
  tarvel::test::ServiceStandIn service;
  set_env("TARVEL_API", service.base_url());
  AppState state;
  state.tabs.push_back(BoardTab{"b1", "Доска"});
  state.active_tab = 1;
  const auto messages = run(update(state, Message::LoginFinished{std::string("test-token")}));
  std::vector<std::string> targets;
  for (const auto& r : service.requests()) targets.push_back(r.at("target"));
  EXPECT_NE(std::ranges::find(targets, "/boards/all"), targets.end());
  EXPECT_NE(std::ranges::find(targets, "/boards/b1/members"), targets.end());
  EXPECT_TRUE(std::ranges::any_of(messages, [](const Message& m) { return m.is<Message::BoardsLoaded>(); }));
}

}  // namespace
}  // namespace tarvel::desktop
