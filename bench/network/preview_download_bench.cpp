// 1,000 board previews (2 KiB each) downloaded from the service stand-in on 127.0.0.1 as the
// dashboard's service tasks download them: each one a task whose fetch runs on the runtime's
// blocking pool (4 threads). The peer is curl fetching the same URLs in one process with
// --parallel --parallel-max 4, run once in the same process before the measurement; the
// counter "vs_curl" is our throughput over curl's (at least 0.8 is the goal).
//
// Needs the stand-in's node modules: run the client tests (the "service" fixture) once in
// this build directory first.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <vector>

#include "stand_in.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/tasks/blocking.hpp"

namespace {

namespace tasks = tarvel::utils::tasks;
constexpr int kPreviews = 1000;

tarvel::test::ServiceStandIn& service() {
  static tarvel::test::ServiceStandIn* s = [] {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
    auto* started = new tarvel::test::ServiceStandIn();
    const std::string bytes(2048, 'p');
    // 2 KiB of 'p' in base64.
    std::string b64;
    for (std::size_t i = 0; i < bytes.size() / 3; ++i) b64 += "cHBw";
    b64 += "cHA=";
    for (int i = 0; i < kPreviews; ++i)
      started->command({{"cmd", "asset"}, {"path", "/assets/previews/" + std::to_string(i) + ".png"}, {"body_b64", b64}});
    return started;
  }();
  return *s;
}

std::vector<std::string> preview_urls() {
  std::vector<std::string> urls;
  tarvel::utils::net::service_base().set(service().base_url());  // the stand-in's own host stays reachable
  for (int i = 0; i < kPreviews; ++i)
    urls.push_back(service().base_url() + "/assets/previews/" + std::to_string(i) + ".png");
  return urls;
}

// curl's seconds for the whole set, in parallel over at most 4 connections.
double curl_seconds(const std::vector<std::string>& urls) {
  const std::string config = "/tmp/tarvel-previews-" + std::to_string(::getpid()) + ".curl";
  {
    std::ofstream out(config);
    for (const auto& url : urls) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(("curl -s --parallel --parallel-max 4 -K " + config).c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::remove(config.c_str());
  return rc == 0 ? seconds : 0;
}

void BM_PreviewDownloads(benchmark::State& state) {
  const auto urls = preview_urls();
  const double curl = curl_seconds(urls);
  tasks::Runtime runtime({.worker_threads = 2, .blocking_threads = 4});
  std::atomic<int> failed{0};
  for (auto _ : state) {
    std::latch done(kPreviews);
    for (const auto& url : urls) {
      boost::asio::co_spawn(
          boost::asio::make_strand(runtime.executor()),
          [](std::string url, std::latch& done, std::atomic<int>& failed) -> tasks::Task<void> {
            auto bytes = co_await tasks::on_blocking_pool([&url] { return tarvel::utils::net::fetch_bytes_uncached(url, tarvel::utils::net::kImageCap); });
            if (!bytes || bytes->size() != 2048) ++failed;
            done.count_down();
          }(url, done, failed),
          boost::asio::detached);
    }
    done.wait();
  }
  if (failed > 0) state.SkipWithError("a preview download failed");
  state.SetItemsProcessed(state.iterations() * kPreviews);
  // curl's seconds per set over ours: our throughput over curl's.
  state.counters["curl_s"] = curl;
  state.counters["vs_curl"] = benchmark::Counter(curl, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PreviewDownloads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
