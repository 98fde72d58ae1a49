// The saved-token check, the environment sign-in and the public settings against the stand-in.
#include <gtest/gtest.h>

#include "network_fixture.hpp"
#include "tarvel/client/server_settings.hpp"
#include "tarvel/desktop/network/sign_in_tasks.hpp"

namespace tarvel::desktop {
namespace {

using SignInTasks = testing::NetworkTest;

// Only a 401 or 403 says something about the token. A server error or a lost connection leaves it
// undecided, so those must give Unknown and not Refused.
TEST_F(SignInTasks, TheTokenCheckTellsARefusalFromAnOutage) {
  struct Case {
    std::string name;
    std::optional<int> status;  // none: the token as it is
    bool drop;
    TokenCheck check;
  };
  // The 204 case shows that the verdict follows the status: with no user data to read, the token
  // still counts as accepted.
  const std::vector<Case> cases{{"accepted", std::nullopt, false, TokenCheck::Accepted},
                                {"204 without a body", 204, false, TokenCheck::Accepted},
                                {"401", 401, false, TokenCheck::Refused},
                                {"403", 403, false, TokenCheck::Refused},
                                {"500", 500, false, TokenCheck::Unknown},
                                {"connection dropped", std::nullopt, true, TokenCheck::Unknown}};
  for (const Case& c : cases) {
    nlohmann::json knob = {{"route", "GET /me"}, {"times", 1}};
    if (c.status) knob["status"] = *c.status;
    if (c.drop) knob["drop"] = true;
    if (c.status || c.drop) fault(knob);
    EXPECT_EQ(one<Message::CurrentUserLoaded>(token_check_task(api(), "test-token")).check, c.check) << c.name;
  }
  EXPECT_EQ(one<Message::CurrentUserLoaded>(token_check_task(api(), "someone else's")).check, TokenCheck::Refused);
  const auto sent = requests_to("/me");
  ASSERT_FALSE(sent.empty());
  // The first recorded request is checked because the last one carried the other token.
  EXPECT_EQ(sent.front().at("headers").at("authorization"), "Bearer test-token");
  EXPECT_EQ(one<Message::CurrentUserLoaded>(token_check_task("http://127.0.0.1:1", "test-token")).check,
            TokenCheck::Unknown);
}

TEST_F(SignInTasks, TheEnvironmentSignInNamesWhatIsMissing) {
  // The variables are added one at a time, so each call gets one step further. With both email and
  // password missing the email is named, as it is looked at first.
  set_env("TARVEL_API", api());
  EXPECT_EQ(one<Message::LoginFinished>(env_login_task()).result.error(), "no env email");
  set_env("TARVEL_EMAIL", "a@b.c");
  EXPECT_EQ(one<Message::LoginFinished>(env_login_task()).result.error(), "no env password");
  // The spaces around the password must reach the service unchanged; trimming them would send a
  // different password.
  set_env("TARVEL_PASSWORD", " secret ");
  EXPECT_EQ(one<Message::LoginFinished>(env_login_task()).result, "test-token");
  const auto sent = requests_to("/login");
  // Three attempts but one request: the two with a missing variable stop before anything is sent.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].at("body").get<std::string>()),
            (nlohmann::json{{"email", "a@b.c"}, {"password", " secret "}}));
}

TEST_F(SignInTasks, SettingsGiveTheProviderFlagsOrTheFallbackWithAWarning) {
  struct Case {
    std::string body;
    int status;
    // The order is google, yandex, vk, as the comparison in the loop builds it.
    std::array<bool, 3> flags;
    std::string warning;  // empty: none
  };
  // The fallback is Google alone, always with a warning. An empty object is no failure: its
  // missing fields read as false. One bad field discards the whole answer, so
  // `google_login_enabled` false next to a null `vk_login_enabled` still ends with Google on. The
  // array form has its own order: in [false,false,true] the third element is yandex, which is the
  // second flag here.
  const std::vector<Case> cases{
      {R"({"google_login_enabled":true})", 200, {true, false, false}, ""},
      {R"({})", 200, {false, false, false}, ""},
      {R"({"vk_login_enabled":true,"yandex_login_enabled":true,"unknown":5})", 200, {false, true, true}, ""},
      {R"([false,false,true])", 200, {false, true, false}, ""},
      {R"({"google_login_enabled":false,"vk_login_enabled":null})", 200, {true, false, false},
       "could not load public login settings: server settings json: invalid type for `vk_login_enabled`, expected a "
       "boolean"},
      {R"({"vk_login_enabled":true,"vk_login_enabled":false})", 200, {true, false, false},
       "could not load public login settings: server settings json: duplicate field in public settings"},
      {R"([true,true,true,true,true])", 200, {true, false, false},
       "could not load public login settings: server settings json: public settings array longer than 4"},
      {"", 503, {true, false, false},
       "could not load public login settings: server settings: HTTP 503 Service Unavailable"}};
  for (const Case& c : cases) {
    fault({{"route", "GET /server-settings/public"}, {"status", c.status}, {"body", c.body}, {"times", 1}});
    // Log records pile up over the cases, so each case compares with the count taken just before
    // its task.
    const std::size_t before = logs().size();
    // The base ends in a slash here, and the request must still match the fault's route.
    const auto flags = one<Message::PublicSettingsLoaded>(public_settings_task(api() + "/"));
    EXPECT_EQ((std::array<bool, 3>{flags.google, flags.yandex, flags.vk}), c.flags) << c.body;
    const auto records = logs();
    if (c.warning.empty()) {
      EXPECT_EQ(records.size(), before) << c.body;
    } else {
      // ASSERT stops the test before `back()` is used on a list that may be empty.
      ASSERT_EQ(records.size(), before + 1) << c.body;
      EXPECT_EQ(records.back().level, utils::LogLevel::Warn);
      EXPECT_EQ(records.back().target, "tarvel");
      EXPECT_EQ(records.back().message, c.warning);
    }
  }
  // The settings are read before any sign-in, so no request may carry a bearer header.
  for (const auto& request : requests_to("/server-settings/public"))
    EXPECT_FALSE(request.at("headers").contains("authorization"));
}

}  // namespace
}  // namespace tarvel::desktop
