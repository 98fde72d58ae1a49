// Opening a board of N frames, each placed in the one before through its parent, to its first
// drawn frame and one frame after it, against a board of N frames side by side, in one run.
// Both boards are seeded in the service stand-in the same way and opened as the loading task
// leaves them; the chain's time over the flat board's is its counter "chain_over_flat".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "tarvel/utils/json.hpp"

#include "../common/headless_gpu.hpp"
#include "stand_in.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/renderer/host/frame_control.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kBand = std::uint64_t{1} << 32;

test::ServiceStandIn& service() {
  static test::ServiceStandIn s;
  return s;
}

// Frames 400 × 300 with a title; nested ones 2 px in from their parent, flat ones 2 px apart.
std::string seeded(int n, bool nested) {
  const std::string id = std::string(nested ? "chain-" : "flat-") + std::to_string(n);
  static std::map<std::string, bool> done;
  if (done[id]) return id;
  service().command({{"cmd", "board"}, {"id", id}, {"record", {{"id", id}, {"title", id}}}});
  json entities = json::array();
  for (int i = 0; i < n; ++i) {
    json components = json::array({json{{"type", "frame"}, {"x", nested ? 2 : 2 * i}, {"y", 2}, {"width", 400},
                                        {"height", 300}, {"title", "R"}}});
    if (nested && i > 0) components.push_back({{"type", "parent"}, {"entity", kBand + i}});
    entities.push_back({{"entity", kBand + 1 + i}, {"components", std::move(components)}});
  }
  service().command({{"cmd", "seed_entities"}, {"board", id}, {"entities", std::move(entities)}});
  done[id] = true;
  return id;
}

desktop::board::LoadedBoard loaded(const std::string& id) {
  const json base = service().command({{"cmd", "base"}, {"board", id}});
  auto bytes = client::base64_decode(base.at("update_b64").get<std::string>());
  desktop::board::LoadedBoard board;
  board.board_id = id;
  board.grid_type = "dots";
  board.background_color = "#FFFFFF";
  board.canonical = desktop::board::CanonicalBase{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), {},
                                                  base.at("generation"), base.at("seq"), true, true};
  return board;
}

bench::HeadlessGpu& headless() { return bench::headless_gpu("deep_chain_bench", 1280, 720); }

// One open to the first drawn frame and the frame after it, in milliseconds.
double open_ms(const std::string& id) {
  bench::HeadlessGpu& g = headless();
  auto board = loaded(id);
  const auto t0 = Clock::now();
  auto session = desktop::board::build_board_session(g.device, g.queue, std::move(board));
  if (!session) return -1;
  (void)renderer::host_frame_update(*(*session)->scene, g.view, 1280, 720);
  (void)renderer::host_frame_update(*(*session)->scene, g.view, 1280, 720);
  g.queue.wait_idle();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_OpenDeepChain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string chain = seeded(n, true), flat = seeded(n, false);
  (void)open_ms(flat);  // the GL shaders are built once, outside the runs
  double chain_total = 0, flat_total = 0;
  for (auto _ : state) {
    const double c = open_ms(chain), f = open_ms(flat);
    if (c < 0 || f < 0) {
      state.SkipWithError("a board did not open");
      return;
    }
    chain_total += c;
    flat_total += f;
    state.SetIterationTime(c / 1000.0);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["chain_ms"] = chain_total / runs;
  state.counters["flat_ms"] = flat_total / runs;
  state.counters["chain_over_flat"] = chain_total / flat_total;
}
BENCHMARK(BM_OpenDeepChain)->Arg(1'000)->Arg(10'000)->Arg(50'000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
