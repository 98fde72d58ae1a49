// A board session against its peers, each pair in one run:
// - the idle frame of a 10,000-shape board (the whole board frame, nothing changed, past the
//   350 ms draw window) against a bare loop over the same world's shapes;
// - the commit round trip on the loopback (a host edit, the frame step's transaction and
//   commit, the stand-in's ack and the update it broadcasts after it, as they reach the
//   board's inbox) against a yjs + ws Node peer making the same edit, encode, send and wait,
//   one round trip of each in turn, each from an idle GPU queue and each beside one frame's
//   draw (ours after its send, the peer's from its start);
//   the whole frame step, whose draw follows the send, is reported beside it; the update's
//   arrival in the board's inbox is stamped by a task that waits for it, as the peer's event
//   loop waits on its socket;
// - the snapshot and presence work of a frame with 20 participants, nothing changed, against
//   the same bare loop;
// - a board load that takes the disk cache's 304 against a cold load of the same board.
//
// Needs the stand-in's node modules: run the board tests (the "service" fixture) once in
// this build directory first.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "../../desktop/board/tests/session_folder.hpp"
#include "line_process.hpp"
#include "stand_in.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr int kShapes = 10'000;
constexpr std::uint64_t kBand = std::uint64_t{1} << 32;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

test::ServiceStandIn& service() {
  static test::ServiceStandIn* s = [] {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(var);
    }
    return new test::ServiceStandIn();
  }();
  return *s;
}

struct Gpu {
  gpu::Device device;
  gpu::Queue queue;
};
Gpu& headless() {
  static Gpu g = [] {
    auto instance = gpu::Instance::create_headless().value();
    auto dq = instance.request_adapter().request_device("board_session_bench").value();
    return Gpu{dq.device, dq.queue};
  }();
  return g;
}

// A board of the stand-in with `shapes` shapes in its document.
void seed_board(const std::string& id, int shapes) {
  service().command({{"cmd", "board"}, {"id", id}, {"record", {{"id", id}, {"title", id}}}});
  service().command({{"cmd", "edit"}, {"board", id}, {"map", "meta"}, {"key", "schema_version"}, {"value", 2}});
  if (shapes > 0) service().command({{"cmd", "seed_shapes"}, {"board", id}, {"count", shapes}});
}

// The same, loaded the program's way and built by the first board frame. The run's session
// folder holds the boards' pending-commit files and load caches, as the user's would.
void open_board(const std::string& id, int shapes) {
  static const desktop::board::testing::SessionFolder session_folder("tarvel-session-bench");
  seed_board(id, shapes);
  desktop::board::set_session_credentials(service().base_url(), "test-token");
  desktop::board::board_fetch_task(id);
}

desktop::board::FrameInputs frame_inputs(const std::string& id) {
  Gpu& g = headless();
  const auto* blit = desktop::board::ensure_blit_pipeline(g.device, gpu::TextureFormat::Rgba8UnormSrgb);
  desktop::board::FrameInputs in;
  in.board_id = id;
  in.width = 1280;
  in.height = 720;
  in.device = g.device;
  in.queue = g.queue;
  in.blit = {blit->layout, blit->sampler};
  return in;
}

// ---- the idle frame ------------------------------------------------------------------------

void BM_IdleBoardFrame(benchmark::State& state) {
  const std::string id = "idle";
  open_board(id, kShapes);
  double now = 1'000'000.0;
  desktop::board::set_now_ms([&] { return now; });
  const auto in = frame_inputs(id);
  // The build, then frames until the board has settled and the draw window has passed.
  for (int i = 0; i < 10; ++i) {
    desktop::board::board_actor_run(in);
    headless().queue.wait_idle();
  }
  now += 1000.0;
  desktop::board::board_actor_run(in);

  std::size_t shapes = 0;
  double frame_us = 0, loop_us = 0, sink = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_us();
    desktop::board::board_actor_run(in);
    frame_us += thread_cpu_us() - t0;

    state.PauseTiming();
    {
      auto registry = desktop::board::board_runtimes_tls();
      const core::World& world = registry.find(id)->scene->world;
      const double t1 = thread_cpu_us();
      shapes = 0;
      world.view<core::Transform, core::BoundingBox>().each(
          [&](core::Entity, const core::Transform& t, const core::BoundingBox& b) {
            sink += t.x + t.y + b.max_x;
            ++shapes;
          });
      loop_us += thread_cpu_us() - t1;
    }
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sink);
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_cpu_us"] = frame_us / n;
  state.counters["bare_loop_cpu_us"] = loop_us / n;
  state.counters["frame_over_loop"] = frame_us / loop_us;
  state.counters["entities"] = static_cast<double>(shapes);
  desktop::board::drop_board_for_reload(id);
  desktop::board::set_now_ms({});
}
BENCHMARK(BM_IdleBoardFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

// ---- the snapshot and presence of a frame ---------------------------------------------------

// With 20 participants whose cursors are known and nothing changed: presence expiry, the
// remote-cursor list and the snapshot (element list included) against a bare loop over the
// same world.
void BM_SnapshotAndPresenceFrame(benchmark::State& state) {
  const std::string id = "presence";
  open_board(id, kShapes);
  double now = 2'000'000.0;
  desktop::board::set_now_ms([&] { return now; });
  const auto in = frame_inputs(id);
  for (int i = 0; i < 10; ++i) {
    desktop::board::board_actor_run(in);
    headless().queue.wait_idle();
  }
  {
    auto registry = desktop::board::board_runtimes_tls();
    desktop::board::BoardSession& s = *registry.find(id);
    s.participants.clear();
    for (int p = 0; p < 20; ++p) {
      const std::string user = "user-" + std::to_string(p);
      s.participants.push_back(client::BoardParticipant{user, "Участник " + std::to_string(p), std::nullopt});
      desktop::board::remote_presence_tls()[user] = desktop::board::RemotePresenceEntry{
          "Участник " + std::to_string(p), now, float(p * 100), float(p * 50), desktop::board::participant_color(user)};
    }
  }
  std::size_t shapes = 0;
  double frame_us = 0, loop_us = 0, sink = 0;
  for (auto _ : state) {
    auto registry = desktop::board::board_runtimes_tls();
    desktop::board::BoardSession& s = *registry.find(id);
    const double t0 = thread_cpu_us();
    desktop::board::expire_presence(now);
    desktop::board::rebuild_remote_cursors(*s.scene);
    (void)desktop::board::scan_board_elements(s);
    desktop::board::publish_board_shared(desktop::board::build_board_snapshot(s, id));
    frame_us += thread_cpu_us() - t0;

    state.PauseTiming();
    const core::World& world = s.scene->world;
    const double t1 = thread_cpu_us();
    shapes = 0;
    world.view<core::Transform, core::BoundingBox>().each(
        [&](core::Entity, const core::Transform& t, const core::BoundingBox& b) {
          sink += t.x + t.y + b.max_x;
          ++shapes;
        });
    loop_us += thread_cpu_us() - t1;
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sink);
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_cpu_us"] = frame_us / n;
  state.counters["bare_loop_cpu_us"] = loop_us / n;
  state.counters["frame_over_loop"] = frame_us / loop_us;
  state.counters["cursors"] = static_cast<double>(desktop::board::remote_cursors_tls().size());
  state.counters["elements"] = static_cast<double>(desktop::board::current_board_shared()->elements.size());
  desktop::board::remote_presence_tls().clear();
  desktop::board::drop_board_for_reload(id);
  desktop::board::set_now_ms({});
}
BENCHMARK(BM_SnapshotAndPresenceFrame)->Unit(benchmark::kMicrosecond)->MinTime(2);

// ---- the commit round trip -----------------------------------------------------------------

json shape_spawn(std::uint64_t entity, int i) {
  return {{"type", "spawn"},
          {"entity", entity},
          {"components",
           {{{"type", "transform"}, {"position", {i % 100, i / 100}}},
            {{"type", "shape"}, {"shape", "rect"}, {"size", {24, 24}}, {"fill", "#336699"}}}}};
}

// The yjs + ws peer, one round trip at a time on a board of its own seeded as the session's
// (on the session's board each would receive the other's updates).
class CommitPeer {
 public:
  explicit CommitPeer(const std::string& board)
      : node_({TARVEL_NODE, TARVEL_COMMIT_PEER, service().base_url(), board, "test-token"}) {
    ::signal(SIGPIPE, SIG_IGN);  // a peer that has gone gives no times; it must not end the run
    ready_ = node_.read_line(kWait) == "ready";
  }

  // One round trip begins; false when the peer could not start or has gone.
  bool start() { return ready_ && node_.write_line(""); }
  // Its milliseconds, or none when the peer has gone.
  std::optional<double> finish() {
    const auto line = node_.read_line(kWait);
    if (!line) return std::nullopt;
    char* end = nullptr;
    const double ms = std::strtod(line->c_str(), &end);
    if (end == line->c_str()) return std::nullopt;
    return ms;
  }

 private:
  static constexpr std::chrono::seconds kWait{20};
  test::LineProcess node_;
  bool ready_ = false;
};

// The first update after `seen` that reaches the inbox, stamped when it is taken. The task
// sleeps until the link hands it over: a thread spinning on the inbox would be the busiest
// thread of the machine and the last the scheduler runs (behind the rasteriser's threads of
// the frame just drawn), so its stamp would time the scheduler, not the link.
utils::tasks::Task<void> watch_echo(utils::tasks::Receiver<client::RealtimeEvent>& inbox, std::int64_t seen,
                                    std::int64_t& echoed_seq, Clock::time_point& echoed_at, std::promise<void>& done) {
  for (;;) {
    auto e = co_await inbox.recv();
    if (!e) break;
    if (const auto* u = std::get_if<client::RemoteUpdate>(&*e); u && u->seq > seen) {
      echoed_at = Clock::now();
      echoed_seq = u->seq;
      break;
    }
  }
  done.set_value();
}

// The commit leaves in the frame step before the step draws; the echo is watched for on a
// runtime of its own, so that its arrival is stamped even while the main thread still draws.
void BM_CommitRoundTrip(benchmark::State& state) {
  const int shapes = static_cast<int>(state.range(0));
  // Each repetition on boards of its own: seeded again, the same boards would hold the shapes
  // twice over, and the session's would load every earlier repetition's spawns too.
  static int run = 0;
  const std::string id = "commit-" + std::to_string(shapes) + "-" + std::to_string(run++);
  open_board(id, shapes);
  const auto in = frame_inputs(id);
  for (int i = 0; i < 3; ++i) desktop::board::board_actor_run(in);
  // The peer's board holds the same document; its round trips alternate with the session's,
  // so that neither runs back to back on warm caches while the other waits a frame.
  const std::string peer_board = id + "-peer";
  seed_board(peer_board, shapes);
  CommitPeer peer_link(peer_board);

  utils::tasks::Runtime watcher(utils::tasks::RuntimeOptions{.worker_threads = 1});
  std::vector<double> ours, steps, peer;
  int i = 0;
  for (auto _ : state) {
    auto registry = desktop::board::board_runtimes_tls();
    desktop::board::BoardSession& s = *registry.find(id);
    renderer::CanvasHost& host = *s.scene;
    const auto spawn = core::world_command_from_json(shape_spawn(kBand + 100000 + static_cast<std::uint64_t>(i), i));
    const std::int64_t seen = s.observed_seq;
    ++i;
    Clock::time_point echoed_at;
    std::int64_t echoed_seq = seen;
    // Only the watching task takes from the inbox until it is done: the frame step does not read it.
    std::promise<void> done;
    headless().queue.wait_idle();  // each round trip starts with no frame still being rasterised
    watcher.spawn(watch_echo(*s.inbox, seen, echoed_seq, echoed_at, done));
    const Clock::time_point t0 = Clock::now();
    // The host edit: one world change reported as one "world_commit", queued by the callback.
    renderer::apply_world_commands(host, std::span(&*spawn, 1), s.plugins->components);
    renderer::flush_host_events(host);
    // The frame step's transaction and commit, then its draw.
    desktop::board::FrameStepInputs step;
    step.board_id = id;
    step.target = s.offscreen_targets.front().view;
    step.width = in.width;
    step.height = in.height;
    const auto t1 = Clock::now();
    desktop::board::run_until_board_frame(s, step);
    steps.push_back(ms_since(t1));
    done.get_future().wait();
    s.observed_seq = echoed_seq;
    ours.push_back(std::chrono::duration<double, std::milli>(echoed_at - t0).count());
    // The peer's round trip runs while the board draws a frame, as the session's runs during
    // the draw that follows its send: the software rasteriser's threads take every core for a
    // while, and the stand-in (the service, elsewhere in life) must not meet them only in ours.
    headless().queue.wait_idle();
    if (peer_link.start()) {
      renderer::request_redraw(host);
      desktop::board::FrameStepInputs draw;
      draw.board_id = id;
      draw.target = step.target;
      draw.width = in.width;
      draw.height = in.height;
      (void)desktop::board::run_until_board_frame(s, draw);
      if (auto ms = peer_link.finish()) peer.push_back(*ms);
    }
  }
  desktop::board::drop_board_for_reload(id);

  state.counters["median_ms"] = median(ours);
  state.counters["frame_step_median_ms"] = median(steps);
  if (!peer.empty()) {
    state.counters["yjs_ws_peer_median_ms"] = median(peer);
    state.counters["ours_over_peer"] = median(ours) / median(peer);
  }
}
// On an empty board and on one of 10,000 shapes.
BENCHMARK(BM_CommitRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200)->Arg(0)->Arg(kShapes);

// ---- the disk cache ------------------------------------------------------------------------

json snapshot_state(int shapes) {
  json entities = json::array();
  for (int i = 0; i < shapes; ++i) {
    entities.push_back({{"id", kBand + static_cast<std::uint64_t>(i)},
                        {"components",
                         {{{"type", "transform"}, {"x", (i % 100) * 30}, {"y", (i / 100) * 30}},
                          {{"type", "shape"}, {"shape", i % 2 ? "ellipse" : "rect"}, {"size", {24, 24}},
                           {"fill", "#336699"}}}}});
  }
  return {{"entities", std::move(entities)}};
}

void BM_LoadCacheHitAgainstCold(benchmark::State& state) {
  const std::string id = "cache";
  open_board(id, kShapes);
  (void)desktop::board::take_loaded_board(id);
  service().command({{"cmd", "snapshot"}, {"board", id}, {"etag", "\"v1\""}, {"seq", 1}, {"state", snapshot_state(kShapes)}});
  const auto cache = *desktop::board::board_cache_path(id);

  std::vector<double> cold, hit;
  for (auto _ : state) {
    std::filesystem::remove(cache);
    auto t0 = Clock::now();
    auto first = desktop::board::load_board_task(id);
    cold.push_back(ms_since(t0));
    t0 = Clock::now();
    auto second = desktop::board::load_board_task(id);
    hit.push_back(ms_since(t0));
    if (!first || !second || second->snapshot_state.at("entities").size() != kShapes) {
      state.SkipWithError("load failed");
      break;
    }
  }
  state.counters["cold_ms"] = median(cold);
  state.counters["hit_ms"] = median(hit);
  state.counters["hit_over_cold"] = median(hit) / median(cold);
}
BENCHMARK(BM_LoadCacheHitAgainstCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace
