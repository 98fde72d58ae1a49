// One typed character through the text authority on boards of growing size:
// every request reads the whole board twice, so the board's size is what
// the cost of a keystroke follows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "../common/mixed_board.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/crdt/doc.hpp"

namespace {

using namespace tarvel::core;
using namespace tarvel::core::yrs_map;
namespace crdt = tarvel::crdt;
using nlohmann::json;

constexpr std::uint64_t kEdited = (1ULL << 32) + 1'000'000;

DocSchemaTable schema() { return tarvel::bench::mixed_board_schema(); }

crdt::Bytes version_two_base() {
  crdt::Doc service(5);
  auto meta = service.get_or_insert_map("meta");
  {
    auto txn = service.try_transact("service").value();
    meta.insert(txn, "schema_version", crdt::Any(2.0));
  }
  return service.encode_diff({});
}

json text_component(const json& blocks) { return tarvel::bench::mixed_board_text(blocks); }

// The mixed board with the edited text last.
std::vector<std::pair<std::uint64_t, WorldCommand>> board(int entities, const json& edited_blocks) {
  auto out = tarvel::bench::mixed_board(entities);
  WorldCommand::Spawn edited{kEdited, {}};
  edited.components.emplace_back(json{{"type", "entity_type"}, {"value", "text"}});
  edited.components.emplace_back(text_component(edited_blocks));
  out.emplace_back(kEdited, std::move(edited));
  return out;
}

json paragraphs(int count) {
  json out = json::array();
  for (int i = 0; i < count; ++i) out.push_back({{"text", "paragraph " + std::to_string(i)}});
  return out;
}

struct Board {
  std::unique_ptr<CanonicalDocState> state;
  OpenedTextSession session;
  std::uint64_t sequence = 0;
  RelativeTextRange caret;

  Board(int entities, const json& edited_blocks) { build(entities, edited_blocks); }

  void build(int entities, const json& edited_blocks) {
    auto opened = open_canonical_doc(version_two_base(), 11, schema());
    state = std::make_unique<CanonicalDocState>(make_canonical_doc_state(std::move(*opened)));
    build_undo_manager(*state);
    if (!apply_world_commands_to_doc(*state->doc, board(entities, edited_blocks), *state->schema)) std::abort();
    if (!full_changed_entities(*state, ReadMode::Bootstrap)) std::abort();
    open();
  }

  void open() {
    auto open = open_text_session(*state, kEdited, {0, 0, true}, {0, 0, true});
    if (!open) std::abort();
    session = *open;
    caret = session.selection;
    sequence = 0;
  }
  void close() { close_text_session_if_current(*state, session.session_key, session.epoch); }

  // Types one character at the caret, which then follows the edit.
  bool type() {
    InsertTextRequest r{0, json::object(), caret, "x"};
    auto result = apply_local_text_update(*state, session.session_key, session.epoch, ++sequence, r);
    if (!result) return false;
    caret = result->selection_after;
    return true;
  }
};

// Steady typing: the session's first request (which reads the whole board) is
// made before timing starts.
void BM_TypeOnBoard(benchmark::State& st) {
  Board b(static_cast<int>(st.range(0)), paragraphs(1));
  if (!b.type()) std::abort();
  for (auto _ : st)
    if (!b.type()) st.SkipWithError("request failed");
}
BENCHMARK(BM_TypeOnBoard)->Arg(0)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first request of a fresh session, which reads the whole board once.
void BM_FirstRequestOnBoard(benchmark::State& st) {
  Board b(static_cast<int>(st.range(0)), paragraphs(1));
  for (auto _ : st) {
    if (!b.type()) st.SkipWithError("request failed");
    st.PauseTiming();
    b.close();
    b.open();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_FirstRequestOnBoard)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One text of 10,000 blocks on an otherwise empty board.
void BM_TypeInLongText(benchmark::State& st) {
  Board b(0, paragraphs(static_cast<int>(st.range(0))));
  if (!b.type()) std::abort();
  for (auto _ : st)
    if (!b.type()) st.SkipWithError("request failed");
}
BENCHMARK(BM_TypeInLongText)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same request sent again: answered from the session's last exchange.
void BM_RepeatedRequest(benchmark::State& st) {
  Board b(static_cast<int>(st.range(0)), paragraphs(1));
  InsertTextRequest r{0, json::object(), b.caret, "x"};
  const std::uint64_t sequence = ++b.sequence;
  if (!apply_local_text_update(*b.state, b.session.session_key, b.session.epoch, sequence, r)) std::abort();
  for (auto _ : st) {
    auto again = apply_local_text_update(*b.state, b.session.session_key, b.session.epoch, sequence, r);
    if (!again) st.SkipWithError("repeat failed");
    benchmark::DoNotOptimize(again);
  }
}
BENCHMARK(BM_RepeatedRequest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
