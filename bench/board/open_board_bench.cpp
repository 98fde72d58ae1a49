// Opening the 10,000-shape board from the service stand-in to its first drawn
// frame: the board record and the document base over REST, the session build
// (document decode, projection, world build, renderer) and the first host
// frame, against a yjs peer that makes the same requests and runs applyUpdate
// and toJSON on the same bytes. The peer's time is reported beside ours as a
// ratio; the phases show where our time goes. The board is 100 × 100 shapes 30 px apart, so
// the first frame draws every one of them in view. A second run opens it the program's way:
// the loading task (record, snapshot, view, events, document base) and board frames until
// the first one drawn, the time from a click on its dashboard card to the board on screen.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "stand_in.hpp"
#include "tarvel/client/api_client.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/catch_up.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/renderer/host/frame_control.hpp"

namespace {

using namespace tarvel;
using Clock = std::chrono::steady_clock;
constexpr int kShapes = 10'000;
const std::string kBoard = "bench";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The middle of some runs (the mean of the two middle ones for an even count): a run slowed by
// the rest of the machine moves it less than it moves the mean.
double median(std::vector<double> runs) {
  if (runs.empty()) return 0.0;
  std::ranges::sort(runs);
  const std::size_t mid = runs.size() / 2;
  return runs.size() % 2 ? runs[mid] : (runs[mid - 1] + runs[mid]) / 2.0;
}

test::ServiceStandIn& service() {
  static test::ServiceStandIn s;
  static const bool seeded = [] {
    s.command({{"cmd", "board"}, {"id", kBoard}, {"record", {{"id", kBoard}, {"title", "bench"}}}});
    nlohmann::json entities = nlohmann::json::array();
    for (int i = 0; i < kShapes; ++i) {
      char fill[8];
      std::snprintf(fill, sizeof fill, "#%06x", 0x100000 + i * 97 % 0xEFFFFF);
      entities.push_back({{"entity", (std::uint64_t{1} << 32) + static_cast<std::uint64_t>(i)},
                          {"components",
                           {{{"type", "transform"}, {"position", {(i % 100) * 30, (i / 100) * 30}}},
                            {{"type", "shape"}, {"shape", i % 2 ? "ellipse" : "rect"}, {"size", {24, 24}},
                             {"fill", fill}}}}});
    }
    s.command({{"cmd", "seed_entities"}, {"board", kBoard}, {"entities", std::move(entities)}});
    return true;
  }();
  (void)seeded;
  return s;
}

struct Gpu {
  gpu::Device device;
  gpu::Queue queue;
};
Gpu& headless() {
  static Gpu g = [] {
    auto instance = gpu::Instance::create_headless().value();
    auto dq = instance.request_adapter().request_device("board_bench").value();
    return Gpu{dq.device, dq.queue};
  }();
  return g;
}

// The loading task's requests, the way the session gets them.
std::optional<desktop::board::LoadedBoard> load(const client::ApiClient& api) {
  auto record = client::get_board(api, kBoard);
  auto sent = api.send(client::with_bearer_auth(api.request("GET", "boards/" + kBoard + "/yrs/base"), api));
  if (!record || !sent || sent->response.status != 200) return std::nullopt;
  const auto& r = sent->response;
  const std::int64_t seq = client::parse_int_header(r, "x-base-seq").value_or(0);
  const std::int64_t generation = client::parse_int_header(r, "x-base-generation").value_or(0);
  auto tail = client::fetch_yrs_updates(api, kBoard, seq, generation);
  if (!tail) return std::nullopt;
  desktop::board::LoadedBoard board;
  board.board_id = kBoard;
  board.grid_type = "dots";
  board.background_color = "#FFFFFF";
  board.connection = desktop::board::BoardConnection{seq, service().base_url(), kBoard, "test-token", seq};
  board.canonical = desktop::board::CanonicalBase{
      std::vector<std::uint8_t>(r.body.begin(), r.body.end()), std::move(tail->updates), generation, seq, true, true};
  return board;
}

// The peer's runs in milliseconds, read once.
std::vector<double> peer_runs(int runs) {
  const std::string cmd = std::string(TARVEL_NODE) + " " + TARVEL_BOARD_PEER + " " + service().base_url() + " " +
                          kBoard + " test-token " + std::to_string(runs);
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  auto j = nlohmann::json::parse(out, nullptr, false);
  return j.is_object() ? j.at("ms").get<std::vector<double>>() : std::vector<double>{};
}

void BM_OpenBoardToFirstFrame(benchmark::State& state) {
  auto api = client::new_api_client(service().base_url(), "test-token").value();
  Gpu& g = headless();
  auto target = g.device.create_texture({.label = "board_offscreen",
                                         .size = {1280, 720, 1},
                                         .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                         .usage = gpu::TextureUsage::RenderAttachment |
                                                  gpu::TextureUsage::TextureBinding}).value();
  const gpu::TextureView view = target.create_view();
  // The three phases of opens, added up.
  struct OpenTimes {
    double load_ms = 0, build_ms = 0, frame_ms = 0;
  };
  // One open from the stand-in to its first drawn frame.
  const auto open_to_first_frame =
      [&](OpenTimes& times) -> std::expected<std::unique_ptr<desktop::board::BoardSession>, std::string> {
    const auto t0 = Clock::now();
    auto board = load(api);
    if (!board) return std::unexpected(std::string("load failed"));
    const auto t1 = Clock::now();
    auto session = desktop::board::build_board_session(g.device, g.queue, std::move(*board));
    if (!session) return session;
    const auto t2 = Clock::now();
    (void)renderer::host_frame_update(*(*session)->scene, view, 1280, 720);
    g.queue.wait_idle();
    times.load_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    times.build_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
    times.frame_ms += ms_since(t2);
    return session;
  };
  // One open outside the runs, as the peer warms up once: the first builds the GL shaders.
  OpenTimes cold;
  if (auto session = open_to_first_frame(cold); !session) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  OpenTimes runs;
  std::vector<double> run_ms;
  std::size_t entities = 0;
  for (auto _ : state) {
    const double before = runs.load_ms + runs.build_ms + runs.frame_ms;
    auto session = open_to_first_frame(runs);
    run_ms.push_back(runs.load_ms + runs.build_ms + runs.frame_ms - before);
    if (!session) {
      state.SkipWithError(session.error().c_str());
      break;
    }
    state.PauseTiming();
    entities = (*session)->scene->world.store().table_size();
    session->reset();
    state.ResumeTiming();
  }
  const auto [load_ms, build_ms, frame_ms] = runs;
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load_ms / n;
  state.counters["build_ms"] = build_ms / n;
  state.counters["frame_ms"] = frame_ms / n;
  state.counters["first_frame_ms"] = (load_ms + build_ms + frame_ms) / n;
  state.counters["entities"] = static_cast<double>(entities);
  state.counters["cold_first_frame_ms"] = cold.load_ms + cold.build_ms + cold.frame_ms;
  state.counters["cold_load_ms"] = cold.load_ms;
  state.counters["cold_build_ms"] = cold.build_ms;
  state.counters["cold_frame_ms"] = cold.frame_ms;
  const auto peer = peer_runs(static_cast<int>(state.iterations()));
  if (!peer.empty()) {
    double sum = 0;
    for (double v : peer) sum += v;
    state.counters["yjs_peer_ms"] = sum / static_cast<double>(peer.size());
    state.counters["peer_over_ours"] = (sum / static_cast<double>(peer.size())) / ((load_ms + build_ms + frame_ms) / n);
    state.counters["first_frame_median_ms"] = median(run_ms);
    state.counters["yjs_peer_median_ms"] = median(peer);
    state.counters["peer_over_ours_median"] = median(peer) / median(run_ms);
    // The peer's work ends with the document's JSON: ours to the built world is the same work.
    state.counters["peer_over_ours_to_world"] = (sum / static_cast<double>(peer.size())) / ((load_ms + build_ms) / n);
  }
}
BENCHMARK(BM_OpenBoardToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

// The program's way: the loading task, then board frames until the first drawn one.
void BM_FetchToBoardDrawn(benchmark::State& state) {
  Gpu& g = headless();
  desktop::board::set_session_credentials(service().base_url(), "test-token");
  const auto* blit = desktop::board::ensure_blit_pipeline(g.device, gpu::TextureFormat::Rgba8UnormSrgb);
  desktop::board::FrameInputs in;
  in.board_id = kBoard;
  in.width = 1280;
  in.height = 720;
  in.device = g.device;
  in.queue = g.queue;
  in.blit = {blit->layout, blit->sampler};
  double fetch_ms = 0, frames_ms = 0;
  int frames = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    desktop::board::board_fetch_task(kBoard);
    const auto t1 = Clock::now();
    // The newest drawn image's binding is set by the first frame that draws.
    desktop::board::blit_binding_tls().reset();
    for (int tries = 0; !desktop::board::blit_binding_tls(); ++tries) {
      if (tries == 100) break;
      ++frames;
      desktop::board::board_actor_run(in);
    }
    g.queue.wait_idle();
    fetch_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    frames_ms += ms_since(t1);
    state.PauseTiming();
    if (!desktop::board::blit_binding_tls()) {
      state.SkipWithError("board never drawn");
      break;
    }
    desktop::board::drop_board_for_reload(kBoard);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fetch_ms"] = fetch_ms / n;
  state.counters["frames_ms"] = frames_ms / n;
  state.counters["frames"] = frames / n;
  state.counters["drawn_ms"] = (fetch_ms + frames_ms) / n;
  const auto peer = peer_runs(static_cast<int>(state.iterations()));
  if (!peer.empty()) {
    double sum = 0;
    for (double v : peer) sum += v;
    state.counters["yjs_peer_ms"] = sum / static_cast<double>(peer.size());
    state.counters["peer_over_ours"] = (sum / static_cast<double>(peer.size())) / ((fetch_ms + frames_ms) / n);
  }
}
BENCHMARK(BM_FetchToBoardDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
