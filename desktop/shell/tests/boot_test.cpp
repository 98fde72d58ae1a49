/*
 * Checks start-up as a whole: the restored tabs, the choice of credentials and the first
 * application state. Each test combines a fake environment with real files in a temporary
 * directory. TARVEL_SESSION_FILE points into that directory, which also places the token and
 * preferences files beside the session file.
 */
#include <gtest/gtest.h>

#include "env_fixture.hpp"
#include "tarvel/desktop/shell/boot.hpp"
#include "temp_dir.hpp"

namespace tarvel::desktop::shell {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string, std::less<>>;

// A default tab has no board id, which is what marks the home tab.
const BoardTab kHome{};

class Boot : public TempDirTest {
 protected:
  fs::path session() const { return dir_ / "tarvel" / "session.json"; }
  Vars vars(Vars extra = {}) const {
    // emplace leaves an entry already in extra alone, so a test can name another session path.
    extra.emplace("TARVEL_SESSION_FILE", session().string());
    return extra;
  }
};

// The active index counts the home tab, which is restored first but not written to the file. A
// stored 7 with three tabs is lowered to 2, the last one. TARVEL_BOARD_ID opens a board when there
// is no stored session and is ignored when there is one.
TEST_F(Boot, TabsComeFromTheSessionFileAndAreWrittenBack) {
  struct Case {
    const char* stored;
    Vars extra;
    RestoredTabs tabs;
    const char* written;
  };
  const Case cases[] = {
      {nullptr, {}, {{kHome}, 0}, R"({"active":0,"boards":[]})"},
      {R"({"active":0,"boards":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})",
       {},
       {{kHome, {"a", "A"}, {"b", "B"}}, 0},
       R"({"active":0,"boards":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})"},
      {R"({"active":7,"boards":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})",
       {},
       {{kHome, {"a", "A"}, {"b", "B"}}, 2},
       R"({"active":2,"boards":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})"},
      {R"({"active":1,"boards":[{"id":"a"}]})",
       {{"TARVEL_BOARD_ID", "env"}},
       {{kHome, {"a", "Без названия"}}, 1},
       R"({"active":1,"boards":[{"id":"a","title":"Без названия"}]})"},
      {nullptr,
       {{"TARVEL_BOARD_ID", "demo"}},
       {{kHome, {"demo", "Без названия"}}, 1},
       R"({"active":1,"boards":[{"id":"demo","title":"Без названия"}]})"},
      {"broken", {}, {{kHome}, 0}, R"({"active":0,"boards":[]})"},
  };
  for (const auto& c : cases) {
    // Removes the file the previous case wrote, so that a case with no stored text starts without
    // one.
    fs::remove_all(dir_);
    if (c.stored) write(session(), c.stored);
    EXPECT_EQ(restore_tabs(fake_env(vars(c.extra))), c.tabs) << (c.stored ? c.stored : "no file");
    // Must follow the restore, since that call is what writes the file back.
    EXPECT_EQ(text_of(session()), c.written);
  }
}

TEST_F(Boot, WithoutASessionPathOnlyTheHomeTabAndNoFile) {
  // XDG_CONFIG_HOME without HOME gives no session path, so the temporary directory is not even
  // created.
  const auto env = fake_env({{"XDG_CONFIG_HOME", dir_.string()}});
  EXPECT_EQ(restore_tabs(env), (RestoredTabs{{kHome}, 0}));
  EXPECT_FALSE(fs::exists(dir_));
}

// A token file holding just blanks falls through to the environment sign-in, which needs both the
// email and the password. With the email alone the user starts signed out.
TEST_F(Boot, TheSavedTokenWinsOverTheEnvironmentSignIn) {
  const Vars both{{"TARVEL_EMAIL", "e@x"}, {"TARVEL_PASSWORD", "p"}};
  struct Case {
    const char* token;
    Vars extra;
    CredentialsTask task;
    AuthStatus status;
  };
  const Case cases[] = {
      {" tok\n", both, CredentialsTask::CurrentUser, AuthStatus::Checking},
      {" \n", both, CredentialsTask::EnvironmentSignIn, AuthStatus::Checking},
      {nullptr, both, CredentialsTask::EnvironmentSignIn, AuthStatus::Checking},
      {nullptr, {{"TARVEL_EMAIL", "e@x"}}, CredentialsTask::None, AuthStatus::SignedOut},
      {nullptr, {}, CredentialsTask::None, AuthStatus::SignedOut},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    if (c.token) write(dir_ / "tarvel" / "auth.token", c.token);
    const BootPlan plan = plan_boot(fake_env(vars(c.extra)));
    EXPECT_EQ(plan.credentials, c.task) << (c.token ? c.token : "no token");
    const AppState state = initial_state(plan);
    EXPECT_EQ(state.auth_status, c.status);
    // A saved token is in the state from the start, trimmed from " tok\n" to "tok"; the
    // environment sign-in begins without one.
    EXPECT_EQ(state.auth_token, c.task == CredentialsTask::CurrentUser ? std::optional<std::string>("tok") : std::nullopt);
  }
}

TEST_F(Boot, PreferencesBaseUrlsAndTheRestoredActiveTab) {
  write(session(), R"({"active":2,"boards":[{"id":"a","title":"A"},{"id":"b","title":"B"}]})");
  write(dir_ / "tarvel" / "prefs.json", R"({"boardView":"list"})");
  const BootPlan plan =
      plan_boot(fake_env(vars({{"TARVEL_API", "http://127.0.0.1:1/api/v1"}, {"TARVEL_ASSET_BASE", "http://127.0.0.1:1/"}})));
  EXPECT_EQ(plan.board_view, "list");
  EXPECT_EQ(plan.api_base, "http://127.0.0.1:1/api/v1");
  // The trailing slash stays: the plan holds the addresses as they were set.
  EXPECT_EQ(plan.asset_base, "http://127.0.0.1:1/");
  const AppState state = initial_state(plan);
  EXPECT_EQ(state.active_tab, 2u);
  ASSERT_EQ(state.tabs.size(), 3u);
  // Index 2 among home, a and b is b.
  EXPECT_EQ(state.tabs[state.active_tab].id, "b");
  EXPECT_EQ(state.current_tool, "select");

  // The comparison is case-sensitive, so LIST falls back to grid.
  write(dir_ / "tarvel" / "prefs.json", R"({"boardView":"LIST"})");
  EXPECT_EQ(plan_boot(fake_env(vars())).board_view, "grid");
}

}  // namespace
}  // namespace tarvel::desktop::shell
