// Refused batches against a yjs peer: a batch whose later record is refused
// either writes nothing or hands out the update of what it wrote, so a yjs
// client that gets every update we hand out holds the same document as we do,
// also after later batches that build on the refused one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "board_peer.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace board_peer;
using namespace tarvel::core;
using namespace tarvel::core::yrs_map;

using Commands = std::vector<std::pair<std::uint64_t, WorldCommand>>;
using Batch = std::variant<std::vector<YrsMutation>, Commands>;

// 2^32 + 1, which is 4294967297 in decimal: the refusal messages expected below spell this id out,
// so the two must change together.
constexpr std::uint64_t kA = (std::uint64_t{1} << 32) + 1;
constexpr std::uint64_t kB = (std::uint64_t{1} << 32) + 2;

// A text component with one paragraph holding one span. Its width of 200 is a plain field beside
// the text, which is what the text-field records below remove or set.
json text_component(const char* text) {
  return {{"type", kText},
          {"width", 200},
          {"blocks", json::array({{{"type", "paragraph"}, {"spans", json::array({{{"text", text}}})}}})}};
}

WorldCommand spawn(std::uint64_t id, std::vector<json> components) {
  WorldCommand::Spawn s{id, {}};
  for (auto& c : components) s.components.emplace_back(std::move(c));
  return s;
}

// The starting board for every case. kA carries a transform, reactions and text, so records of
// different strategies can be aimed at one entity, while kB has only a transform and serves as the
// bystander that gets deleted or moved.
Commands board() {
  Commands out;
  out.emplace_back(kA, spawn(kA, {json{{"type", "transform"}, {"x", 1}, {"y", 2}},
                                  json{{"type", kReactions}, {"items", json::array()}}, text_component("a")}));
  out.emplace_back(kB, spawn(kB, {json{{"type", "transform"}, {"x", 5}}}));
  return out;
}

// Sends the batch to the writer that matches the variant's alternative, so both kinds of batch
// share one result type and the test body need not tell them apart.
std::expected<LocalUpdate, BatchFailure> write(tarvel::crdt::Doc& doc, const Batch& batch) {
  const auto schema = board_schema();
  if (const auto* m = std::get_if<std::vector<YrsMutation>>(&batch)) return apply_mutations(doc, *m, schema);
  return apply_world_commands_to_doc(doc, std::get<Commands>(batch), schema);
}

struct RefusedBatch {
  const char* name;
  Batch batch;
  const char* message;
  bool writes;  // the records before the refused one are written
};

std::vector<RefusedBatch> refused_batches() {
  std::vector<RefusedBatch> out;
  // The first record is valid alone, yet x must not become 7: the mismatch of op and component can
  // be told from the record itself, before anything is written.
  out.push_back({"second record contradicts its strategy",
                 std::vector{YrsMutation::set_field(kA, "transform", "x", 7), YrsMutation::set_field(kA, kText, "w", 1)},
                 "op set_field on component text-element.content contradicts its fixed strategy", false});
  out.push_back({"third record has no JSON form",
                 std::vector{YrsMutation::set_field(kA, "transform", "x", 7), YrsMutation::delete_entity(kB),
                             YrsMutation::set_opaque(kA, kReactions, json{{"type", kReactions}, {"v", INFINITY}})},
                 "non-finite number (NaN/Inf) has no JSON V1 representation", false});
  // Here the refusal depends on the document's state: the text write is well formed and fails only
  // because the record before it has already deleted kA. That deletion stays, so an update must
  // come back with the error.
  out.push_back({"second record meets the entity the first deleted",
                 std::vector{YrsMutation::delete_entity(kA), YrsMutation::set_text_field(kA, kText, "width", 9)},
                 "text entity 4294967297 is missing, deleted, or has no structural text component", true});
  out.push_back({"third record meets the text the second removed",
                 std::vector{YrsMutation::remove_text_field(kA, kText, "width"), YrsMutation::remove_component(kA, kText),
                             YrsMutation::set_text_field(kA, kText, "width", 9)},
                 "text entity 4294967297 is missing, deleted, or has no structural text component", true});
  Commands bad_component;
  bad_component.emplace_back(kB, WorldCommand::SetComponent{kB, json{{"type", "transform"}, {"x", 3}}});
  bad_component.emplace_back(kA, WorldCommand::SetComponent{kA, json{{"type", "transform"}, {"x", NAN}}});
  out.push_back({"second command has no JSON form", std::move(bad_component),
                 "non-finite number (NaN/Inf) has no JSON V1 representation", false});
  // The despawn of kB and the move of kA to x = 4 are written before the third command is refused,
  // whose text "changed" differs from the "a" that board() stored.
  Commands fenced;
  fenced.emplace_back(kB, WorldCommand::Despawn{kB});
  fenced.emplace_back(kA, WorldCommand::SetComponent{kA, json{{"type", "transform"}, {"x", 4}}});
  fenced.emplace_back(kA, WorldCommand::SetComponent{kA, text_component("changed")});
  out.push_back({"third command would change text in a whole write", std::move(fenced),
                 "legacy whole-value text writer is fenced for a crdt_text instance", true});
  return out;
}

// Compares state vectors as well as content: equal snapshots alone could hide operations the peer
// never received, while state vectors do not cover deletions, which the snapshots show.
void expect_same(tarvel::crdt::Doc& ours, YjsDoc& yjs, const char* name, const char* when) {
  EXPECT_EQ(yjs.state_vector(), tarvel::crdt::encode_state_vector(ours.state_vector())) << name << when;
  auto mine = read_entities_snapshot(ours);
  ASSERT_TRUE(mine) << name << when << ": " << mine.error().message();
  EXPECT_TRUE(tarvel::utils::json_strict_equal(yjs.snapshot(), *mine)) << name << when << "\nyjs:  " << yjs.snapshot().dump()
                                                                      << "\nours: " << mine->dump();
}

TEST(BoardBatchYjs, ARefusedBatchLeavesTheYjsPeerEqualToUs) {
  YjsProcess process;
  const Bytes base = service_base();
  for (const auto& c : refused_batches()) {
    tarvel::crdt::Doc ours(11);
    ASSERT_TRUE(ours.apply_update(base));
    YjsDoc yjs(process, "batch", 21, board_modes());
    yjs.apply(base);
    auto built = write(ours, board());
    ASSERT_TRUE(built) << built.error().message();
    yjs.apply(built->update);
    // Taken after the board is written and before the refused batch, so the byte comparison below
    // covers that batch alone.
    const Bytes before = ours.encode_diff({});

    auto refused = write(ours, c.batch);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().message(), c.message) << c.name;
    // An update must be present exactly when something was written: an empty one after a partial
    // write would leave the peer behind.
    EXPECT_EQ(refused.error().update.empty(), !c.writes) << c.name;
    if (!c.writes) {
      EXPECT_EQ(ours.encode_diff({}), before) << c.name;
    }
    if (c.writes) yjs.apply(refused.error().update);
    expect_same(ours, yjs, c.name, ", after the refused batch");

    // A later batch builds on what the refused one wrote.
    auto next = write(ours, std::vector{YrsMutation::create(kA), YrsMutation::set_field(kA, "transform", "y", 8),
                                        YrsMutation::set_field(kB, "transform", "x", 6)});
    // Must succeed even where the refused batch deleted kA or despawned kB; the batch creates kA
    // again before setting its field.
    ASSERT_TRUE(next) << c.name << ": " << next.error().message();
    // Yjs holds back operations whose predecessors from the same client are missing, so a lost
    // earlier update would show up in the comparison that follows.
    yjs.apply(next->update);
    expect_same(ours, yjs, c.name, ", after the next batch");
  }
}

}  // namespace
