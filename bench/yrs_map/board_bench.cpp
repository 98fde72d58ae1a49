// A 10,000-entity board: written into a fresh document in one transaction,
// encoded as one update, and read back as the entities snapshot.
#include <benchmark/benchmark.h>

#include "tarvel/utils/json.hpp"

#include "../common/mixed_board.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/doc.hpp"

namespace {

using namespace tarvel::core;
using namespace tarvel::core::yrs_map;
namespace crdt = tarvel::crdt;
using nlohmann::json;

constexpr int kEntities = 10000;

DocSchemaTable schema() { return tarvel::bench::mixed_board_schema(); }
std::vector<std::pair<std::uint64_t, WorldCommand>> board() { return tarvel::bench::mixed_board(kEntities); }

// The root map is fetched before the transaction opens, and the transaction ends when `txn` leaves
// scope on return, so this write is finished before the caller starts its own.
void with_meta(crdt::Doc& doc) {
  auto meta = doc.get_or_insert_map("meta");
  auto txn = doc.try_transact("service");
  meta.insert(*txn, "schema_version", crdt::Any(2.0));
}

// The writers alone: one transaction, no encoding and no check read.
void BM_WriteBoard(benchmark::State& state) {
  // Built once outside the loop, so generating the 10,000 commands never enters the measured time.
  const auto commands = board();
  const DocSchemaTable table = schema();
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration needs a new document: a reused one would already hold the ids of the previous
    // round, and the run would measure overwriting instead of creation.
    auto doc = std::make_unique<crdt::Doc>(7);
    with_meta(*doc);
    const auto entities = doc->get_or_insert_map("entities");
    const WriteContext ctx{table, true};
    state.ResumeTiming();
    {
      // The inner block ends the transaction while the clock still runs, so the cost of closing it
      // counts as part of the write.
      auto txn = doc->try_transact(std::string(kLocalOrigin));
      for (const auto& [id, command] : commands) {
        auto [components, revived] = alive_entity_components_or_create(*txn, entities, id);
        // The result of `as` is dereferenced directly, so every command the board yields has to be
        // a Spawn.
        for (const auto& c : command.as<WorldCommand::Spawn>()->components)
          if (!write_component(*txn, components, c.get(), true, ctx)) state.SkipWithError("write failed");
      }
    }
    // Tearing down a full document is kept out of the result.
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteBoard)->Unit(benchmark::kMillisecond);

void BM_EncodeBoard(benchmark::State& state) {
  crdt::Doc doc(7);
  with_meta(doc);
  // The board is written once as setup. A failure here marks the run as skipped before the loop
  // starts, so no iteration runs.
  if (!apply_world_commands_to_doc(doc, board(), schema())) state.SkipWithError("write failed");
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = doc.encode_diff({});
    size = bytes.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["update_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeBoard)->Unit(benchmark::kMillisecond);

void BM_ReadBoardSnapshot(benchmark::State& state) {
  crdt::Doc doc(7);
  with_meta(doc);
  if (!apply_world_commands_to_doc(doc, board(), schema())) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto snapshot = read_entities_snapshot(doc);
    if (!snapshot) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_ReadBoardSnapshot)->Unit(benchmark::kMillisecond);

// The whole local batch as the board session runs it: write, encode, check read.
void BM_ApplyBoardBatch(benchmark::State& state) {
  const auto commands = board();
  const DocSchemaTable table = schema();
  // Stays 0 if no batch succeeds; otherwise it ends as the update length of the last successful
  // one.
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_unique<crdt::Doc>(7);
    with_meta(*doc);
    state.ResumeTiming();
    auto r = apply_world_commands_to_doc(*doc, commands, table);
    if (!r) state.SkipWithError("batch failed");
    else size = r->update.size();
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["update_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ApplyBoardBatch)->Unit(benchmark::kMillisecond);

}  // namespace
