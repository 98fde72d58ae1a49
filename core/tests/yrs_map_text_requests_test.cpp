// Text requests: numbering, the effect and caret of each kind, the failures
// that close a session, and what a request hands back.
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/utils/json_equal.hpp"
#include "yrs_map_text_authority_fixture.hpp"

namespace {

using namespace text_fixture;
using tarvel::core::WorldCommand;
using tarvel::utils::json_strict_equal;

// Puts all items in one bulletList, so a test that needs more keys on an item reaches it as
// blocks[0]["items"][n]. An empty input gives a list with no items.
json bullets(const std::vector<std::pair<std::string, int>>& items) {
  json list{{"type", "bulletList"}, {"items", json::array()}};
  for (const auto& [text, indent] : items) list["items"].push_back({{"text", text}, {"indentLevel", indent}});
  return json::array({list});
}

// A fresh document holding everything `state` holds now.
std::unique_ptr<Doc> replica_of(CanonicalDocState& state) {
  auto replica = std::make_unique<Doc>(99);
  // The diff is taken against an empty state vector and therefore holds the whole state. Tests
  // copy the board before a request, so that only the request's own update can bring the copy
  // level with it.
  EXPECT_TRUE(replica->apply_update(state.doc->encode_diff({})));
  return replica;
}

// A failed read is recorded and comes back as a null json, so a comparison with a real snapshot
// fails too, instead of dereferencing a missing value.
json snapshot_of(Doc& doc) {
  auto s = read_entities_snapshot(doc);
  EXPECT_TRUE(s) << s.error().message();
  return s ? *s : json();
}

// Field by field, except that the world commands are compared only by their number.
void expect_same_result(const TextEditResult& a, const TextEditResult& b) {
  EXPECT_EQ(a.update, b.update);
  EXPECT_EQ(a.selection_after, b.selection_after);
  EXPECT_EQ(a.block_changes, b.block_changes);
  EXPECT_EQ(a.snapshot_before, b.snapshot_before);
  EXPECT_EQ(a.snapshot_after, b.snapshot_after);
  EXPECT_EQ(a.changes.commands.size(), b.changes.commands.size());
  EXPECT_EQ(a.can_undo, b.can_undo);
  EXPECT_EQ(a.can_redo, b.can_redo);
}

// A caret is a selection whose two ends are equal. The check does not stop the test, so the first
// end is resolved even when the ends differ.
TextPosition caret_of(TextBoard& board, const TextEditResult& r) {
  EXPECT_EQ(r.selection_after.first, r.selection_after.second);
  return board.resolve(r.selection_after.first);
}

// The selection is given backwards and with a different flag at each end. Both ends must come back
// as given: not sorted, and with their own flags.
TEST(TextRequests, OpeningGivesBlockIdsAndARelativeSelection) {
  TextBoard board(paragraphs({"one", "two"}));
  board.open({1, 2, true}, {0, 1, false});
  const TextSession* session = text_session_get(board.state, board.session.session_key);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(board.session.session_key, 1u);
  EXPECT_EQ(board.session.epoch, 1u);
  ASSERT_EQ(session->blocks.size(), 2u);
  for (std::uint32_t i = 0; i < 2; ++i) EXPECT_EQ(session->blocks[i].block_id, board.block(i));
  EXPECT_EQ(session->blocks[1].text_length, 3u);
  EXPECT_EQ(session->revision, 0u);
  EXPECT_EQ(session->last_request_sequence, 0u);
  EXPECT_FALSE(session->last_exchange);
  EXPECT_EQ(board.resolve(board.session.selection.first), (TextPosition{1, 2, true}));
  EXPECT_EQ(board.resolve(board.session.selection.second), (TextPosition{0, 1, false}));

  // A selection outside the text opens nothing.
  for (const TextPosition outside : {TextPosition{2, 0, true}, TextPosition{1, 4, true}}) {
    // The start is valid and only the end lies outside: block 2 where there are blocks 0 and 1,
    // then offset 4 in "two", which has 3 units.
    auto r = open_text_session(board.state, kEntity, {0, 0, true}, outside);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), YrsMapError::Kind::UnresolvedTextPosition);
  }
  // Still the one session opened at the top: a refused opening leaves none behind.
  EXPECT_EQ(board.state.text_sessions.size(), 1u);

  // Keys and epochs only grow, also across closed sessions, and step over 0.
  close_text_session_if_current(board.state, board.session.session_key, board.session.epoch + 1);
  // The close above named an epoch one too high and had to be ignored. Only the matching pair of
  // key and epoch closes the session.
  EXPECT_TRUE(board.open_now());
  close_text_session_if_current(board.state, board.session.session_key, board.session.epoch);
  EXPECT_FALSE(board.open_now());
  board.state.next_session_key = std::numeric_limits<std::uint64_t>::max();
  board.open();
  // The counter stood at its maximum. Counting on wraps it to 0, which is skipped, so the key is 1
  // again; it is free because the session that had it was closed above.
  EXPECT_EQ(board.session.session_key, 1u);
  // The epoch does not restart with the key, so the pair (1, 2) cannot be confused with the closed
  // (1, 1). The two refused openings used up no epoch.
  EXPECT_EQ(board.session.epoch, 2u);
}

// A sequence number makes a resend harmless: the last number with the same request returns the
// stored result, while the same or a lower number with another request is refused. The calls
// bypass send() because the test picks the numbers itself.
TEST(TextRequests, SequenceNumbersRepeatsAndDuplicates) {
  TextBoard board;
  board.open();
  const TextRequest request = insert(board.caret(0, 5), "!");
  auto first = apply_local_text_update(board.state, board.session.session_key, board.session.epoch, 1, request);
  ASSERT_TRUE(first) << first.error().message();
  // The state vector grows with every insertion, so an equal vector later shows that the repeat
  // did not type a second "!".
  const auto vector = board.state.doc->state_vector();

  auto again = apply_local_text_update(board.state, board.session.session_key, board.session.epoch, 1, request);
  ASSERT_TRUE(again) << again.error().message();
  expect_same_result(*first, *again);
  EXPECT_EQ(board.state.doc->state_vector(), vector);
  EXPECT_EQ(board.texts(), (std::vector<std::string>{"hello!"}));

  const TextRequest other = insert(board.caret(0, 0), "?");
  // 1 is the number just used, now with different content, and 0 lies below it. Neither is a
  // resend of the last request.
  for (const std::uint64_t sequence : {1, 0}) {
    auto r = apply_local_text_update(board.state, board.session.session_key, board.session.epoch, sequence, other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "duplicate or out-of-order text request " + std::to_string(sequence));
    EXPECT_TRUE(r.error().update.empty());
    // Unlike a stale epoch or a failed edit, a bad number leaves the session open, so the sender
    // can go on with a higher one.
    EXPECT_TRUE(board.open_now());
  }
  EXPECT_EQ(board.state.doc->state_vector(), vector);

  // Only order matters, not gaps.
  auto later = apply_local_text_update(board.state, board.session.session_key, board.session.epoch, 7, other);
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(text_session_get(board.state, board.session.session_key)->last_request_sequence, 7u);
  // Revisions count applied edits, not sequence numbers. The first edit went from 0 to 1 and the
  // repeat and refusals added nothing, so request 7 starts from revision 1.
  EXPECT_EQ(later->block_changes.base_revision, 1u);
  EXPECT_EQ(board.texts(), (std::vector<std::string>{"?hello!"}));
}

// A wrong epoch is refused and also ends the session it named. The second request carries the
// right key and epoch and fails only because the session is gone.
TEST(TextRequests, AStaleEpochClosesTheSession) {
  TextBoard board;
  board.open();
  const TextRequest request = insert(board.caret(0, 0), "x");
  auto stale = apply_local_text_update(board.state, board.session.session_key, board.session.epoch + 1, 1, request);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "text session is closed or its epoch is stale");
  EXPECT_FALSE(board.open_now());
  auto closed = board.send(request);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().error.kind(), YrsMapError::Kind::StaleTextSession);
  EXPECT_EQ(board.texts(), (std::vector<std::string>{"hello"}));
}

// Offsets count UTF-16 units, and U+1F600 takes two of them. Typed at 3, it leaves the caret at 5,
// and offset 4 falls between its two halves, where no position resolves.
TEST(TextRequests, EmojiCaretAndASplitInsideItsPair) {
  TextBoard board;
  board.open();
  auto typed = board.send(insert(board.caret(0, 3), "\U0001F600"));
  ASSERT_TRUE(typed) << typed.error().message();
  EXPECT_EQ(caret_of(board, *typed), (TextPosition{0, 5, true}));
  auto split = board.send(SplitBlockRequest{board.caret(0, 4)});
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().message(), "relative text position cannot be resolved");
  EXPECT_FALSE(board.open_now());
  EXPECT_EQ(board.texts(), (std::vector<std::string>{"hel\U0001F600lo"}));
  // Typing inside the pair is refused as well.
  board.open();
  EXPECT_FALSE(board.send(insert(board.caret(0, 4), "x")));
  EXPECT_EQ(board.texts(), (std::vector<std::string>{"hel\U0001F600lo"}));
}

// A split first deletes the selected range: 1 to 3 of "hello" removes "el" and leaves "h" and
// "lo". Both halves keep kind and indent, and an end of the text may give an empty block.
TEST(TextRequests, SplitKeepsKindAndIndent) {
  struct Case {
    std::uint32_t from, to;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {2, 2, {"he", "llo"}},
      {5, 5, {"hello", ""}},
      {0, 0, {"", "hello"}},
      {1, 3, {"h", "lo"}},
  };
  for (const auto& c : cases) {
    json blocks = bullets({{"hello", 3}});
    // An extra key on the item, to show which half inherits it.
    blocks[0]["items"][0]["id"] = "a";
    TextBoard board(blocks);
    board.open();
    // The range is passed end first, so the split has to order its ends itself.
    auto r = board.send(SplitBlockRequest{board.range({0, c.to, true}, {0, c.from, true})});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(board.texts(), c.texts) << c.from;
    const auto read = board.blocks();
    ASSERT_EQ(read.size(), 2u);
    for (const auto& b : read) {
      EXPECT_EQ(b.kind, BlockKind::bullet);
      EXPECT_EQ(b.indent, 3);
    }
    EXPECT_EQ(read[0].extra.get(), json({{"id", "a"}}));
    // The extra keys stay with the first half. Copying them would give two blocks the id "a".
    EXPECT_TRUE(read[1].extra.get().is_null());
    EXPECT_EQ(caret_of(board, *r), (TextPosition{1, 0, true}));
  }
}

TEST(TextRequests, ABlockWithoutAUsableKindFailsTheRequest) {
  // The text no longer reads (the board does, without it), so the request fails before it writes.
  TextBoard board;
  // The session has to open while the text still reads; otherwise the opening would fail and not
  // the request.
  board.open();
  {
    auto element = *board.content().child(board.state.doc->read(), 0);
    auto txn = board.state.doc->try_transact("peer").value();
    element.as_xml_element()->set_attribute_value(txn, "kind", Any("quote"));
  }
  // Taken after the peer's write, so any later difference could only come from the request.
  const auto vector = board.state.doc->state_vector();
  auto r = board.send(SplitBlockRequest{board.caret(0, 2)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.kind(), YrsMapError::Kind::UnknownStructuralText);
  EXPECT_TRUE(r.error().update.empty());
  EXPECT_EQ(board.state.doc->state_vector(), vector);
  EXPECT_FALSE(board.open_now());
}

// A merge without a neighbour on that side succeeds and changes nothing: its caret goes to the
// start of the first block or the end of the last. A real merge puts the caret at the seam, so
// "ab" and "cd" give "abcd" with the caret at 2.
TEST(TextRequests, Merges) {
  struct Case {
    const char* what;
    bool with_next;
    std::uint32_t block;
    std::vector<std::string> texts;
    TextPosition caret;
  };
  const Case cases[] = {
      {"previous of the first", false, 0, {"ab", "cd", "ef"}, {0, 0, true}},
      {"next of the last", true, 2, {"ab", "cd", "ef"}, {2, 2, true}},
      {"next of the first", true, 0, {"abcd", "ef"}, {0, 2, true}},
      {"previous of the last", false, 2, {"ab", "cdef"}, {1, 2, true}},
  };
  for (const auto& c : cases) {
    TextBoard board(paragraphs({"ab", "cd", "ef"}));
    board.open();
    const BlockRef ref = board.block(c.block);
    auto r = c.with_next ? board.send(MergeWithNextRequest{ref}) : board.send(MergeWithPreviousRequest{ref});
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(board.texts(), c.texts) << c.what;
    EXPECT_EQ(caret_of(board, *r), c.caret) << c.what;
    // Three texts left means that nothing was merged and no change is reported. A merge reports
    // two: one block goes and the other grows.
    EXPECT_EQ(r->block_changes.changes.size(), c.texts.size() == 3 ? 0u : 2u) << c.what;
  }
}

TEST(TextRequests, BlockKindAndIndent) {
  TextBoard board(bullets({{"a", 2}, {"b", 0}}));
  board.open();
  // Reads the stored attribute rather than the parsed block, which is the only way to tell an
  // absent indent from a stored "0".
  const auto indent_of = [&](std::uint32_t i) {
    auto element = board.content().child(board.state.doc->read(), i)->as_xml_element();
    return element->attribute(board.state.doc->read(), "indent");
  };
  const auto vector = board.state.doc->state_vector();
  auto refused = board.send(SetIndentRequest{9, {board.block(0)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "structural text limit exceeded: indent");
  // The indent is checked before anything is written. The session closes all the same, which is
  // why it is opened again below.
  EXPECT_EQ(board.state.doc->state_vector(), vector);
  EXPECT_FALSE(board.open_now());

  board.open();
  auto set = board.send(SetIndentRequest{4, {board.block(0), board.block(1)}});
  ASSERT_TRUE(set) << set.error().message();
  // With several blocks named, the caret goes to the start of a block, here the last one listed.
  EXPECT_EQ(caret_of(board, *set), (TextPosition{1, 0, true}));
  EXPECT_EQ(indent_of(0), "4");
  EXPECT_EQ(indent_of(1), "4");
  ASSERT_TRUE(board.send(SetIndentRequest{0, {board.block(0)}}));
  // Indent 0 is stored by removing the attribute.
  EXPECT_EQ(indent_of(0), std::nullopt);

  auto numbered = board.send(SetBlockKindRequest{BlockKind::numbered, {board.block(1)}});
  ASSERT_TRUE(numbered);
  EXPECT_EQ(board.blocks()[1].kind, BlockKind::numbered);
  // Changing between list kinds keeps the indent of 4; the change to paragraph below drops the
  // attribute.
  EXPECT_EQ(indent_of(1), "4");
  ASSERT_TRUE(board.send(SetBlockKindRequest{BlockKind::paragraph, {board.block(1)}}));
  EXPECT_EQ(board.blocks()[1].kind, BlockKind::paragraph);
  EXPECT_EQ(indent_of(1), std::nullopt);

  // An empty list of blocks is a valid request that writes nothing. It still returns a caret, at
  // the start of the text.
  auto none = board.send(SetBlockKindRequest{BlockKind::bullet, {}});
  ASSERT_TRUE(none);
  EXPECT_EQ(caret_of(board, *none), (TextPosition{0, 0, true}));
  EXPECT_TRUE(none->block_changes.changes.empty());
}

// The range runs backwards from the start of "def" to offset 1 of "abc". It covers only "bc", so
// the second block gets no attribute and is not reported as changed.
TEST(TextRequests, FormatRanges) {
  TextBoard board(paragraphs({"abc", "def"}));
  board.open();
  auto bold = board.send(FormatTextRequest{json(true), board.range({1, 0, false}, {0, 1, true}), "bold"});
  ASSERT_TRUE(bold) << bold.error().message();
  // The caret takes the end of the range that lies later in the text and keeps its flag.
  EXPECT_EQ(caret_of(board, *bold), (TextPosition{1, 0, false}));
  auto blocks = board.blocks();
  ASSERT_EQ(blocks[0].spans.size(), 2u);
  EXPECT_EQ(blocks[0].spans[1], (TextSpan{"bc", json{{"bold", true}}}));
  EXPECT_EQ(blocks[1].spans, (std::vector<TextSpan>{TextSpan{"def", json(nullptr)}}));
  EXPECT_EQ(bold->block_changes.changes.size(), 1u);

  // No value, null and false all remove the attribute.
  for (const std::optional<tarvel::utils::JsonBox>& value :
       {std::optional<tarvel::utils::JsonBox>{}, std::optional<tarvel::utils::JsonBox>{json(nullptr)},
        std::optional<tarvel::utils::JsonBox>{json(false)}}) {
    // Each round first makes everything bold, so it does not depend on what the round before left.
    // Clearing up to offset 1 of the second block then leaves just "ef" bold.
    ASSERT_TRUE(board.send(FormatTextRequest{json(true), board.range({0, 0, true}, {1, 3, true}), "bold"}));
    ASSERT_TRUE(board.send(FormatTextRequest{value, board.range({0, 0, true}, {1, 1, true}), "bold"}));
    blocks = board.blocks();
    EXPECT_EQ(blocks[0].spans, (std::vector<TextSpan>{TextSpan{"abc", json(nullptr)}}));
    EXPECT_EQ(blocks[1].spans[1], (TextSpan{"ef", json{{"bold", true}}}));
  }

  const auto vector = board.state.doc->state_vector();
  const json too_large = 9007199254740993ULL;  // above 2^53
  // 2^53 + 1 is the first whole number that a double cannot hold exactly. The value is refused
  // rather than rounded, and before the document is touched.
  auto refused = board.send(FormatTextRequest{too_large, board.range({0, 0, true}, {0, 1, true}), "size"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), YrsMapError::Kind::JsonV1);
  EXPECT_EQ(board.state.doc->state_vector(), vector);
  EXPECT_FALSE(board.open_now());
}

TEST(TextRequests, PasteBlocks) {
  // Every pasted block carries an extra key, so the test can tell whether a block in the result
  // took its properties from the paste or kept its own.
  const auto block = [](const char* text, BlockKind kind, std::uint8_t indent, json attributes = nullptr) {
    TextBlock b;
    b.spans = {TextSpan{text, std::move(attributes)}};
    b.kind = kind;
    b.indent = indent;
    b.extra = json{{"pasted", true}};
    return b;
  };
  struct Case {
    const char* what;
    std::vector<TextBlock> pasted;
    std::uint32_t from, to;
    std::vector<std::string> texts;
    TextPosition caret;
  };
  // The first pasted block joins the text before the caret and the last one the text after it.
  // Pasting "1", "2", "3" at offset 2 of "abcd" gives "ab1", "2", "3cd", with the caret behind the
  // "3". A selected range is deleted first, so pasting nothing over 1 to 3 is a plain delete.
  const Case cases[] = {
      {"one", {block("XY", BlockKind::paragraph, 0, {{"bold", true}})}, 2, 2, {"abXYcd"}, {0, 4, true}},
      {"three",
       {block("1", BlockKind::paragraph, 0), block("2", BlockKind::numbered, 1), block("3", BlockKind::paragraph, 0)},
       2, 2, {"ab1", "2", "3cd"}, {2, 1, true}},
      {"none over a range", {}, 1, 3, {"ad"}, {0, 1, true}},
      {"one over a range", {block("-", BlockKind::numbered, 5)}, 1, 3, {"a-d"}, {0, 2, true}},
  };
  for (const auto& c : cases) {
    TextBoard board(bullets({{"abcd", 2}}));
    board.open();
    auto r = board.send(PasteBlocksRequest{board.range({0, c.from, true}, {0, c.to, true}), c.pasted});
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_EQ(board.texts(), c.texts) << c.what;
    EXPECT_EQ(caret_of(board, *r), c.caret) << c.what;
    const auto blocks = board.blocks();
    // The current block keeps its own kind, indent and extra keys.
    EXPECT_EQ(blocks[0].kind, BlockKind::bullet) << c.what;
    EXPECT_EQ(blocks[0].indent, 2) << c.what;
    EXPECT_TRUE(blocks[0].extra.get().is_null()) << c.what;
    // Starts at 1 because block 0 is the one pasted into. Later blocks, including the last one
    // that takes over "cd", have the properties of the pasted block with the same index.
    for (std::size_t i = 1; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].kind, c.pasted[i].kind) << c.what;
      EXPECT_EQ(blocks[i].indent, c.pasted[i].indent) << c.what;
      EXPECT_EQ(blocks[i].extra, c.pasted[i].extra) << c.what;
    }
  }

  TextBoard board(bullets({{"abcd", 2}}));
  board.open();
  const auto vector = board.state.doc->state_vector();
  // Only the second block has a bad indent, yet the first is not written either: the whole paste
  // is checked before the first change.
  auto refused = board.send(PasteBlocksRequest{board.caret(0, 1), {block("x", BlockKind::bullet, 0),
                                                                   block("y", BlockKind::bullet, 9)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "structural text limit exceeded: indent");
  EXPECT_EQ(board.state.doc->state_vector(), vector);
}

// Typing over 1 to 3 of "hello" replaces "el" and puts the caret at 1 + 2 = 3. Attributes given as
// false or null are left out of the new span, so only bold and size remain.
TEST(TextRequests, InsertedTextAndWhatTheResultCarries) {
  TextBoard board;
  board.open();
  // Copied before the request, so that it can reach the board's state below only through the
  // returned update.
  auto replica = replica_of(board.state);
  const json before = board.snapshot();
  auto r = board.send(insert(board.range({0, 3, true}, {0, 1, true}), "XY",
                             {{"bold", true}, {"italic", false}, {"color", nullptr}, {"size", 3}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(board.blocks()[0].spans, (std::vector<TextSpan>{TextSpan{"h", json(nullptr)},
                                                            TextSpan{"XY", json{{"bold", true}, {"size", 3}}},
                                                            TextSpan{"lo", json(nullptr)}}));
  EXPECT_EQ(caret_of(board, *r), (TextPosition{0, 3, true}));
  EXPECT_TRUE(json_strict_equal(r->snapshot_before.to_json(), before));
  EXPECT_TRUE(json_strict_equal(r->snapshot_after.to_json(), board.snapshot()));
  EXPECT_FALSE(json_strict_equal(r->snapshot_after.to_json(), before));
  EXPECT_EQ(r->changes.mode, ReadMode::Local);
  ASSERT_EQ(r->changes.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<WorldCommand::SetComponent>(r->changes.commands[0].value));
  ASSERT_EQ(r->block_changes.changes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TextBlockUpdated>(r->block_changes.changes[0]));
  EXPECT_EQ(r->block_changes.session_key, board.session.session_key);
  EXPECT_EQ(r->block_changes.epoch, board.session.epoch);
  EXPECT_EQ(r->block_changes.new_revision, 1u);
  const TextSession* session = text_session_get(board.state, board.session.session_key);
  EXPECT_EQ(session->revision, 1u);
  // 5 units less the 2 deleted plus the 2 typed.
  EXPECT_EQ(session->blocks[0].text_length, 5u);
  ASSERT_TRUE(session->last_exchange);

  // The update alone must be enough for a peer that has the state from before the request.
  ASSERT_TRUE(replica->apply_update(r->update));
  EXPECT_TRUE(json_strict_equal(snapshot_of(*replica), board.snapshot()));

  // An attribute without a document form is refused before anything changes.
  const auto vector = board.state.doc->state_vector();
  // The product overflows to infinity, which JSON cannot express.
  auto refused = board.send(insert(board.caret(0, 0), "z", {{"size", 1e300 * 1e300}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error.kind(), YrsMapError::Kind::JsonV1);
  EXPECT_EQ(board.state.doc->state_vector(), vector);
}

// The range is given backwards, from block 2 to block 0. What is left of the outer blocks, "ab"
// and "hi", is joined in the first, and the caret stands at the seam.
TEST(TextRequests, DeleteAcrossBlocks) {
  TextBoard board(paragraphs({"abc", "def", "ghi"}));
  board.open();
  auto r = board.send(DeleteTextRequest{board.range({2, 1, true}, {0, 2, true})});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(board.texts(), (std::vector<std::string>{"abhi"}));
  EXPECT_EQ(caret_of(board, *r), (TextPosition{0, 2, true}));
  EXPECT_EQ(r->block_changes.changes.size(), 3u);  // two removed, one updated
}

TEST(TextRequests, TheLegacyProjectionGoesInAMigrationThatIsPartOfTheUpdate) {
  TextBoard board;
  {
    auto instance = board.instance();
    auto txn = board.state.doc->try_transact("peer").value();
    instance.insert(txn, "legacy_projection_v1", Any(R"({"type":"text-element.content","blocks":[]})"));
  }
  board.open();
  // Taken with the projection still inside, so that its removal has to travel in the request's
  // update.
  auto replica = replica_of(board.state);
  std::vector<std::string> origins;
  // The callback notes the origin of each transaction that touches the entities. It is registered
  // after the opening, so both origins it sees belong to the request.
  board.state.doc->observe_deep(board.entities(), [&](const tarvel::crdt::Transaction& txn, const auto&) {
    origins.push_back(txn.origin());
  });
  auto r = board.send(insert(board.caret(0, 0), ">"));
  ASSERT_TRUE(r) << r.error().message();
  // The migration runs in its own transaction before the edit. The separate origin lets the undo
  // history leave it out, while one update still carries both to the peers.
  EXPECT_EQ(origins, (std::vector<std::string>{"tarvel:migration", "tarvel:local_text"}));
  EXPECT_FALSE(board.instance().contains(board.state.doc->read(), "legacy_projection_v1"));

  ASSERT_TRUE(replica->apply_update(r->update));
  auto txn = replica->read();
  auto instance = map_under(txn, map_under(txn, map_under(txn, replica->get_or_insert_map("entities"),
                                                          std::to_string(kEntity)), "components"), kText);
  EXPECT_FALSE(instance.contains(txn, "legacy_projection_v1"));
  EXPECT_TRUE(json_strict_equal(snapshot_of(*replica), board.snapshot()));
}

// A text exactly at a limit opens and one step more fails. These limits are found only after the
// edit has been written, unlike a bad indent, which is refused beforehand.
TEST(TextRequests, ExactLimitsOpenAndAFailedEditStillHandsOutItsUpdate) {
  struct Case {
    std::uint32_t blocks;
    std::uint32_t length;  // of the first block
    // A function rather than a ready request, because its caret can only be made from the board
    // that the case has built and opened.
    TextRequest (*one_more)(TextBoard&);
    const char* limit;
  };
  const Case cases[] = {
      {kMaxTextBlocks, 0, [](TextBoard& b) -> TextRequest { return SplitBlockRequest{b.caret(0, 0)}; }, "blocks"},
      {1, kMaxTextLength, [](TextBoard& b) -> TextRequest { return insert(b.caret(0, 0), "b"); }, "text length"},
  };
  for (const auto& c : cases) {
    TextBoard board(paragraphs({std::string(c.length, 'a')}));
    {
      auto txn = board.state.doc->try_transact("peer").value();
      // Starts at 1 because the board already has its first block; the empty ones are inserted
      // behind it until the limit is reached.
      for (std::uint32_t i = 1; i < c.blocks; ++i) ASSERT_TRUE(insert_text_block(txn, board.content(), 1, TextBlock{}));
    }
    board.open();
    auto replica = replica_of(board.state);
    // The request is written, and then the text is found to be over the limit. The session closes,
    // but the document keeps the edit.
    auto r = board.send(c.one_more(board));
    ASSERT_FALSE(r) << c.limit;
    EXPECT_EQ(r.error().message(), std::string("structural text limit exceeded: ") + c.limit);
    EXPECT_FALSE(board.open_now());
    // The edit is in the document: the failure carries it for the peers.
    ASSERT_FALSE(r.error().update.empty());
    ASSERT_TRUE(replica->apply_update(r.error().update));
    EXPECT_TRUE(json_strict_equal(snapshot_of(*replica), board.snapshot())) << c.limit;
    // The document is still one step over the limit, so a new session is refused for the same
    // reason.
    auto reopened = open_text_session(board.state, kEntity, {0, 0, true}, {0, 0, true});
    ASSERT_FALSE(reopened) << c.limit;
    EXPECT_EQ(reopened.error().message(), std::string("structural text limit exceeded: ") + c.limit);
  }
}

// The entity is deleted directly in the document, so the session is still open until the next
// request finds the entity missing. Nothing has been written by then, and the failure carries no
// update.
TEST(TextRequests, ADeletedEntityClosesTheSession) {
  TextBoard board;
  board.open();
  ASSERT_TRUE(apply_mutations(*board.state.doc, std::vector{YrsMutation::delete_entity(kEntity)}, *board.state.schema));
  auto r = board.send(insert(board.caret(0, 0), "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.kind(), YrsMapError::Kind::MissingTextEntity);
  EXPECT_TRUE(r.error().update.empty());
  EXPECT_FALSE(board.open_now());
}

}  // namespace

namespace {

using namespace text_fixture;

// A board with an undo history and a clock set by hand, so that grouping by time does not depend
// on how fast the test runs. The clock function holds a pointer to this object, which must
// therefore stay where it was built.
struct HistoryBoard : TextBoard {
  std::uint64_t now = 1'000;
  HistoryBoard() {
    build_undo_manager(state, [this] { return now; }, kUndoCaptureTimeoutMs);
    open();
  }
  std::size_t items() { return state.history->undo_contexts().size(); }
  // Sends at `at` ms and tells how many undo items there are afterwards.
  std::size_t send_at(std::uint64_t at, const TextRequest& request) {
    now = at;
    auto r = send(request);
    EXPECT_TRUE(r) << r.error().message();
    // No expected count is 0, so a failed request cannot pass for a correct grouping.
    if (!r) return 0;
    EXPECT_TRUE(r->can_undo);
    return items();
  }
};

// Typing and deleting within the timeout share one undo item; a split, merge or format gets its
// own and also closes it to the typing that follows. The timeout counts from the previous edit:
// the first three requests span 600 ms in steps of 300 and stay together, while a single gap of
// 600 ms further down starts a new item.
TEST(TextUndoGrouping, TypingMergesAndStructuralRequestsStandAlone) {
  HistoryBoard board;
  EXPECT_EQ(board.send_at(1'000, insert(board.caret(0, 5), " w")), 1u);
  EXPECT_EQ(board.send_at(1'300, insert(board.caret(0, 7), "o")), 1u);
  EXPECT_EQ(board.send_at(1'600, DeleteTextRequest{board.range({0, 7, true}, {0, 8, true})}), 1u);
  const auto contexts = board.state.history->undo_contexts();
  EXPECT_EQ(contexts[0].history_group_id, "text:" + std::to_string(board.session.session_key));
  // Three edits of the same text leave one path in the item, not three.
  EXPECT_EQ(contexts[0].touched_paths, (HistoryPaths{HistoryPath::component_path(kEntity, kText)}));
  EXPECT_TRUE(contexts[0].history_selection_before.empty());

  // Requests are made when they are sent: their positions name the text of that moment.
  struct Step {
    std::uint64_t at;
    std::function<TextRequest()> request;
    std::size_t items;
  };
  // The insert built by hand at 1'800 stands alone: it opens item 4, and the typing at 1'850 opens
  // item 5 instead of joining it. The "!" at 1'900 then joins item 5.
  const Step steps[] = {
      {1'700, [&] { return TextRequest{SplitBlockRequest{board.caret(0, 2)}}; }, 2},
      {1'750, [&] { return TextRequest{insert(board.caret(1, 0), "x")}; }, 3},  // the split closed its item
      {1'800, [&] { return TextRequest{InsertTextRequest{1, json::object(), board.caret(1, 1), "y"}}; }, 4},
      {1'850, [&] { return TextRequest{insert(board.caret(1, 2), "z")}; }, 5},
      {1'900, [&] { return TextRequest{insert(board.caret(1, 3), "!")}; }, 5},
      {2'500, [&] { return TextRequest{insert(board.caret(1, 4), "?")}; }, 6},  // past the capture timeout
      {2'600,
       [&] { return TextRequest{FormatTextRequest{json(true), board.range({1, 0, true}, {1, 1, true}), "bold"}}; }, 7},
      {2'650, [&] { return TextRequest{MergeWithPreviousRequest{board.block(1)}}; }, 8},
  };
  // The counts are cumulative, so the steps depend on their order. Each request is built just
  // before it is sent, after all earlier steps have changed the text.
  for (const auto& s : steps) EXPECT_EQ(board.send_at(s.at, s.request()), s.items) << s.at;

  // Another session's typing is another group.
  TextBoard& b = board;
  const auto first = b.session;
  // Saved along with the session: the first session has already taken many requests, and going on
  // below its last number would be refused as a duplicate.
  const auto first_sequence = b.sequence;
  b.open();
  EXPECT_EQ(board.send_at(2'700, insert(board.caret(0, 0), "a")), 9u);
  b.session = first;
  b.sequence = first_sequence;
  // Only 50 ms after the other session's typing, so time alone would merge them. The group id
  // contains the session key and keeps them apart.
  EXPECT_EQ(board.send_at(2'750, insert(board.caret(0, 0), "b")), 10u);
}

TEST(TextUndoGrouping, UndoRestoresTheTypedTextAndNotTheLegacyProjection) {
  HistoryBoard board;
  {
    auto instance = board.instance();
    auto txn = board.state.doc->try_transact("peer").value();
    instance.insert(txn, "legacy_projection_v1", Any(R"({"type":"text-element.content","blocks":[]})"));
  }
  ASSERT_EQ(board.send_at(1'000, insert(board.caret(0, 5), "!!")), 1u);
  // The result has two layers: an error if the step failed, and an empty value if there was
  // nothing to undo. Both are checked before it is used.
  auto step = undo_manager_step(board.state, true);
  ASSERT_TRUE(step) << step.error().message();
  ASSERT_TRUE(*step);
  EXPECT_EQ(board.texts(), (std::vector<std::string>{"hello"}));
  EXPECT_FALSE((*step)->can_undo);
  EXPECT_TRUE((*step)->can_redo);
  // The migration is not history: undo leaves the projection removed.
  EXPECT_FALSE(board.instance().contains(board.state.doc->read(), "legacy_projection_v1"));
}

// The peer's text shifts the typed "!!" by three places. Undo removes just those two characters
// wherever they now stand; bringing back the old text as a whole would lose the ">> ".
TEST(TextUndoGrouping, UndoAfterARemoteEditOfTheSameTextRestoresOnlyTheLocalChange) {
  HistoryBoard board;
  ASSERT_EQ(board.send_at(1'000, insert(board.caret(0, 5), "!!")), 1u);
  Bytes update = peer_update(board.state, [](auto& txn, const MapRef& entities) {
    auto content = peer_text_content(txn, entities);
    content.child(txn, 0)->as_xml_element()->child(txn, 0)->as_xml_text()->insert(txn, 0, ">> ");
  });
  ASSERT_TRUE(remote_update_to_world_commands(board.state, update));
  EXPECT_EQ(board.items(), 1u);  // edits of one text by two people do not conflict
  auto step = undo_manager_step(board.state, true);
  ASSERT_TRUE(step && *step);
  EXPECT_EQ(board.texts(), (std::vector<std::string>{">> hello"}));
}

// The selection covers "world", 6 to 11. The peer puts "big " in front, which moves both ends by 4
// to 10 and 15, and removes the second block. The session's block list is refreshed and its
// revision goes from 0 to 1.
TEST(TextSessionRefresh, RemoteEditsUpdateBlocksAndCaretsFollowThem) {
  TextBoard board(paragraphs({"hello world", "second"}));
  board.open({0, 6, true}, {0, 11, true});
  Bytes update = peer_update(board.state, [](auto& txn, const MapRef& entities) {
    auto content = peer_text_content(txn, entities);
    content.child(txn, 0)->as_xml_element()->child(txn, 0)->as_xml_text()->insert(txn, 0, "big ");
    content.remove_range(txn, 1, 1);
  });
  auto applied = remote_update_to_world_commands(board.state, update);
  ASSERT_TRUE(applied) << applied.error().message();
  ASSERT_EQ(applied->session_changes.size(), 1u);
  const TextBlockChanges& changes = applied->session_changes[0];
  EXPECT_EQ(changes.session_key, board.session.session_key);
  EXPECT_EQ(changes.base_revision, 0u);
  EXPECT_EQ(changes.new_revision, 1u);
  ASSERT_EQ(changes.changes.size(), 2u);
  // Removals are listed before updates.
  EXPECT_TRUE(std::holds_alternative<TextBlockRemoved>(changes.changes[0]));
  const auto* updated = std::get_if<TextBlockUpdated>(&changes.changes[1]);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->block.text_length, 15u);
  const TextSession* session = text_session_get(board.state, board.session.session_key);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->blocks.size(), 1u);
  EXPECT_EQ(session->revision, 1u);

  EXPECT_EQ(board.resolve(board.session.selection.first), (TextPosition{0, 10, true}));
  EXPECT_EQ(board.resolve(board.session.selection.second), (TextPosition{0, 15, true}));
  // Sent with the selection from the opening, which was never renewed. It still names "world", so
  // exactly that word is replaced.
  auto typed = board.send(insert(board.session.selection, "earth"));
  ASSERT_TRUE(typed) << typed.error().message();
  EXPECT_EQ(board.texts(), (std::vector<std::string>{"big hello earth"}));
  EXPECT_EQ(typed->block_changes.base_revision, 1u);
}

// Deletion by a peer closes the session while the update is applied, so a later request finds a
// stale session and not a missing entity. Sessions on other entities stay open.
TEST(TextSessionRefresh, ARemotelyDeletedEntityClosesItsSession) {
  TextBoard board;
  board.open();
  const auto other = board.session;
  write_text(board.state, kEntity + 1, paragraphs({"other"}));
  // Opened directly and not through the board, whose own session stays the one on the entity about
  // to be deleted.
  auto kept = open_text_session(board.state, kEntity + 1, {0, 0, true}, {0, 0, true});
  ASSERT_TRUE(kept);
  Bytes update = peer_update(board.state, [](auto& txn, const MapRef& entities) {
    // An entity is deleted by setting its alive flag to false; its map stays in the document.
    map_under(txn, entities, std::to_string(kEntity)).insert(txn, "alive", Any(false));
  });
  auto applied = remote_update_to_world_commands(board.state, update);
  ASSERT_TRUE(applied) << applied.error().message();
  // Only the surviving session is reported, with an empty list because its text did not change.
  // The closed one has no entry, and its key no longer finds a session.
  ASSERT_EQ(applied->session_changes.size(), 1u);
  EXPECT_EQ(applied->session_changes[0].session_key, kept->session_key);
  EXPECT_TRUE(applied->session_changes[0].changes.empty());
  EXPECT_EQ(text_session_get(board.state, other.session_key), nullptr);
  EXPECT_NE(text_session_get(board.state, kept->session_key), nullptr);
  auto r = board.send(insert(board.caret(0, 0), "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.kind(), YrsMapError::Kind::StaleTextSession);
}

}  // namespace
