/*
 * Checks undo and redo of a canonical document through a local board and a remote peer that begin
 * from the same seeded content. Board commits go through the production calls: the history context
 * is set first, the mutations are applied, then the change is read back. Remote edits are made on
 * the peer and arrive at the board as an update. The tests then look at the stacked contexts, the
 * values and the result of a step. Time comes from a counter moved by hand, so whether two commits
 * join into one undo item depends on the numbers in the test and not on the speed of the machine.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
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
using tarvel::core::StorageMode;
using tarvel::core::WorldCommand;
using tarvel::core::YrsMutation;
using tarvel::crdt::TypeRef;
using P = HistoryPath;
using Ids = std::vector<std::uint64_t>;

constexpr std::uint64_t kE = kBase + 5;
constexpr std::uint64_t kOther = kBase + 6;

// Only "text" gets an entry; "transform" has none, although both components are seeded. The seeded
// "mode" values are written separately, so the two have to be kept in step by hand.
DocSchemaTable text_schema() {
  DocSchemaTable schema;
  schema.storage_modes.emplace("text", StorageMode::crdt_text);
  return schema;
}

MapRef components_of(const tarvel::crdt::ReadTxn& t, const MapRef& entities, std::uint64_t id) {
  return child_map(t, child_map(t, entities, key_of(id)), "components");
}
// Goes one level below components_of and needs the same open transaction for the whole walk.
// Writers pass their own transaction here and insert into the map that comes back.
MapRef fields_of(const tarvel::crdt::ReadTxn& t, const MapRef& entities, std::uint64_t id, const std::string& key) {
  return child_map(t, child_map(t, components_of(t, entities, id), key), "fields");
}

// kE holds a transform {x, y} and a structural text; kOther a transform {x}.
void seed(Peer& peer) {
  auto t = peer.txn();
  peer.meta.insert(t, "schema_version", Any(2.0));
  // Both entities start with x and y at 1, which is the value the tests expect back after undoing
  // a first change to a field.
  for (std::uint64_t id : {kE, kOther}) {
    auto e = peer.entities.insert_map(t, key_of(id));
    e.insert(t, "alive", Any(true));
    auto tr = e.insert_map(t, "components").insert_map(t, "transform");
    tr.insert(t, "alive", Any(true));
    tr.insert(t, "mode", Any("field_lww"));
    auto f = tr.insert_map(t, "fields");
    f.insert(t, "x", Any(1.0));
    f.insert(t, "y", Any(1.0));
  }
  auto tx = components_of(t, peer.entities, kE).insert_map(t, "text");
  tx.insert(t, "alive", Any(true));
  tx.insert(t, "mode", Any("crdt_text"));
  tx.insert(t, "content_version", Any(1.0));
  tx.insert_map(t, "fields").insert(t, "width", Any(10.0));
  // type_into_text finds its target by position, so the block has to stay the first child of the
  // content and the text node the first child of the block.
  auto block = tx.insert_xml_fragment(t, "content").insert_element(t, 0, "block");
  block.set_attribute(t, "kind", "paragraph");
  block.insert_text(t, 0).insert(t, 0, "hi");
}

void type_into_text(Transaction& t, const MapRef& entities, std::uint64_t id, const std::string& s) {
  // Inserts in front of the existing text: typing "zz" into the seeded "hi" gives "zzhi". A test
  // that takes typed text out again counts on it being at index 0.
  auto content =
      std::get<TypeRef>(*child_map(t, components_of(t, entities, id), "text").get(t, "content")).as_xml_fragment();
  content->child(t, 0)->as_xml_element()->child(t, 0)->as_xml_text()->insert(t, 0, s);
}

// Leaves the touched paths empty. The commit helpers pass them separately, so a test states only
// the selections before and after and the group.
HistoryContext context(Ids before, Ids after, std::optional<std::string> group) {
  return HistoryContext{std::move(before), std::move(after), std::move(group), {}};
}

// A board with the undo manager on a clock the test moves, and a remote
// peer that has seen everything the board wrote.
struct Board {
  Board() {
    // The seed is written on the peer and reaches the board as a full update before the undo
    // manager is built. It is therefore not on the undo stack, and a fresh board has nothing to
    // undo.
    seed(peer);
    auto opened = open_canonical_doc(peer.full(), 11, text_schema());
    EXPECT_TRUE(opened);
    state = make_canonical_doc_state(std::move(*opened));
    build_undo_manager(state, [this] { return now; });
    EXPECT_TRUE(full_changed_entities(state, ReadMode::Bootstrap));
  }
  Board(const Board&) = delete;  // the clock refers to `now`

  // A local commit the way the board session writes one.
  void commit(const std::vector<YrsMutation>& mutations, const HistoryContext& ctx = {}) {
    // Has to come before the write, because the undo item made by the write takes its selections,
    // group and paths from the context in force at that moment. Set afterwards, the item would
    // carry the context of the previous commit. A failing ASSERT below leaves only this helper,
    // and the calling test carries on.
    set_history_context(state, ctx, history_paths_of_mutations(mutations));
    ASSERT_TRUE(apply_mutations(*state.doc, mutations, *state.schema));
    ASSERT_TRUE(read_changed_entities(state, ReadMode::Local));
  }
  void set(std::uint64_t id, const char* field, double v, const HistoryContext& ctx = {}) {
    commit({YrsMutation::set_field(id, "transform", field, v)}, ctx);
  }
  // A local text request the way the text authority writes one.
  void type_locally(const std::string& s, std::optional<std::string> group = std::nullopt) {
    // Typing is recorded as a path to the whole component, not to a field, and is written under
    // its own origin. The selections stay empty; a test that needs them has to write the request
    // out itself.
    set_history_context(state, context({}, {}, std::move(group)), {P::component_path(kE, "text")});
    auto t = state.doc->try_transact(std::string(kOriginLocalText)).value();
    type_into_text(t, state.doc->get_or_insert_map("entities"), kE, s);
  }
  void remote(const std::function<void(Transaction&, const MapRef&)>& edit) {
    // The peer first pulls what it lacks from the board, so its edit comes after every board
    // commit and is not concurrent with them. A test that needs a concurrent edit must not use
    // this helper.
    ASSERT_TRUE(peer.doc.apply_update(state.doc->encode_diff(peer.doc.state_vector())));
    {
      // The inner block ends the transaction before the peer's changes are encoded for the board.
      auto t = peer.txn();
      edit(t, peer.entities);
    }
    auto applied = apply_remote_update(state, peer.since(*state.doc));
    ASSERT_TRUE(applied) << applied.error().message();
  }
  // The field must exist and hold a number, since each step of the lookup is dereferenced
  // directly.
  double value(std::uint64_t id, const char* field) {
    auto r = state.doc->read();
    auto v = fields_of(r, state.doc->get_or_insert_map("entities"), id, "transform").get(r, field);
    return *std::get<Any>(*v).as_number();
  }
  // Returns nullopt both for an empty stack and for a failed step, but a failure also marks the
  // test as failed. That lets callers treat an empty result as "there was nothing to do".
  std::optional<HistoryStep> step(bool undo) {
    auto s = undo_manager_step(state, undo);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : std::nullopt;
  }

  Peer peer;
  CanonicalDocState state;
  // Counts milliseconds. In these tests gaps of 100 and 300 are short enough for one group to
  // merge, while 600 and more start a new item.
  std::uint64_t now = 1'000'000;
};

class CanonicalHistoryTest : public ::testing::Test, public Board {};

TEST(HistoryPathsOfMutations, OnePathPerMutationByKind) {
  const std::vector<YrsMutation> mutations = {
      YrsMutation::set_field(1, "transform", "x", 2),
      YrsMutation::set_text_field(2, "text", "width", 3),
      YrsMutation::remove_text_field(3, "text", "w"),
      YrsMutation::set_opaque(4, "sticker", nlohmann::json::object()),
      YrsMutation::remove_component(5, "shape"),
      YrsMutation::create(6),
      YrsMutation::delete_entity(7),
      YrsMutation::set_field(1, "transform", "x", 3),
  };
  // Eight mutations give seven paths: the last one sets x of entity 1 again, and its path is
  // already there from the first. The written value plays no part in the path.
  const HistoryPaths expected = {
      P::field_path(1, "transform", "x"),
      P::field_path(2, "text", "width"),
      P::field_path(3, "text", "w"),
      P::component_path(4, "sticker"),
      P::component_path(5, "shape"),
      P::entity_path(6),
      P::entity_path(7),
  };
  EXPECT_EQ(history_paths_of_mutations(mutations), expected);
}

TEST(NextNonConflictingHistoryItem, SkipsTheItemsThatConflict) {
  auto with = [](HistoryPaths paths) {
    HistoryContext c;
    c.touched_paths = std::move(paths);
    return c;
  };
  const std::vector<HistoryContext> items = {
      with({P::entity_path(5)}),
      with({P::field_path(5, "transform", "x")}),
      with({P::field_path(5, "transform", "y")}),
      with({P::entity_path(6)}),
  };
  const DocSchemaTable schema;
  // Items are tried from index 0. The first covers all of entity 5 and the second is the same
  // field, so both conflict; y is a different field, which gives index 2. With entity 7 nothing
  // conflicts and index 0 is the answer. In the third call entity 5 rules out the first three
  // items and entity 6 the last, so none is left.
  EXPECT_EQ(next_non_conflicting_history_item(items, {P::field_path(5, "transform", "x")}, schema), 2u);
  EXPECT_EQ(next_non_conflicting_history_item(items, {P::entity_path(7)}, schema), 0u);
  EXPECT_EQ(next_non_conflicting_history_item(items, {P::entity_path(5), P::entity_path(6)}, schema), std::nullopt);
  EXPECT_EQ(next_non_conflicting_history_item({}, {P::entity_path(5)}, schema), std::nullopt);
}

TEST_F(CanonicalHistoryTest, GroupingByTimeAndGroupId) {
  struct Case {
    const char* name;
    std::uint64_t gap_ms;
    std::optional<std::string> first, second;
    std::size_t items;
  };
  // Two commits merge only when both carry the same group and the gap is short. Two missing groups
  // do not count as the same group.
  const Case cases[] = {
      {"same group within the timeout", 300, "drag", "drag", 1},
      {"same group after the timeout", 600, "drag", "drag", 2},
      {"different groups", 300, "drag", "resize", 2},
      {"no groups", 300, std::nullopt, std::nullopt, 2},
      {"second without a group", 300, "drag", std::nullopt, 2},
      {"first without a group", 300, std::nullopt, "drag", 2},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty history.
    build_undo_manager(state, [this] { return now; });
    // The grouping key is kept in the state next to the history, so it is cleared along with the
    // rebuild. Later cases write the same 2 and 3 again and still produce undo items.
    reset_undo_grouping(state);
    set(kE, "x", 2, context({1}, {2}, c.first));
    now += c.gap_ms;
    set(kE, "y", 3, context({2}, {3}, c.second));
    now += 10'000;
    const auto items = state.history->undo_contexts();
    ASSERT_EQ(items.size(), c.items) << c.name;
    if (c.items == 1) {
      // A merged item spans the whole gesture: the selection before comes from the first commit,
      // {1}, the selection after from the second, {3}, and the paths of both are joined.
      EXPECT_EQ(items[0],
                (HistoryContext{
                    {1}, {3}, "drag", {P::field_path(kE, "transform", "x"), P::field_path(kE, "transform", "y")}}))
          << c.name;
    } else {
      EXPECT_EQ(items[0], (HistoryContext{{1}, {2}, c.first, {P::field_path(kE, "transform", "x")}})) << c.name;
      EXPECT_EQ(items[1], (HistoryContext{{2}, {3}, c.second, {P::field_path(kE, "transform", "y")}})) << c.name;
    }
  }
}

TEST_F(CanonicalHistoryTest, TextRequestsOfOneGroupMergeAndLocalCommitsDoNotJoinThem) {
  type_locally("a", "text:1");
  now += 100;
  type_locally("b", "text:1");
  now += 100;
  set(kE, "x", 4, context({}, {}, "drag"));
  // The two typings form the older item and the x commit the newer one. Both typings touched the
  // same component path, and it is listed once.
  ASSERT_EQ(state.history->undo_contexts().size(), 2u);
  EXPECT_EQ(state.history->undo_contexts()[0].touched_paths, HistoryPaths{P::component_path(kE, "text")});
}

TEST_F(CanonicalHistoryTest, RemoteUpdateBetweenTwoCommitsSplitsThem) {
  set(kE, "x", 2, context({}, {}, "drag"));
  now += 100;
  remote([](Transaction& t, const MapRef& entities) {
    fields_of(t, entities, kOther, "transform").insert(t, "x", Any(8.0));
  });
  now += 100;
  // The two commits share a group and are only 200 ms apart, so time alone would let them merge.
  // The remote update clears the key, which forces the second item. It touches another entity, so
  // the first item is not dropped.
  EXPECT_FALSE(state.undo_grouping_key.has_value());
  set(kE, "x", 3, context({}, {}, "drag"));
  EXPECT_EQ(state.history->undo_contexts().size(), 2u);
}

TEST_F(CanonicalHistoryTest, EmptyStacksGiveNothing) {
  const auto sv = state.doc->state_vector();
  for (bool undo : {true, false}) {
    auto s = undo_manager_step(state, undo);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->has_value());
  }
  // An unchanged state vector shows that asking an empty stack inserted nothing into the document.
  EXPECT_EQ(state.doc->state_vector(), sv);
}

TEST_F(CanonicalHistoryTest, AnOpenTransactionRefusesTheStep) {
  set(kE, "x", 5);
  {
    // Held open across both attempts. The step must report an error instead of waiting, and must
    // leave the item on the stack so that the same undo works once this scope ends.
    auto open = state.doc->try_transact(std::string(kOriginLocal)).value();
    for (bool undo : {true, false}) {
      auto s = undo_manager_step(state, undo);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().kind(), YrsMapError::Kind::UnexpectedShape);
      EXPECT_EQ(s.error().text(), "canonical history transaction busy");
    }
  }
  EXPECT_TRUE(state.history->can_undo());
  EXPECT_EQ(value(kE, "x"), 5);
  EXPECT_TRUE(step(true));
}

TEST_F(CanonicalHistoryTest, UndoAndRedoTravelLikeLocalCommits) {
  set(kE, "x", 5, context({1}, {2}, std::nullopt));
  now += 1000;
  const auto snapshot = [&] { return read_entities_snapshot(*state.doc).value(); };
  const auto committed = snapshot();
  // Gives the peer the commit but not the undo, so that the step's own update is the only thing it
  // still needs.
  ASSERT_TRUE(peer.doc.apply_update(state.doc->encode_diff(peer.doc.state_vector())));

  auto undone = step(true);
  ASSERT_TRUE(undone);
  EXPECT_EQ(value(kE, "x"), 1);
  EXPECT_EQ(undone->selection, Ids{1});
  // The step carries snapshots from both sides of the change, compared here with full reads taken
  // independently before and after it.
  EXPECT_EQ(undone->before.to_json(), committed);
  EXPECT_EQ(undone->after.to_json(), snapshot());
  EXPECT_EQ(undone->changes.mode, ReadMode::Undo);
  ASSERT_EQ(undone->changes.commands.size(), 1u);
  const auto* set_command = std::get_if<WorldCommand::SetComponent>(&undone->changes.commands[0].value);
  ASSERT_NE(set_command, nullptr);
  EXPECT_EQ(set_command->component.get().at("x"), 1);
  EXPECT_FALSE(undone->can_undo);
  EXPECT_TRUE(undone->can_redo);
  // The update alone carries the step to a replica that has the commit.
  ASSERT_TRUE(peer.doc.apply_update(undone->update));
  // Nothing pending means the update did not depend on changes the peer lacks.
  EXPECT_FALSE(peer.doc.has_pending());
  {
    auto r = peer.doc.read();
    EXPECT_EQ(*std::get<Any>(*fields_of(r, peer.entities, kE, "transform").get(r, "x")).as_number(), 1);
  }

  auto redone = step(false);
  ASSERT_TRUE(redone);
  EXPECT_EQ(value(kE, "x"), 5);
  EXPECT_EQ(redone->selection, Ids{2});
  EXPECT_EQ(redone->before.to_json(), undone->after.to_json());
  EXPECT_EQ(redone->after.to_json(), committed);
  EXPECT_EQ(redone->changes.mode, ReadMode::Redo);
  EXPECT_EQ(redone->changes.commands.size(), 1u);
  EXPECT_TRUE(redone->can_undo);
  EXPECT_FALSE(redone->can_redo);
  EXPECT_FALSE(step(false).has_value());
}

TEST_F(CanonicalHistoryTest, AStepEndsGrouping) {
  set(kE, "x", 2, context({}, {}, "drag"));
  now += 1000;
  set(kE, "y", 2, context({}, {}, "drag"));
  ASSERT_TRUE(step(true));
  ASSERT_TRUE(step(false));
  EXPECT_FALSE(state.undo_grouping_key.has_value());
  // Right after the redo and with the same group, still a new item.
  now += 10;
  set(kE, "x", 3, context({}, {}, "drag"));
  // The first two commits are 1000 ms apart and stay separate despite their common group. Undo and
  // redo put both back, and the last commit adds the third.
  EXPECT_EQ(state.history->undo_contexts().size(), 3u);
}

TEST_F(CanonicalHistoryTest, RedoItemsKeepTheContextOfTheItemTheyCameFrom) {
  const HistoryContext a{{1}, {2}, std::nullopt, {P::field_path(kE, "transform", "x")}};
  const HistoryContext b{{2}, {3}, std::nullopt, {P::field_path(kOther, "transform", "x")}};
  set(kE, "x", 5, a);
  now += 1000;
  set(kOther, "x", 6, b);
  now += 1000;
  ASSERT_TRUE(step(true));
  ASSERT_TRUE(step(true));
  // The last entry is the next to be redone. Undoing b pushed it first and undoing a put that on
  // top, hence b before a.
  EXPECT_EQ(state.history->redo_contexts(), (std::vector<HistoryContext>{b, a}));
  // The shared context is the last commit's again after the steps.
  EXPECT_EQ(state.history_context->data, b);

  // A remote change to what `a` touched drops a's redo item only.
  remote(
      [](Transaction& t, const MapRef& entities) { fields_of(t, entities, kE, "transform").insert(t, "x", Any(9.0)); });
  // The dropped item was on top, so the redo below applies b: it gives b's selection after, {3},
  // and leaves the remote 9 in x untouched.
  EXPECT_EQ(state.history->redo_contexts(), std::vector<HistoryContext>{b});
  auto redone = step(false);
  ASSERT_TRUE(redone);
  EXPECT_EQ(redone->selection, Ids{3});
  EXPECT_EQ(value(kOther, "x"), 6);
  EXPECT_EQ(value(kE, "x"), 9);
  EXPECT_EQ(state.history->undo_contexts(), std::vector<HistoryContext>{b});
}

TEST_F(CanonicalHistoryTest, RedoAfterTwoUndosRestoresEachSelection) {
  set(kE, "x", 5, context({1}, {2}, std::nullopt));
  now += 1000;
  set(kE, "y", 6, context({2}, {3}, std::nullopt));
  now += 1000;
  // Undo returns the selection before a commit and redo the one after it. The two undos give {2}
  // and {1}, the two redos {2} and {3}, and undoing the second commit again gives {2}.
  EXPECT_EQ(step(true)->selection, Ids{2});
  EXPECT_EQ(step(true)->selection, Ids{1});
  EXPECT_EQ(step(false)->selection, Ids{2});
  EXPECT_EQ(step(false)->selection, Ids{3});
  EXPECT_EQ(step(true)->selection, Ids{2});
}

TEST_F(CanonicalHistoryTest, AnItemThatChangesNothingAnyMoreGivesWayToTheNext) {
  const HistoryContext moved{{1}, {2}, std::nullopt, {P::field_path(kE, "transform", "x")}};
  set(kE, "x", 5, moved);
  now += 1000;
  // Written out here because type_locally has no way to pass selections, and this item needs some
  // that differ from those of the x commit. The result then shows which item the step really
  // undid.
  set_history_context(state, context({2}, {3}, std::nullopt), {P::component_path(kE, "text")});
  {
    auto t = state.doc->try_transact(std::string(kOriginLocalText)).value();
    type_into_text(t, state.doc->get_or_insert_map("entities"), kE, "zz");
  }
  now += 1000;
  // Another client deletes the typed text; edits of one text never conflict.
  remote([](Transaction& t, const MapRef& entities) {
    auto content =
        std::get<TypeRef>(*child_map(t, components_of(t, entities, kE), "text").get(t, "content")).as_xml_fragment();
    // Removes exactly the two typed characters from "zzhi", so undoing the typing has nothing left
    // to take away.
    content->child(t, 0)->as_xml_element()->child(t, 0)->as_xml_text()->remove_range(t, 0, 2);
  });
  ASSERT_EQ(state.history->undo_contexts().size(), 2u);
  // One call goes past the emptied text item and undoes the x commit below it. The skipped item
  // does not turn up on the redo stack, and the selection is {1}, not the {2} of the text item.
  auto undone = step(true);
  ASSERT_TRUE(undone);
  EXPECT_EQ(value(kE, "x"), 1);
  EXPECT_EQ(undone->selection, Ids{1});
  EXPECT_FALSE(undone->can_undo);
  EXPECT_EQ(state.history->redo_contexts(), std::vector<HistoryContext>{moved});
}

TEST_F(CanonicalHistoryTest, UndoAfterARemoteEditRestoresOnlyTheLocalChange) {
  set(kE, "x", 5);
  now += 100;
  remote([](Transaction& t, const MapRef& entities) {
    fields_of(t, entities, kE, "transform").insert(t, "y", Any(7.0));
    fields_of(t, entities, kOther, "transform").insert(t, "x", Any(8.0));
  });
  // The remote edit touched y and another entity, so the item for x survives it. Undo returns x to
  // 1 without rolling the document back to its earlier state, which would lose the remote 7 and 8.
  ASSERT_TRUE(step(true));
  EXPECT_EQ(value(kE, "x"), 1);
  EXPECT_EQ(value(kE, "y"), 7);
  EXPECT_EQ(value(kOther, "x"), 8);
}

TEST_F(CanonicalHistoryTest, RemoteUpdatesDropTheItemsTheyConflictWith) {
  using Edit = std::function<void(Transaction&, const MapRef&)>;
  const Edit remote_x = [](Transaction& t, const MapRef& e) {
    fields_of(t, e, kE, "transform").insert(t, "x", Any(9.0));
  };
  const Edit remote_text = [](Transaction& t, const MapRef& e) { type_into_text(t, e, kE, "r"); };
  struct Case {
    const char* name;
    std::function<void(Board&)> local;
    // Points to one of the two edits declared above, which outlive the loop.
    const Edit* remote;
    bool kept;
  };
  const Case cases[] = {
      {"same field", [](Board& f) { f.set(kE, "x", 5); }, &remote_x, false},
      {"the whole component", [](Board& f) { f.commit({YrsMutation::remove_component(kE, "transform")}); }, &remote_x,
       false},
      {"the whole entity", [](Board& f) { f.commit({YrsMutation::delete_entity(kE)}); }, &remote_x, false},
      {"another field", [](Board& f) { f.set(kE, "y", 5); }, &remote_x, true},
      {"another entity", [](Board& f) { f.set(kOther, "x", 5); }, &remote_x, true},
      {"another component", [](Board& f) { f.commit({YrsMutation::set_text_field(kE, "text", "width", 3)}); },
       &remote_x, true},
      {"a text edited on both sides", [](Board& f) { f.type_locally("l"); }, &remote_text, true},
      {"a text's field under a remote text edit",
       [](Board& f) { f.commit({YrsMutation::set_text_field(kE, "text", "width", 3)}); }, &remote_text, false},
  };
  for (const auto& c : cases) {
    Board b;
    b.set(kOther, "y", 4);  // an item the remote change never conflicts with
    b.now += 1000;
    c.local(b);
    b.now += 1000;
    // The manager's address serves as its identity: a new address after the remote update means
    // the history was rebuilt.
    auto* before = &b.state.history->manager();
    b.remote(*c.remote);
    // Two items are the unrelated y commit and the case's own; one means that only the unrelated
    // commit survived, so a rebuild must carry over what does not conflict.
    const std::size_t expected = c.kept ? 2 : 1;
    EXPECT_EQ(b.state.history->undo_contexts().size(), expected) << c.name;
    EXPECT_EQ(&b.state.history->manager() == before, c.kept) << c.name << ": rebuilt only when something was dropped";
  }
}

}  // namespace

namespace {

// We revive a deleted entity while another client, which has not seen the
// revival, deletes it again: its "alive" lands in the map our revival
// replaced. Undoing the revival brings that map back without "alive"; the
// board must still read, with the entity dead.
TEST_F(CanonicalHistoryTest, UndoOfARevivalOverAConcurrentDeleteLeavesTheEntityDead) {
  commit({YrsMutation::delete_entity(kOther)});
  ASSERT_TRUE(peer.doc.apply_update(state.doc->encode_diff(peer.doc.state_vector())));
  now += 1000;
  commit({YrsMutation::create(kOther)});
  // The peer knows about the first delete but has not pulled the revival, which makes this delete
  // concurrent with it. The remote helper would sync first and lose that situation, so the update
  // is passed on by hand.
  peer.kill(kOther);
  ASSERT_TRUE(apply_remote_update(state, peer.since(*state.doc)));

  auto undone = step(true);
  ASSERT_TRUE(undone);
  // The read itself has to succeed although the restored map lacks "alive", and the dead entity
  // must be missing from the list.
  const auto after = read_entities_snapshot(*state.doc);
  ASSERT_TRUE(after) << after.error().message();
  for (const auto& entity : after->at("entities")) EXPECT_NE(entity.at("id"), kOther);
  EXPECT_EQ(undone->after.to_json(), *after);
  // The other client reads the same board from the step's update.
  ASSERT_TRUE(peer.doc.apply_update(state.doc->encode_diff(peer.doc.state_vector())));
  EXPECT_EQ(read_entities_snapshot(peer.doc).value(), *after);
}

}  // namespace
