// Peak memory of opening a board as the program does (document decoded, its entities read into
// the projection cache, spawn commands applied to the plugins' world, one frame), for a board of
// 500 shapes alone and with a table a peer wrote of 150 x 150 and 300 x 300 cells. Each open runs
// in a child process whose peak (VmHWM) starts at the fork, so the cases' peaks do not mix.
// Counters: the child's peak, what the open added to the RSS it started with, the open's added
// peak over the same board without the table, and the program's peak with the table against
// its RSS without it (its figure of that board plus the added peak).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "../common/board_open.hpp"

namespace {

using namespace tarvel;
using bench::spawn_command;
using nlohmann::json;

constexpr std::uint64_t kBase = std::uint64_t{1} << 32;
constexpr std::uint64_t kTable = kBase + 1'000'000;
constexpr int kShapes = 500;
// The program's RSS on a board without the table (its own figure, measured there): the open's
// peak over the plain board's, added to it, gives the program's ratio.
constexpr double kProgramBoardMB = 345;

// The board's document as one update: its shapes, then the table and its cells a row a
// transaction, as a peer writes them.
std::vector<std::uint8_t> board_update(const core::yrs_map::DocSchemaTable& schema, std::uint64_t side) {
  crdt::Doc peer(900);
  using Batch = bench::CommandBatch;
  const auto write = [&](Batch batch) { bench::write_batch(peer, std::move(batch), schema); };
  bench::write_plain_shapes(peer, kShapes, kBase + 1, schema);
  if (side == 0) return peer.encode_diff({});
  const auto cell = [&](std::uint64_t r, std::uint64_t c) { return kTable + 1 + r * side + c; };
  json members = json::array();
  for (std::uint64_t r = 0; r < side; ++r)
    for (std::uint64_t c = 0; c < side; ++c) members.push_back(cell(r, c));
  const double rows = double(side);
  write({{kTable, spawn_command(kTable, {{{"type", "entity_type"}, {"entity_type", "table"}},
                                 {{"type", "transform"}, {"position", {110.0 * rows, 30.0 * rows}}},
                                 {{"type", "bounds"}, {"size", {220.0 * rows, 60.0 * rows}}},
                                 {{"type", "group"}},
                                 {{"type", "group.members"}, {"members", std::move(members)}},
                                 {{"type", "table.meta"}, {"rows", side}, {"cols", side}}})}});
  for (std::uint64_t r = 0; r < side; ++r) {
    Batch row;
    for (std::uint64_t c = 0; c < side; ++c) {
      const double cx = 110 + 220 * double(c), cy = 30 + 60 * double(r);
      row.emplace_back(cell(r, c), spawn_command(cell(r, c), {{{"type", "entity_type"}, {"entity_type", "table-cell"}},
                                                      {{"type", "transform"}, {"position", {cx, cy}}},
                                                      {{"type", "bounds"}, {"size", {220, 60}}},
                                                      bench::board_shape(cx, cy, 220, 60),
                                                      {{"type", "group.member"}, {"group", kTable}},
                                                      {{"type", "table.cell"}, {"row", r}, {"col", c}}}));
    }
    write(std::move(row));
  }
  return peer.encode_diff({});
}

// The documents of the three sides, written once.
const std::map<std::string, bench::BoardFile>& boards() {
  static const auto all = bench::write_board_files(
      "tarvel_table_open", {"0", "150", "300"},
      [](const std::string& side, const core::yrs_map::DocSchemaTable& schema) {
        return board_update(schema, std::stoull(side));
      });
  return all;
}

void BM_OpenBoard(benchmark::State& state) {
  const auto side = static_cast<std::uint64_t>(state.range(0));
  const bench::BoardFile& board = boards().at(std::to_string(side));
  const bench::BoardFile& plain = boards().at("0");
  bench::OpenPeak p, without;
  if (!bench::open_beside_plain(state, board, plain, p, without)) return;
  state.counters["doc_MB"] = double(board.bytes) / 1e6;
  state.counters["peak_MB"] = double(p.peak_kb) / 1024;
  state.counters["added_MB"] = double(p.peak_kb - p.start_kb) / 1024;
  const double over_plain_mb = bench::over_plain_mb(p, without);
  state.counters["over_plain_MB"] = over_plain_mb;
  state.counters["program_x"] = (kProgramBoardMB + over_plain_mb) / kProgramBoardMB;
  state.counters["entities"] = double(p.entities);
}
BENCHMARK(BM_OpenBoard)->Arg(0)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // TARVEL_TABLE_OPEN_FILE=<document>: one open in this process (for a heap profiler), no benchmarks.
  if (const char* file = std::getenv("TARVEL_TABLE_OPEN_FILE")) {
    const bench::BoardFile b{file, static_cast<std::size_t>(std::ifstream(file, std::ios::ate | std::ios::binary).tellg())};
    bench::g_profile_open = true;
    const bench::OpenPeak p = bench::open_board_file(b);
    std::printf("peak %ld kB, added %ld kB\n", p.peak_kb, p.peak_kb - p.start_kb);
    return 0;
  }
  // TARVEL_TABLE_OPEN_KEEP=1 keeps the documents for such a run.
  return bench::run_open_benchmarks(argc, argv, boards, std::getenv("TARVEL_TABLE_OPEN_KEEP") != nullptr);
}
