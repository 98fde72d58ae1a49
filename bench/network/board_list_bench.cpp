// Reading a 1,000-board /boards/all answer into the dashboard's records, against Node's
// JSON.parse of the same body measured in the same run (V8's parser as the peer). The
// counter "vs_node" is our time over Node's: at most 1 is the goal. BM_ReadBoardList is the
// one-pass reader the board list task uses; BM_ReadBoardListTree builds the JSON tree first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/network/board_items.hpp"

namespace {

std::string board_list_body() {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    list.push_back({{"id", "board-" + std::to_string(i)},
                    {"title", "Доска номер " + std::to_string(i)},
                    {"created_at", "2024-03-05T10:00:00Z"},
                    {"project_id", "project-" + std::to_string(i % 7)},
                    {"owner_id", "u" + std::to_string(i % 13)},
                    {"owner_username", "Пользователь " + std::to_string(i % 13)},
                    {"preview_url", "https://cdn.example.test/previews/board-" + std::to_string(i) + ".png"},
                    {"is_favorite", i % 5 == 0},
                    {"visibility", "private"}});
  }
  return list.dump();
}

// Node's CPU nanoseconds per JSON.parse of the body (user and system, as this benchmark's own
// time is CPU time, so a busy machine skews neither side), over enough runs to be steady.
double node_ns_per_parse(const std::string& body) {
  const std::string path = "/tmp/tarvel-board-list-" + std::to_string(::getpid()) + ".json";
  std::ofstream(path) << body;
  const std::string script =
      "const t=require('fs').readFileSync('" + path + "','utf8');let n=0;for(let i=0;i<200;i++)n+=JSON.parse(t).length;"
      "const s=process.cpuUsage();for(let i=0;i<2000;i++)n+=JSON.parse(t).length;"
      "const d=process.cpuUsage(s);console.log((d.user+d.system)*1000/2000)";
  const std::string command = std::string(TARVEL_NODE) + " -e \"" + script + "\"";
  double ns = 0;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &ns) != 1) ns = 0;
    ::pclose(p);
  }
  std::remove(path.c_str());
  return ns;
}

template <class Read>
void read_board_list(benchmark::State& state, Read read) {
  const std::string body = board_list_body();
  const double node_ns = node_ns_per_parse(body);
  std::size_t items = 0;
  for (auto _ : state) {
    const auto boards = read(body);
    items += boards.size();
    benchmark::DoNotOptimize(boards.data());
  }
  if (items != 1000 * static_cast<std::size_t>(state.iterations())) state.SkipWithError("the reader lost boards");
  state.counters["node_ns"] = node_ns;
  // CPU time per iteration over Node's CPU time per parse.
  state.counters["vs_node"] =
      benchmark::Counter(node_ns * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
  state.SetBytesProcessed(static_cast<std::int64_t>(body.size() * state.iterations()));
}

void BM_ReadBoardList(benchmark::State& state) {
  read_board_list(state, [](const std::string& body) { return tarvel::desktop::board_items_from_text(body); });
}
BENCHMARK(BM_ReadBoardList)->Unit(benchmark::kMicrosecond);

void BM_ReadBoardListTree(benchmark::State& state) {
  read_board_list(state, [](const std::string& body) {
    return tarvel::desktop::board_items_from_answer(nlohmann::json::parse(body));
  });
}
BENCHMARK(BM_ReadBoardListTree)->Unit(benchmark::kMicrosecond);

}  // namespace
