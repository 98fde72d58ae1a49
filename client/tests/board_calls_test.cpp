#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "service_fixture.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/catch_up.hpp"
#include "tarvel/client/sign_in.hpp"
#include "tarvel/client/task_options.hpp"

namespace tarvel::client {
namespace {

using testing::Service;
using BoardCalls = Service;

// Returns a port on which nothing listens: the kernel assigns a free one, its number is read, and
// the socket is closed without ever listening. A connection there is refused at once, which gives
// the tests a quick request failure.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(BoardCalls, GetBoardReturnsTheRecordAndWordsEachFailure) {
  service_.command({{"cmd", "board"}, {"id", "b1"}, {"record", {{"id", "b1"}, {"title", "План"}, {"project_id", "p1"}}}});
  const auto board = get_board(client(), "b1");
  ASSERT_TRUE(board.has_value()) << board.error();
  EXPECT_EQ(board->at("title"), "План");

  EXPECT_EQ(get_board(client(), "nope").error(), "board failed: HTTP 404 Not Found");
  EXPECT_EQ(get_board(client(std::nullopt), "b1").error(), "board failed: HTTP 401 Unauthorized");
  // With times set to 1 a fault is used up by the next call, so each of these steps meets only its
  // own fault.
  fault({{"route", "GET /boards/b1"}, {"status", 299}, {"body", "oops"}, {"times", 1}});
  EXPECT_TRUE(get_board(client(), "b1").error().starts_with("board json: ")) << "a 299 is a success, its body is read";
  // 599 has no registered reason phrase, so this pins the text used in its place.
  fault({{"route", "GET /boards/b1"}, {"status", 599}, {"times", 1}});
  EXPECT_EQ(get_board(client(), "b1").error(), "board failed: HTTP 599 <unknown status code>");
  // The connection ends without an answer, so the error comes from the request stage, unlike the
  // cut-off body below, which fails only when it is parsed.
  fault({{"route", "GET /boards/b1"}, {"drop", true}, {"times", 1}});
  EXPECT_TRUE(get_board(client(), "b1").error().starts_with("board request: "));
  fault({{"route", "GET /boards/b1"}, {"truncate", 5}, {"times", 1}});
  EXPECT_TRUE(get_board(client(), "b1").error().starts_with("board json: "));

  auto unreachable = new_api_client("http://127.0.0.1:" + std::to_string(closed_port()), "t").value();
  EXPECT_TRUE(get_board(unreachable, "b1").error().starts_with("board request: "));
}

TEST_F(BoardCalls, AServiceThatNeverAnswersEndsAtTheRequestTimeOut) {
  // The service would answer after 60 seconds and the client gives up after 300 ms. The 5 second
  // bound leaves room for a slow machine and still proves that the time-out ended the call, not
  // the answer.
  fault({{"route", "GET /boards/b1"}, {"delay_ms", 60000}});
  ApiClientOptions options;
  options.request_timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const auto got = get_board(client("test-token", options), "b1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("board request: ")) << got.error();
}

TEST_F(BoardCalls, BaseUrlSlashesTokenAndCookiesAsTheServiceSeesThem) {
  auto c = new_api_client(service_.base_url() + "///", std::nullopt).value();
  EXPECT_EQ(c.base_url(), service_.base_url());
  service_.command({{"cmd", "login"}, {"mode", "json"}, {"token", "tok-1"}});
  ASSERT_TRUE(login(c, "a@b.c", "pw").has_value());
  ASSERT_TRUE(get_board(c, "b1").has_value());

  const auto logins = requests_to("/login");
  ASSERT_EQ(logins.size(), 1u);
  // The client has no token yet when it logs in, so the header must be missing; the board request
  // afterwards carries the token that login stored.
  EXPECT_FALSE(logins[0]["headers"].contains("authorization"));
  EXPECT_EQ(nlohmann::json::parse(logins[0]["body"].get<std::string>()),
            nlohmann::json({{"email", "a@b.c"}, {"password", "pw"}}));
  // The comparison above accepts any spacing and key order; this one pins the exact bytes.
  EXPECT_EQ(logins[0]["body"], R"({"email":"a@b.c","password":"pw"})");
  const auto boards = requests_to("/boards/b1");
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0]["target"], "/boards/b1");
  EXPECT_EQ(boards[0]["headers"]["authorization"], "Bearer tok-1");
  EXPECT_EQ(boards[0]["headers"]["cookie"], "theme=dark");  // the login's cookie comes back

  // A second client has its own cookie store.
  ASSERT_TRUE(get_board(client("tok-1"), "b1").has_value());
  // Index 1 is the second client's request. It uses the same token, so only the separate cookie
  // store explains the missing cookie.
  EXPECT_FALSE(requests_to("/boards/b1")[1]["headers"].contains("cookie"));

  EXPECT_EQ(new_api_client("////", std::nullopt)->base_url(), "");
}

TEST_F(BoardCalls, WritesTheirBodiesAndAcceptAnyTwoHundred) {
  const auto c = client();
  ASSERT_TRUE(patch_board(c, "b1", "Новое имя").has_value());  // 204 without a body
  // Reading the board back shows that the new title reached the service, which an empty 204 answer
  // alone cannot show.
  EXPECT_EQ(get_board(c, "b1")->at("title"), "Новое имя");
  ASSERT_TRUE(add_board_member(c, "b1", "u7", "editor").has_value());  // 201, empty body
  EXPECT_EQ(requests_to("/boards/b1/members")[0]["body"], R"({"role":"editor","user_id":"u7"})");
  EXPECT_EQ(patch_board(c, "nope", "x").error(), "board patch failed: HTTP 404 Not Found");
  EXPECT_EQ(add_board_member(c, "nope", "u", "r").error(), "add member failed: HTTP 404 Not Found");

  const auto voting = end_voting(c, "b1");
  ASSERT_TRUE(voting.has_value()) << voting.error();
  EXPECT_EQ(voting->at("status"), "ended");
  const auto end = requests_to("/boards/b1/voting/end");
  // Ending a vote has nothing to say, yet it must send an empty object and its content type
  // instead of no body.
  EXPECT_EQ(end[0]["body"], "{}");
  EXPECT_EQ(end[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(end_voting(c, "nope").error(), "voting end failed: HTTP 404 Not Found");
}

TEST_F(BoardCalls, SaveBoardViewWritesExactFloatsAndNeverFails) {
  save_board_view(client(), "b1", 0.1f, -2.5f, std::numeric_limits<float>::infinity());
  const auto views = requests_to("/boards/b1/view");
  ASSERT_EQ(views.size(), 1u);
  // 0.1f has no exact binary form, and widened to double it reads 0.10000000149011612, while -2.5
  // is exact. JSON has no infinity, so it is written as null.
  EXPECT_EQ(views[0]["body"], R"({"x":0.10000000149011612,"y":-2.5,"zoom":null})");

  fault({{"route", "POST /boards/b1/view"}, {"status", 500}});
  save_board_view(client(), "b1", 1, 2, 3);  // returns; nothing to report
  auto unreachable = new_api_client("http://127.0.0.1:" + std::to_string(closed_port()), "t").value();
  save_board_view(unreachable, "b1", 1, 2, 3);
  // Two requests in all: the first save and the one answered with 500. The failed save was not
  // tried again, and the last one never reached this service.
  EXPECT_EQ(requests_to("/boards/b1/view").size(), 2u);
}

TEST_F(BoardCalls, MembersAreTheArrayElementsOfTheAnswer) {
  const auto c = client();
  service_.command({{"cmd", "board"}, {"id", "b1"}, {"members", {{{"user_id", "u1"}}, {{"user_id", "u2"}}}}});
  EXPECT_EQ(list_board_members(c, "b1")->size(), 2u);
  // Here the answer is an object that holds an array under "members", not an array itself; its
  // inner array must not be unpacked.
  service_.command({{"cmd", "board"}, {"id", "b1"}, {"members", {{"members", nlohmann::json::array()}}}});
  EXPECT_TRUE(list_board_members(c, "b1")->empty());  // an object: no members, no error
  fault({{"route", "GET /boards/b1/members"}, {"body", "oops"}});
  EXPECT_TRUE(list_board_members(c, "b1").error().starts_with("members json: "));
  EXPECT_EQ(list_board_members(c, "nope").error(), "members failed: HTTP 404 Not Found");
}

TEST_F(BoardCalls, PresignEncodesTheKeyAndReadsOnlyTheUrl) {
  const auto c = client();
  const auto url = presign_file(c, "b1", "uploads/a b.png");
  ASSERT_TRUE(url.has_value()) << url.error();
  // The key is a query value, so its slash is encoded as well: "uploads/a b.png" becomes
  // "uploads%2Fa%20b.png".
  EXPECT_EQ(requests_to("/boards/b1/files/presign")[0]["target"], "/boards/b1/files/presign?key=uploads%2Fa%20b.png");
  EXPECT_EQ(*url, service_.base_url() + "/files/uploads%2Fa%20b.png");

  // The key comes back beside the result, on failure too, so a caller with several requests under
  // way can tell which one this answers.
  const auto [key, result] = presign_asset_key(c, "b1", "k/1");
  EXPECT_EQ(key, "k/1");
  EXPECT_TRUE(result.has_value());

  // All three are valid JSON with a success status; they fail because there is no "url" that is a
  // string.
  const std::pair<const char*, const char*> bodies[] = {
      {R"({"url": 5})", "presign: no url"},
      {R"({"href": "x"})", "presign: no url"},
      {R"(["x"])", "presign: no url"},
  };
  for (const auto& [body, error] : bodies) {
    fault({{"route", "GET /boards/b1/files/presign"}, {"body", body}, {"times", 1}});
    EXPECT_EQ(presign_file(c, "b1", "k").error(), error) << body;
  }
  // An empty address is still a string, so it passes through; callers that need a usable one must
  // check for themselves.
  fault({{"route", "GET /boards/b1/files/presign"}, {"body", R"({"url": ""})"}, {"times", 1}});
  EXPECT_EQ(presign_file(c, "b1", "k").value(), "");
  const auto failed = presign_asset_key(c, "nope", "k/2");
  EXPECT_EQ(failed.first, "k/2");
  EXPECT_EQ(failed.second.error(), "presign failed: HTTP 404 Not Found");
}

TEST_F(BoardCalls, EveryIdInAPathTravelsAsOneEncodedSegment) {
  // Sent unencoded, the slash would split the id into two segments, '?' would begin the query, '#'
  // would cut off the rest, and '%' would be read as the start of an escape.
  const std::string board = "a/b?c#d é%";
  const std::string project = "p/1 ü";
  service_.command({{"cmd", "board"}, {"id", board}, {"record", {{"id", board}, {"project_id", project}}}});
  service_.command({{"cmd", "project"}, {"id", project}, {"statuses", nlohmann::json::array()},
                    {"tags", nlohmann::json::array()}});
  const auto c = client();
  const auto got = get_board(c, board);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->at("id"), board);
  EXPECT_TRUE(list_board_members(c, board).has_value());
  EXPECT_TRUE(fetch_board_events(c, board, 0).has_value());
  EXPECT_TRUE(fetch_yrs_updates(c, board, 0, 1).has_value());
  EXPECT_TRUE(list_statuses(c, project).has_value());
  std::vector<std::string> seen;
  // Collects the targets as the service received them, in order. Comparing the whole list also
  // shows that no call sent an extra request.
  for (const auto& r : service_.requests()) seen.push_back(r.at("target"));
  const std::string path = "/boards/a%2Fb%3Fc%23d%20%C3%A9%25";
  EXPECT_EQ(seen, (std::vector<std::string>{path, path + "/members", path + "/events?since=0&limit=2000",
                                            path + "/yrs/updates?since_seq=0&base_generation=1&limit=2000",
                                            "/projects/p%2F1%20%C3%BC/statuses"}));
  // Ordinary ids are unchanged.
  ASSERT_TRUE(get_board(c, "b1").has_value());
  EXPECT_EQ(service_.requests().back().at("target"), "/boards/b1");
}

TEST_F(BoardCalls, AnswersPastTheirLimitFailWithTheLimit) {
  service_.command({{"cmd", "board"}, {"id", "b1"}, {"record", {{"id", "b1"}, {"title", std::string(5000, 'x')}}}});
  service_.command({{"cmd", "edit"}, {"board", "b1"}, {"key", "note"}, {"value", std::string(500, 'y')}});
  // Both limits are set below the data stored above: a title of 5000 characters against 4096
  // bytes, and a value of 500 against 256.
  ApiClientOptions small;
  small.max_json_body = 4096;
  small.max_bytes_body = 256;
  const auto c = client("test-token", small);
  EXPECT_EQ(get_board(c, "b1").error(), "board json: response body exceeds 4096 bytes");
  EXPECT_EQ(fetch_yrs_updates(c, "b1", 0, 1).error(), "yrs updates bytes: response body exceeds 256 bytes");

  // Each kind of answer has its own limit, and up to it the calls succeed.
  ApiClientOptions roomy;
  // Leaves 100 bytes for the rest of the record around the 5000 character title. The other limit
  // is still below the size of that record, so the board call would fail if it used the wrong one.
  roomy.max_json_body = 5100;
  roomy.max_bytes_body = 4096;
  const auto r = client("test-token", roomy);
  EXPECT_TRUE(get_board(r, "b1").has_value());
  EXPECT_EQ(fetch_yrs_updates(r, "b1", 0, 1).value().updates.size(), 1u);
}

class BoardCallsOverTls : public ::testing::Test {
 protected:
  tarvel::test::ServiceStandIn service_{tarvel::test::ServiceStandIn::Options{.tls = true}};
};

TEST_F(BoardCallsOverTls, TrustTheTestCaAndRefuseWithoutIt) {
  service_.command({{"cmd", "board"}, {"id", "b1"}});
  ApiClientOptions trusted;
  // The test CA is not among the system's trusted ones, so the client must be given its file for
  // the certificate to pass.
  trusted.ca_file = tarvel::test::ServiceStandIn::ca_file();
  const auto board = get_board(new_api_client(service_.base_url(), "test-token", trusted).value(), "b1");
  ASSERT_TRUE(board.has_value()) << board.error();
  EXPECT_EQ(board->at("id"), "b1");

  // The same call without the CA file. It fails during the handshake, before any HTTP answer, and
  // so is worded as a request error and not as a status.
  const auto refused = get_board(new_api_client(service_.base_url(), "test-token").value(), "b1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("board request: ")) << refused.error();
}

}  // namespace
}  // namespace tarvel::client
