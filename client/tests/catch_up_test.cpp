/*
 * Runs the client's catch-up reads, the paged event list and the yrs update frames, against a
 * service that each test first scripts. A test seeds the board or adds a fault for one route,
 * calls a fetch function, then checks the returned page or the exact error text, and often the
 * request targets the service recorded. Seeds and faults have to be in place before the fetch they
 * are meant for, and recorded requests add up over a test, so indexes into them count earlier
 * fetches too.
 */
#include <gtest/gtest.h>

#include "service_fixture.hpp"
#include "tarvel/client/catch_up.hpp"

namespace tarvel::client {
namespace {

using testing::Service;
using CatchUp = Service;

std::vector<std::string> targets(const std::vector<nlohmann::json>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.at("target").get<std::string>());
  return out;
}

// With 4500 events the pages start after seq 0, 2000 and 4000. The third holds 500, fewer than the
// limit of 2000, and that alone ends the paging without a fourth request.
TEST_F(CatchUp, EventsArePagedByTwoThousandFromTheHighestSeq) {
  service_.command({{"cmd", "events"}, {"board", "b1"}, {"count", 4500}});
  const auto page = events_since(client(), "b1", 0);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->events.size(), 4500u);
  EXPECT_EQ(page->max_seq, 4500);
  EXPECT_FALSE(page->gap);
  EXPECT_EQ(page->events.front()["seq"], 1);
  EXPECT_EQ(page->events.back()["seq"], 4500);
  EXPECT_EQ(targets(requests_to("/boards/b1/events")),
            (std::vector<std::string>{"/boards/b1/events?since=0&limit=2000", "/boards/b1/events?since=2000&limit=2000",
                                      "/boards/b1/events?since=4000&limit=2000"}));
  for (const auto& r : requests_to("/boards/b1/events")) EXPECT_EQ(r["headers"]["authorization"], "Bearer test-token");
}

TEST_F(CatchUp, AFullLastPageAsksOnceMoreAndAnEmptyListKeepsTheStart) {
  // Seqs 11 to 2010 fill one page exactly, which looks the same as a page with more behind it. The
  // client has to ask again from 2010, and the empty answer ends the loop.
  service_.command({{"cmd", "events"}, {"board", "b1"}, {"count", 2000}, {"start_seq", 11}});
  const auto page = fetch_board_events(client(), "b1", 10);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->max_seq, 2010);
  EXPECT_EQ(targets(requests_to("/boards/b1/events")),
            (std::vector<std::string>{"/boards/b1/events?since=10&limit=2000", "/boards/b1/events?since=2010&limit=2000"}));
  // No event lies above 5000, so max_seq falls back to the since that was passed in, not to 0.
  const auto later = fetch_board_events(client(), "b1", 5000);
  EXPECT_EQ(later->max_seq, 5000);
  EXPECT_TRUE(later->events.empty());
  const auto negative = fetch_board_events(client(), "b1", -3);
  // Index 3 is this fetch's first request: two came from the fetch at 10 and one from the fetch at
  // 5000. A negative start goes out unchanged, not clamped to 0.
  EXPECT_EQ(requests_to("/boards/b1/events")[3]["target"], "/boards/b1/events?since=-3&limit=2000");
  EXPECT_EQ(negative->events.size(), 2000u);
}

TEST_F(CatchUp, GapComesFromTheFirstPagesMinimumOnly) {
  struct Case {
    std::int64_t since;
    nlohmann::json min_seq;
    bool gap;
  };
  // After seq 10 the next event wanted is 11, so a minimum of 11 loses nothing, while 12 means
  // that 11 is gone. A start of 0 reports no gap even with a minimum of 50. A header that is not
  // wholly a number, such as 12x, counts as absent, but a leading plus is accepted.
  const Case cases[] = {
      {0, 50, false}, {10, 11, false}, {10, 12, true}, {10, nullptr, false}, {10, "12x", false}, {10, "+12", true},
  };
  for (const auto& c : cases) {
    service_.command({{"cmd", "events"}, {"board", "b1"}, {"min_event_seq", c.min_seq}});
    const auto page = fetch_board_events(client(), "b1", c.since);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->gap, c.gap) << c.since << " " << c.min_seq;
  }
  // A later page's minimum does not count.
  service_.command({{"cmd", "events"}, {"board", "b1"}, {"count", 2000}, {"start_seq", 21}, {"min_event_seq", nullptr}});
  // The fault added last is used first, so this one waits for the second page. Were 900 read from
  // the first page, a start of 20 would give a gap. The 2000 seeded events fill the first page,
  // which forces the second request.
  fault({{"route", "GET /boards/b1/events"}, {"headers", {{"x-min-event-seq", "900"}}}, {"times", 1}});
  service_.command({{"cmd", "fault"}, {"route", "GET /boards/b1/events"}, {"times", 1}});  // first page: no header
  EXPECT_FALSE(fetch_board_events(client(), "b1", 20)->gap);
}

TEST_F(CatchUp, EventBodiesAndSeqValues) {
  // All bodies are fetched from seq 5, so an expected 5 means that no entry supplied a usable seq.
  // In the third body the maximum is 9 although 7 comes later, and the bare 3 is passed over
  // without failing the page.
  const std::pair<const char*, std::int64_t> bodies[] = {
      {R"({"events": []})", 5},                           // an object is an empty page
      {R"([{"seq": 7.0}, {"seq": "9"}, {"x": 1}])", 5},  // no integer seq: max stays at the start
      {R"([{"seq": 9}, {"seq": 7}, 3])", 9},
      {R"([{"seq": 9223372036854775807}])", INT64_MAX},
      {R"([{"seq": 9223372036854775808}])", 5},  // beyond i64: no seq
  };
  for (const auto& [body, max_seq] : bodies) {
    fault({{"route", "GET /boards/b1/events"}, {"body", body}, {"times", 1}});
    const auto page = fetch_board_events(client(), "b1", 5);
    ASSERT_TRUE(page.has_value()) << body << ": " << page.error();
    EXPECT_EQ(page->max_seq, max_seq) << body;
  }
  // Each stage of failure has its own prefix: a body that does not parse, a status that is not a
  // success, and a connection that gives no answer.
  fault({{"route", "GET /boards/b1/events"}, {"body", "not json"}, {"times", 1}});
  EXPECT_TRUE(fetch_board_events(client(), "b1", 5).error().starts_with("events json: "));
  fault({{"route", "GET /boards/b1/events"}, {"status", 503}, {"times", 1}});
  EXPECT_EQ(fetch_board_events(client(), "b1", 5).error(), "events failed: HTTP 503 Service Unavailable");
  fault({{"route", "GET /boards/b1/events"}, {"drop", true}, {"times", 1}});
  EXPECT_TRUE(fetch_board_events(client(), "b1", 5).error().starts_with("events request: "));
}

TEST_F(CatchUp, AFullPageThatDoesNotAdvanceEndsWithAnErrorInsteadOfLooping) {
  nlohmann::json page = nlohmann::json::array();
  // Entries without a seq fill the page but leave the maximum at 5. The next request would be the
  // same as the first, so the client has to stop here, after a single request.
  for (int i = 0; i < 2000; ++i) page.push_back({{"event_type", "x"}});
  // Without a times count the fault stays in force, so a client that kept paging would get this
  // same full page again. It also has to be cleared before the second half of the test.
  fault({{"route", "GET /boards/b1/events"}, {"body", page.dump()}});
  const auto got = fetch_board_events(client(), "b1", 5);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "events paging stalled at seq 5");
  EXPECT_EQ(requests_to("/boards/b1/events").size(), 1u);

  // A failure on a later page drops what the earlier pages gathered.
  service_.command({{"cmd", "clear_faults"}});
  service_.command({{"cmd", "events"}, {"board", "b1"}, {"count", 2500}});
  // Added first and so used second: the plain fault below lets the first 2000 events through, and
  // the 500 meets the request for the other 500.
  fault({{"route", "GET /boards/b1/events"}, {"status", 500}, {"times", 1}});
  fault({{"route", "GET /boards/b1/events"}, {"times", 1}});
  EXPECT_EQ(fetch_board_events(client(), "b1", 0).error(), "events failed: HTTP 500 Internal Server Error");
}

TEST_F(CatchUp, YrsUpdatesDecodeTheServicesFrames) {
  for (int i = 0; i < 3; ++i) {
    service_.command({{"cmd", "edit"}, {"board", "b1"}, {"key", "k" + std::to_string(i)}, {"value", i},
                      {"client_event_id", "ce-" + std::to_string(i)}});
  }
  // The three edits have seqs 1 to 3. Starting after 1 leaves seqs 2 and 3, so the first update
  // returned is ce-1, the second edit made.
  const auto page = fetch_yrs_updates(client(), "b1", 1, 1);
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->updates.size(), 2u);
  EXPECT_EQ(page->updates[0].seq, 2);
  EXPECT_EQ(page->updates[0].client_event_id, "ce-1");
  EXPECT_EQ(page->updates[1].seq, 3);
  EXPECT_FALSE(page->updates[1].update_bytes.empty());
  EXPECT_EQ(page->next_event_seq, 3);
  EXPECT_FALSE(page->has_more);
  EXPECT_EQ(requests_to("/boards/b1/yrs/updates")[0]["target"],
            "/boards/b1/yrs/updates?since_seq=1&base_generation=1&limit=2000");

  // With nothing after seq 3 the cursor stays where it was, so a caller can go on from
  // next_event_seq even after an empty page.
  const auto none = fetch_yrs_updates(client(), "b1", 3, 1);
  EXPECT_TRUE(none->updates.empty());
  EXPECT_EQ(none->next_event_seq, 3);
}

TEST_F(CatchUp, YrsUpdatesHaveMoreOnlyForAnExactTrue) {
  // One edit more than the limit of 2000, so the first page is full and the second holds a single
  // update.
  for (int i = 0; i < 2001; ++i) {
    service_.command({{"cmd", "edit"}, {"board", "b1"}, {"key", "k"}, {"value", i}});
  }
  const auto first = fetch_yrs_updates(client(), "b1", 0, 1);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->updates.size(), 2000u);
  EXPECT_TRUE(first->has_more);
  const auto second = fetch_yrs_updates(client(), "b1", first->next_event_seq, 1);
  EXPECT_EQ(second->updates.size(), 1u);
  EXPECT_FALSE(second->has_more);
  // One update still lies beyond the first 2000 here, yet has_more is false: the header's text
  // decides, not the number of updates received.
  for (const char* value : {"True", "1", "yes"}) {
    fault({{"route", "GET /boards/b1/yrs/updates"}, {"headers", {{"x-has-more", value}}}, {"times", 1}});
    EXPECT_FALSE(fetch_yrs_updates(client(), "b1", 0, 1)->has_more) << value;
  }
}

TEST_F(CatchUp, YrsUpdatesFailuresHaveTheirExactTexts) {
  service_.command({{"cmd", "edit"}, {"board", "b1"}, {"key", "k"}, {"value", 1}});
  // The board moves to generation 4, so a fetch based on generation 1 is refused with a fixed word
  // in place of the usual HTTP text, and the same fetch based on 4 succeeds.
  service_.command({{"cmd", "generation"}, {"board", "b1"}, {"value", 4}});
  EXPECT_EQ(fetch_yrs_updates(client(), "b1", 0, 1).error(), "REBOOTSTRAP_REQUIRED");  // 410 with a JSON body
  EXPECT_TRUE(fetch_yrs_updates(client(), "b1", 0, 4).has_value());

  struct Case {
    nlohmann::json knob;
    std::string error;
  };
  // The second header value is all digits but too large for 64 bits. The bodies fail one step
  // later each time: two bytes cannot hold the four-byte length, a length of 9 is followed by only
  // 3 bytes, and a complete frame of 2 bytes is no valid envelope. The strings with zero bytes
  // need an explicit size, and "abc" is appended apart because its letters are hex digits and
  // would extend the escape before it.
  const std::vector<Case> cases = {
      {{{"status", 404}}, "yrs updates failed: HTTP 404 Not Found"},
      {{{"headers", {{"x-next-event-seq", "abc"}}}}, "missing/invalid x-next-event-seq header"},
      {{{"headers", {{"x-next-event-seq", "99999999999999999999"}}}}, "missing/invalid x-next-event-seq header"},
      {{{"body", "\x01\x02"}}, "truncated frame length"},
      {{{"body", std::string("\x00\x00\x00\x09", 4) + "abc"}}, "truncated frame body"},
      {{{"body", std::string("\x00\x00\x00\x02\x01\x00", 6)}}, "invalid update envelope version/length"},
  };
  for (const auto& c : cases) {
    nlohmann::json knob = c.knob;
    knob["route"] = "GET /boards/b1/yrs/updates";
    knob["times"] = 1;
    if (knob.contains("body")) knob["body_encoding"] = "latin1";
    fault(knob);
    EXPECT_EQ(fetch_yrs_updates(client(), "b1", 0, 4).error(), c.error) << c.knob;
  }
  // An answer that breaks off inside its body is reported as a bytes error, apart from a request
  // that got no answer at all.
  fault({{"route", "GET /boards/b1/yrs/updates"}, {"truncate", 10}, {"times", 1}});
  EXPECT_TRUE(fetch_yrs_updates(client(), "b1", 0, 4).error().starts_with("yrs updates bytes: "));
  fault({{"route", "GET /boards/b1/yrs/updates"}, {"drop", true}, {"times", 1}});
  EXPECT_TRUE(fetch_yrs_updates(client(), "b1", 0, 4).error().starts_with("yrs updates request: "));
}

TEST_F(CatchUp, AServiceThatAcceptsAndNeverAnswersCannotHangCatchUp) {
  fault({{"route", "GET /boards/b1/yrs/updates"}, {"delay_ms", 60000}});
  fault({{"route", "GET /boards/b1/events"}, {"delay_ms", 60000}});
  ApiClientOptions options;
  // The service holds its answer for 60 seconds and the client gives up after 300 ms. The timeout
  // carries the same prefix as a dropped connection.
  options.request_timeout = std::chrono::milliseconds(300);
  const auto c = client("test-token", options);
  EXPECT_TRUE(fetch_yrs_updates(c, "b1", 0, 1).error().starts_with("yrs updates request: "));
  EXPECT_TRUE(fetch_board_events(c, "b1", 0).error().starts_with("events request: "));
}

}  // namespace
}  // namespace tarvel::client
