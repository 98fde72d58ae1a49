/*
 * These tests open a canonical document from encoded bytes, edit it locally or through updates
 * from a second document, and check what comes back as world commands, what undo can reverse and
 * what a failed call leaves in place. A peer builds and encodes the starting content, and the
 * opened state then carries the document, its change collector, the undo history and the grouping
 * key. Tests that look at a single edit first do a full bootstrap read, so that the next read
 * reports that edit alone. Transactions are kept in short scopes because they have to end before
 * the state is read or another write begins.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "canonical_doc_fixture.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"

namespace {

using namespace tarvel::core::yrs_map;
using namespace canonical_fixture;
using tarvel::core::WorldCommand;
using tarvel::core::YrsMutation;

std::string error_text(const YrsMapError& e) { return e.text(); }

// Walks entities, the entity key, components, transform and fields down to x. The entity must
// already hold a numeric x there, since the result is unwrapped directly.
double x_of(CanonicalDocState& state, std::uint64_t id) {
  auto r = state.doc->read();
  auto comps = child_map(r, child_map(r, state.doc->get_or_insert_map("entities"), key_of(id)), "components");
  auto x = child_map(r, child_map(r, comps, "transform"), "fields").get(r, "x");
  return *std::get<Any>(*x).as_number();
}

// Writes straight into the document instead of going through apply_mutations, so the caller can
// pick the transaction's origin. The edit is committed when the transaction goes out of scope at
// the end of the function.
void set_x_under(CanonicalDocState& state, std::string_view origin, std::uint64_t id, double x) {
  auto txn = state.doc->try_transact(std::string(origin)).value();
  auto comps = child_map(txn, child_map(txn, state.doc->get_or_insert_map("entities"), key_of(id)), "components");
  child_map(txn, child_map(txn, comps, "transform"), "fields").insert(txn, "x", Any(x));
}

// The second argument to the open call, 11, becomes the document's client id. A failed open is
// reported with EXPECT because gtest's ASSERT macros work only in functions that return void.
CanonicalDocState open_state(const Bytes& base) {
  auto opened = open_canonical_doc(base, 11, DocSchemaTable{});
  EXPECT_TRUE(opened.has_value());
  return make_canonical_doc_state(std::move(*opened));
}

// Pins the exact origin strings and which of them undo records. The last case is a name outside
// the five constants and is untracked too.
TEST(CanonicalDocOrigins, NamesAndWhetherUndoRecordsThem) {
  struct Case {
    std::string_view origin;
    const char* text;
    bool tracked;
  };
  const Case cases[] = {
      {kOriginBootstrap, "tarvel:bootstrap", false}, {kOriginRemote, "tarvel:remote", false},
      {kOriginLocal, "tarvel:local", true},          {kOriginLocalText, "tarvel:local_text", true},
      {kOriginMigration, "tarvel:migration", false}, {"undo-manager", "undo-manager", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.origin, c.text);
    EXPECT_EQ(origin_is_tracked(c.origin), c.tracked) << c.text;
  }
}

// Recording a change for the next read does not depend on the origin, unlike undo tracking: even
// the untracked origins must yield a command here.
TEST(CanonicalDocOrigins, ObserverRecordsChangesWhateverTheOrigin) {
  for (const auto origin : {kOriginBootstrap, kOriginRemote, kOriginLocal, kOriginLocalText, kOriginMigration}) {
    Peer peer;
    peer.spawn(kBase + 1, 1);
    auto state = open_state(peer.full());
    // Takes in the spawned entity first. Otherwise the read after the edit could report more than
    // the one SetComponent expected.
    ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap));
    {
      // The enclosing braces end this transaction, and so commit the edit, before the read that
      // follows.
      auto txn = state.doc->try_transact(std::string(origin)).value();
      auto comps = child_map(txn, child_map(txn, state.doc->get_or_insert_map("entities"), key_of(kBase + 1)),
                             "components");
      child_map(txn, child_map(txn, comps, "transform"), "fields").insert(txn, "x", Any(2.0));
    }
    auto read = read_changed_entities(state, ReadMode::Local);
    ASSERT_TRUE(read) << origin;
    ASSERT_EQ(read->commands.size(), 1u) << origin;
    EXPECT_TRUE(std::holds_alternative<WorldCommand::SetComponent>(read->commands[0].value)) << origin;
  }
}

TEST(CanonicalDocOrigins, UndoSeesOnlyTheTrackedOnes) {
  struct Case {
    std::string_view origin;
    bool undoable;
  };
  const Case cases[] = {{kOriginBootstrap, false},
                        {kOriginRemote, false},
                        {kOriginLocal, true},
                        {kOriginLocalText, true},
                        {kOriginMigration, false}};
  for (const auto& c : cases) {
    Peer peer;
    peer.spawn(kBase + 1, 1);
    auto state = open_state(peer.full());
    // The manager is built after the base is loaded and just before the edit, so the edit is the
    // only thing it could reverse. The clock is fixed at zero.
    build_undo_manager(state, [] { return std::uint64_t{0}; });
    set_x_under(state, c.origin, kBase + 1, 2);
    EXPECT_EQ(state.history->can_undo(), c.undoable) << c.origin;
    // Passing true asks for an undo. Having nothing to undo is not an error: the outer result
    // succeeds and the inner optional is empty.
    auto step = undo_manager_step(state, true);
    ASSERT_TRUE(step) << c.origin;
    EXPECT_EQ(step->has_value(), c.undoable) << c.origin;
    // The entity is spawned with x at 1 and then set to 2, so a tracked edit goes back to 1 while
    // an untracked one stays at 2.
    EXPECT_EQ(x_of(state, kBase + 1), c.undoable ? 1 : 2) << c.origin;
  }
}

TEST(CanonicalDocOpen, EmptyBaseStillHasBothRoots) {
  Doc empty(1);
  // The diff of a fresh document is a valid encoding with no content, unlike a zero-length buffer,
  // which fails to decode.
  auto opened = open_canonical_doc(empty.encode_diff({}), 42, DocSchemaTable{});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->client_id, 42u);
  EXPECT_EQ(opened->doc->client_id(), 42u);
  EXPECT_TRUE(opened->doc->has_root("meta"));
  EXPECT_TRUE(opened->doc->has_root("entities"));
  auto state = make_canonical_doc_state(std::move(*opened));
  auto version = read_schema_version(state);
  // A missing version gives the same error as a malformed one; it does not default to zero.
  ASSERT_FALSE(version);
  EXPECT_EQ(error_text(version.error()), "invalid schema_version");
}

// Entities already in the base surface as Spawn commands on the first full read.
TEST(CanonicalDocOpen, BaseEntitiesAreKept) {
  Peer peer;
  peer.spawn(kBase + 3, 4);
  auto state = open_state(peer.full());
  auto first = full_changed_entities(state, ReadMode::Bootstrap);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->entity_count, 1u);
  ASSERT_EQ(first->commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<WorldCommand::Spawn>(first->commands[0].value));
}

TEST(CanonicalDocOpen, BadBasesFail) {
  Peer good;
  good.spawn(kBase + 1, 1);
  Bytes truncated = good.full();
  truncated.resize(truncated.size() / 2);
  Peer not_a_map;
  {
    auto t = not_a_map.txn();
    // Stores a plain number where an entity's map belongs. The bytes still decode, so this covers
    // bad content as opposed to bad encoding.
    not_a_map.entities.insert(t, key_of(kBase + 1), Any(3.0));
  }
  struct Case {
    const char* name;
    Bytes base;
    const char* text;
  };
  const Case cases[] = {
      {"empty bytes", {}, "decode canonical base"},
      {"garbage", {0xff, 0xff, 0xff, 0x01}, "decode canonical base"},
      {"truncated", truncated, "decode canonical base"},
  };
  for (const auto& c : cases) {
    auto opened = open_canonical_doc(c.base, 5, DocSchemaTable{});
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind(), YrsMapError::Kind::UnexpectedShape) << c.name;
    EXPECT_EQ(error_text(opened.error()), c.text) << c.name;
  }
  // A base that decodes opens, whatever its entries hold: one that is no entity is left out.
  auto opened = open_canonical_doc(not_a_map.full(), 5, DocSchemaTable{});
  ASSERT_TRUE(opened) << opened.error().message();
  // The number under the entity key is skipped, which leaves the projected entity list empty.
  EXPECT_EQ(opened->entities.get(), nlohmann::json::parse(R"({"entities": []})"));
}

// A version must be a finite whole number of zero or more, stored as a number and not as text.
// Values too large for the result type are clamped, not rejected: 1e30 is far above the 64-bit
// maximum of about 1.8e19, so it reads as that maximum. Negative zero counts as 0.
TEST(CanonicalDocSchemaVersion, OnlyNonNegativeIntegralNumbers) {
  struct Case {
    const char* name;
    Any value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {"2.0", Any(2.0), 2},
      {"-0.0", Any(-0.0), 0},
      {"huge saturates", Any(1e30), std::numeric_limits<std::uint64_t>::max()},
      {"2.5", Any(2.5), std::nullopt},
      {"-1", Any(-1.0), std::nullopt},
      {"string", Any("2"), std::nullopt},
      {"nan", Any(std::nan("")), std::nullopt},
      {"infinity", Any(std::numeric_limits<double>::infinity()), std::nullopt},
  };
  for (const auto& c : cases) {
    Peer peer;
    {
      auto t = peer.txn();
      peer.meta.insert(t, "schema_version", c.value);
    }
    auto state = open_state(peer.full());
    auto version = read_schema_version(state);
    if (c.expected) {
      ASSERT_TRUE(version) << c.name;
      EXPECT_EQ(*version, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(version) << c.name;
      EXPECT_EQ(error_text(version.error()), "invalid schema_version") << c.name;
    }
  }
}

// The state is opened from the peer's own content, so both documents share one base and the peer
// can act as the remote side. What the peer writes later is encoded relative to the state's
// document and applied there.
class RemoteApply : public ::testing::Test {
 protected:
  void SetUp() override {
    peer.spawn(kBase + 1, 1);
    state = open_state(peer.full());
    // Set by hand so that tests without a local commit can still tell the outcomes apart: a
    // successful update clears the key, a failed one leaves "drag".
    state.undo_grouping_key = "drag";
    ASSERT_TRUE(full_changed_entities(state, ReadMode::Bootstrap));
  }
  // A local commit of x under the grouping key "drag".
  void commit_x(double x) {
    const std::vector<YrsMutation> mutations = {YrsMutation::set_field(kBase + 1, "transform", "x", x)};
    // The history paths are derived from the same mutations that are applied next, so the context
    // describes exactly this commit.
    set_history_context(state, HistoryContext{{}, {}, "drag", {}}, history_paths_of_mutations(mutations));
    ASSERT_TRUE(apply_mutations(*state.doc, mutations, *state.schema));
    // Reads the local change right away, so it is not still pending when a remote update is read
    // later.
    ASSERT_TRUE(read_changed_entities(state, ReadMode::Local));
  }

  Peer peer;
  CanonicalDocState state;
  // The undo manager's clock. Tests move it by hand, so grouping does not depend on real time.
  std::uint64_t now = 0;
};

TEST_F(RemoteApply, ConflictingUpdatePrunesTheHistory) {
  build_undo_manager(state, [this] { return now; });
  commit_x(5);
  ASSERT_TRUE(state.history->can_undo());
  // The peer takes in the local 5 before writing 9, so its write comes after the local one.
  // Without this the two writes would be concurrent, and the conflict rule would pick the value of
  // x.
  ASSERT_TRUE(peer.doc.apply_update(state.doc->encode_diff(peer.doc.state_vector())));
  peer.set_x(kBase + 1, 9);
  ASSERT_TRUE(apply_remote_update(state, peer.since(*state.doc)));
  EXPECT_FALSE(state.history->can_undo());
  EXPECT_EQ(x_of(state, kBase + 1), 9);
}

TEST_F(RemoteApply, FailedUpdateLeavesTheHistoryAsItWas) {
  build_undo_manager(state, [this] { return now; });
  commit_x(5);
  peer.set_x(kBase + 1, 9);
  const Bytes update = peer.since(*state.doc);
  ASSERT_GT(update.size(), 3u);
  // Dropping the last three bytes leaves an update that starts well but cannot be decoded; the
  // size check above keeps the cut within the buffer.
  const Bytes truncated(update.begin(), update.end() - 3);
  ASSERT_FALSE(apply_remote_update(state, truncated));
  // Neither pruned nor cut off: the next commit of the group still joins the item.
  now += 100;
  commit_x(6);
  EXPECT_EQ(state.history->undo_contexts().size(), 1u);
  auto step = undo_manager_step(state, true);
  ASSERT_TRUE(step && step->has_value());
  // One undo goes from 6 past 5 to the spawned value 1, which shows that both commits sit in a
  // single item.
  EXPECT_EQ(x_of(state, kBase + 1), 1);
}

// No undo manager is built here, yet the update still clears the grouping key and takes the
// touched paths.
TEST_F(RemoteApply, UpdateBecomesWorldCommandsAndPrunesHistory) {
  peer.set_x(kBase + 1, 9);
  peer.spawn(kBase + 2, 2);
  auto result = remote_update_to_world_commands(state, peer.since(*state.doc));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->changes.mode, ReadMode::Remote);
  // The two ids are the entity whose x changed and the newly spawned one, with one command for
  // each.
  EXPECT_EQ(result->changes.changed_id_count, 2u);
  ASSERT_EQ(result->changes.commands.size(), 2u);
  const auto* set = std::get_if<WorldCommand::SetComponent>(&result->changes.commands[0].value);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->component.get().at("x"), 9);
  EXPECT_TRUE(std::holds_alternative<WorldCommand::Spawn>(result->changes.commands[1].value));
  EXPECT_FALSE(state.undo_grouping_key.has_value());
  EXPECT_TRUE(result->session_changes.empty());
  // The touched paths were taken: a later read has nothing to prune with.
  EXPECT_TRUE(state.collector->data.touched_paths.empty());
}

TEST_F(RemoteApply, ObserverSeesTheRemoteOrigin) {
  std::vector<std::string> origins;
  state.doc->observe_deep(state.doc->get_or_insert_map("entities"),
                          [&](const tarvel::crdt::Transaction& txn, const std::vector<tarvel::crdt::Event>&) {
                            origins.push_back(txn.origin());
                          });
  // The changed x lies several maps below the observed root, so the callback fires only because
  // the observation is deep. One update runs as one transaction, hence exactly one recorded
  // origin.
  peer.set_x(kBase + 1, 3);
  ASSERT_TRUE(apply_remote_update(state, peer.since(*state.doc)));
  EXPECT_EQ(origins, std::vector<std::string>{"tarvel:remote"});
}

// An update that decodes but carries no changes counts as a success, so it clears the grouping key
// just as a real change would.
TEST_F(RemoteApply, EmptyUpdateStillEndsGrouping) {
  Doc nothing(3);
  auto result = apply_remote_update(state, nothing.encode_diff({}));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->commands.empty());
  EXPECT_EQ(result->changed_id_count, 0u);
  EXPECT_FALSE(state.undo_grouping_key.has_value());
}

TEST_F(RemoteApply, FailedUpdateChangesNothing) {
  peer.set_x(kBase + 1, 9);
  peer.spawn(kBase + 2, 2);
  const Bytes good = peer.since(*state.doc);
  Bytes truncated = good;
  truncated.resize(good.size() - 3);
  Bytes trailing = good;
  // A complete update followed by one extra byte is rejected, so the input has to be consumed in
  // full.
  trailing.push_back(0);
  struct Case {
    const char* name;
    Bytes update;
  };
  const Case cases[] = {{"garbage", {0x05, 0xff, 0xff}}, {"truncated", truncated}, {"trailing bytes", trailing}};
  const auto sv = state.doc->state_vector();
  const auto before = read_entities_snapshot(*state.doc).value();
  const auto cache = state.projection_cache;
  // The cases run in turn on the same state, so anything left behind by one failure would also
  // show up in the next.
  for (const auto& c : cases) {
    auto result = remote_update_to_world_commands(state, c.update);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(error_text(result.error()), "decode canonical update") << c.name;
    // The full message puts the error kind's wording in front of the bare text.
    EXPECT_EQ(result.error().message(), "unexpected on-Doc shape: decode canonical update") << c.name;
    EXPECT_EQ(state.doc->state_vector(), sv) << c.name;
    EXPECT_EQ(read_entities_snapshot(*state.doc).value(), before) << c.name;
    EXPECT_EQ(state.projection_cache, cache) << c.name;
    EXPECT_EQ(state.undo_grouping_key, "drag") << c.name;
    EXPECT_TRUE(state.collector->data.changed_ids.empty()) << c.name;
  }
  // The good update still applies afterwards.
  auto result = apply_remote_update(state, good);
  ASSERT_TRUE(result);
  // The x change and the spawn both arrive, so the failed attempts used up nothing.
  EXPECT_EQ(result->commands.size(), 2u);
}

// Here the bytes are valid but no write can start while another is open. The error text says
// "apply" instead of "decode", which tells the two failures apart.
TEST_F(RemoteApply, UpdateThatCannotApplyChangesNothing) {
  peer.set_x(kBase + 1, 9);
  const Bytes good = peer.since(*state.doc);
  const auto sv = state.doc->state_vector();
  {
    // Another write transaction is still open.
    auto open = state.doc->try_transact("tarvel:local").value();
    auto result = apply_remote_update(state, good);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result.error()), "apply canonical update");
  }
  EXPECT_EQ(state.doc->state_vector(), sv);
  EXPECT_EQ(state.undo_grouping_key, "drag");
  // Nothing from the refused update is waiting to be read, so the next read yields no commands.
  auto later = read_changed_entities(state, ReadMode::Remote);
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->commands.empty());
}

}  // namespace
