// Favicons of 100 linked elements in view, each with its own favicon URL on a loopback server,
// on the headless device, against their peer in the same run:
// - the board: frames (world pass, board pass, a wait for the device, the local set ticked)
//   from its first until every badge shows its favicon, the cache empty (BM_FaviconBoardCold);
// - the plain loop that fetches and decodes the same 100 URLs once each through the same HTTP
//   client and the same decode (BM_FaviconPlainLoop).
// BM_FaviconBoardShownFrame is one board frame once all are shown, for reading the first.
// "requests" is what the server saw for one board (100), "warm_requests" what a second board
// with the same links and the disk cache warm asks (0).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <stb/stb_image_write.h>

#include <filesystem>

#include "headless_board.hpp"
#include "http_test_server.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/plugins/link/loader.hpp"
#include "tarvel/plugins/link/render.hpp"
#include "tarvel/utils/net/asset_cache.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace {

using namespace tarvel;
namespace fs = std::filesystem;

constexpr int kLinks = 100;

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

// A 32 × 32 PNG, as the service's endpoint answers.
std::string favicon_png() {
  std::vector<std::uint8_t> px(32 * 32 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 7);
  std::string out;
  stbi_write_png_to_func(&append_bytes, &out, 32, 32, 4, px.data(), 32 * 4);
  return out;
}

// The server and an empty disk cache of its own per board.
struct Service {
  test::HttpTestServer server;
  fs::path cache = fs::temp_directory_path() / ("tarvel-favicon-bench-" + std::to_string(::getpid()));
  int boards = 0;
  Service() {
    server.route("/link/favicon", test::Route::ok(favicon_png()));
    utils::net::service_base().set(server.base());
  }
  ~Service() {
    utils::net::asset_cache_dir().set(std::nullopt);
    utils::net::service_base().set(std::nullopt);
    fs::remove_all(cache);
  }
  void empty_cache() {
    fs::remove_all(cache);
    utils::net::asset_cache_dir().set(cache);
  }
  std::string favicon_url(int i) const { return server.url("/link/favicon?url=https%3A%2F%2Fsite-" + std::to_string(i) + ".test%2F"); }
};

struct FaviconBoard : bench::HeadlessBoard {
  plugin_link::LinkRenderer* links = nullptr;
  // 10 × 10 elements of 100 × 60, all in view at 1280 × 720.
  FaviconBoard(const Service& service, utils::tasks::Runtime& runtime) {
    auto p = std::make_unique<plugin_link::LinkRenderer>();
    links = p.get();
    p->attach_runtime(&runtime);
    attach(std::move(p));
    for (int i = 0; i < kLinks; ++i) {
      const core::Entity e = host.world.spawn_empty_entity();
      (void)host.world.insert(e, core::Transform{-600.0f + float(i % 10) * 120.0f, -330.0f + float(i / 10) * 70.0f});
      (void)host.world.insert(e, core::BoundingBox{0, 0, 100, 60});
      core::EntityLink link{"https://site-" + std::to_string(i) + ".test/"};
      link.favicon_url = service.favicon_url(i);
      (void)host.world.insert(e, std::move(link));
    }
  }
  // Frames until every badge shows its favicon; answers their number.
  int until_shown(utils::tasks::LocalSet& local) {
    int frames = 0;
    do {
      (void)draw(frame().batches);
      wait();
      local.tick();
      ++frames;
    } while (links->favicon_instances().size() < std::size_t(kLinks) && frames < 1'000'000);
    return frames;
  }
};

void BM_FaviconBoardCold(benchmark::State& state) {
  Service service;
  utils::tasks::Runtime runtime{{.worker_threads = 1, .blocking_threads = 4}};
  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter{local};
  int frames = 0, requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    service.empty_cache();
    const int before = service.server.requests("/link/favicon");
    auto board = std::make_unique<FaviconBoard>(service, runtime);
    state.ResumeTiming();
    frames = board->until_shown(local);
    state.PauseTiming();
    requests = service.server.requests("/link/favicon") - before;
    board.reset();
    state.ResumeTiming();
  }
  // A second board with the same links, the disk cache warm.
  const int before = service.server.requests("/link/favicon");
  FaviconBoard warm(service, runtime);
  (void)warm.until_shown(local);
  state.counters["frames"] = frames;
  state.counters["requests"] = requests;
  state.counters["warm_requests"] = service.server.requests("/link/favicon") - before;
}
BENCHMARK(BM_FaviconBoardCold)->Unit(benchmark::kMillisecond)->UseRealTime();

// What one of the board's frames costs once every favicon shows: the cold board's time is
// about its frame count times this, the downloads running beside the frames.
void BM_FaviconBoardShownFrame(benchmark::State& state) {
  Service service;
  service.empty_cache();
  utils::tasks::Runtime runtime{{.worker_threads = 1, .blocking_threads = 4}};
  utils::tasks::LocalSet local;
  utils::tasks::LocalSet::Enter enter{local};
  FaviconBoard board(service, runtime);
  (void)board.until_shown(local);
  for (auto _ : state) {
    (void)board.draw(board.frame().batches);
    board.wait();
  }
}
BENCHMARK(BM_FaviconBoardShownFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FaviconPlainLoop(benchmark::State& state) {
  Service service;
  std::size_t pixels = 0;
  for (auto _ : state) {
    state.PauseTiming();
    service.empty_cache();
    state.ResumeTiming();
    for (int i = 0; i < kLinks; ++i) {
      auto bytes = utils::net::fetch_with_retry(service.favicon_url(i), std::nullopt, utils::net::kFaviconCap);
      if (!bytes) std::abort();
      auto image = plugin_link::decode_favicon(*bytes);
      if (!image) std::abort();
      pixels += image->pixels.size();
    }
  }
  benchmark::DoNotOptimize(pixels);
}
BENCHMARK(BM_FaviconPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
