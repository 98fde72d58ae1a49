#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "stand_in.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/platform/native_webview.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;

class SignIn : public testing::UpdateTest {
 protected:
  fs::path token_file() const { return dir() / "auth.token"; }
  // Masking with `perms::all` drops the set-id and sticky bits, so comparisons cover only read,
  // write and execute for owner, group and others.
  fs::perms token_perms() const { return fs::status(token_file()).permissions() & fs::perms::all; }
};

// Starts from a file that is both longer than the new token and readable by others, so a save that
// only works for a missing file does not pass.
TEST_F(SignIn, TheTokenIsSavedForTheUserOnlyBesideTheSessionFile) {
  {
    // The temporary stream is closed at the end of this statement, so the old text is on disk
    // before the mode is changed.
    std::ofstream(token_file()) << "older token, longer than the new one";
  }
  // Replaces the whole mode, giving exactly 0644 whatever the umask left.
  fs::permissions(token_file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
  AppState state;
  update(state, Message::LoginFinished{std::string("tok-1")});
  EXPECT_EQ(state.auth_status, AuthStatus::SignedIn);
  // Writing over the old text without truncating would leave "tok-1 token, longer than the new
  // one".
  EXPECT_EQ(read_file(token_file()), "tok-1");
  // The mode must be exactly 0600: a sign-in has to tighten a file that already exists, as its
  // creation mode no longer applies.
  EXPECT_EQ(token_perms(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SignIn, BoardTasksUseTheNewTokenUntilSignOut) {
  // Stale credentials come first, so the test passes only if sign-in replaces both the address and
  // the token.
  board::set_session_credentials("http://old.invalid", std::string("old"));
  AppState state;
  update(state, Message::LoginFinished{std::string("tok-1")});
  const auto credentials = board::session_credentials();
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->api_base, shell::api_base());
  EXPECT_EQ(credentials->token, std::optional<std::string>("tok-1"));
  update(state, Message::Logout{});
  // The whole optional is empty after sign-out; credentials with an address and no token would
  // fail here.
  EXPECT_FALSE(board::session_credentials().has_value());
}

// All three answers end in SignedOut, so the status alone does not tell whether the token
// survives. An unknown check keeps the file; a refusal and a sign-out delete it.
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
    // Signs in again for each case, because the case before may have deleted the file.
    update(state, Message::LoginFinished{std::string("tok-1")});
    // Stops the test if the file was not written; otherwise the cases that expect it gone would
    // pass for the wrong reason.
    ASSERT_TRUE(fs::exists(token_file())) << c.name;
    update(state, c.answer);
    EXPECT_EQ(fs::exists(token_file()), c.kept) << c.name;
    EXPECT_EQ(state.auth_status, AuthStatus::SignedOut) << c.name;
  }
  // A missing file is parsed as JSON null, which fails the comparison instead of throwing.
  EXPECT_EQ(nlohmann::json::parse(read_file(dir() / "session.json").value_or("null")),
            nlohmann::json::parse(R"({"active":0,"boards":[]})"));
}

TEST_F(SignIn, GoogleNeedsAClientIdAndASuccessElsewhereEndsItsPendingRun) {
  AppState state;
  const auto refused = run(update(state, Message::GoogleLoginPressed{}));
  // Still busy, because the answer was only collected by `run` and has not been given back to
  // `update`.
  EXPECT_TRUE(state.login_busy);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].get<Message::LoginFinished>().result.error(), "TARVEL_GOOGLE_CLIENT_ID не задан");

  // A run whose browser never comes back, then an e-mail sign-in that succeeds.
  set_env("TARVEL_GOOGLE_CLIENT_ID", "desktop-client");
  record_browser();
  AppTask google = update(state, Message::GoogleLoginPressed{});
  std::vector<Message> late;
  // The run waits for the browser and needs its own thread. That thread writes `late`, which may
  // be read only after the join.
  std::thread waiting([&] { late = run(std::move(google)); });
  // Checked before the next sign-in, so the run is known to have opened its page when it is ended.
  EXPECT_EQ(opened_urls(1).size(), 1u);
  // This success is what ends the waiting run and lets the join below return.
  update(state, Message::LoginFinished{std::string("tok-1")});
  waiting.join();
  ASSERT_EQ(late.size(), 1u);
  // The ended run answers with a plain Tick. A LoginFinished carrying an error could undo the
  // sign-in that has just succeeded.
  EXPECT_EQ(late[0].kind(), Message::Kind::Tick) << "the abandoned run has no say any more";
  EXPECT_EQ(state.auth_status, AuthStatus::SignedIn);
}

// With neither variable set, both messages still change the status, but the test's directory must
// stay empty.
TEST_F(SignIn, WithoutASessionFileNothingIsWritten) {
  unset_env("TARVEL_SESSION_FILE");
  unset_env("HOME");
  AppState state;
  update(state, Message::LoginFinished{std::string("tok-1")});
  update(state, Message::Logout{});
  EXPECT_EQ(state.auth_status, AuthStatus::SignedOut);
  EXPECT_TRUE(fs::is_empty(dir()));
}

// The first batch after a sign-in fills the dashboard (boards, projects, profile, colour
// preferences) and opens the shown board when a board tab is active.
TEST_F(SignIn, TheFirstBatchLoadsTheDashboardAndTheShownBoard) {
  tarvel::test::ServiceStandIn service;
  set_env("TARVEL_API", service.base_url());
  struct Case {
    bool board_tab;
    std::vector<std::string> targets;
  };
  const std::vector<std::string> dashboard{"/boards/all", "/me", "/projects", "/users/current/preferences"};
  std::vector<std::string> with_board = dashboard;
  // An active board tab adds the board's record and its members to the four dashboard requests.
  with_board.insert(with_board.end(), {"/boards/b1", "/boards/b1/members"});
  for (const Case& c : {Case{false, dashboard}, Case{true, with_board}}) {
    // Drops the first case's requests, which would otherwise be counted in the second.
    service.clear_requests();
    AppState state;
    if (c.board_tab) {
      state.tabs.push_back(BoardTab{"b1", "Доска"});
      // Index 0 is the home tab that a fresh state already has, so the pushed board is tab 1.
      state.active_tab = 1;
    }
    const auto messages = run(update(state, Message::LoginFinished{std::string("test-token")}));
    std::vector<std::string> targets;
    for (const auto& r : service.requests()) {
      targets.push_back(r.at("target"));
      // A missing header reads as an empty string and fails the comparison for that target instead
      // of throwing.
      EXPECT_EQ(r.at("headers").value("authorization", ""), "Bearer test-token") << targets.back();
    }
    // Both lists are sorted, so the order in which the requests arrive does not matter.
    std::ranges::sort(targets);
    std::vector<std::string> expected = c.targets;
    std::ranges::sort(expected);
    // The board's own load asks for more than its record; only the record is named here.
    std::erase_if(targets, [](const std::string& t) { return t.starts_with("/boards/b1/") && !t.ends_with("/members"); });
    EXPECT_EQ(targets, expected) << c.board_tab;
    // Each of the four loads must also come back as its own message; further messages in the batch
    // are ignored.
    for (Message::Kind kind : {Message::Kind::BoardsLoaded, Message::Kind::ProjectsLoaded,
                               Message::Kind::UserProfileLoaded, Message::Kind::PrefsLoaded})
      EXPECT_TRUE(std::ranges::any_of(messages, [&](const Message& m) { return m.kind() == kind; }))
          << static_cast<int>(kind);
  }
}

// The e-mail form against the stand-in: the address without its outer blanks, the password
// exactly as typed; an answer without a token is the sign-in screen's error.
TEST_F(SignIn, TheEmailFormSendsTheTrimmedAddressAndThePasswordAsTyped) {
  tarvel::test::ServiceStandIn service;
  set_env("TARVEL_API", service.base_url());
  AppState state;
  update(state, Message::LoginEmailChanged{std::string(" a@b.c ")});
  update(state, Message::LoginPasswordChanged{std::string(" p w ")});
  auto answers = run(update(state, Message::SubmitEmailLogin{}));
  EXPECT_TRUE(state.login_busy);
  ASSERT_EQ(answers.size(), 1u);
  // Stays null if no /login request was recorded, and `value` on null throws, so a form that sent
  // nothing cannot pass.
  nlohmann::json sent;
  for (const auto& r : service.requests())
    if (r.at("target") == "/login") sent = nlohmann::json::parse(r.at("body").get<std::string>());
  EXPECT_EQ(sent.value("email", ""), "a@b.c");
  EXPECT_EQ(sent.value("password", ""), " p w ");
  // Only now is the sign-in applied: the password is wiped and the busy flag drops, while the
  // address keeps its blanks.
  update(state, std::move(answers[0]));
  EXPECT_EQ(state.auth_status, AuthStatus::SignedIn);
  EXPECT_EQ(state.login_email, " a@b.c ") << "the input keeps what was typed";
  EXPECT_TRUE(state.login_password.empty());
  EXPECT_FALSE(state.login_busy);

  service.command({{"cmd", "login"}, {"mode", "empty"}});
  AppState other;
  update(other, Message::LoginEmailChanged{std::string("a@b.c")});
  update(other, Message::LoginPasswordChanged{std::string("secret")});
  answers = run(update(other, Message::SubmitEmailLogin{}));
  ASSERT_EQ(answers.size(), 1u);
  update(other, std::move(answers[0]));
  EXPECT_EQ(other.auth_status, AuthStatus::SignedOut);
  EXPECT_EQ(other.login_error, "Сервер не вернул токен");
  EXPECT_FALSE(other.login_busy);

  // Blank addresses and empty passwords start nothing.
  for (const auto& [email, password] : {std::pair{"   ", "secret"}, std::pair{"a@b.c", ""}}) {
    AppState blank;
    update(blank, Message::LoginEmailChanged{std::string(email)});
    update(blank, Message::LoginPasswordChanged{std::string(password)});
    // Three blanks trim down to an empty address, so no task is returned and the form does not
    // become busy.
    EXPECT_TRUE(update(blank, Message::SubmitEmailLogin{}).empty()) << email;
    EXPECT_FALSE(blank.login_busy);
  }
}

// Sign-out with three board tabs open: one home tab, a session without boards, no token,
// no board session left and no board active; nothing of the user stays for the next one.
TEST_F(SignIn, SignOutForgetsEveryBoardTheTokenAndTheUsersData) {
  AppState state;
  update(state, Message::LoginFinished{std::string("tok-1")});
  // Fills the user's fields by hand, so that finding them empty later shows that sign-out cleared
  // them.
  state.share.open = true;
  state.share.board_id = "b1";
  state.share.members = {nlohmann::json{{"id", "u2"}}};
  state.voting.setup_open = true;
  state.voting.state = nlohmann::json{{"session_id", "v1"}};
  state.assignee_candidates = {BoardMember{}};
  state.task_statuses = {client::TaskOption{}};
  state.task_tags = {client::TaskOption{}};
  state.task_options_board_id = "b1";
  state.task_options_project_id = "p1";
  state.avatars["https://a.example/u2.png"] = RgbaImage{};
  state.avatar_fetches = {"https://a.example/u3.png"};
  state.login_email = "a@b.c";
  for (const char* id : {"b1", "b2", "b3"}) {
    state.tabs.push_back(BoardTab{id, id});
    // Each board is registered three times over: as a tab, as a session in the runtimes, and in
    // the set of open boards. Sign-out has to undo all three.
    board::board_runtimes_tls().insert(id, std::make_unique<board::BoardSession>());
    board::insert_open_board(id);
  }
  // Tab 0 is home and tab 1 is b1, so 2 is b2, the same board that is made active on the next
  // line.
  state.active_tab = 2;
  board::set_active_board(std::string("b2"));
  ASSERT_TRUE(fs::exists(token_file()));
  // No task comes back: the clearing is done inside `update`, so it can be checked at once.
  EXPECT_TRUE(update(state, Message::Logout{}).empty());
  // A default BoardTab is the home tab, the only one left.
  EXPECT_EQ(state.tabs, std::vector<BoardTab>{BoardTab{}});
  EXPECT_EQ(state.active_tab, 0u);
  EXPECT_EQ(state.auth_token, std::nullopt);
  // Compared as text, so key order and the absence of spaces count as well.
  EXPECT_EQ(read_file(dir() / "session.json"), R"({"active":0,"boards":[]})");
  EXPECT_FALSE(fs::exists(token_file()));
  EXPECT_TRUE(board::board_runtimes_tls().map().empty());
  for (const char* id : {"b1", "b2", "b3"}) EXPECT_FALSE(board::is_board_open(id)) << id;
  EXPECT_FALSE(board::active_board_id());

  EXPECT_FALSE(state.share.open);
  EXPECT_TRUE(state.share.board_id.empty() && state.share.members.empty());
  EXPECT_FALSE(state.voting.setup_open || state.voting.state);
  EXPECT_TRUE(state.assignee_candidates.empty() && state.task_statuses.empty() && state.task_tags.empty());
  EXPECT_FALSE(state.task_options_board_id || state.task_options_project_id);
  EXPECT_TRUE(state.avatars.empty() && state.avatar_fetches.empty());
  EXPECT_EQ(state.login_email, "a@b.c") << "the address input stays";
}

// Sign-out asks the web views to drop the provider's "auth_token" cookie of the service; a
// store that cannot do it does not keep the user signed in.
TEST_F(SignIn, SignOutRemovesTheWebViewsTokenCookie) {
  set_env("TARVEL_API", "http://api.test:8080");
  std::vector<std::pair<std::string, std::string>> removed;
  // Records the call and then reports failure, so one test covers both the request and a store
  // that refuses it.
  platform::set_cookie_remover([&](const std::optional<fs::path>&, std::string_view url,
                                   std::string_view name) -> std::expected<void, std::string> {
    removed.emplace_back(url, name);
    return std::unexpected(std::string("store unavailable"));
  });
  AppState state;
  update(state, Message::LoginFinished{std::string("tok-1")});
  // Signing in must not touch the cookie; only the sign-out below may.
  EXPECT_TRUE(removed.empty());
  update(state, Message::Logout{});
  // The remover holds a reference to the local `removed`, so it is taken out before the test
  // returns.
  platform::set_cookie_remover({});
  // Exactly one call, with the address from TARVEL_API including its port.
  EXPECT_EQ(removed, (std::vector<std::pair<std::string, std::string>>{{"http://api.test:8080", "auth_token"}}));
  EXPECT_EQ(state.auth_status, AuthStatus::SignedOut);
  EXPECT_FALSE(fs::exists(token_file()));
}

}  // namespace
}  // namespace tarvel::desktop
