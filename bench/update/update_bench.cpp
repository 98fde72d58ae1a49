// `update` on boards of the service stand-in. Each benchmark times its peer in the same run
// and reports the ratio:
// - an idle tick of a signed-in state with one open 10,000-shape board, against the board's
//   frame step alone;
// - every toolbar reader over 10,000 selected elements, against one plain pass over them;
// - a fill colour on 10,000 selected shapes of a 100,000-shape board, from `update` to the
//   committed document transaction, against yjs making the same 10,000 writes in one
//   transaction;
// - one reorder step and one alignment of 10,000 selected among 100,000 (every alignment moving
//   all of them), against a plain pass over the board's stacking values;
// - copying 10,000 elements, against dumping the same payload; reading that payload back,
//   against Node's JSON.parse of the same text (and reading it through the whole JSON tree);
// - a tick on a fresh snapshot of a board with 10,000 selected and nothing changed, against the
//   same tick with none selected.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "../common/headless_gpu.hpp"
#include "../../desktop/board/tests/session_folder.hpp"
#include "stand_in.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/desktop/update/update.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "element_clipboard.hpp"

namespace {

using namespace tarvel;
using desktop::AppState;
using desktop::Message;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// CPU time in ms: of the whole process for the frame step (its work spreads over the board
// runtime's and the GL driver's threads), of the calling thread for the tick (which runs there
// alone, while the process's other threads may still be finishing the last frame).
double cpu_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double process_cpu_ms() { return cpu_ms(CLOCK_PROCESS_CPUTIME_ID); }
double thread_cpu_ms() { return cpu_ms(CLOCK_THREAD_CPUTIME_ID); }

test::ServiceStandIn& service() {
  static test::ServiceStandIn s;
  return s;
}

bench::HeadlessGpu& headless() { return bench::headless_gpu("update_bench", 640, 480); }

// A board of `shapes` shapes, built and shown; the state signed in with its tab active. The
// run's session folder holds its pending-commit file, as the user's would.
bool open_board(const std::string& id, int shapes, AppState& state) {
  static const desktop::board::testing::SessionFolder session_folder("tarvel-update-bench");
  service().command({{"cmd", "board"}, {"id", id}, {"record", {{"id", id}, {"title", id}}}});
  service().command({{"cmd", "seed_shapes"}, {"board", id}, {"count", shapes}});
  const nlohmann::json base = service().command({{"cmd", "base"}, {"board", id}});
  auto bytes = client::base64_decode(base.at("update_b64").get<std::string>());
  desktop::board::LoadedBoard b;
  b.board_id = id;
  b.grid_type = "dots";
  b.background_color = "#FFFFFF";
  const std::int64_t seq = base.at("seq");
  b.connection = desktop::board::BoardConnection{seq, service().base_url(), id, "test-token", seq};
  b.canonical = desktop::board::CanonicalBase{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), {},
                                              base.at("generation"), seq, true, true};
  auto session = desktop::board::build_board_session(headless().device, headless().queue, std::move(b));
  if (!session) return false;
  desktop::board::board_runtimes_tls().insert(id, std::move(*session));
  desktop::board::active_board_id_tls() = id;
  state.tabs.push_back(desktop::BoardTab{id, id});
  state.active_tab = state.tabs.size() - 1;
  state.auth_token = "test-token";
  state.auth_status = desktop::AuthStatus::SignedIn;
  return true;
}

// Answers whether it drew; `committed_at`, when given, gets the board clock's time read right
// after the step's commits were written, before its draw.
bool frame_step(const std::string& id, double* committed_at = nullptr) {
  auto registry = desktop::board::board_runtimes_tls();
  desktop::board::BoardSession* session = registry.find(id);
  desktop::board::FrameStepInputs in;
  in.board_id = id;
  in.target = headless().view;
  in.width = 640;
  in.height = 480;
  const bool drawn = desktop::board::run_until_board_frame(*session, in);
  if (committed_at) *committed_at = in.step_time;
  return drawn;
}

void close_board(const std::string& id) {
  desktop::board::board_runtimes_tls().remove(id);
  desktop::board::active_board_id_tls().clear();
}

void BM_IdleTickAgainstFrameStep(benchmark::State& bench) {
  AppState state;
  if (!open_board("tick", 10'000, state)) {
    bench.SkipWithError("board not built");
    return;
  }
  desktop::update(state, Message::Tick{});  // the updater's one try
  desktop::board::board_last_activity_ms_tls() = 0;  // idle
  frame_step("tick");
  double tick_ms = 0, frame_ms = 0, tick_cpu_ms = 0, frame_cpu_ms = 0;
  for (auto _ : bench) {
    double c0 = thread_cpu_ms();
    auto t0 = Clock::now();
    auto task = desktop::update(state, Message::Tick{});
    tick_ms += ms_since(t0);
    tick_cpu_ms += thread_cpu_ms() - c0;
    benchmark::DoNotOptimize(task);
    c0 = process_cpu_ms();
    t0 = Clock::now();
    benchmark::DoNotOptimize(frame_step("tick"));
    frame_ms += ms_since(t0);
    frame_cpu_ms += process_cpu_ms() - c0;
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["tick_us"] = tick_ms * 1000.0 / n;
  bench.counters["frame_step_us"] = frame_ms * 1000.0 / n;
  bench.counters["tick_over_frame"] = tick_ms / frame_ms;
  bench.counters["tick_cpu_us"] = tick_cpu_ms * 1000.0 / n;
  bench.counters["frame_step_cpu_us"] = frame_cpu_ms * 1000.0 / n;
  bench.counters["tick_cpu_over_frame_cpu"] = tick_cpu_ms / frame_cpu_ms;
  close_board("tick");
}
BENCHMARK(BM_IdleTickAgainstFrameStep)->Unit(benchmark::kMicrosecond)->Iterations(2000);

std::vector<desktop::SelectedElement> shape_selection(std::size_t n) {
  std::vector<desktop::SelectedElement> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = (std::uint64_t{1} << 32) + i;
    out[i].entity_type = "shape";
    out[i].capabilities = {"shape", "text"};
    out[i].ui = {{"shape", {{"fillColor", "#22C55E"}, {"strokeWidth", 3}}}, {"text", {{"fontSize", 14}}}};
  }
  return out;
}

void BM_ToolbarReaders(benchmark::State& bench) {
  const auto selection = shape_selection(10'000);
  const desktop::Selection s(selection);
  double readers_ms = 0, pass_ms = 0;
  for (auto _ : bench) {
    double t0 = thread_cpu_ms();
    benchmark::DoNotOptimize(desktop::selection_is_all_text(s));
    benchmark::DoNotOptimize(desktop::selection_is_single_shape(s));
    benchmark::DoNotOptimize(desktop::selection_is_single_layout(s));
    benchmark::DoNotOptimize(desktop::selection_is_single_flip_card(s));
    benchmark::DoNotOptimize(desktop::selection_is_single_task_card(s));
    benchmark::DoNotOptimize(desktop::selection_is_single_mind_map_node(s));
    benchmark::DoNotOptimize(desktop::selection_has_type(s, "frame"));
    benchmark::DoNotOptimize(desktop::selection_has_capability(s, "layout"));
    benchmark::DoNotOptimize(desktop::selection_media_kind(s));
    benchmark::DoNotOptimize(desktop::selection_stroke_kind(s));
    benchmark::DoNotOptimize(desktop::selection_link_url(s));
    benchmark::DoNotOptimize(desktop::collect_selected_ids(s));
    benchmark::DoNotOptimize(desktop::selection_file_info(s, "file"));
    benchmark::DoNotOptimize(desktop::selection_flip_card_modes(s));
    benchmark::DoNotOptimize(desktop::selection_stroke_props(s, "line"));
    benchmark::DoNotOptimize(desktop::selection_text_props(s));
    benchmark::DoNotOptimize(desktop::selection_shape_props(s));
    benchmark::DoNotOptimize(desktop::selection_layout_props(s));
    benchmark::DoNotOptimize(desktop::selection_mind_map_props(s));
    benchmark::DoNotOptimize(desktop::selection_task_card_props(s));
    readers_ms += thread_cpu_ms() - t0;
    // The peer: one plain pass that touches every element's type and capabilities.
    t0 = thread_cpu_ms();
    std::size_t seen = 0;
    for (const auto& e : selection) seen += e.entity_type.size() + e.capabilities.size();
    benchmark::DoNotOptimize(seen);
    pass_ms += thread_cpu_ms() - t0;
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["readers_ms"] = readers_ms / n;
  bench.counters["plain_pass_ms"] = pass_ms / n;
  bench.counters["readers_over_pass"] = readers_ms / pass_ms;
}
BENCHMARK(BM_ToolbarReaders)->Unit(benchmark::kMillisecond);

// What a Node peer prints, as JSON (discarded when it is none).
nlohmann::json peer_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

std::vector<double> peer_runs(int count, int writes, int runs) {
  const std::string cmd = std::string(TARVEL_NODE) + " " + TARVEL_FILL_PEER + " " + std::to_string(count) + " " +
                          std::to_string(writes) + " " + std::to_string(runs);
  const auto j = peer_output(cmd);
  return j.is_object() ? j.at("ms").get<std::vector<double>>() : std::vector<double>{};
}

void BM_FillColourOnTenThousandShapes(benchmark::State& bench) {
  AppState state;
  if (!open_board("fill", 100'000, state)) {
    bench.SkipWithError("board not built");
    return;
  }
  state.selection = shape_selection(10'000);
  frame_step("fill");
  // The goal ends at the committed transaction; the frame step writes its commits before it
  // draws, and the draw is reported on its own.
  double ours_ms = 0, update_ms = 0, step_ms = 0;
  std::size_t commits = 0;
  int i = 0;
  for (auto _ : bench) {
    const auto t0 = Clock::now();
    const double t0_board = desktop::board::now_ms();
    desktop::update(state, Message::SetFillColor{(i++ % 2) ? "#22C55E" : "#EF4444"});
    update_ms += ms_since(t0);
    double committed_at = t0_board;
    frame_step("fill", &committed_at);  // the commit becomes the document transaction, then the draw
    step_ms += ms_since(t0);
    ours_ms += committed_at - t0_board;
    bench.PauseTiming();
    commits += desktop::board::pending_local_commits_tls().empty() ? 1 : 0;
    bench.ResumeTiming();
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["ours_ms"] = ours_ms / n;
  bench.counters["update_ms"] = update_ms / n;  // of which the handler, before the frame step
  bench.counters["with_draw_ms"] = step_ms / n;   // to the end of the frame step that drew the change
  bench.counters["committed"] = static_cast<double>(commits) / n;
  const auto peer = peer_runs(100'000, 10'000, static_cast<int>(bench.iterations()));
  if (!peer.empty()) {
    double sum = 0;
    for (double v : peer) sum += v;
    bench.counters["yjs_ms"] = sum / static_cast<double>(peer.size());
    bench.counters["ours_over_yjs"] = (ours_ms / n) / (sum / static_cast<double>(peer.size()));
  }
  close_board("fill");
}
BENCHMARK(BM_FillColourOnTenThousandShapes)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every other shape of the first 20,000 of a 100,000-shape board, selected on the host: the
// ones between them overlap the selection, so every step has neighbours to pass.
struct OpsBoard {
  AppState state;
  std::vector<renderer::Entity> selected;
};
bool open_ops_board(const std::string& id, OpsBoard& board) {
  if (!open_board(id, 100'000, board.state)) return false;
  frame_step(id);
  auto registry = desktop::board::board_runtimes_tls();
  renderer::CanvasHost& host = *registry.find(id)->scene;
  for (std::uint64_t i = 0; i < 20'000; i += 2)
    if (auto e = host.world.resolve_entity((std::uint64_t{1} << 32) + i)) board.selected.push_back(*e);
  renderer::select_entities(host, board.selected);
  return board.selected.size() == 10'000;
}

// The plain pass: one read of every stacking value of the board.
double stacking_pass_ms(const std::string& id) {
  auto registry = desktop::board::board_runtimes_tls();
  const core::World& world = registry.find(id)->scene->world;
  const auto t0 = Clock::now();
  std::int64_t sum = 0;
  world.view<core::ZIndex>().each([&](renderer::Entity, const core::ZIndex& z) { sum += z.z; });
  benchmark::DoNotOptimize(sum);
  return ms_since(t0);
}

// The selection's transforms as they are now, as commands that put them back.
std::vector<core::WorldCommand> transforms_put_back(const std::string& id, const std::vector<renderer::Entity>& selected) {
  auto registry = desktop::board::board_runtimes_tls();
  const core::World& world = registry.find(id)->scene->world;
  std::vector<core::WorldCommand> out;
  for (renderer::Entity e : selected)
    if (const auto* t = world.get<core::Transform>(e))
      out.emplace_back(core::WorldCommand::SetComponent{e.to_bits(), renderer::transform_to_component_json(*t)});
  return out;
}

// How many of the selection's transforms an alignment moved away from where they were put back.
std::size_t moved_transforms(const std::string& id, const std::vector<renderer::Entity>& selected,
                             const std::vector<core::WorldCommand>& unaligned) {
  auto registry = desktop::board::board_runtimes_tls();
  const core::World& world = registry.find(id)->scene->world;
  std::size_t n = 0;
  for (std::size_t k = 0; k < selected.size() && k < unaligned.size(); ++k) {
    const auto* t = world.get<core::Transform>(selected[k]);
    const auto* set = unaligned[k].as<core::WorldCommand::SetComponent>();
    if (t && set && renderer::transform_to_component_json(*t) != set->component.get()) ++n;
  }
  return n;
}

void put_back(const std::string& id, const std::vector<core::WorldCommand>& commands) {
  auto registry = desktop::board::board_runtimes_tls();
  renderer::CanvasHost& host = *registry.find(id)->scene;
  renderer::apply_world_commands(host, commands, *host.component_registry);
  renderer::flush_host_events(host);
}

void BM_ReorderAndAlignTenThousandOfHundredThousand(benchmark::State& bench) {
  OpsBoard board;
  if (!open_ops_board("ops", board)) {
    bench.SkipWithError("board not built");
    return;
  }
  // The shapes are all of one size, so once aligned they stay aligned for every mode; each
  // iteration puts the transforms back (outside the timing) so that every alignment moves all.
  const std::vector<core::WorldCommand> unaligned = transforms_put_back("ops", board.selected);
  double reorder_ms = 0, align_ms = 0, pass_ms = 0;
  std::size_t moved = 0;
  int i = 0;
  for (auto _ : bench) {
    auto t0 = Clock::now();
    desktop::update(board.state, Message::ReorderSelection{(i % 2) ? -1 : 1});
    reorder_ms += ms_since(t0);
    t0 = Clock::now();
    desktop::update(board.state, Message::AlignSelection{(i++ % 2) ? "left" : "right"});
    align_ms += ms_since(t0);
    pass_ms += stacking_pass_ms("ops");
    bench.PauseTiming();
    moved += moved_transforms("ops", board.selected, unaligned);
    frame_step("ops");  // the commits become document transactions outside the timing
    put_back("ops", unaligned);
    frame_step("ops");
    bench.ResumeTiming();
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["reorder_ms"] = reorder_ms / n;
  bench.counters["align_ms"] = align_ms / n;
  bench.counters["stacking_pass_ms"] = pass_ms / n;
  bench.counters["reorder_over_pass"] = reorder_ms / pass_ms;
  bench.counters["aligned_per_iteration"] = static_cast<double>(moved) / n;
  close_board("ops");
}
BENCHMARK(BM_ReorderAndAlignTenThousandOfHundredThousand)->Unit(benchmark::kMillisecond)->Iterations(6);

double node_parse_ms(const std::string& text, int runs) {
  const std::string path = "/tmp/tarvel_update_bench_payload.json";
  std::ofstream(path, std::ios::binary) << text;
  const auto j = peer_output(std::string(TARVEL_NODE) + " " + TARVEL_PARSE_PEER + " " + path + " " + std::to_string(runs));
  return j.is_object() ? j.at("ms").get<double>() : 0.0;
}

void BM_CopyAndParseTenThousand(benchmark::State& bench) {
  OpsBoard board;
  if (!open_ops_board("copy", board)) {
    bench.SkipWithError("board not built");
    return;
  }
  double copy_ms = 0, dump_ms = 0, parse_ms = 0, tree_parse_ms = 0;
  std::string text;
  for (auto _ : bench) {
    auto t0 = Clock::now();
    auto task = desktop::update(board.state, Message::CopySelection{});
    copy_ms += ms_since(t0);
    const auto* write = task.actions().size() == 1 ? std::get_if<desktop::AppTask::WriteClipboard>(&task.actions()[0]) : nullptr;
    if (!write) {
      bench.SkipWithError("nothing copied");
      return;
    }
    text = write->text;
    bench.PauseTiming();
    const auto tree = nlohmann::json::parse(text);
    bench.ResumeTiming();
    t0 = Clock::now();
    benchmark::DoNotOptimize(tree.dump());
    dump_ms += ms_since(t0);
    t0 = Clock::now();
    auto payload = desktop::parse_clipboard_payload(text);
    parse_ms += ms_since(t0);
    benchmark::DoNotOptimize(payload);
    t0 = Clock::now();
    auto from_tree = desktop::read_clipboard_payload_tree(text);
    tree_parse_ms += ms_since(t0);
    benchmark::DoNotOptimize(from_tree);
  }
  const double n = static_cast<double>(bench.iterations());
  bench.counters["copy_ms"] = copy_ms / n;
  bench.counters["dump_ms"] = dump_ms / n;
  bench.counters["parse_ms"] = parse_ms / n;
  bench.counters["tree_parse_ms"] = tree_parse_ms / n;  // the reader through the whole JSON tree
  bench.counters["payload_mb"] = static_cast<double>(text.size()) / 1e6;
  if (const double node = node_parse_ms(text, 20); node > 0) {
    bench.counters["node_parse_ms"] = node;
    bench.counters["parse_over_node"] = (parse_ms / n) / node;
    bench.counters["tree_parse_over_node"] = (tree_parse_ms / n) / node;
  }
  close_board("copy");
}
BENCHMARK(BM_CopyAndParseTenThousand)->Unit(benchmark::kMillisecond)->Iterations(10);

// What a frame hands the tick: the board's snapshot, published anew even when nothing changed.
void publish_snapshot(const std::string& id) {
  auto registry = desktop::board::board_runtimes_tls();
  desktop::board::publish_board_shared(desktop::board::build_board_snapshot(*registry.find(id), id));
}

// Ticks on fresh snapshots of an unchanged board; the snapshots are built outside the timing.
double snapshot_ticks_us(AppState& state, const std::string& id, std::int64_t ticks) {
  double us = 0;
  for (std::int64_t i = 0; i < ticks; ++i) {
    publish_snapshot(id);
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(desktop::update(state, Message::Tick{}));
    us += ms_since(t0) * 1000.0;
  }
  return us;
}

void BM_TickWithAnUnchangedSelection(benchmark::State& bench) {
  OpsBoard board;
  if (!open_ops_board("unchanged", board)) {
    bench.SkipWithError("board not built");
    return;
  }
  desktop::update(board.state, Message::Tick{});  // the updater's one try
  frame_step("unchanged");
  desktop::board::board_last_activity_ms_tls() = 0;
  publish_snapshot("unchanged");
  desktop::update(board.state, Message::Tick{});  // the first snapshot builds the selection
  if (!board.state.selection || board.state.selection->size() != 10'000) {
    bench.SkipWithError("no selection taken");
    return;
  }
  double selected_us = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    publish_snapshot("unchanged");
    bench.ResumeTiming();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(desktop::update(board.state, Message::Tick{}));
    selected_us += ms_since(t0) * 1000.0;
  }
  const bool kept = board.state.selection && board.state.selection->size() == 10'000;
  // The same ticks on the board with nothing selected.
  {
    auto registry = desktop::board::board_runtimes_tls();
    renderer::select_entities(*registry.find("unchanged")->scene, std::vector<renderer::Entity>{});
  }
  frame_step("unchanged");
  desktop::board::board_last_activity_ms_tls() = 0;
  publish_snapshot("unchanged");
  desktop::update(board.state, Message::Tick{});
  const double none_us = snapshot_ticks_us(board.state, "unchanged", bench.iterations());
  const double n = static_cast<double>(bench.iterations());
  bench.counters["kept_selection"] = kept ? 1 : 0;
  bench.counters["tick_selected_us"] = selected_us / n;
  bench.counters["tick_none_us"] = none_us / n;
  bench.counters["selected_over_none"] = selected_us / none_us;
  close_board("unchanged");
}
BENCHMARK(BM_TickWithAnUnchangedSelection)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
