#pragma once
// Opening a board as the program's board session makes it (document decoded, its entities read
// into the projection cache, spawn commands applied to the plugins' world, one frame), each open
// in a child process whose peak (VmHWM) starts at the fork, so one case's peak does not mix with
// another's. The documents are written to files by a child of their own first, so no open starts
// with the writer's memory.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/heavy_values.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::bench {

inline long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  return -1;
}

inline core::WorldCommand spawn_command(std::uint64_t id, std::vector<nlohmann::json> components) {
  core::WorldCommand::Spawn s{id, {}};
  for (auto& c : components) s.components.emplace_back(std::move(c));
  return core::WorldCommand{std::move(s)};
}

using CommandBatch = std::vector<std::pair<std::uint64_t, core::WorldCommand>>;

// Writes the batch into the peer's document in one transaction, as a peer's commit.
inline void write_batch(crdt::Doc& peer, CommandBatch batch, const core::yrs_map::DocSchemaTable& schema) {
  if (!core::yrs_map::apply_world_commands_to_doc(peer, batch, schema)) std::abort();
}

// A rectangle's "shape" component, with the fields the shape tool writes.
inline nlohmann::json board_shape(double cx, double cy, double w, double h) {
  return {{"type", "shape"},        {"shape", "rect"},          {"position", {cx, cy}},
          {"size", {w, h}},         {"fillColor", "#FFFFFF"},   {"fillOpacity", 0.0},
          {"strokeColor", "#9CA3AF"}, {"strokeWidth", 1.5},     {"text", ""},
          {"textLayoutMode", "bounds"}, {"padding", 12.0},      {"fontSize", 18.0},
          {"alignment", "center"},  {"verticalAlign", "middle"}};
}

// The plain board the open benchmarks compare with: `count` shapes of 200 x 100 in rows of 25,
// above y = -400, with the ids from `first` on.
inline void write_plain_shapes(crdt::Doc& peer, int count, std::uint64_t first, const core::yrs_map::DocSchemaTable& schema) {
  CommandBatch shapes;
  for (int i = 0; i < count; ++i) {
    const double x = 300.0 * (i % 25), y = -400.0 - 200.0 * (i / 25);
    const std::uint64_t id = first + static_cast<std::uint64_t>(i);
    shapes.emplace_back(id, spawn_command(id, {{{"type", "entity_type"}, {"entity_type", "shape"}},
                                               {{"type", "transform"}, {"position", {x, y}}},
                                               {{"type", "bounds"}, {"size", {200, 100}}},
                                               board_shape(x, y, 200, 100)}));
  }
  write_batch(peer, std::move(shapes), schema);
}

struct BoardFile {
  std::string path;
  std::size_t bytes = 0;
};

// Writes each named document, made by `make(name, schema)` in a child process, to a file of its own.
template <class Make>
std::map<std::string, BoardFile> write_board_files(const std::string& prefix, const std::vector<std::string>& names,
                                                   Make make) {
  std::map<std::string, BoardFile> out;
  for (const std::string& name : names)
    out.emplace(name, BoardFile{"/tmp/" + prefix + "_" + std::to_string(::getpid()) + "_" + name + ".bin", 0});
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto host = renderer::create_canvas_host(composition::default_plugin_set());
    const auto schema = core::yrs_map::doc_schema_table_from_registry(*host->component_registry);
    for (const auto& [name, b] : out) {
      const std::vector<std::uint8_t> update = make(name, schema);
      std::ofstream(b.path, std::ios::binary)
          .write(reinterpret_cast<const char*>(update.data()), static_cast<std::streamsize>(update.size()));
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  for (auto& [name, b] : out)
    b.bytes = static_cast<std::size_t>(std::ifstream(b.path, std::ios::ate | std::ios::binary).tellg());
  return out;
}

// The allocator's live bytes (jemalloc's count) and the RSS peak so far, printed at each step
// of a profiled open.
inline bool g_profile_open = false;
inline void open_step(const char* name) {
  if (!g_profile_open) return;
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
  std::fflush(stdout);  // the open runs in a child that ends with _exit
}

struct OpenPeak {
  long start_kb = 0;  // the child's RSS before it reads the document
  long peak_kb = 0;
  long entities = 0;
  long frame_ms = 0;  // the first frame's wall time
};

// The open, as the program's board session makes it.
inline OpenPeak open_board_file(const BoardFile& board) {
  OpenPeak out;
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts here, not at the parent's
  out.start_kb = status_kb("VmRSS");
  {
    utils::tasks::Runtime runtime;
    auto host = renderer::create_canvas_host(composition::default_plugin_set());
    std::vector<std::uint8_t> base(board.bytes);
    std::ifstream(board.path, std::ios::binary).read(reinterpret_cast<char*>(base.data()), base.size());
    open_step("host and bytes");
    if (g_profile_open) {
      crdt::Doc alone(12);
      if (!alone.apply_update(base)) std::abort();
      open_step("document alone");
    }
    open_step("document freed");
    auto opened = core::yrs_map::open_canonical_doc(
        base, 11, core::yrs_map::doc_schema_table_from_registry(*host->component_registry), &runtime);
    if (!opened) std::abort();
    open_step("opened (doc + snapshot)");
    auto state = core::yrs_map::make_canonical_doc_state(std::move(*opened));
    auto projection = core::yrs_map::full_changed_entities(state, core::yrs_map::ReadMode::Bootstrap, &runtime,
                                                           core::yrs_map::SpawnValues::Lent);
    if (!projection) std::abort();
    open_step("projected (cache + spawns)");
    const auto& registry = *host->component_registry;
    core::reserve_spawn_entities(host->world, projection->commands);
    // The applied commands are freed a slice at a time, and one that carried a large list at
    // once, as the board session hands them to be freed while it builds the world.
    std::vector<core::WorldCommand> spent;
    for (auto& command : projection->commands) {
      auto local = core::localize_world_command(host->world, registry, std::move(command));
      // A command the world refuses is a bad element: the board goes on without it.
      if (!local || !core::apply_world_command_core(registry, host->world, *local)) continue;
      core::run_component_change_hooks(registry, host->world, *local);
      spent.push_back(std::move(*local));
      if (spent.size() == 4096 || core::holds_heavy_values(spent.back())) spent.clear();
    }
    out.entities = static_cast<long>(projection->commands.size());
    open_step("world built");
    spent.clear();
    projection->commands.clear();
    open_step("spawns freed");
    struct timespec a{}, b{};
    ::clock_gettime(CLOCK_MONOTONIC, &a);
    (void)renderer::host_frame_update(*host, gpu::TextureView{}, 800, 600);
    ::clock_gettime(CLOCK_MONOTONIC, &b);
    out.frame_ms = (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
    open_step("first frame");
    out.peak_kb = status_kb("VmHWM");
  }
  return out;
}

// The open in a child of its own; a zero peak when the child failed.
inline OpenPeak open_in_child(const BoardFile& board) {
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fd[0]);
    const OpenPeak p = open_board_file(board);
    (void)!::write(pipe_fd[1], &p, sizeof p);
    ::_exit(0);
  }
  ::close(pipe_fd[1]);
  OpenPeak p;
  const bool read = ::read(pipe_fd[0], &p, sizeof p) == static_cast<ssize_t>(sizeof p);
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return p;
}

// The board and the plain one opened, each in a child of its own, once per iteration; false,
// with the state told, when an open failed.
inline bool open_beside_plain(benchmark::State& state, const BoardFile& board, const BoardFile& plain, OpenPeak& with,
                              OpenPeak& without) {
  for (auto _ : state) {
    with = open_in_child(board);
    without = open_in_child(plain);
    if (with.peak_kb == 0 || without.peak_kb == 0) {
      state.SkipWithError("the open failed");
      return false;
    }
  }
  return true;
}

// What the board's open added to its RSS over what the plain board's added, in MB.
inline double over_plain_mb(const OpenPeak& with, const OpenPeak& without) {
  return double(with.peak_kb - with.start_kb - (without.peak_kb - without.start_kb)) / 1024;
}

// A benchmark program's main over its documents: written once before any open forks, removed
// after the runs unless `keep`.
template <class Boards>
int run_open_benchmarks(int argc, char** argv, Boards boards, bool keep) {
  benchmark::Initialize(&argc, argv);
  (void)boards();
  benchmark::RunSpecifiedBenchmarks();
  if (!keep)
    for (const auto& [name, b] : boards()) std::remove(b.path.c_str());
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarvel::bench
