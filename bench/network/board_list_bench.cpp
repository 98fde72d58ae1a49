// Reading a 1,000-board /boards/all answer into the dashboard's records, against Node's
// JSON.parse of the same body measured in the same run (V8's parser as the peer). The
// counter "vs_node" is our time over Node's: at most 1 is the goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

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

// Node's nanoseconds per JSON.parse of the body, over enough runs to be steady.
double node_ns_per_parse(const std::string& body) {
  const std::string path = "/tmp/tarvel-board-list-" + std::to_string(::getpid()) + ".json";
  std::ofstream(path) << body;
  const std::string script =
      "const t=require('fs').readFileSync('" + path + "','utf8');let n=0;for(let i=0;i<200;i++)n+=JSON.parse(t).length;"
      "const s=process.hrtime.bigint();for(let i=0;i<2000;i++)n+=JSON.parse(t).length;"
      "console.log(Number(process.hrtime.bigint()-s)/2000)";
  const std::string command = std::string(TARVEL_NODE) + " -e \"" + script + "\"";
  double ns = 0;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &ns) != 1) ns = 0;
    ::pclose(p);
  }
  std::remove(path.c_str());
  return ns;
}

void BM_ReadBoardList(benchmark::State& state) {
  const std::string body = board_list_body();
  const double node_ns = node_ns_per_parse(body);
  std::size_t items = 0;
  for (auto _ : state) {
    const auto boards = tarvel::desktop::board_items_from_answer(nlohmann::json::parse(body));
    items += boards.size();
    benchmark::DoNotOptimize(boards.data());
  }
  state.counters["node_ns"] = node_ns;
  // Time per iteration over Node's time per parse.
  state.counters["vs_node"] =
      benchmark::Counter(node_ns * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}
BENCHMARK(BM_ReadBoardList)->Unit(benchmark::kMicrosecond);

}  // namespace
