// Decode+apply and encode of a 10,000-entity board document and of 100,000
// single-character text inserts; bench.mjs runs the same with yjs.
// `crdt_bench --write-docs DIR` writes the three documents' updates, which
// bench.mjs decodes: both sides decode and encode the very same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/crdt/doc.hpp"

using namespace tarvel::crdt;

namespace {

constexpr int kEntities = 10000;
constexpr int kChars = 100000;

// roots "meta" and "entities"; entity maps of component instance maps
void build_board(Doc& d) {
  // Both root maps are fetched before the first transaction is opened. The schema entry and each
  // entity then get their own transaction, 10,001 in all.
  auto meta = d.get_or_insert_map("meta");
  auto entities = d.get_or_insert_map("entities");
  {
    auto t = d.try_transact("bench");
    meta.insert(t.value(), "schema_version", Any(2));
  }
  for (int i = 0; i < kEntities; ++i) {
    auto t = d.try_transact("bench");
    Transaction& tx = t.value();
    // Keys count up from 2^32, so they run from 4294967296 to 4294977295 and all have ten digits.
    auto e = entities.insert_map(tx, std::to_string((std::uint64_t{1} << 32) + static_cast<std::uint64_t>(i)));
    e.insert(tx, "alive", Any(true));
    auto comps = e.insert_map(tx, "components");
    auto tr = comps.insert_map(tx, "transform");
    tr.insert(tx, "alive", Any(true));
    tr.insert(tx, "mode", Any("field_lww"));
    auto f = tr.insert_map(tx, "fields");
    f.insert(tx, "x", Any(i * 12.5));
    // The value runs from -7.25 at i = 0 to -725 at i = 99, then repeats.
    f.insert(tx, "y", Any(-(i % 100 + 1) * 7.25));  // never 0: JavaScript would write -0
    f.insert(tx, "width", Any(120));
    f.insert(tx, "height", Any(80));
    f.insert(tx, "rotation", Any(0.1 * (i % 7)));
    auto sh = comps.insert_map(tx, "shape");
    sh.insert(tx, "alive", Any(true));
    sh.insert(tx, "mode", Any("field_lww"));
    auto sf = sh.insert_map(tx, "fields");
    sf.insert(tx, "kind", Any("rect"));
    sf.insert(tx, "fill", Any("#ffffff"));
    sf.insert(tx, "stroke", Any("#1e1e1e"));
    sf.insert(tx, "strokeWidth", Any(2));
    auto z = comps.insert_map(tx, "z_index");
    z.insert(tx, "alive", Any(true));
    z.insert(tx, "mode", Any("opaque"));
    // Unlike the two components above, this one is stored as a single whole value and not as a map
    // of separate fields.
    z.insert(tx, "value", Any(AnyMap{{"type", Any("z_index")}, {"value", Any(i * 0.5)}}));
  }
}

// xorshift32, written the same way in bench.mjs.
struct Rng {
  // Must not start at 0: shifts and xors of zero give zero for ever. From 1, the first value is
  // 270369.
  std::uint32_t s;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

// Each insert is its own transaction, as typing is.
void build_text(Doc& d, bool random) {
  auto text = d.get_or_insert_xml_text("text");
  Rng r{1};
  for (int i = 0; i < kChars; ++i) {
    auto t = d.try_transact("bench");
    // The text holds i characters at this point, so 0 to i are the valid places. The modulus i + 1
    // covers them all, and is 1 for the first insert. When appending, the place is i, the end.
    auto at = random ? r.next() % (static_cast<std::uint32_t>(i) + 1) : static_cast<std::uint32_t>(i);
    text.insert(t.value(), at, std::string(1, static_cast<char>('a' + i % 26)));
  }
}

// Each document is built once, on first use; what is encoded is the
// document decoded from its update, as on the yjs side.
struct Built {
  Bytes update;
  Doc doc{2};
};
// The builders share one signature so that one function can build, encode and decode any of the
// documents.
Built* make(void (*build)(Doc&, bool), bool arg) {
  auto* x = new Built;  // lives for the whole run
  Doc built(1);
  build(built, arg);
  x->update = built.encode_diff({});
  // A plain check and not an assert, so it also stops builds that compile asserts out. Timing a
  // half-decoded document would mean nothing.
  if (!x->doc.apply_update(x->update)) std::abort();
  return x;
}
void build_board_arg(Doc& d, bool) { build_board(d); }
Built& board() {
  static Built* b = make(build_board_arg, false);
  return *b;
}
// Two separate statics, so a run filtered to the append benchmarks never pays for building the
// random document.
Built& text(bool random) {
  if (!random) {
    static Built* a = make(build_text, false);
    return *a;
  }
  static Built* r = make(build_text, true);
  return *r;
}

void decode_apply(benchmark::State& state, const Bytes& update) {
  for (auto _ : state) {
    // A fresh document each time, because applying an update to one that already holds it would
    // measure different work. Its construction and destruction are part of the time.
    Doc d(2);
    auto r = d.apply_update(update);
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(update.size());
}

void encode(benchmark::State& state, const Doc& d) {
  for (auto _ : state) {
    Bytes b = d.encode_diff({});
    benchmark::DoNotOptimize(b.data());
  }
}

// The argument is evaluated before the timed loop is entered, so building the document on first
// use stays out of the measurement.
void BM_BoardDecodeApply(benchmark::State& s) { decode_apply(s, board().update); }
void BM_BoardEncode(benchmark::State& s) { encode(s, board().doc); }
void BM_TextAppendDecodeApply(benchmark::State& s) { decode_apply(s, text(false).update); }
void BM_TextAppendEncode(benchmark::State& s) { encode(s, text(false).doc); }
void BM_TextRandomDecodeApply(benchmark::State& s) { decode_apply(s, text(true).update); }
void BM_TextRandomEncode(benchmark::State& s) { encode(s, text(true).doc); }
// The local side of the same work: building the documents.
void BM_BoardBuildLocal(benchmark::State& s) {
  for (auto _ : s) {
    // Here the building is the thing measured, so the cached documents are not used.
    Doc d(1);
    build_board(d);
  }
}
void BM_TextRandomInsertLocal(benchmark::State& s) {
  for (auto _ : s) {
    Doc d(1);
    build_text(d, true);
  }
}

}  // namespace

BENCHMARK(BM_BoardDecodeApply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1);
BENCHMARK(BM_BoardEncode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1);
BENCHMARK(BM_TextAppendDecodeApply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1);
BENCHMARK(BM_TextAppendEncode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1);
BENCHMARK(BM_TextRandomDecodeApply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1);
BENCHMARK(BM_TextRandomEncode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1);
BENCHMARK(BM_BoardBuildLocal)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1);
// Fixed at two iterations, each making 100,000 random inserts, in place of the warm-up and minimum
// time used above.
BENCHMARK(BM_TextRandomInsertLocal)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  // Handled before the benchmark library sees the arguments, which would otherwise report the flag
  // as unrecognized.
  if (argc == 3 && std::string_view(argv[1]) == "--write-docs") {
    const std::pair<const char*, const Bytes*> docs[] = {
        {"board.bin", &board().update}, {"append.bin", &text(false).update}, {"random.bin", &text(true).update}};
    for (const auto& [name, bytes] : docs) {
      std::ofstream f(std::string(argv[2]) + "/" + name, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
      // A directory that does not exist ends here: the open fails, the stream stays bad through
      // the write, and the exit code is 1.
      if (!f) {
        std::fprintf(stderr, "cannot write %s\n", name);
        return 1;
      }
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
