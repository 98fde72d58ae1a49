#include "tarvel/crdt/undo_manager.hpp"

#include <gtest/gtest.h>

#include "tarvel/crdt/relative_position.hpp"

using namespace tarvel::crdt;

namespace {

struct CrdtUndoManager : ::testing::Test {
  Doc doc{1};
  XmlTextRef text = doc.get_or_insert_xml_text("t");
  std::uint64_t now = 1000;

  UndoManager::Options options(std::vector<StackItem> undo = {}, std::vector<StackItem> redo = {}) {
    UndoManager::Options o;
    o.tracked_origins = {"local"};
    o.clock = [this] { return now; };
    o.undo_stack = std::move(undo);
    o.redo_stack = std::move(redo);
    return o;
  }
  void edit(const std::function<void(Transaction&)>& f, const std::string& origin = "local") {
    auto txn = doc.try_transact(origin);
    ASSERT_TRUE(txn.has_value());
    f(*txn);
  }
  std::string content() { return text.text(doc.read()); }
};

TEST_F(CrdtUndoManager, DeletedContentSurvivesCollectionWhileAStackNeedsIt) {
  UndoManager um(doc, text, options());
  edit([&](Transaction& t) { text.insert(t, 0, "hello world"); });
  um.stop_capturing();
  edit([&](Transaction& t) { text.remove_range(t, 0, 6); });
  // gc is on: without the keep flag the deleted text would be gone now
  ASSERT_EQ(um.undo(), true);
  EXPECT_EQ(content(), "hello world");
  ASSERT_EQ(um.undo(), true);
  EXPECT_EQ(content(), "");
  ASSERT_EQ(um.redo(), true);
  ASSERT_EQ(um.redo(), true);
  EXPECT_EQ(content(), "world");
  EXPECT_FALSE(um.can_redo());
  EXPECT_EQ(um.redo(), false);
}

TEST_F(CrdtUndoManager, EventsCarryTheStackAndMetaTravelsWithTheItem) {
  UndoManager um(doc, text, options());
  std::vector<std::pair<std::string, UndoStack>> seen;
  int n = 0;
  um.on_item_added([&](StackEvent& e) {
    seen.emplace_back("added", e.stack);
    e.item.meta.emplace_back("n", Any(++n));
  });
  um.on_item_updated([&](StackEvent& e) { seen.emplace_back("updated", e.stack); });
  edit([&](Transaction& t) { text.insert(t, 0, "a"); });
  now += 100;  // within the timeout: joins the first item
  edit([&](Transaction& t) { text.insert(t, 1, "b"); });
  now += 1000;
  edit([&](Transaction& t) { text.insert(t, 2, "c"); });
  edit([&](Transaction& t) { text.insert(t, 0, "x"); }, "elsewhere");  // untracked
  ASSERT_EQ(um.undo_stack().size(), 2u);
  EXPECT_EQ(*um.top_undo()->meta[0].second.as_number(), 2.0);
  ASSERT_EQ(um.undo(), true);
  EXPECT_EQ(content(), "xab");
  using P = std::pair<std::string, UndoStack>;
  EXPECT_EQ(seen, (std::vector<P>{{"added", UndoStack::Undo}, {"updated", UndoStack::Undo}, {"added", UndoStack::Undo},
                                  {"added", UndoStack::Redo}}));
  EXPECT_EQ(*um.top_undo()->meta[0].second.as_number(), 1.0);
}

TEST_F(CrdtUndoManager, AManagerRebuiltFromTakenStacksContinues) {
  std::vector<StackItem> undo, redo;
  {
    UndoManager first(doc, text, options());
    first.on_item_added([](StackEvent& e) { e.item.meta.emplace_back("tag", Any("kept")); });
    edit([&](Transaction& t) { text.insert(t, 0, "one "); });
    now += 1000;
    edit([&](Transaction& t) { text.insert(t, 4, "two "); });
    now += 1000;
    edit([&](Transaction& t) { text.insert(t, 8, "three"); });
    ASSERT_EQ(first.undo(), true);
    std::tie(undo, redo) = first.take_stacks();
    EXPECT_FALSE(first.can_undo());
  }
  // the dropped manager no longer records anything
  edit([&](Transaction& t) { text.insert(t, 0, "> "); }, "local");
  undo.erase(undo.begin());  // prune the oldest step
  UndoManager second(doc, text, options(std::move(undo), std::move(redo)));
  EXPECT_TRUE(second.can_undo());
  EXPECT_TRUE(second.can_redo());
  EXPECT_EQ(*second.top_undo()->meta[0].second.as_string(), "kept");
  ASSERT_EQ(second.redo(), true);
  EXPECT_EQ(content(), "> one two three");
  ASSERT_EQ(second.undo(), true);
  ASSERT_EQ(second.undo(), true);
  EXPECT_EQ(content(), "> one ");
  EXPECT_FALSE(second.can_undo());
}

TEST_F(CrdtUndoManager, StepsRunInOneTransactionWithTheManagersOrigin) {
  UndoManager um(doc, text, options());
  edit([&](Transaction& t) { text.insert(t, 0, "abc"); });
  std::vector<std::string> origins;
  doc.observe_deep(text, [&](const Transaction& t, const std::vector<Event>&) { origins.push_back(t.origin()); });
  {
    auto open = doc.try_transact("local");
    auto r = um.undo();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TransactError::AlreadyOpen);
  }
  EXPECT_TRUE(um.can_undo());
  ASSERT_EQ(um.undo(), true);
  EXPECT_EQ(origins, std::vector<std::string>{um.origin()});
}

TEST_F(CrdtUndoManager, PositionsFollowContentRecreatedByUndo) {
  UndoManager um(doc, text, options());
  edit([&](Transaction& t) { text.insert(t, 0, "hello world"); });
  um.stop_capturing();
  auto pos = relative_position_from_index(doc.read(), text, 7, 0);  // before the "o" of "world"
  edit([&](Transaction& t) { text.remove_range(t, 5, 6); });
  ASSERT_EQ(um.undo(), true);
  auto rt = doc.read();
  auto followed = resolve_relative_position(rt, pos);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->index, 7u);
  auto plain = resolve_relative_position(rt, pos, false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->index, 11u);  // the original stays deleted, right of its copy
}

}  // namespace

namespace {

// Stacks handed in from elsewhere may name content this document lacks.
TEST_F(CrdtUndoManager, StackItemsForUnknownContentChangeNothing) {
  edit([&](Transaction& t) { text.insert(t, 0, "abc"); });
  StackItem stale;
  stale.insertions[999] = {{0, 5}};
  stale.insertions[1] = {{2, 100}, {0, 1}};  // unsorted, partly beyond what exists
  stale.deletions[7] = {{0, 3}};
  StackItem unknown;
  unknown.insertions[42] = {{10, 1}};
  UndoManager um(doc, text, options({unknown, stale}));
  ASSERT_EQ(um.undo(), true);  // the parts that exist: "a" and "c"
  EXPECT_EQ(content(), "b");
  EXPECT_EQ(um.undo(), false);
  EXPECT_FALSE(um.can_undo());
  EXPECT_EQ(content(), "b");
}

}  // namespace

// A change asked to join comes into the top item however late it is; one from another origin
// uses the wish up only when it is tracked, and the wish holds for one change.
TEST_F(CrdtUndoManager, AJoinedChangeMergesIntoTheTopItemPastTheTimeout) {
  UndoManager um(doc, text, options());
  edit([&](Transaction& t) { text.insert(t, 0, "abc"); });
  now += 5000;
  um.join_next();
  edit([&](Transaction& t) { text.insert(t, 3, "X"); }, "remote");  // not tracked: the wish stays
  edit([&](Transaction& t) { text.remove_range(t, 0, 3); });
  EXPECT_EQ(um.undo_stack().size(), 1u) << "the delete joined the insert";
  now += 5000;
  edit([&](Transaction& t) { text.insert(t, 0, "z"); });
  EXPECT_EQ(um.undo_stack().size(), 2u) << "the wish was used up";
  ASSERT_EQ(um.undo(), true);
  EXPECT_EQ(content(), "X");
  // The joined item inserted and deleted "abc" itself: undoing it changes nothing and it goes.
  EXPECT_EQ(um.undo(), false);
  EXPECT_EQ(content(), "X");
  EXPECT_FALSE(um.can_undo());
}
