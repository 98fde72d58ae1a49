/*
 * Checks blocking REST calls in two settings: awaited from a task on a local set, with the
 * transfer on the runtime's blocking pool, and called directly to read a document base and its
 * integer headers.
 */
#include <gtest/gtest.h>

#include "service_fixture.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/catch_up.hpp"
#include "tarvel/utils/tasks/local_set.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::client {
namespace {

namespace tasks = utils::tasks;
using testing::Service;
using RestOnTheRuntime = Service;

TEST_F(RestOnTheRuntime, ASlowCallRunsOnTheBlockingPoolWhileFramesKeepTicking) {
  fault({{"route", "GET /boards/b1"}, {"delay_ms", 300}});
  // The runtime goes first, so no completion lands on a local set that is already gone.
  tasks::LocalSet local;
  tasks::LocalSet::Enter enter(local);
  tasks::Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  const ApiClient api = client();
  std::optional<std::expected<nlohmann::json, std::string>> result;
  std::thread::id call_thread;
  auto task = tasks::spawn_local([](tasks::Runtime& rt, const ApiClient& api, std::thread::id& where,
                                    std::optional<std::expected<nlohmann::json, std::string>>& out) -> tasks::Task<void> {
    // The task is suspended here while a pool thread makes the call, so the loop below is free to
    // go on ticking.
    out = co_await rt.spawn_blocking([&] {
      where = std::this_thread::get_id();
      return get_board(api, "b1");
    });
  }(runtime, api, call_thread, result));
  int frames = 0;
  // The frame limit ends the loop if the call never completes; result is then still empty and the
  // assertion fails.
  while (!task.finished() && frames < 5000) {
    local.tick();
    ++frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error();
  // The answer is held back for 300 ms and a frame sleeps about 1 ms, so 50 frames leave ample
  // room for a slow machine.
  EXPECT_GT(frames, 50);  // the frame loop never waited for the transfer
  EXPECT_NE(call_thread, std::this_thread::get_id());
}

TEST_F(RestOnTheRuntime, DocumentBaseHeadersReadAsIntegers) {
  service_.command({{"cmd", "edit"}, {"board", "b1"}, {"key", "schema_version"}, {"value", 2}});
  service_.command({{"cmd", "generation"}, {"board", "b1"}, {"value", 3}});
  const ApiClient api = client();
  const auto sent = api.send(with_bearer_auth(api.request("GET", "boards/b1/yrs/base"), api));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(parse_int_header(sent->response, "x-base-seq").value(), 1);
  EXPECT_EQ(parse_int_header(sent->response, "x-base-generation").value(), 3);
  EXPECT_FALSE(sent->response.body.empty());
  // The base already includes sequence 1 of generation 3, so there is nothing newer to fetch.
  EXPECT_EQ(fetch_yrs_updates(api, "b1", 1, 3)->updates.size(), 0u);
}

}  // namespace
}  // namespace tarvel::client
