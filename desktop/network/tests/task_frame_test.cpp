// What every service task shares: URLs from the base, the bearer header, the status rule and
// the failure texts; and the tasks that only wait, on the toolkit's timer with a set clock.
#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "network_fixture.hpp"
#include "tarvel/desktop/network/board_tasks.hpp"
#include "tarvel/desktop/network/delay_tasks.hpp"
#include "tarvel/ui/runtime/application.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "ui_fixture.hpp"

namespace tarvel::desktop {
namespace {

using namespace std::chrono_literals;
using TaskFrame = testing::NetworkTest;

// Joining "/boards/b1" to a base that keeps its slashes would give "//boards/b1" or worse, so
// every trailing slash has to go, not just one.
TEST_F(TaskFrame, TrailingSlashesOfTheBaseGiveTheSameUrls) {
  for (const std::string suffix : {"", "/", "///"}) {
    // Clearing the record makes the count of one, and the request at index 0, belong to this
    // suffix alone.
    service_.clear_requests();
    const auto renamed = one<Message::BoardRenamed>(rename_board_task(api() + suffix, "test-token", "b1", "План"));
    EXPECT_TRUE(renamed.result.has_value()) << suffix;
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u) << suffix;
    EXPECT_EQ(requests[0].at("target"), "/boards/b1") << suffix;
  }
}

TEST_F(TaskFrame, TheBearerHeaderIsSentOnlyWithAToken) {
  // A missing token doesn't stop the request. It goes out without the header, and the board list
  // ends up empty.
  EXPECT_TRUE(one<Message::BoardsLoaded>(boards_task(api(), std::nullopt)).boards.empty());
  auto sent = requests_to("/boards/all");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].at("headers").contains("authorization"));
  service_.clear_requests();
  EXPECT_EQ(one<Message::BoardsLoaded>(boards_task(api(), "test-token")).boards.size(), 1u);
  sent = requests_to("/boards/all");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("headers").at("authorization"), "Bearer test-token");
}

TEST_F(TaskFrame, OnlyStatuses200To299Succeed) {
  struct Case {
    int status;
    std::string error;  // empty: success
  };
  // The cases sit on both sides of the range: 299 is the last success and 300 the first failure.
  // 204 shows that a rename needs no body in the answer. 599 has no standard reason phrase, so a
  // placeholder takes its place.
  const std::vector<Case> cases{{200, ""},
                                {204, ""},
                                {299, ""},
                                {300, "board patch failed: HTTP 300 Multiple Choices"},
                                {404, "board patch failed: HTTP 404 Not Found"},
                                {599, "board patch failed: HTTP 599 <unknown status code>"}};
  for (const Case& c : cases) {
    fault({{"route", "PATCH /boards/b1"}, {"status", c.status}, {"times", 1}});
    const auto renamed = one<Message::BoardRenamed>(rename_board_task(api(), "test-token", "b1", "X"));
    // `error()` may be read only when the result holds no value, so success is turned into an
    // empty string first.
    EXPECT_EQ(renamed.result ? std::string() : renamed.result.error(), c.error) << c.status;
  }
  // 1xx answers are interim to HTTP; one that stands alone never becomes a success.
  fault({{"route", "PATCH /boards/b1"}, {"status", 199}, {"times", 1}, {"drop", false}});
  const auto interim = one<Message::BoardRenamed>(rename_board_task(api(), "test-token", "b1", "X"));
  EXPECT_FALSE(interim.result.has_value());
}

TEST_F(TaskFrame, ADeleteAnswered404AndAnEmptyJsonBodyAreFailures) {
  service_.command({{"cmd", "board"}, {"id", "gone"}});
  fault({{"route", "DELETE /boards/gone"}, {"status", 404}, {"times", 1}});
  const auto deleted = one<Message::BoardActionDone>(delete_board_task(api(), "gone", "test-token"));
  EXPECT_EQ(deleted.result.error(), "delete failed: HTTP 404 Not Found");

  // The status is a success, but creating a board needs the JSON of the new board, so an empty
  // body fails at parsing. A rename answered 204 passes, as shown above.
  fault({{"route", "POST /boards"}, {"status", 201}, {"body", ""}, {"times", 1}});
  const auto created = one<Message::BoardCreated>(create_board_task(api(), "test-token", "p1", "Sprint", "private"));
  ASSERT_FALSE(created.result.has_value());
  EXPECT_TRUE(created.result.error().starts_with("create board json: ")) << created.result.error();
}

TEST_F(TaskFrame, ATokenThatIsNoHeaderValueFailsBeforeAnythingIsSent) {
  // A line break would end the header line, so the token can't be sent. The text has neither
  // "failed" nor "request" after "board patch", which sets this case apart from a bad status and a
  // broken connection.
  const auto renamed = one<Message::BoardRenamed>(rename_board_task(api(), std::string("bad\ntoken"), "b1", "X"));
  EXPECT_TRUE(renamed.result.error().starts_with("board patch: ")) << renamed.result.error();
  EXPECT_TRUE(service_.requests().empty());
}

// The delay tasks through the toolkit's own timer, on a clock the test moves.
class DelayTasks : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, and `context_` is given `pictures_`, so this
  // one has to come first.
  ui::PictureCache pictures_;
  ui::Context context_{ui::testing::shared_fonts(), pictures_};
  ui::testing::FakeHost host_;
  ui::testing::ManualClock clock_;
};

// Tick at 0 ms starts three delays, and a query change at 100 ms starts a second search delay. The
// first search delay is not cancelled: both fire, at 300 and 400 ms, each with its own generation,
// 7 and 8.
TEST_F(DelayTasks, EachFiresOnceAfterItsDelayWithWhatItWasStartedFor) {
  const auto start = clock_.now;
  std::vector<std::pair<Message::Kind, std::chrono::milliseconds>> fired;
  std::vector<std::uint64_t> generations;
  std::optional<std::uint64_t> notice;
  ui::Application<int, Message> app;
  // The lambda holds the locals above by reference, so they are declared before the runner and
  // outlive it.
  app.update = [&](int&, Message m) -> AppTask {
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now - start);
    fired.emplace_back(m.kind(), at);
    switch (m.kind()) {
      case Message::Kind::Tick:
        return AppTask::batch({share_search_delay_task(7), copy_feedback_task(), notice_delay_task(3)});
      case Message::Kind::ShareInviteQueryChanged: return share_search_delay_task(8);
      case Message::Kind::ShareSearchDue: generations.push_back(m.get<Message::ShareSearchDue>().generation); break;
      case Message::Kind::DismissNotice: notice = m.get<Message::DismissNotice>().notice; break;
      // The remaining messages, such as CopyFeedbackExpired, need no more than the entry in
      // `fired` made above.
      default: break;
    }
    return AppTask::none();
  };
  app.view = [](const int&) -> ui::Element { return ui::space(); };
  // The application is moved into the runner, so `update` and `view` must be set before this line.
  ui::Runner<int, Message> runner(std::move(app), host_, context_, clock_.fn());
  runner.start();
  runner.send(Message::Tick{});
  // The queued message is handled before the clock moves; otherwise it would be recorded at a
  // later time and its delays would start late.
  runner.process({});
  clock_.advance(100ms);
  runner.send(Message::ShareInviteQueryChanged{"a"});
  runner.process({});
  // Sixty steps lead from 100 to 6100 ms, well past the last delay, so a second firing in that
  // time would show up as an extra entry. Times are seen in steps of 100 ms: a delay of 250 ms
  // would be recorded as 300.
  for (int step = 0; step < 60; ++step) {
    clock_.advance(100ms);
    runner.process({});
  }
  using K = Message::Kind;
  // The delays follow from the differences: 300 - 0 and 400 - 100 both give 300 ms for the search,
  // then 1800 ms for the copy feedback and 4000 ms for the notice.
  const std::vector<std::pair<K, std::chrono::milliseconds>> expected{
      {K::Tick, 0ms}, {K::ShareInviteQueryChanged, 100ms}, {K::ShareSearchDue, 300ms}, {K::ShareSearchDue, 400ms},
      {K::CopyFeedbackExpired, 1800ms}, {K::DismissNotice, 4000ms}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(generations, (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(notice, 3u);
}

}  // namespace
}  // namespace tarvel::desktop
