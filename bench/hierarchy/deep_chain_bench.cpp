// Opening a board of N frames, each placed in the one before through its parent, to its first
// drawn frame and a frame after a pan, against the same N frames without their parents, in one
// run. The pan is a drag's, by whole screen pixels; its peer is the same frame drawn whole into a
// texture that holds no picture of the board ("chain_pan_whole_ms"). Past the depth bound the chain is drawn flat, each frame where its own fields place it,
// which is where the board without parents puts every frame: the two differ by the hierarchy
// alone. Both documents are written by a peer, a thousand frames a transaction, and opened as
// the board session opens a loaded board; the chain's time over the flat board's is its
// counter "chain_over_flat".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "../common/board_open.hpp"
#include "../common/headless_gpu.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/interaction.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t kBand = std::uint64_t{1} << 32;

// Frames 400 × 300 with a title, each 2 px in from where its parent is.
const std::vector<std::uint8_t>& document(int n, bool nested) {
  static std::map<std::pair<int, bool>, std::vector<std::uint8_t>> done;
  auto& bytes = done[{n, nested}];
  if (!bytes.empty()) return bytes;
  auto host = renderer::create_canvas_host(composition::default_plugin_set());
  const auto schema = core::yrs_map::doc_schema_table_from_registry(*host->component_registry);
  crdt::Doc peer(900);
  for (int at = 0; at < n; at += 1000) {
    bench::CommandBatch batch;
    for (int i = at; i < std::min(n, at + 1000); ++i) {
      const std::uint64_t id = kBand + 1 + static_cast<std::uint64_t>(i);
      std::vector<json> c{{{"type", "entity_type"}, {"entity_type", "frame"}},
                          {{"type", "frame"}, {"x", 2.0}, {"y", 2.0}, {"width", 400}, {"height", 300}, {"title", "R"}}};
      if (nested && i > 0) c.push_back({{"type", "parent"}, {"entity", id - 1}});
      batch.emplace_back(id, bench::spawn_command(id, std::move(c)));
    }
    bench::write_batch(peer, std::move(batch), schema);
  }
  bytes = peer.encode_diff({});
  return bytes;
}

desktop::board::LoadedBoard loaded(int n, bool nested) {
  desktop::board::LoadedBoard board;
  board.board_id = std::string(nested ? "chain-" : "flat-") + std::to_string(n);
  board.grid_type = "dots";
  board.background_color = "#FFFFFF";
  board.canonical = desktop::board::CanonicalBase{document(n, nested), {}, 1, 0, true, true};
  return board;
}

bench::HeadlessGpu& headless() { return bench::headless_gpu("deep_chain_bench", 1280, 720); }

// A second target of the same kind, which never holds a picture a frame could keep.
const gpu::TextureView& unkept_view() {
  static const gpu::Texture texture = headless().device.create_texture({.label = "board_offscreen_unkept",
                                                                       .size = {1280, 720, 1},
                                                                       .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                                                       .usage = gpu::TextureUsage::RenderAttachment})
                                          .value();
  static const gpu::TextureView view = texture.create_view();
  return view;
}

struct OpenTimes {
  double first_ms = -1;  // the open to its first drawn frame
  double pan_ms = -1;    // one frame after the camera moved by a few pixels
  double pan_whole_ms = -1;  // the same frame drawn whole
  double teardown_ms = -1;  // the session's end, as a closed board ends it
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// One open to the first drawn frame and the frame after a pan; negative when the board did not open.
OpenTimes open_ms(int n, bool nested) {
  bench::HeadlessGpu& g = headless();
  auto board = loaded(n, nested);
  OpenTimes out;
  const auto t0 = Clock::now();
  auto session = desktop::board::build_board_session(g.device, g.queue, std::move(board));
  if (!session) return out;
  renderer::CanvasHost& host = *(*session)->scene;
  (void)renderer::host_frame_update(host, g.view, 1280, 720);
  g.queue.wait_idle();
  out.first_ms = ms_since(t0);
  // Dragged by 40 × 30 screen pixels with the right button, as a user pans.
  renderer::PointerInput p;
  p.x = 600, p.y = 300, p.button = 2, p.buttons = 2, p.phase = renderer::kPhaseDown;
  renderer::host_handle_input(host, p);
  p.x += 40, p.y += 30, p.phase = renderer::kPhaseMove;
  renderer::host_handle_input(host, p);
  p.buttons = 0, p.phase = renderer::kPhaseUp;
  renderer::host_handle_input(host, p);
  const auto t1 = Clock::now();
  (void)renderer::host_frame_update(host, g.view, 1280, 720);
  g.queue.wait_idle();
  out.pan_ms = ms_since(t1);
  const auto t3 = Clock::now();
  (void)renderer::host_frame_update(host, unkept_view(), 1280, 720);
  g.queue.wait_idle();
  out.pan_whole_ms = ms_since(t3);
  const auto t2 = Clock::now();
  session->reset();
  out.teardown_ms = ms_since(t2);
  return out;
}

void BM_OpenDeepChain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  (void)document(n, true);
  (void)document(n, false);
  (void)open_ms(1, false);  // the GL shaders are built once, outside the runs
  double chain_total = 0, flat_total = 0, chain_pan = 0, flat_pan = 0, chain_end = 0, chain_pan_whole = 0;
  for (auto _ : state) {
    const OpenTimes c = open_ms(n, true), f = open_ms(n, false);
    if (c.pan_ms < 0 || f.pan_ms < 0) {
      state.SkipWithError("a board did not open");
      return;
    }
    chain_total += c.first_ms;
    flat_total += f.first_ms;
    chain_pan += c.pan_ms;
    chain_pan_whole += c.pan_whole_ms;
    chain_end += c.teardown_ms;
    flat_pan += f.pan_ms;
    state.SetIterationTime(c.first_ms / 1000.0);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["update_MB"] = double(document(n, true).size()) / 1e6;
  state.counters["chain_ms"] = chain_total / runs;
  state.counters["flat_ms"] = flat_total / runs;
  state.counters["chain_pan_ms"] = chain_pan / runs;
  state.counters["flat_pan_ms"] = flat_pan / runs;
  state.counters["chain_pan_whole_ms"] = chain_pan_whole / runs;
  state.counters["pan_over_whole"] = chain_pan / chain_pan_whole;
  state.counters["chain_teardown_ms"] = chain_end / runs;
  state.counters["chain_over_flat"] = chain_total / flat_total;
}
BENCHMARK(BM_OpenDeepChain)->Arg(1'000)->Arg(10'000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// Drawn without a bound on its overdraw the largest board takes minutes a frame: one run.
BENCHMARK(BM_OpenDeepChain)->Arg(50'000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
