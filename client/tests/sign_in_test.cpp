/*
 * Covers signing in from both sides: the password login, with its search for a token in the
 * response, and the OAuth redirect caught by a loopback listener, along with the UUID, PKCE and
 * form decoding helpers. The receiver tests use real sockets: the Receiver fixture runs
 * oauth_loopback_receiver on another thread while the test plays the browser. Where the split of
 * the bytes matters, the test reads the kernel's socket queues to learn when the receiver has
 * taken a piece, and only then sends the next.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "service_fixture.hpp"
#include "tarvel/client/form_url.hpp"
#include "tarvel/client/sign_in.hpp"

namespace tarvel::client {
namespace {

using testing::Service;
using Login = Service;
using namespace std::chrono_literals;

TEST_F(Login, TakesTheTokenFromJsonThenHeaderThenCookie) {
  struct Case {
    const char* name;
    nlohmann::json setup;
    std::optional<std::string> token;
  };
  // Repeated Bearer words and outer spaces are stripped from the header. A cookie line is cut at
  // its semicolons, and a piece with an empty value is passed over for the next one.
  const std::vector<Case> cases = {
      {"json wins over a cookie",
       {{"mode", "json"}, {"token", "from-json"}, {"set_cookies", {"auth_token=from-cookie; Path=/"}}},
       "from-json"},
      {"header without its Bearer words", {{"mode", "header"}, {"header_value", "Bearer Bearer tok-h "}}, "tok-h"},
      {"first cookie piece with a value",
       {{"mode", "cookie"}, {"set_cookies", {"lang=ru; auth_token=; auth_token=tok-c; Path=/"}}},
       "tok-c"},
      {"no token anywhere", {{"mode", "cookie"}, {"set_cookies", nlohmann::json::array()}}, std::nullopt},
  };
  for (const auto& c : cases) {
    nlohmann::json cmd = c.setup;
    cmd["cmd"] = "login";
    service_.command(cmd);
    // Starting with a token shows that a login without one clears the old value and does not keep
    // it.
    auto api = client("old-token");
    ASSERT_TRUE(login(api, "e", "p").has_value()) << c.name;
    EXPECT_EQ(api.token(), c.token) << c.name;
  }
}

TEST_F(Login, AnEmptyAnswerClearsTheTokenAndTheTaskSaysSo) {
  service_.command({{"cmd", "login"}, {"mode", "empty"}});
  auto api = client("old-token");
  ASSERT_TRUE(login(api, "e", "p").has_value());
  EXPECT_EQ(api.token(), std::nullopt);
  // For login() an answer without a token is a success, but login_task() has to hand a token back,
  // so there it is an error.
  EXPECT_EQ(login_task(service_.base_url(), "e", "p").error(), "Сервер не вернул токен");

  service_.command({{"cmd", "login"}, {"mode", "json"}, {"token", "t-9"}});
  EXPECT_EQ(login_task(service_.base_url(), "e", "p").value(), "t-9");

  // This fault answers both login() and login_task() below, until the next fault for the route
  // replaces it.
  fault({{"route", "POST /login"}, {"status", 401}});
  auto kept = client("old-token");
  EXPECT_EQ(login(kept, "e", "p").error(), "login failed: HTTP 401 Unauthorized");
  EXPECT_EQ(kept.token(), "old-token");  // a failed login leaves the token
  EXPECT_EQ(login_task(service_.base_url(), "e", "p").error(), "login failed: HTTP 401 Unauthorized");
  fault({{"route", "POST /login"}, {"drop", true}});
  // A broken connection is told apart from an HTTP status by its prefix; the rest of the text is
  // not compared.
  EXPECT_TRUE(login_task(service_.base_url(), "e", "p").error().starts_with("login request: "));
}

TEST(LoginToken, HeaderAndCookieValuesThatAreNotVisibleAsciiDoNotCount) {
  HttpResponse r;
  r.status = 200;
  // The control character rules out the header and the non-ASCII bytes rule out the first cookie,
  // so the search goes on to the second cookie.
  r.headers = {{"Authorization", "Bearer t\x01k"}, {"Set-Cookie", "auth_token=\xC3\xBC"}, {"Set-Cookie", "auth_token=ok"}};
  EXPECT_EQ(login_token_from_response(r), "ok");
  // An access_token that is not a string counts as absent, while a string in the body wins over
  // header and cookies.
  r.body = R"({"access_token": 5})";
  EXPECT_EQ(login_token_from_response(r), "ok");
  r.body = R"({"access_token": "j"})";
  EXPECT_EQ(login_token_from_response(r), "j");

  HttpResponse only_word;
  only_word.headers = {{"Authorization", "Bearer Bearer  "}, {"Set-Cookie", "auth_token=c"}};
  EXPECT_EQ(login_token_from_response(only_word), "");  // an empty header token still wins over the cookie
}

TEST(Uuid, IsRandomVersionFourInLowerCase) {
  // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx
  auto well_formed = [](const std::string& id) {
    // The length is checked first, which keeps the two indexes in range. Position 14 holds the
    // version, and position 19 the variant, whose leading bits 10 allow only 8, 9, a and b.
    if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // Fails both for a dash out of place and for a missing one.
      if (dash != (id[i] == '-')) return false;
      if (!dash && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = new_uuid_string();
    EXPECT_TRUE(well_formed(id)) << id;
    seen.insert(id);
  }
  // A repeated id would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Pkce, VerifierAndChallengeAreUnpaddedUrlSafeSha256) {
  // The example pair of the PKCE standard.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const auto v = new_pkce_values();
  EXPECT_EQ(v.verifier.size(), 43u);
  // A SHA-256 digest has 32 bytes: ten groups of three give 40 characters and the last two bytes
  // give 3 more, 43 without padding.
  EXPECT_EQ(v.challenge.size(), 43u);
  EXPECT_EQ(v.challenge, pkce_challenge(v.verifier));
  EXPECT_EQ(v.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_NE(new_pkce_values().verifier, v.verifier);
}

TEST(FormUrlDecode, DecodesPlusPercentAndRepairsBadUtf8) {
  // A percent sign without two hex digits after it stays as it is, and reading goes on right
  // behind it: in "%%41" the first sign is kept and %41 becomes "A", and in "%+5" the plus still
  // becomes a space. The byte FF is not valid UTF-8 and turns into U+FFFD.
  const std::pair<const char*, const char*> cases[] = {
      {"a%2Fb+c", "a/b c"}, {"%zz%4", "%zz%4"}, {"%c3%bc", "ü"}, {"%FF", "\xEF\xBF\xBD"}, {"100%", "100%"},
      {"a+b%20c", "a b c"},  {"%zz1", "%zz1"},   {"%+5", "% 5"},    {"%é", "%é"},             {"%%41", "%A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(form_url_decode(in), out) << in;
}

// ---- the loopback receiver, over real sockets -----------------------------------------------

// The send and receive queue lengths of the IPv4 TCP socket between these ports, as the
// kernel lists them.
struct Queues {
  long sent_unacknowledged = 0;
  long unread = 0;
};
// Empty when no row matches. A loopback connection has two rows, one for each end, so swapping the
// arguments gives the other end's queues.
std::optional<Queues> tcp_queues(int local_port, int remote_port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the column names
  const auto port_of = [](const std::string& address) {
    // Addresses are listed as hex IP and hex port, so an ending of ":1F90" means port 8080.
    return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
  };
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues;
    row >> slot >> local >> remote >> state >> queues;
    if (port_of(local) != local_port || port_of(remote) != remote_port) continue;
    const auto colon = queues.find(':');
    // The field is the send queue and the receive queue, both in hex, joined by a colon.
    return Queues{std::stol(queues.substr(0, colon), nullptr, 16), std::stol(queues.substr(colon + 1), nullptr, 16)};
  }
  return std::nullopt;
}

int port_of(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  auto* a = reinterpret_cast<sockaddr*>(&addr);
  // On failure the port is -1, which matches no row, so the wait below then runs out and returns
  // false.
  if ((peer ? ::getpeername(fd, a, &len) : ::getsockname(fd, a, &len)) != 0) return -1;
  return ntohs(addr.sin_port);
}

// Everything sent on fd has reached the other end and the other end has read it: what is
// sent next arrives in a read of its own. Bounded by ten seconds.
bool read_by_the_other_end(int fd) {
  const int local = port_of(fd, false);
  const int remote = port_of(fd, true);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    // This end is looked at first on purpose. Once it has nothing unacknowledged, the bytes are in
    // the other end's queue or already read; in the opposite order they could move between the two
    // looks and be missed.
    const auto mine = tcp_queues(local, remote);
    const auto theirs = tcp_queues(remote, local);
    if (mine && theirs && mine->sent_unacknowledged == 0 && theirs->unread == 0) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Runs one receiver at a time on another thread. A test calls start(), acts as the browser on
// port_, and then takes the outcome with result().
class Receiver : public ::testing::Test {
 protected:
  void start(std::string state = "S", ReceiverOptions options = {}) {
    // Bound on the test's own thread, so port_ is known before the first connection is made.
    auto listener = LoopbackListener::bind();
    ASSERT_TRUE(listener.has_value()) << listener.error();
    port_ = listener->port();
    // The lambda is mutable because the listener is moved out of its capture into the receiver,
    // which owns it from then on.
    result_ = std::async(std::launch::async, [l = std::move(*listener), state, options]() mutable {
      return oauth_loopback_receiver(std::move(l), state, options);
    });
  }

  int connect_to() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // A failed ASSERT returns from the function without a value, so this helper has to return void.
  static void send_text(int fd, std::string_view text) { ASSERT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size())); }

  // Reads until the receiver closes the connection, so an answer that came without a close would
  // block here. It also closes fd, which the caller must not use again.
  static std::string read_answer(int fd) {
    std::string out;
    char buf[1024];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }

  // One whole request on its own connection; returns the answer.
  std::string request(std::string_view target) {
    const int fd = connect_to();
    send_text(fd, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return read_answer(fd);
  }

  std::expected<std::string, std::string> result() {
    EXPECT_EQ(result_.wait_for(10s), std::future_status::ready);
    // get() empties the future, so there is one result() for each start().
    return result_.get();
  }

  int port_ = 0;
  std::future<std::expected<std::string, std::string>> result_;
};

TEST_F(Receiver, RedirectOutcomes) {
  struct Case {
    const char* target;
    std::expected<std::string, std::string> outcome;
  };
  // The last of several codes wins, and an empty code still counts as one. The state is judged as
  // well as the code: a missing state is a mismatch even when a code is there.
  const std::vector<Case> cases = {
      {"/?state=S&code=a%2Fb+c", "a/b c"},
      {"/?code=x&state=S&code=y", "y"},
      {"/?state=S&code=", ""},
      {"/?code=x", std::unexpected(std::string("OAuth state mismatch"))},
      {"/?code=x&state=T", std::unexpected(std::string("OAuth state mismatch"))},
      {"/?state=S&error=access_denied", std::unexpected(std::string("no code in redirect"))},
  };
  for (const auto& c : cases) {
    // A redirect ends the receiver whatever its outcome, so each case needs a new one on a new
    // port.
    start("S");
    const std::string answer = request(c.target);
    EXPECT_EQ(result(), c.outcome) << c.target;
    const std::string_view page = c.outcome ? oauth_success_page() : oauth_failure_page();
    // The browser gets status 200 for a failed sign-in too; only the page differs.
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page))
        << c.target;
  }
  // The comparison above takes its length from the page itself, so this number is what notices a
  // page that changed in size.
  EXPECT_EQ(oauth_success_page().size(), 257u);
}

TEST_F(Receiver, SurvivesSilentConnectionsSplitWritesAndAnIconRequestFirst) {
  start("S");
  const int silent = connect_to();  // a browser's speculative connection: never sends
  const int dropped = connect_to();
  send_text(dropped, "GET /?sta");
  ::close(dropped);  // goes away half-way
  // This answer arrives while the silent connection is still open, so the receiver does not serve
  // connections strictly one after another. The 404 does not end its wait either.
  const std::string icon = request("/favicon.ico");
  EXPECT_TRUE(icon.starts_with("HTTP/1.1 404 Not Found\r\n")) << icon;

  const int split = connect_to();
  // The cuts fall inside the parameter name "code" and between the carriage return and the line
  // feed. Without the waits the kernel could join the pieces into one read, and the test would
  // prove nothing.
  send_text(split, "GET /?state=S&co");
  ASSERT_TRUE(read_by_the_other_end(split));
  send_text(split, "de=the-code HTTP/1.1\r");
  ASSERT_TRUE(read_by_the_other_end(split));
  send_text(split, "\nHost: 127.0.0.1\r\n\r\n");
  const std::string answer = read_answer(split);
  EXPECT_EQ(result().value(), "the-code");
  EXPECT_NE(answer.find("Готово"), std::string::npos);
  ::close(silent);
}

TEST_F(Receiver, GivesUpAtTheDeadlineOrWhenStopped) {
  // A clock that moves 100 s per reading: the second look is past the 180 s deadline.
  auto t = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  ReceiverOptions options;
  // Readings are 100 s apart, so two steps after the first one 200 s have passed and no real
  // waiting is needed. The time sits behind a shared pointer because the options are copied on
  // their way to the receiver, and all copies must advance the same clock.
  options.now = [t] { return *t += 100s; };
  start("S", options);
  EXPECT_EQ(result().error(), "Время ожидания входа истекло");
  // The listener was closed on return.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  // result() has returned by now, so the receiver is finished and a refused connection shows that
  // its port is free of a listener.
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  std::stop_source stop;
  ReceiverOptions stoppable;
  stoppable.stop = stop.get_token();
  start("S", stoppable);
  // The stop comes while the receiver serves: it has taken a connection and read from it.
  const int waiting = connect_to();
  send_text(waiting, "GET /?sta");
  // Without this wait the stop could come before the connection is accepted, and the serving state
  // would go untested.
  ASSERT_TRUE(read_by_the_other_end(waiting));
  stop.request_stop();
  // A stop gives the same message as the deadline, and the half-sent request on the open
  // connection must not hold it up.
  EXPECT_EQ(result().error(), "Время ожидания входа истекло");
  ::close(waiting);
}

}  // namespace
}  // namespace tarvel::client
