// The Google sign-in end to end on this machine: the stand-in plays Google's authorization
// and token endpoints and the service's exchange, a script plays the browser (curl following
// the redirect to the loopback receiver).
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "network_fixture.hpp"
#include "tarvel/desktop/network/google_sign_in.hpp"

namespace tarvel::desktop {
namespace {

namespace fs = std::filesystem;

class GoogleSignIn : public testing::NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    set_env("TARVEL_GOOGLE_AUTH_URL", api() + "/google/auth");
    set_env("TARVEL_GOOGLE_TOKEN_URL", api() + "/google/token");
  }

  // A browser that writes down the address it is given and, unless `idle`, first knocks on
  // the loopback port with `knocks` (shell lines that get $PORT), then follows the address.
  void browser(bool idle, const std::string& knocks = "") {
    // The two kinds get separate file names, so a later call with the other kind leaves the script
    // of an earlier run untouched.
    const fs::path script = dir() / (idle ? "idle-browser.sh" : "browser.sh");
    std::ofstream(script) << "#!/bin/bash\n"
                          << "echo \"$1\" >> '" << (dir() / "opened.txt").string() << "'\n"
                          << (idle ? "exit 0\n" : "")
                          << "PORT=$(printf '%s' \"$1\" | sed -E 's/.*redirect_uri=http%3A%2F%2F127.0.0.1%3A([0-9]+).*/\\1/')\n"
                          << knocks << "\n"
                          << "curl -s -L -o /dev/null --max-time 20 \"$1\"\n";
    fs::permissions(script, fs::perms::owner_all);
    set_env("BROWSER", script.string());
  }

  // A file that does not exist gives an empty list, which is how a test sees that no browser was
  // launched.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(dir() / "opened.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The leading & keeps a key from matching the tail of a longer one, but it also means that the
  // first parameter, after the question mark, is not found. The value comes back still
  // percent-encoded.
  static std::string query_value(const std::string& url, const std::string& key) {
    const auto at = url.find("&" + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    // For the last parameter find gives npos; the count is then larger than the rest of the
    // string, and substr stops at the end.
    return url.substr(start, url.find('&', start) - start);
  }
};

TEST_F(GoogleSignIn, ABrowserRoundTripEndsWithTheServiceToken) {
  browser(false);
  // The secret is an empty string here, not nullopt; the token request checked below must still
  // carry the field.
  EXPECT_EQ(one<Message::LoginFinished>(google_sign_in_task("desktop-client", api(), std::string())).result,
            "test-token");
  const auto urls = opened();
  ASSERT_EQ(urls.size(), 1u);
  const std::string& url = urls[0];
  EXPECT_TRUE(url.starts_with(api() + "/google/auth?response_type=code&client_id=desktop-client&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_NE(url.find("&scope=openid%20email%20profile&code_challenge="), std::string::npos);
  EXPECT_TRUE(url.ends_with("&access_type=offline&prompt=select_account"));
  const std::string challenge = query_value(url, "code_challenge");
  const std::string state = query_value(url, "state");
  // A SHA-256 digest has 32 bytes, and 256 bits at 6 bits a character take 43 characters of
  // base64url without padding.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_EQ(state.size(), 36u);
  EXPECT_EQ(challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef-"), std::string::npos);

  // The token request: the fields in order, the verifier that matched the challenge, the
  // secret present although empty.
  const auto token = requests_to("/google/token");
  ASSERT_EQ(token.size(), 1u);
  const std::string form = token[0].at("body");
  EXPECT_TRUE(form.starts_with("grant_type=authorization_code&client_id=desktop-client&code=code-"));
  const auto verifier_at = form.find("&code_verifier=");
  ASSERT_NE(verifier_at, std::string::npos);
  // The 15 is the length of "&code_verifier=". The search for the next & starts one character
  // later so that it does not stop at the one that opens this field.
  EXPECT_EQ(form.substr(verifier_at + 15, form.find('&', verifier_at + 1) - verifier_at - 15).size(), 43u);
  EXPECT_TRUE(form.ends_with("&client_secret="));
  EXPECT_EQ(token[0].at("headers").at("content-type"), "application/x-www-form-urlencoded");
  const auto exchange = requests_to("/oauth/google/exchange");
  ASSERT_EQ(exchange.size(), 1u);
  // The exchange is what yields the service token, so the request has none to present.
  EXPECT_FALSE(exchange[0].at("headers").contains("authorization"));

  const auto records = logs();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].target, "tarvel::network");
  EXPECT_TRUE(records[0].message.starts_with("[google] redirect_uri=http://127.0.0.1:"));
  EXPECT_EQ(records[1].message, "[google] auth_url=" + url);
}

TEST_F(GoogleSignIn, EmptyConnectionsAndAnIconRequestDoNotUseUpTheSignIn) {
  // The first line opens a bare connection through bash's /dev/tcp and closes it without sending a
  // byte; the second asks for an icon. Both reach the receiver before the real redirect, so it has
  // to go on listening after each.
  browser(false,
          "exec 3<>/dev/tcp/127.0.0.1/$PORT; exec 3>&-\n"
          "curl -s -o /dev/null --max-time 5 http://127.0.0.1:$PORT/favicon.ico");
  EXPECT_EQ(one<Message::LoginFinished>(google_sign_in_task("desktop-client", api(), std::nullopt)).result,
            "test-token");
  const auto token = requests_to("/google/token");
  ASSERT_EQ(token.size(), 1u);
  // With nullopt the field is left out altogether, unlike the empty secret of the round trip,
  // which is sent as an empty field.
  EXPECT_EQ(token[0].at("body").get<std::string>().find("client_secret"), std::string::npos);
}

TEST_F(GoogleSignIn, RefusalsOfGoogleAndOfTheServiceAreWorded) {
  struct Case {
    std::string route;
    int status;
    std::string body;
    std::string error;
  };
  // An empty error marks the cases that are not compared with a full text. The exchange cases show
  // the rule for the token: a null token is an error even beside an access_token, while an absent
  // token lets access_token take its place.
  const std::vector<Case> cases{
      {"POST /google/token", 400, R"({"error":"invalid_grant"})",
       R"(google token: HTTP 400 Bad Request: {"error":"invalid_grant"})"},
      {"POST /google/token", 200, R"({"access_token":"a"})", "google token: no id_token"},
      {"POST /google/token", 200, "not json", ""},
      {"POST /oauth/google/exchange", 200, R"({"token":null,"access_token":"x"})", "exchange: no token"},
      {"POST /oauth/google/exchange", 200, R"({"access_token":"only-access"})", ""},
      {"POST /oauth/google/exchange", 409, "taken", "exchange: HTTP 409 Conflict: taken"}};
  browser(false);
  for (const Case& c : cases) {
    // Each fault is requested for a single use, so that it is spent by its own case and the next
    // one starts afresh.
    fault({{"route", c.route}, {"status", c.status}, {"body", c.body}, {"times", 1}});
    const auto result = one<Message::LoginFinished>(google_sign_in_task("desktop-client", api(), std::nullopt)).result;
    // What follows the prefix is the JSON parser's own wording, so only the prefix is compared.
    if (c.body == "not json") {
      EXPECT_TRUE(result.error().starts_with("google token json: ")) << result.error();
    } else if (c.error.empty()) {
      EXPECT_EQ(result, "only-access");
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(GoogleSignIn, WithoutAClientIdNothingIsOpened) {
  // A working browser is installed although none may start, since a launch would then show up in
  // opened.txt.
  browser(false);
  EXPECT_EQ(one<Message::LoginFinished>(google_sign_in_task("", api(), std::nullopt)).result.error(),
            "TARVEL_GOOGLE_CLIENT_ID не задан");
  EXPECT_TRUE(opened().empty());
}

TEST_F(GoogleSignIn, ANewRunSupersedesThePendingOneAndAStopEndsARun) {
  utils::tasks::Runtime runtime;
  std::mutex mutex;
  std::vector<Message> results;
  // Starts the futures and returns at once, unlike the fixture's run, so that two sign-ins can
  // overlap. Answers are collected in order of arrival.
  const auto start = [&](AppTask task) {
    for (auto& action : task.actions())
      if (auto* future = std::get_if<AppTask::Future>(&action))
        boost::asio::co_spawn(runtime.executor(), future->start([&](Message m) {
          std::lock_guard lock(mutex);
          results.push_back(std::move(m));
        }),
                              boost::asio::detached);
  };
  // Polls every 10 ms for at most 20 seconds. The condition is asked once more at the end, so a
  // change during the last sleep still counts.
  const auto wait_for = [](const auto& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready();
  };
  // Takes the mutex itself, so it must not be called while the caller holds it.
  const auto count = [&] {
    std::lock_guard lock(mutex);
    return results.size();
  };

  browser(true);  // the first run's browser never comes back
  start(google_sign_in_task("desktop-client", api(), std::nullopt));
  // The first run must have launched its idle browser before BROWSER is changed, or it could pick
  // up the script meant for the second run.
  ASSERT_TRUE(wait_for([&] { return opened().size() == 1; }));
  browser(false);
  start(google_sign_in_task("desktop-client", api(), std::nullopt));
  ASSERT_TRUE(wait_for([&] { return count() == 2; }));
  {
    // This lock ends with the block; the later wait calls count(), which needs the same mutex.
    std::lock_guard lock(mutex);
    // The two answers may come in either order: the superseded run's stop races the new run.
    const auto finished = std::ranges::find(results, Message::Kind::LoginFinished, &Message::kind);
    ASSERT_NE(finished, results.end());
    EXPECT_EQ(finished->get<Message::LoginFinished>().result, "test-token");
    EXPECT_EQ(std::ranges::count(results, Message::Kind::Tick, &Message::kind), 1) << "the superseded run is ignored";
  }

  // A run still waiting when a sign-in succeeds another way ends without a result.
  browser(true);
  start(google_sign_in_task("desktop-client", api(), std::nullopt));
  // The file still holds the addresses of the first two runs, so the third line shows that this
  // run is now waiting for its redirect.
  ASSERT_TRUE(wait_for([&] { return opened().size() == 3; }));
  stop_google_sign_in();
  ASSERT_TRUE(wait_for([&] { return count() == 3; }));
  std::lock_guard lock(mutex);
  // Two results were in before this run, so index 2 is its own: a Tick, not a failed login.
  EXPECT_EQ(results[2].kind(), Message::Kind::Tick);
}

}  // namespace
}  // namespace tarvel::desktop
