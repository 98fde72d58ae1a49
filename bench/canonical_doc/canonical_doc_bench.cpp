// Remote updates on a 10,000-entity board: 1,000 small updates (one field of
// one component each) applied in order, with and without the changed-entity
// re-read that turns them into world commands.
#include <benchmark/benchmark.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"

namespace {

using namespace tarvel::core;
using namespace tarvel::core::yrs_map;
namespace crdt = tarvel::crdt;
using nlohmann::json;

constexpr int kEntities = 10000;
constexpr int kUpdates = 1000;
// Ids start at 4294967296, so they do not fit in 32 bits.
constexpr std::uint64_t kBase = 1ULL << 32;

// The key must be present and hold a nested map: the lookup is dereferenced unchecked, and
// std::get throws when the value is not a shared type.
crdt::MapRef child(const crdt::ReadTxn& txn, const crdt::MapRef& map, const std::string& key) {
  return std::get<crdt::TypeRef>(*map.get(txn, key)).as_map().value();
}

struct Board {
  crdt::Bytes base;
  std::vector<crdt::Bytes> updates;
};

// Built on the first call and shared by both benchmarks. The peer writes all spawns, its full
// state becomes the base, and then each edit is captured as a separate diff. The updates build on
// one another, so they are applied in the stored order.
const Board& board() {
  static const Board b = [] {
    Board out;
    crdt::Doc peer(900);
    std::vector<std::pair<std::uint64_t, WorldCommand>> spawns;
    for (int i = 0; i < kEntities; ++i) {
      WorldCommand::Spawn s{kBase + i, {}};
      s.components.emplace_back(json{{"type", "transform"}, {"x", i * 1.5}, {"y", -i}, {"rotation", 0.25}});
      s.components.emplace_back(json{{"type", "bounds"}, {"w", 120}, {"h", 80.5}});
      s.components.emplace_back(json{{"type", "entity_type"}, {"value", "shape"}});
      spawns.emplace_back(kBase + i, WorldCommand{std::move(s)});
    }
    if (!apply_world_commands_to_doc(peer, spawns, DocSchemaTable{})) std::abort();
    // Encoded before the edits below, so the base holds the entities with their spawned values and
    // none of the updates.
    out.base = peer.encode_diff({});
    auto root = peer.get_or_insert_map("entities");
    for (int u = 0; u < kUpdates; ++u) {
      // Taken before the edit, so the diff after the inner block carries just that edit. The block
      // ends the transaction before the document is encoded again.
      const auto sv = peer.state_vector();
      {
        auto txn = peer.try_transact("peer").value();
        // 7919 shares no factor with 10000, so the 1,000 updates touch 1,000 different entities: u
        // = 1 gives offset 7919, u = 2 gives 15838 % 10000 = 5838.
        const auto id = std::to_string(kBase + (u * 7919) % kEntities);
        auto fields = child(txn, child(txn, child(txn, child(txn, root, id), "components"), "transform"), "fields");
        fields.insert(txn, "x", crdt::Any(static_cast<double>(u)));
      }
      out.updates.push_back(peer.encode_diff(sv));
    }
    return out;
  }();
  return b;
}

// The full read runs here, while the timer is paused, so the timed updates start from a state that
// has already been read once.
CanonicalDocState fresh_state() {
  auto state = make_canonical_doc_state(open_canonical_doc(board().base, 11, DocSchemaTable{}).value());
  if (!full_changed_entities(state, ReadMode::Bootstrap)) std::abort();
  return state;
}

template <class Apply>
void run(benchmark::State& bench, Apply apply) {
  const auto& b = board();
  for (auto _ : bench) {
    bench.PauseTiming();
    auto state = fresh_state();
    bench.ResumeTiming();
    for (const auto& update : b.updates) {
      if (!apply(state, update)) bench.SkipWithError("apply failed");
    }
    bench.PauseTiming();
    // Frees the document while the timer is paused, so teardown is not counted.
    state = {};
    bench.ResumeTiming();
  }
  // The rate flag gives updates per second over all iterations and the invert flag turns it into
  // seconds per update: an iteration of 40 ms shows as 40 us.
  bench.counters["per_update"] =
      benchmark::Counter(static_cast<double>(kUpdates), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// What the frame step runs for each remote update.
void BM_ApplyRemoteUpdate(benchmark::State& bench) {
  run(bench, [](CanonicalDocState& state, const crdt::Bytes& update) {
    auto out = apply_remote_update(state, update);
    benchmark::DoNotOptimize(out);
    return out.has_value();
  });
}
BENCHMARK(BM_ApplyRemoteUpdate)->Unit(benchmark::kMillisecond)->Iterations(5);

// The document transaction alone; the difference to the above is the re-read.
void BM_TransactRemoteUpdateOnly(benchmark::State& bench) {
  run(bench, [](CanonicalDocState& state, const crdt::Bytes& update) {
    return transact_remote_update(*state.doc, update).has_value();
  });
}
BENCHMARK(BM_TransactRemoteUpdateOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
