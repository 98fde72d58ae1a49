// Text sessions: opening and its refusals, the limits, block changes.
#include <memory>
#include <string>
#include <vector>

#include "yrs_map_text_authority_fixture.hpp"

namespace {

using namespace text_fixture;

// The text length is computed from the same string as the span, so the two agree unless a test
// changes one of them on purpose.
SessionBlock session_block(std::string id, std::string text, BlockKind kind = BlockKind::paragraph,
                           std::uint8_t indent = 0) {
  SessionBlock b;
  b.block_id.assign(id.begin(), id.end());
  b.block.spans = {TextSpan{text, json(nullptr)}};
  b.block.kind = kind;
  b.block.indent = indent;
  b.text_length = utf16_length(text);
  return b;
}

std::vector<SessionBlock> blocks_of_length(std::size_t count, std::uint32_t each) {
  SessionBlock b = session_block("x", "");
  // Sets the length without any matching text. A million units can then be tested without building
  // the string, because the limit check goes by text_length.
  b.text_length = each;
  return std::vector<SessionBlock>(count, b);
}

TEST(TextLimits, BlocksAndTextLengthAtAndPastTheLimit) {
  struct Case {
    std::size_t blocks;
    std::uint32_t each;
    std::uint32_t extra;  // added to the last block
    const char* error;    // nullptr: within the limits
  };
  // Both limits are inclusive. 10,000 blocks of 100 make exactly 1,000,000 and pass, and one more
  // unit fails. The 10,001 blocks have no length, so only the block count can be at fault.
  const Case cases[] = {
      {0, 0, 0, nullptr},
      {10'000, 100, 0, nullptr},
      {10'001, 0, 0, "blocks"},
      {10'000, 100, 1, "text length"},
      {1, 1'000'000, 0, nullptr},
      {1, 1'000'000, 1, "text length"},
  };
  for (const auto& c : cases) {
    auto blocks = blocks_of_length(c.blocks, c.each);
    // The case with no blocks has no last element to add to.
    if (!blocks.empty()) blocks.back().text_length += c.extra;
    auto r = check_structural_text_limits(blocks);
    if (!c.error) {
      EXPECT_TRUE(r) << c.blocks << " blocks";
      continue;
    }
    ASSERT_FALSE(r) << c.blocks << " blocks";
    EXPECT_EQ(r.error().message(), std::string("structural text limit exceeded: ") + c.error);
  }
}

TEST(TextBlockChanges, RemovedThenUpdatedAndInsertedInNewOrder) {
  const std::vector<SessionBlock> old_blocks{session_block("a", "one"), session_block("b", "two"),
                                             session_block("c", "three")};
  // Against a, b, c: "c" is gone, "d" is new at index 0, and "b" became a bullet. "a" only moved
  // from index 0 to 2 and gives no change of its own.
  std::vector<SessionBlock> new_blocks{session_block("d", "new"), session_block("b", "two", BlockKind::bullet),
                                       session_block("a", "one")};
  auto changes = text_blocks_changes(4, 9, 2, old_blocks, new_blocks);
  EXPECT_EQ(changes.session_key, 4u);
  EXPECT_EQ(changes.epoch, 9u);
  EXPECT_EQ(changes.base_revision, 2u);
  EXPECT_EQ(changes.new_revision, 3u);
  // The removal comes first and carries just the id. The rest follow the new order, and the insert
  // names its index in the new list.
  const std::vector<TextBlockChange> expected{TextBlockRemoved{old_blocks[2].block_id},
                                              TextBlockInserted{new_blocks[0], 0}, TextBlockUpdated{new_blocks[1]}};
  EXPECT_EQ(changes.changes, expected);

  // Each difference of one block on its own gives an update.
  struct Case {
    const char* what;
    void (*change)(SessionBlock&);
  };
  // Each entry changes one thing and leaves the others equal. "onf" is as long as "one", so
  // comparing lengths would miss it, and the added span is empty, so the joined text stays the
  // same.
  const Case cases[] = {
      {"text", [](SessionBlock& b) { b.block.spans[0].text = "onf"; }},
      {"length only", [](SessionBlock& b) { b.text_length += 1; }},
      {"attributes", [](SessionBlock& b) { b.block.spans[0].attributes = json{{"bold", true}}; }},
      {"span count", [](SessionBlock& b) { b.block.spans.push_back(TextSpan{"", json(nullptr)}); }},
      {"indent", [](SessionBlock& b) { b.block.indent = 2; }},
      {"extra", [](SessionBlock& b) { b.block.extra = json{{"align", "center"}}; }},
      {"group extra", [](SessionBlock& b) { b.block.group_extra = json{{"collapsed", true}}; }},
  };
  for (const auto& c : cases) {
    std::vector<SessionBlock> changed{old_blocks[0]};
    c.change(changed[0]);
    // Only the first old block is passed; otherwise "b" and "c" would be reported as removed.
    auto r = text_blocks_changes(1, 1, 0, std::span(old_blocks).first(1), changed);
    ASSERT_EQ(r.changes.size(), 1u) << c.what;
    EXPECT_TRUE(std::holds_alternative<TextBlockUpdated>(r.changes[0])) << c.what;
  }
  EXPECT_TRUE(text_blocks_changes(1, 1, 0, old_blocks, old_blocks).changes.empty());
}

void set_instance(TextBoard& b, const char* key, Any value) {
  // Fetched before the write transaction starts, since instance() opens a read transaction of its
  // own.
  auto instance = b.instance();
  auto txn = b.state.doc->try_transact("peer").value();
  instance.insert(txn, key, std::move(value));
}

constexpr const char* kOneTextKey =
    "unexpected on-Doc shape: registry must declare exactly one structural text component";

TEST(TextSessionOpen, RefusesWhatItCannotEdit) {
  struct Case {
    const char* what;
    void (*spoil)(TextBoard&);
    DocSchemaTable schema;
    const char* message;
  };
  // A default table lists no storage modes, so it has no text key at all.
  DocSchemaTable none;
  DocSchemaTable two = text_schema();
  two.storage_modes["sticky.text"] = tarvel::core::StorageMode::crdt_text;
  void (*no_change)(TextBoard&) = [](TextBoard&) {};
  Case cases[] = {
      {"no text key", no_change, none, kOneTextKey},
      {"two text keys", no_change, two, kOneTextKey},
      {"dead entity",
       [](TextBoard& b) {
         auto txn = b.state.doc->try_transact("peer").value();
         map_under(txn, b.entities(), std::to_string(kEntity)).insert(txn, "alive", Any(false));
       },
       text_schema(), nullptr},
      {"dead instance", [](TextBoard& b) { set_instance(b, "alive", Any(false)); }, text_schema(), nullptr},
      {"other mode", [](TextBoard& b) { set_instance(b, "mode", Any("opaque")); }, text_schema(),
       "legacy whole-value text writer is fenced for a crdt_text instance"},
      {"content not a fragment", [](TextBoard& b) { set_instance(b, "content", Any("text")); }, text_schema(),
       "invalid structural text: crdt_text instance missing XmlFragment content"},
  };
  for (auto& c : cases) {
    TextBoard board;
    // Swapped only after the board is built, because the constructor writes the text under the
    // schema held by the state and needs the normal one for that.
    board.state.schema = std::make_shared<const DocSchemaTable>(c.schema);
    c.spoil(board);
    auto r = open_text_session(board.state, kEntity, {0, 0, true}, {0, 0, true});
    ASSERT_FALSE(r) << c.what;
    // A null message marks the cases told apart by error kind, where the error also carries the
    // entity id.
    if (c.message) {
      EXPECT_EQ(r.error().message(), c.message) << c.what;
    } else {
      EXPECT_EQ(r.error().kind(), YrsMapError::Kind::MissingTextEntity) << c.what;
      EXPECT_EQ(r.error().number(), kEntity) << c.what;
    }
    // A refusal must leave no trace: no session is stored and no key is used up.
    EXPECT_TRUE(board.state.text_sessions.empty()) << c.what;
    EXPECT_EQ(board.state.next_session_key, 0u) << c.what;
  }
  TextBoard board;
  // An id that was never written gives the same error kind as a dead entity.
  auto r = open_text_session(board.state, kEntity + 1, {0, 0, true}, {0, 0, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), YrsMapError::Kind::MissingTextEntity);
}

TEST(TextSessionOpen, TheHundredAndTwentyNinthSessionIsRefused) {
  TextBoard board;
  // Fills the table with blank sessions directly, without opening them. The keys start at 1000 to
  // stay clear of the counter, which begins at 0 on a new board.
  for (std::uint64_t key = 1000; board.state.text_sessions.size() < kMaxTextSessions; ++key) {
    text_sessions_insert(board.state, key, TextSession{});
  }
  auto r = open_text_session(board.state, kEntity, {0, 0, true}, {0, 0, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "structural text limit exceeded: active sessions");
  // Freeing one slot is enough for the same request to succeed, which shows that the limit counts
  // current sessions and not those ever opened.
  board.state.text_sessions.erase(1000);
  board.open();
  // Also catches a failed open(), whose own assertion only returns from the helper and does not
  // stop this test.
  EXPECT_EQ(board.state.text_sessions.size(), kMaxTextSessions);
}

}  // namespace
