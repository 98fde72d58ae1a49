/*
 * Checks how raw JSON lists become task options and how a board leads to the statuses and tags of
 * its project. The first test feeds parsed values straight to the collector; the others set up a
 * test service with commands and faults, call the client against its base URL and compare results,
 * errors or recorded requests. Loading reads the board first for its project id, then the two
 * lists, so a board that gives no project id ends the chain there.
 */
#include <gtest/gtest.h>

#include "service_fixture.hpp"
#include "tarvel/client/task_options.hpp"

namespace tarvel::client {
namespace {

using nlohmann::json;
using testing::Service;
using TaskOptions = Service;

TEST(CollectTaskOptions, KeepsObjectsWithStringIdAndLabel) {
  const auto values = json::parse(R"([
    {"id": "s1", "label": "Сделать", "color": "#FF0000"},
    {"id": "s2", "label": "Готово"},
    {"id": "s3", "label": "Цвет числом", "color": 5},
    {"id": "s4"},
    {"id": 5, "label": "x"},
    "s6"
  ])").get<std::vector<json>>();
  // s2 has no colour and s3 has a number there, so both take #64748B. s4 lacks a label, the next
  // entry has a numeric id and the last is a bare string, so these three are dropped.
  EXPECT_EQ(collect_task_options(values), (std::vector<TaskOption>{{"s1", "Сделать", "#FF0000"},
                                                                  {"s2", "Готово", "#64748B"},
                                                                  {"s3", "Цвет числом", "#64748B"}}));
}

TEST_F(TaskOptions, LoadsBothListsOneAfterTheOther) {
  service_.command({{"cmd", "board"}, {"id", "b1"}, {"record", {{"id", "b1"}, {"project_id", "p1"}}}});
  service_.command({{"cmd", "project"}, {"id", "p1"}, {"statuses", json::parse(R"([{"id":"a","label":"A"}])")},
                    {"tags", json::parse(R"([{"id":"t","label":"T","color":"#111111"}])")}});
  const auto got = load_project_task_options(service_.base_url(), "test-token", "b1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->project_id, "p1");
  EXPECT_EQ(got->statuses, (std::vector<TaskOption>{{"a", "A", "#64748B"}}));
  EXPECT_EQ(got->tags, (std::vector<TaskOption>{{"t", "T", "#111111"}}));
  std::vector<std::string> order;
  for (const auto& r : service_.requests()) order.push_back(r["target"].get<std::string>());
  // Both list paths contain p1, which comes from the board's record, so the board request has to
  // be first.
  EXPECT_EQ(order, (std::vector<std::string>{"/boards/b1", "/projects/p1/statuses", "/projects/p1/tags"}));
}

TEST_F(TaskOptions, AFailedOrOddListIsEmptyAndTheOtherStillLoads) {
  service_.command({{"cmd", "board"}, {"id", "b1"}, {"record", {{"project_id", "p1"}}}});
  service_.command({{"cmd", "project"}, {"id", "p1"}, {"statuses", json::array()}, {"tags", {{"tags", json::array()}}}});
  fault({{"route", "GET /projects/p1/statuses"}, {"status", 500}});
  const auto c = client();
  EXPECT_EQ(list_statuses(c, "p1").error(), "statuses failed: HTTP 500 Internal Server Error");
  EXPECT_TRUE(list_tags(c, "p1")->empty());  // an object, not a failure
  fault({{"route", "GET /projects/p1/tags"}, {"body", "[{\"id\":\"t\",\"label\":\"T\"}]"}});
  const auto got = load_project_task_options(service_.base_url(), "test-token", "b1");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->statuses.empty());
  EXPECT_EQ(got->tags.size(), 1u);
  // Unlike the object above, text that does not parse is an error. The check stops at the prefix
  // and leaves the wording after it open.
  fault({{"route", "GET /projects/p1/tags"}, {"body", "nope"}});
  EXPECT_TRUE(list_tags(c, "p1").error().starts_with("tags json: "));
}

TEST_F(TaskOptions, ABoardWithoutProjectOrUnreadableGivesNoneAndNoListRequest) {
  for (const json& record : {json{{"project_id", nullptr}}, json{{"title", "x"}}, json{{"project_id", 5}}}) {
    service_.command({{"cmd", "board"}, {"id", "b1"}, {"record", record}});
    // Drops the requests of the pass before, so the count of one below is this record's board
    // request alone.
    service_.clear_requests();
    EXPECT_FALSE(load_project_task_options(service_.base_url(), "test-token", "b1").has_value()) << record;
    EXPECT_EQ(service_.requests().size(), 1u) << record;
  }
  EXPECT_FALSE(load_project_task_options(service_.base_url(), "wrong-token", "b1").has_value());
  EXPECT_FALSE(load_project_task_options(service_.base_url(), "test-token", "missing").has_value());
}

}  // namespace
}  // namespace tarvel::client
