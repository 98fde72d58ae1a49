// A text session of ours while a yjs client edits the same text: after each
// remote edit the session's caret resolves where the edit moved it (here
// and in yjs, from the same encoded position), our next request lands
// there, and both sides end with the same text after concurrent edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_peer.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace {

using namespace board_peer;
using namespace tarvel::core;
using namespace tarvel::core::yrs_map;
namespace crdt = tarvel::crdt;

constexpr std::uint64_t kT = (std::uint64_t{1} << 32) + 7;

struct CaretCase {
  const char* name;
  bool after;          // the caret sticks to the following character
  const char* remote;  // yjs ops on the text "Hello world" / "second", caret at (0, 5)
  TextPosition caret;  // where the caret resolves afterwards
  // Once we insert "!" at the caret while yjs puts "Q" at the start of the
  // first block: the texts of the blocks.
  std::vector<std::string> final_texts;
  bool closes = false;  // the remote edit ends the session
};

const CaretCase kCases[] = {
    {"insert before", true, R"([{"op": "text_insert", "block": 0, "offset": 0, "text": "XX"}])", {0, 7, true},
     {"QXXHello! world", "second"}},
    {"insert after", true, R"([{"op": "text_insert", "block": 0, "offset": 8, "text": "YY"}])", {0, 5, true},
     {"QHello! woYYrld", "second"}},
    {"insert at the caret, sticking after", true, R"([{"op": "text_insert", "block": 0, "offset": 5, "text": "ZZ"}])",
     {0, 7, true}, {"QHelloZZ! world", "second"}},
    {"insert at the caret, sticking before", false,
     R"([{"op": "text_insert", "block": 0, "offset": 5, "text": "ZZ"}])", {0, 5, false}, {"QHello!ZZ world", "second"}},
    {"astral character before", true, R"([{"op": "text_insert", "block": 0, "offset": 0, "text": "😀"}])", {0, 7, true},
     {"Q😀Hello! world", "second"}},
    {"delete before", true, R"([{"op": "text_delete", "block": 0, "offset": 1, "length": 2}])", {0, 3, true},
     {"QHlo! world", "second"}},
    {"delete around", true, R"([{"op": "text_delete", "block": 0, "offset": 3, "length": 4}])", {0, 3, true},
     {"QHel!orld", "second"}},
    {"format over", true, R"([{"op": "text_format", "block": 0, "offset": 0, "length": 11, "attrs": {"bold": true}}])",
     {0, 5, true}, {"QHello! world", "second"}},
    {"block inserted before", true,
     R"([{"op": "block_insert", "index": 0, "blocks": [{"type": "paragraph", "text": "New"}]}])", {1, 5, true},
     {"QNew", "Hello! world", "second"}},
    {"block inserted after", true,
     R"([{"op": "block_insert", "index": 1, "blocks": [{"type": "bulletList", "items": [{"text": "Mid"}]}]}])",
     {0, 5, true}, {"QHello! world", "Mid", "second"}},
    {"other block deleted", true, R"([{"op": "block_delete", "index": 1}])", {0, 5, true}, {"QHello! world"}},
    {"entity deleted", true, R"([{"op": "delete"}])", {}, {}, true},
};

json with_text(json ops) {
  for (auto& op : ops) {
    op["entity"] = kT;
    op["component"] = kText;
  }
  return ops;
}

LiveTextInstance our_text(OurPeer& peer, const crdt::ReadTxn& txn) {
  const auto root = peer.state.doc->get_or_insert_map("entities");
  auto live = live_component_instance(txn, root, kT, kText);
  EXPECT_TRUE(live) << live.error().message();
  return *live;
}

std::vector<TextBlockChanges> receive_text(OurPeer& peer, const Bytes& update) {
  auto result = remote_update_to_world_commands(peer.state, update);
  if (!result) {
    ADD_FAILURE() << result.error().message();
    return {};
  }
  peer.take(result->changes.commands);
  return std::move(result->session_changes);
}

// Our caret and, when given, yjs's reading of the same bytes.
void expect_caret(OurPeer& ours, YjsDoc* yjs, const RelativeTextPosition& caret, TextPosition expected) {
  {
    const auto root = ours.state.doc->get_or_insert_map("entities");
    const auto txn = ours.state.doc->read();
    auto live = live_component_instance(txn, root, kT, kText);
    ASSERT_TRUE(live);
    auto at = resolve_relative_text_position(txn, live->content, caret);
    ASSERT_TRUE(at) << at.error().message();
    EXPECT_EQ(at->block, expected.block);
    EXPECT_EQ(at->offset, expected.offset);
  }
  if (!yjs) return;
  EXPECT_EQ(yjs->resolve(kT, kText, caret.block_anchor), json({{"block", expected.block}}));
  EXPECT_EQ(yjs->resolve(kT, kText, caret.offset_anchor),
            json({{"block", expected.block}, {"offset", expected.offset}}));
}

TEST(BoardTextPeer, CaretsFollowRemoteEditsAndBothSidesConverge) {
  YjsProcess process;
  const Bytes base = service_base();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    OurPeer ours(base, 11);
    YjsDoc yjs(process, "text", 21, board_modes());
    yjs.apply(base);
    WorldCommand::Spawn spawn{kT, {}};
    spawn.components.emplace_back(json::parse(R"({"type": "text-element.content", "width": 200,
        "blocks": [{"type": "paragraph", "text": "Hello world"}, {"type": "paragraph", "text": "second"}]})"));
    const std::vector<std::pair<std::uint64_t, WorldCommand>> commands{{kT, spawn}};
    yjs.apply(ours.commit(commands));

    const TextPosition start{0, 5, c.after};
    auto opened = open_text_session(ours.state, kT, start, start);
    ASSERT_TRUE(opened) << opened.error().message();
    const RelativeTextRange selection = opened->selection;

    const auto changes = receive_text(ours, yjs.commit(with_text(json::parse(c.remote))));
    if (c.closes) {
      EXPECT_TRUE(changes.empty());
      EXPECT_EQ(text_session_get(ours.state, opened->session_key), nullptr);
      auto late = apply_local_text_update(ours.state, opened->session_key, opened->epoch, 1,
                                          InsertTextRequest{0, json::object(), selection, "!"});
      ASSERT_FALSE(late);
      EXPECT_EQ(late.error().error.kind(), YrsMapError::Kind::StaleTextSession);
      EXPECT_TRUE(tarvel::utils::json_strict_equal(ours.snapshot(), yjs.snapshot()));
      continue;
    }
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].session_key, opened->session_key);
    expect_caret(ours, &yjs, selection.first, c.caret);
    if (HasFailure()) return;

    // Our insert at the caret and a concurrent one of yjs cross.
    auto edit = apply_local_text_update(ours.state, opened->session_key, opened->epoch, 1,
                                        InsertTextRequest{0, json::object(), selection, "!"});
    ASSERT_TRUE(edit) << edit.error().message();
    ours.take(edit->changes.commands);
    const TextPosition typed{c.caret.block, c.caret.offset + 1, true};
    expect_caret(ours, nullptr, edit->selection_after.first, typed);  // yjs has not seen it yet
    const Bytes theirs = yjs.commit(with_text(json::parse(R"([{"op": "text_insert", "block": 0, "offset": 0, "text": "Q"}])")));
    yjs.apply(edit->update);
    const auto refreshed = receive_text(ours, theirs);
    EXPECT_EQ(refreshed.size(), 1u);

    const json snapshot = ours.snapshot();
    EXPECT_TRUE(tarvel::utils::json_strict_equal(snapshot, yjs.snapshot())) << snapshot.dump();
    EXPECT_TRUE(tarvel::utils::json_strict_equal(ours.mirror_snapshot(), snapshot));
    std::vector<std::string> texts;
    const json blocks = yjs.texts()[std::to_string(kT) + "/" + kText];
    for (const auto& b : blocks) texts.push_back(b["text"]);
    EXPECT_EQ(texts, c.final_texts);
    // The caret after our insert, moved by yjs's "Q" only in the first block.
    expect_caret(ours, &yjs, edit->selection_after.first,
                 {typed.block, typed.offset + (typed.block == 0 ? 1u : 0u), true});
    // The session holds the blocks as the document has them now.
    {
      const auto txn = ours.state.doc->read();
      auto blocks = read_instance_text_blocks(txn, our_text(ours, txn).content);
      ASSERT_TRUE(blocks);
      const TextSession* session = text_session_get(ours.state, opened->session_key);
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->blocks, *blocks);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
