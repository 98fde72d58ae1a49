// Undo and redo of our local commits while a yjs client edits the same
// board: a remote change drops exactly the undo items it conflicts with,
// the surviving items revert only our own changes, and every step's update
// brings the yjs client to the same snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_peer.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace board_peer;
using namespace tarvel::core;
using namespace tarvel::core::yrs_map;

constexpr std::uint64_t kA = (std::uint64_t{1} << 32) + 1;
constexpr std::uint64_t kB = (std::uint64_t{1} << 32) + 2;

struct Board {
  YjsProcess& process;
  OurPeer ours;
  YjsDoc yjs;
  std::uint64_t now = 1'000'000;

  explicit Board(YjsProcess& p, std::uint64_t yjs_client = 21)
      : process(p), ours(service_base(), 11), yjs(p, "history", yjs_client, board_modes()) {
    // Far apart on the history's clock: grouping never depends on timing here.
    build_undo_manager(ours.state, [this] { return now += 10'000; });
    yjs.apply(service_base());
    const json seed = json::parse(R"([
      {"op": "spawn", "entity": 4294967297, "components": [
        {"type": "transform", "x": 1, "y": 1}, {"type": "style", "fill": "red"}]},
      {"op": "spawn", "entity": 4294967298, "components": [{"type": "transform", "x": 1, "y": 1}]}])");
    ours.receive(yjs.commit(seed));
  }

  Bytes commit(const std::vector<YrsMutation>& m) {
    const std::uint64_t id = m.front().entity;
    set_history_context(ours.state, HistoryContext{{id}, {id}, std::nullopt, {}}, history_paths_of_mutations(m));
    return ours.commit(m);
  }
  void local(std::uint64_t id, const char* field, json value) {
    yjs.apply(commit({YrsMutation::set_field(id, "transform", field, std::move(value))}));
  }

  // Both sides read the same, and our world picture follows our document.
  void expect_same(const char* when) {
    const json mine = ours.snapshot();
    EXPECT_TRUE(tarvel::utils::json_strict_equal(mine, yjs.snapshot())) << when << ": " << mine.dump();
    EXPECT_TRUE(tarvel::utils::json_strict_equal(ours.mirror_snapshot(), mine)) << when;
  }

  // Steps until the stack is empty; each step's update goes to yjs.
  int step_all(bool undo) {
    int steps = 0;
    for (;;) {
      auto step = undo_manager_step(ours.state, undo);
      if (!step) {
        ADD_FAILURE() << step.error().message();
        return steps;
      }
      if (!*step) return steps;
      ++steps;
      ours.take((*step)->changes.commands);
      yjs.apply((*step)->update);
      expect_same(undo ? "after an undo" : "after a redo");
      EXPECT_EQ((*step)->can_undo, ours.state.history->can_undo());
      EXPECT_EQ((*step)->can_redo, ours.state.history->can_redo());
    }
  }
};

struct PruneCase {
  const char* name;
  const char* remote;  // yjs ops, made after it has our two commits
  std::vector<std::uint64_t> kept;  // entities of the undo items that survive, bottom first
  const char* after_undo;           // entities A and B once every surviving item is undone
};

const PruneCase kPruneCases[] = {
    {"entity deleted",
     R"([{"op": "delete", "entity": 4294967297}])",
     {kB},
     R"({"4294967298": {"transform": {"type": "transform", "x": 1, "y": 1}}})"},
    {"same field",
     R"([{"op": "set_field", "entity": 4294967297, "component": "transform", "field": "x", "value": 8}])",
     {kB},
     R"({"4294967297": {"transform": {"type": "transform", "x": 8, "y": 1}, "style": {"type": "style", "fill": "red"}},
         "4294967298": {"transform": {"type": "transform", "x": 1, "y": 1}}})"},
    {"other field of the component",
     R"([{"op": "set_field", "entity": 4294967297, "component": "transform", "field": "y", "value": 9}])",
     {kA, kB},
     R"({"4294967297": {"transform": {"type": "transform", "x": 1, "y": 9}, "style": {"type": "style", "fill": "red"}},
         "4294967298": {"transform": {"type": "transform", "x": 1, "y": 1}}})"},
    {"other component",
     R"([{"op": "set_field", "entity": 4294967297, "component": "style", "field": "fill", "value": "blue"}])",
     {kA, kB},
     R"({"4294967297": {"transform": {"type": "transform", "x": 1, "y": 1}, "style": {"type": "style", "fill": "blue"}},
         "4294967298": {"transform": {"type": "transform", "x": 1, "y": 1}}})"},
    {"component removed",
     R"([{"op": "remove_component", "entity": 4294967297, "component": "transform"}])",
     {kB},
     R"({"4294967297": {"style": {"type": "style", "fill": "red"}},
         "4294967298": {"transform": {"type": "transform", "x": 1, "y": 1}}})"},
    {"component written whole",
     R"([{"op": "spawn", "entity": 4294967297, "components": [{"type": "transform", "x": 2, "y": 2}]}])",
     {kB},
     R"({"4294967297": {"transform": {"type": "transform", "x": 2, "y": 2}, "style": {"type": "style", "fill": "red"}},
         "4294967298": {"transform": {"type": "transform", "x": 1, "y": 1}}})"},
    {"other entity's field",
     R"([{"op": "set_field", "entity": 4294967298, "component": "transform", "field": "x", "value": 3}])",
     {kA},
     R"({"4294967297": {"transform": {"type": "transform", "x": 1, "y": 1}, "style": {"type": "style", "fill": "red"}},
         "4294967298": {"transform": {"type": "transform", "x": 3, "y": 1}}})"},
    {"unrelated entity",
     R"([{"op": "spawn", "entity": 4294967299, "components": [{"type": "transform", "x": 4}]}])",
     {kA, kB},
     R"({"4294967297": {"transform": {"type": "transform", "x": 1, "y": 1}, "style": {"type": "style", "fill": "red"}},
         "4294967298": {"transform": {"type": "transform", "x": 1, "y": 1}},
         "4294967299": {"transform": {"type": "transform", "x": 4}}})"},
};

TEST(BoardHistoryPeer, RemoteChangesDropConflictingItemsAndUndoRevertsOnlyOurs) {
  YjsProcess process;
  for (const auto& c : kPruneCases) {
    SCOPED_TRACE(c.name);
    Board board(process);
    board.local(kA, "x", 5);
    board.local(kB, "x", 7);
    ASSERT_EQ(board.ours.state.history->undo_contexts().size(), 2u);

    board.ours.receive(board.yjs.commit(json::parse(c.remote)));
    board.expect_same("after the remote change");
    std::vector<std::uint64_t> kept;
    for (const auto& ctx : board.ours.state.history->undo_contexts()) {
      ASSERT_FALSE(ctx.touched_paths.empty());
      kept.push_back(ctx.touched_paths.begin()->entity);
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(board.ours.state.history->can_undo(), !c.kept.empty());

    EXPECT_EQ(board.step_all(true), static_cast<int>(c.kept.size()));
    EXPECT_EQ(by_id(board.ours.snapshot()), json::parse(c.after_undo));
    EXPECT_FALSE(board.ours.state.history->can_undo());
    // Redo brings back exactly our surviving changes.
    EXPECT_EQ(board.step_all(false), static_cast<int>(c.kept.size()));
    const json redone = by_id(board.ours.snapshot());
    for (std::uint64_t id : c.kept) {
      EXPECT_EQ(redone[std::to_string(id)]["transform"]["x"], id == kA ? 5 : 7) << id;
    }
    if (HasFailure()) return;
  }
}

// A remote edit that lands between our commit and its undo, concurrently
// rather than after it: yjs has not seen our change when it edits.
TEST(BoardHistoryPeer, UndoOverAConcurrentRemoteEditKeepsTheRemoteEdit) {
  YjsProcess process;
  Board board(process);
  const Bytes mine = board.commit(
      {YrsMutation::set_field(kA, "transform", "x", 5), YrsMutation::set_field(kA, "style", "fill", "green")});
  const Bytes theirs = board.yjs.commit(json::parse(R"([
      {"op": "set_field", "entity": 4294967297, "component": "transform", "field": "y", "value": 9},
      {"op": "spawn", "entity": 4294967299, "components": [{"type": "style", "fill": "black"}]}])"));
  board.ours.receive(theirs);
  board.yjs.apply(mine);
  board.expect_same("after the exchange");
  ASSERT_TRUE(board.ours.state.history->can_undo());

  auto undo = undo_manager_step(board.ours.state, true);
  ASSERT_TRUE(undo && *undo);
  EXPECT_EQ((*undo)->selection, std::vector<std::uint64_t>{kA});
  board.ours.take((*undo)->changes.commands);
  board.yjs.apply((*undo)->update);
  board.expect_same("after the undo");
  EXPECT_EQ(by_id(board.ours.snapshot()), json::parse(R"({
      "4294967297": {"transform": {"type": "transform", "x": 1, "y": 9}, "style": {"type": "style", "fill": "red"}},
      "4294967298": {"transform": {"type": "transform", "x": 1, "y": 1}},
      "4294967299": {"style": {"type": "style", "fill": "black"}}})"));
}

// Undo must never leave an entity without "alive": such a map makes the
// whole board unreadable here (yjs clients skip it). Both cases end with the
// entity deleted, as the remote client wanted.
void undo_over_remote_delete(YjsProcess& process, std::uint64_t yjs_client, bool revive) {
  Board board(process, yjs_client);
  Bytes mine = board.commit({YrsMutation::delete_entity(kB)});
  if (revive) {
    board.yjs.apply(mine);
    mine = board.commit({YrsMutation::create(kB)});
  }
  const Bytes theirs = board.yjs.commit(json::parse(R"([{"op": "delete", "entity": 4294967298}])"));
  board.ours.receive(theirs);
  board.yjs.apply(mine);
  board.expect_same("after the exchange");
  const Bytes undo = board.ours.step(true);
  if (!undo.empty()) board.yjs.apply(undo);
  board.expect_same("after the undo");
  EXPECT_FALSE(by_id(board.ours.snapshot()).contains(std::to_string(kB)));
}

// The remote delete loses the conflict (lower client id) but still touches
// the entity, so our item gives way.
TEST(BoardHistoryPeer, UndoOfOurDeleteAfterAConcurrentRemoteDeleteKeepsTheBoardReadable) {
  YjsProcess process;
  undo_over_remote_delete(process, 5, false);
}

// The undo brings back the dead entity map that our revival replaced, but
// not its "alive": the remote delete overwrote that concurrently, inside the
// map we had already replaced. The history settles such a map as dead.
TEST(BoardHistoryPeer, UndoOfOurRevivalOverAConcurrentRemoteDeleteKeepsTheBoardReadable) {
  YjsProcess process;
  undo_over_remote_delete(process, 21, true);
}

}  // namespace
