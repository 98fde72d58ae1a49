// The HTTP client under many threads at once, against the service stand-in: answers, cookies
// and connections of concurrent transfers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "service_fixture.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::client {
namespace {

namespace tasks = utils::tasks;
using nlohmann::json;
using testing::Service;
using HttpClientUnderLoad = Service;

// A multiple of 8, so the download test fetches each of its 8 assets 12 times. It is also well
// above the pool's 16 threads, which gives connections a chance to be reused.
constexpr int kCalls = 96;

// Runs call(i) for i in [0, n) on the blocking pool of a runtime, all at once; the results
// in order, or none when they are not all in within the deadline.
template <class R>
std::optional<std::vector<R>> on_the_pool(int n, const std::function<R(int)>& call) {
  tasks::Runtime runtime({.worker_threads = 2, .blocking_threads = 16});
  // One slot for each call, at its own index, keeps the results in order whichever call ends
  // first. The vector is never resized, so the references handed to the tasks stay valid.
  std::vector<std::optional<R>> results(static_cast<std::size_t>(n));
  std::mutex mutex;
  std::condition_variable cv;
  int done = 0;
  for (int i = 0; i < n; ++i) {
    // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in the
    // coroutine's frame, while captures would live in the lambda object, a temporary that is gone
    // once this statement ends. The index is passed by value, so each task keeps its own.
    runtime.spawn([](tasks::Runtime& rt, int i, const std::function<R(int)>& call, std::optional<R>& out, std::mutex& m,
                     std::condition_variable& cv, int& done) -> tasks::Task<void> {
      R r = co_await rt.spawn_blocking([&] { return call(i); });
      // Taken only after the await, so the lock is not held while the call runs. The slot and the
      // count change under it together, so a waiter that sees done == n also finds every slot
      // filled.
      std::lock_guard lock(m);
      out = std::move(r);
      ++done;
      // Notifying under the lock keeps the waiter from returning, and cv from being destroyed,
      // while this call is still running.
      cv.notify_all();
    }(runtime, i, call, results[static_cast<std::size_t>(i)], mutex, cv, done));
  }
  std::unique_lock lock(mutex);
  // The condition is tested before the first wait, so calls that have all finished by now are not
  // missed.
  if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == n; })) return std::nullopt;
  std::vector<R> out;
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

// Requests sent over one connection show the same port, so the size of this set stands for the
// number of connections used.
std::set<int> ports_of(const std::vector<json>& requests) {
  std::set<int> ports;
  for (const auto& r : requests) ports.insert(r.at("port").get<int>());
  return ports;
}

TEST_F(HttpClientUnderLoad, ConcurrentCallsOfOneClientShareItsCookiesAndConnections) {
  const ApiClient api = client();
  // Set before the concurrent calls start, so every one of them has to send sid.
  ASSERT_TRUE(api.send(api.request("GET", "cookies/set?name=sid&value=s-1")).has_value());
  const auto answers = on_the_pool<std::expected<json, std::string>>(kCalls, [&](int i) {
    auto sent = api.send(api.request("GET", "cookies/echo?n=" + std::to_string(i)));
    if (!sent) return std::expected<json, std::string>(std::unexpected(sent.error()));
    return std::expected<json, std::string>(json::parse(sent->response.body));
  });
  ASSERT_TRUE(answers.has_value()) << "not every call came back";
  for (int i = 0; i < kCalls; ++i) {
    const auto& a = (*answers)[static_cast<std::size_t>(i)];
    ASSERT_TRUE(a.has_value()) << a.error();
    // The echoed number shows that each thread got the answer to its own request.
    EXPECT_EQ(a->at("n"), i);
    EXPECT_NE(a->at("cookie").get<std::string>().find("sid=s-1"), std::string::npos) << a->at("cookie");
  }
  // Every cookie the concurrent answers set is in the one store.
  const auto last = api.send(api.request("GET", "cookies/echo?n=-1"));
  ASSERT_TRUE(last.has_value()) << last.error();
  const std::string cookies = json::parse(last->response.body).at("cookie");
  // The "=1" after the number keeps echo1 from matching echo10 or echo11.
  for (int i = 0; i < kCalls; ++i) EXPECT_NE(cookies.find("echo" + std::to_string(i) + "=1"), std::string::npos) << i;
  // Connections were reused, not opened once per call.
  EXPECT_LT(ports_of(requests_to("/cookies/echo")).size(), static_cast<std::size_t>(kCalls / 2));
}

TEST_F(HttpClientUnderLoad, TwoClientsKeepTheirCookiesApart) {
  const ApiClient a = client();
  const ApiClient b = client();
  ASSERT_TRUE(a.send(a.request("GET", "cookies/set?name=who&value=a")).has_value());
  const auto seen = b.send(b.request("GET", "cookies/echo?n=0"));
  ASSERT_TRUE(seen.has_value()) << seen.error();
  // The echo shows what b sent, so an empty string means that a's cookie did not reach it.
  EXPECT_EQ(json::parse(seen->response.body).at("cookie"), "");
}

TEST_F(HttpClientUnderLoad, ConcurrentDownloadsAllGetTheirBytesOverReusedConnections) {
  std::vector<std::string> bodies;
  for (int i = 0; i < 8; ++i) {
    // Each body has its own letter and length, 40000 to 40007 bytes, so an answer that is swapped
    // or cut short cannot pass for the right one.
    bodies.push_back(std::string(40'000 + i, static_cast<char>('a' + i)));
    const auto& body = bodies.back();
    const std::string b64 = base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    service_.command({{"cmd", "asset"}, {"path", "/assets/a" + std::to_string(i)}, {"body_b64", b64}});
  }
  const std::string base = service_.base_url();
  utils::net::service_base().set(base);  // the stand-in on a loopback address is the service
  const auto got = on_the_pool<std::expected<utils::net::Bytes, std::string>>(kCalls, [&](int i) {
    return utils::net::fetch_with_retry(base + "/assets/a" + std::to_string(i % 8), std::nullopt, utils::net::kImageCap);
  });
  ASSERT_TRUE(got.has_value()) << "not every download came back";
  for (int i = 0; i < kCalls; ++i) {
    const auto& bytes = (*got)[static_cast<std::size_t>(i)];
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string& want = bodies[static_cast<std::size_t>(i % 8)];
    // With both end iterators given, a difference in length fails the comparison too.
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), want.begin(), want.end())) << i;
  }
  std::vector<json> downloads;
  for (auto& r : service_.requests()) {
    if (r.at("target").get<std::string>().starts_with("/assets/")) downloads.push_back(std::move(r));
  }
  // Exactly one request for each download: a retry inside fetch_with_retry would raise the count.
  EXPECT_EQ(downloads.size(), static_cast<std::size_t>(kCalls));
  EXPECT_LT(ports_of(downloads).size(), static_cast<std::size_t>(kCalls / 2));
  // The base is not owned by this test, so it is cleared for whatever runs next in the process.
  utils::net::service_base().set(std::nullopt);
}

}  // namespace
}  // namespace tarvel::client
