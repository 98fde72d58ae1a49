// The path a live board takes: every edit of one document sent as its own
// update and applied, one by one, to a second document. Same operation
// sequences as the task benchmark (random characters, random words, random
// inserts and deletes), at 6,000 and 100,000 operations.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "../crdt_tasks/ops.hpp"
#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

namespace {

// The update of each transaction, as the sending document produced it.
std::vector<Bytes> record_updates(int task, std::uint32_t n) {
  Doc a(1);
  auto text = a.get_or_insert_xml_text("text");
  std::vector<Bytes> out;
  for (const auto& batch : crdt_tasks::text_ops(task, n, 1)) {
    auto t = a.try_transact();
    for (const auto& op : batch) {
      if (op.del > 0) text.remove_range(t.value(), op.pos, op.del);
      else text.insert(t.value(), op.pos, op.text);
    }
    out.push_back(t.value().encode_update());
  }
  return out;
}

const std::vector<Bytes>& updates(int task, std::uint32_t n) {
  static std::map<std::pair<int, std::uint32_t>, std::vector<Bytes>> cache;
  auto [it, fresh] = cache.try_emplace({task, n});
  if (fresh) it->second = record_updates(task, n);
  return it->second;
}

void BM_RemoteOneByOne(benchmark::State& state) {
  auto task = static_cast<int>(state.range(0));
  auto n = static_cast<std::uint32_t>(state.range(1));
  const auto& ups = updates(task, n);
  for (auto _ : state) {
    Doc b(2);
    for (const Bytes& u : ups) {
      auto r = b.apply_update(u);
      if (!r) state.SkipWithError("update refused");
    }
    benchmark::DoNotOptimize(b.state_vector());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ups.size()));
}

}  // namespace

BENCHMARK(BM_RemoteOneByOne)
    ->ArgNames({"task", "n"})
    ->ArgsProduct({{4, 5, 7}, {6000}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);
BENCHMARK(BM_RemoteOneByOne)
    ->ArgNames({"task", "n"})
    ->ArgsProduct({{4, 5, 7}, {100000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
