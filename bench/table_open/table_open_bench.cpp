// Peak memory of opening a board as the program does (document decoded, its entities read into
// the projection cache, spawn commands applied to the plugins' world, one frame), for a board of
// 500 shapes alone and with a table a peer wrote of 150 x 150 and 300 x 300 cells. Each open runs
// in a child process whose peak (VmHWM) starts at the fork, so the cases' peaks do not mix.
// Counters: the child's peak, what the open added to the RSS it started with, the open's added
// peak over the same board without the table, and the program's peak with the table against
// its RSS without it (its figure of that board plus the added peak).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
constexpr std::uint64_t kTable = kBase + 1'000'000;
constexpr int kShapes = 500;
// The program's RSS on a board without the table (its own figure, measured there): the open's
// peak over the plain board's, added to it, gives the program's ratio.
constexpr double kProgramBoardMB = 345;

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  return -1;
}

json shape(double cx, double cy, double w, double h) {
  return {{"type", "shape"},        {"shape", "rect"},          {"position", {cx, cy}},
          {"size", {w, h}},         {"fillColor", "#FFFFFF"},   {"fillOpacity", 0.0},
          {"strokeColor", "#9CA3AF"}, {"strokeWidth", 1.5},     {"text", ""},
          {"textLayoutMode", "bounds"}, {"padding", 12.0},      {"fontSize", 18.0},
          {"alignment", "center"},  {"verticalAlign", "middle"}};
}

core::WorldCommand spawn(std::uint64_t id, std::vector<json> components) {
  core::WorldCommand::Spawn s{id, {}};
  for (auto& c : components) s.components.emplace_back(std::move(c));
  return core::WorldCommand{std::move(s)};
}

// The board's document as one update: its shapes, then the table and its cells a row a
// transaction, as a peer writes them.
std::vector<std::uint8_t> board_update(const core::yrs_map::DocSchemaTable& schema, std::uint64_t side) {
  crdt::Doc peer(900);
  using Batch = std::vector<std::pair<std::uint64_t, core::WorldCommand>>;
  const auto write = [&](Batch batch) {
    if (!core::yrs_map::apply_world_commands_to_doc(peer, batch, schema)) std::abort();
  };
  Batch shapes;
  for (int i = 0; i < kShapes; ++i) {
    const double x = 300.0 * (i % 25), y = -400.0 - 200.0 * (i / 25);
    shapes.emplace_back(kBase + 1 + i, spawn(kBase + 1 + i, {{{"type", "entity_type"}, {"entity_type", "shape"}},
                                                            {{"type", "transform"}, {"position", {x, y}}},
                                                            {{"type", "bounds"}, {"size", {200, 100}}},
                                                            shape(x, y, 200, 100)}));
  }
  write(std::move(shapes));
  if (side == 0) return peer.encode_diff({});
  const auto cell = [&](std::uint64_t r, std::uint64_t c) { return kTable + 1 + r * side + c; };
  json members = json::array();
  for (std::uint64_t r = 0; r < side; ++r)
    for (std::uint64_t c = 0; c < side; ++c) members.push_back(cell(r, c));
  const double rows = double(side);
  write({{kTable, spawn(kTable, {{{"type", "entity_type"}, {"entity_type", "table"}},
                                 {{"type", "transform"}, {"position", {110.0 * rows, 30.0 * rows}}},
                                 {{"type", "bounds"}, {"size", {220.0 * rows, 60.0 * rows}}},
                                 {{"type", "group"}},
                                 {{"type", "group.members"}, {"members", std::move(members)}},
                                 {{"type", "table.meta"}, {"rows", side}, {"cols", side}}})}});
  for (std::uint64_t r = 0; r < side; ++r) {
    Batch row;
    for (std::uint64_t c = 0; c < side; ++c) {
      const double cx = 110 + 220 * double(c), cy = 30 + 60 * double(r);
      row.emplace_back(cell(r, c), spawn(cell(r, c), {{{"type", "entity_type"}, {"entity_type", "table-cell"}},
                                                      {{"type", "transform"}, {"position", {cx, cy}}},
                                                      {{"type", "bounds"}, {"size", {220, 60}}},
                                                      shape(cx, cy, 220, 60),
                                                      {{"type", "group.member"}, {"group", kTable}},
                                                      {{"type", "table.cell"}, {"row", r}, {"col", c}}}));
    }
    write(std::move(row));
  }
  return peer.encode_diff({});
}

struct Board {
  std::string path;
  std::size_t bytes = 0;
};

// The documents, written to files by a child of their own before any open forks, so that no
// open starts with the writer's memory.
const std::map<std::uint64_t, Board>& boards() {
  static const std::map<std::uint64_t, Board> all = [] {
    std::map<std::uint64_t, Board> out;
    for (const std::uint64_t side : {0, 150, 300})
      out.emplace(side, Board{"/tmp/tarvel_table_open_" + std::to_string(::getpid()) + "_" + std::to_string(side) +
                                  ".bin",
                              0});
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto host = renderer::create_canvas_host(composition::default_plugin_set());
      const auto schema = core::yrs_map::doc_schema_table_from_registry(*host->component_registry);
      for (const auto& [side, b] : out) {
        const auto update = board_update(schema, side);
        std::ofstream(b.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(update.data()), static_cast<std::streamsize>(update.size()));
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    for (auto& [side, b] : out) b.bytes = static_cast<std::size_t>(std::ifstream(b.path, std::ios::ate | std::ios::binary).tellg());
    return out;
  }();
  return all;
}

// The allocator's live bytes (jemalloc's count) and the RSS peak so far, printed at each step
// of a profiled open.
bool g_profile = false;
void step(const char* name) {
  if (!g_profile) return;
  using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
  static const auto mallctl = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
  std::size_t allocated = 0;
  if (mallctl != nullptr) {
    std::uint64_t epoch = 1;
    std::size_t n = sizeof epoch;
    mallctl("epoch", &epoch, &n, &epoch, n);
    n = sizeof allocated;
    mallctl("stats.allocated", &allocated, &n, nullptr, 0);
  }
  std::printf("%-28s live %8.1f MB  rss %8.1f MB  peak %8.1f MB\n", name, double(allocated) / 1e6,
              double(status_kb("VmRSS")) / 1024, double(status_kb("VmHWM")) / 1024);
}

struct Peak {
  long start_kb = 0;  // the child's RSS before it reads the document
  long peak_kb = 0;
  long entities = 0;
};

// The open, as the program's board session makes it.
Peak open_board(const Board& board) {
  Peak out;
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts here, not at the parent's
  out.start_kb = status_kb("VmRSS");
  {
    utils::tasks::Runtime runtime;
    auto host = renderer::create_canvas_host(composition::default_plugin_set());
    std::vector<std::uint8_t> base(board.bytes);
    std::ifstream(board.path, std::ios::binary).read(reinterpret_cast<char*>(base.data()), base.size());
    step("host and bytes");
    if (g_profile) {
      crdt::Doc alone(12);
      if (!alone.apply_update(base)) std::abort();
      step("document alone");
    }
    step("document freed");
    auto opened = core::yrs_map::open_canonical_doc(
        base, 11, core::yrs_map::doc_schema_table_from_registry(*host->component_registry), &runtime);
    if (!opened) std::abort();
    step("opened (doc + snapshot)");
    auto state = core::yrs_map::make_canonical_doc_state(std::move(*opened));
    auto projection = core::yrs_map::full_changed_entities(state, core::yrs_map::ReadMode::Bootstrap, &runtime);
    if (!projection) std::abort();
    step("projected (cache + spawns)");
    const auto& registry = *host->component_registry;
    core::reserve_spawn_entities(host->world, projection->commands);
    for (const auto& command : projection->commands) {
      auto local = core::localize_world_command(host->world, registry, command);
      if (!local || !core::apply_world_command_core(registry, host->world, *local)) std::abort();
      core::run_component_change_hooks(registry, host->world, *local);
    }
    out.entities = static_cast<long>(projection->commands.size());
    step("world built");
    projection->commands.clear();
    step("spawns freed");
    (void)renderer::host_frame_update(*host, gpu::TextureView{}, 800, 600);
    step("first frame");
    out.peak_kb = status_kb("VmHWM");
  }
  return out;
}

Peak open_in_child(const Board& board) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fd[0]);
    const Peak p = open_board(board);
    (void)!::write(pipe_fd[1], &p, sizeof p);
    ::_exit(0);
  }
  ::close(pipe_fd[1]);
  Peak p;
  const bool read = ::read(pipe_fd[0], &p, sizeof p) == static_cast<ssize_t>(sizeof p);
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return p;
}

void BM_OpenBoard(benchmark::State& state) {
  const auto side = static_cast<std::uint64_t>(state.range(0));
  const Board& board = boards().at(side);
  const Board& plain = boards().at(0);
  Peak p, without;
  for (auto _ : state) {
    p = open_in_child(board);
    without = open_in_child(plain);
    if (p.peak_kb == 0 || without.peak_kb == 0) {
      state.SkipWithError("the open failed");
      return;
    }
  }
  state.counters["doc_MB"] = double(board.bytes) / 1e6;
  state.counters["peak_MB"] = double(p.peak_kb) / 1024;
  state.counters["added_MB"] = double(p.peak_kb - p.start_kb) / 1024;
  const double over_plain_mb = double(p.peak_kb - p.start_kb - (without.peak_kb - without.start_kb)) / 1024;
  state.counters["over_plain_MB"] = over_plain_mb;
  state.counters["program_x"] = (kProgramBoardMB + over_plain_mb) / kProgramBoardMB;
  state.counters["entities"] = double(p.entities);
}
BENCHMARK(BM_OpenBoard)->Arg(0)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // TARVEL_TABLE_OPEN_FILE=<document>: one open in this process (for a heap profiler), no benchmarks.
  if (const char* file = std::getenv("TARVEL_TABLE_OPEN_FILE")) {
    const Board b{file, static_cast<std::size_t>(std::ifstream(file, std::ios::ate | std::ios::binary).tellg())};
    g_profile = true;
    const Peak p = open_board(b);
    std::printf("peak %ld kB, added %ld kB\n", p.peak_kb, p.peak_kb - p.start_kb);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  (void)boards();
  benchmark::RunSpecifiedBenchmarks();
  // TARVEL_TABLE_OPEN_KEEP=1 keeps the documents for such a run.
  if (!std::getenv("TARVEL_TABLE_OPEN_KEEP"))
    for (const auto& [side, b] : boards()) std::remove(b.path.c_str());
  benchmark::Shutdown();
  return 0;
}
