// Local text writes on a board whose document is the authority: typed and pasted text goes
// into the document as one text update and one commit, and a yjs peer reads the text back.
#include <gtest/gtest.h>

#include "board_fixture.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::eventually;

constexpr std::uint64_t kTextBand = std::uint64_t{1} << 32;
const json kTextModes = {{"text.content", "crdt_text"}};

json text_spawn(std::uint64_t id, const std::string& text) {
  return {{"op", "spawn"},
          {"entity", id},
          {"components",
           {{{"type", "text.content"}, {"x", 10}, {"y", 20}, {"width", 300},
             {"blocks", {{{"type", "paragraph"}, {"text", text}}}}}}}};
}

class TextWriteTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    pending_local_commits_tls().clear();
  }
  void TearDown() override {
    pending_local_commits_tls().clear();
    if (!active.empty()) {
      active_board_id_tls().clear();
      board_runtimes_tls().remove(active).reset();
      (void)take_reload_requests();
    }
  }

  // The board opened with its texts as the active board in the registry.
  BoardSession* open_active(const std::string& id, const json& ops) {
    auto opened = open_with_texts(id, ops);
    if (!opened) return nullptr;
    BoardSession* s = opened.get();
    board_runtimes_tls().insert(id, std::move(opened));
    active_board_id_tls() = active = id;
    return s;
  }

  // A board whose texts are structural, as the session's registry declares them.
  std::unique_ptr<BoardSession> open_with_texts(const std::string& id, const json& ops) {
    seed(id, json::array());
    board_peer::YjsDoc writer(yjs, "seed-text-" + id, 78, kTextModes);
    writer.apply(base_of(id));
    const auto update = writer.commit(ops);
    service.command({{"cmd", "apply"}, {"board", id}, {"update_b64", client::base64_encode(update)}});
    auto built = build_board_session(device, queue, loaded(id));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    if (!built) return nullptr;
    EXPECT_TRUE(eventually([&] { return sockets(id) >= 1; }));
    return std::move(*built);
  }

  // Inline editing of the element with the selection from (0, from) to (0, to).
  static renderer::Entity edit(BoardSession& s, std::uint64_t id, std::uint32_t from, std::uint32_t to) {
    renderer::CanvasHost& host = *s.scene;
    const auto e = host.world.resolve_entity(id);
    EXPECT_TRUE(e.has_value());
    renderer::stop_text_editing(host);
    core::element_begin_text_edit(host.behaviors(), host.world, *e, std::nullopt);
    host.tool_state().add_editing_entity(*e);
    const auto* behavior = core::find_element_behavior(host.behaviors(), host.world, *e);
    EXPECT_TRUE(behavior && behavior->set_text_selection(host.world, *e, {0, from}, {0, to}));
    return *e;
  }

  std::size_t commits(const std::string& id) { return ws_stats(id).at("commits").size(); }

  // The block texts of an entity's text as a yjs peer reads the stand-in's document.
  std::vector<std::string> peer_texts(const std::string& board, std::uint64_t id) {
    ++readers;
    board_peer::YjsDoc reader(yjs, "text-reader-" + board + std::to_string(readers), 190 + readers, kTextModes);
    reader.apply(*client::base64_decode(ws_stats(board).at("update_b64").get<std::string>()));
    const json texts = reader.texts();
    std::vector<std::string> out;
    const std::string key = std::to_string(id) + "/text.content";
    if (!texts.contains(key)) return out;
    for (const auto& block : texts.at(key)) out.push_back(block.at("text").is_string() ? block.at("text").get<std::string>() : "");
    return out;
  }

  int readers = 0;
  std::string active;  // the board open_active left active
};

TEST_F(TextWriteTest, TypedAndPastedTextReachesAYjsPeer) {
  struct Case {
    const char* what;
    std::uint32_t from, to;
    bool single_line;
    std::string typed;
    std::vector<std::string> blocks;
    std::pair<std::uint32_t, std::uint32_t> caret;  // line, column after the write
  };
  const std::vector<Case> cases{
      {"CR LF and a lone CR over the whole text", 0, 5, false, "a\r\nb\rc", {"a", "b", "c"}, {2, 1}},
      {"CR LF into a single-line box", 5, 5, true, "a\r\nb", {"helloa  b"}, {0, 9}},
      {"a word over a selection", 1, 4, false, "EY", {"hEYo"}, {0, 3}},
      {"Cyrillic at the start", 0, 0, false, "ж", {"жhello"}, {0, 1}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string board = "text" + std::to_string(++n);
    const std::uint64_t id = kTextBand + 60;
    auto s = open_with_texts(board, json::array({text_spawn(id, "hello")}));
    ASSERT_TRUE(s) << c.what;
    const renderer::Entity e = edit(*s, id, c.from, c.to);
    s->scene->world.get_mut<plugin_text::TextBoxContent>(e)->single_line = c.single_line;

    auto written = canonical_apply_local_text(*s, c.typed);
    ASSERT_TRUE(written.has_value()) << c.what << ": " << written.error();
    EXPECT_EQ(*written, LocalTextOutcome::handled) << c.what;
    ASSERT_TRUE(eventually([&] { return commits(board) == 1; })) << c.what;
    EXPECT_EQ(peer_texts(board, id), c.blocks) << c.what;

    // The world follows the document and the caret stands after the text.
    auto target = canonical_text_edit_target(*s);
    ASSERT_TRUE(target.has_value()) << c.what;
    ASSERT_EQ(target->edit.blocks.size(), c.blocks.size()) << c.what;
    EXPECT_EQ(std::pair(target->edit.caret.block, target->edit.caret.offset), c.caret) << c.what;
    EXPECT_EQ(s->text_batch.text_event_counter, 2u) << c.what;
  }
}

TEST_F(TextWriteTest, NothingTypedOverACollapsedSelectionIsHandledAndSendsNothing) {
  const std::uint64_t id = kTextBand + 61;
  auto s = open_with_texts("text-empty", json::array({text_spawn(id, "hello")}));
  ASSERT_TRUE(s);
  // Not editing: the caller handles the input.
  auto ordinary = canonical_apply_local_text(*s, "x");
  ASSERT_TRUE(ordinary.has_value()) << ordinary.error();
  EXPECT_EQ(*ordinary, LocalTextOutcome::not_handled);

  edit(*s, id, 2, 2);
  auto empty = canonical_apply_local_text(*s, "");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, LocalTextOutcome::handled);
  // An empty text over a selection cuts it.
  edit(*s, id, 1, 3);
  auto cut = canonical_apply_local_text(*s, "");
  ASSERT_TRUE(cut.has_value()) << cut.error();
  ASSERT_TRUE(eventually([&] { return commits("text-empty") == 1; }));
  EXPECT_EQ(peer_texts("text-empty", id), std::vector<std::string>{"hlo"});
}

TEST_F(TextWriteTest, WritingToASecondElementClosesTheFirstSessionAndCountsAgainFromOne) {
  const std::uint64_t first = kTextBand + 62;
  const std::uint64_t second = kTextBand + 63;
  auto s = open_with_texts("text-two", json::array({text_spawn(first, "one"), text_spawn(second, "two")}));
  ASSERT_TRUE(s);
  edit(*s, first, 3, 3);
  ASSERT_TRUE(canonical_apply_local_text(*s, "!").has_value());
  ASSERT_TRUE(canonical_apply_local_text(*s, "?").has_value());
  EXPECT_EQ(s->text_batch.text_event_counter, 3u);
  const auto first_session = *s->text_batch.text_session;

  edit(*s, second, 0, 0);
  auto written = canonical_apply_local_text(*s, ">");
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(core::yrs_map::text_session_get(*s->canonical, first_session.first), nullptr);
  ASSERT_TRUE(s->text_batch.text_entity.has_value());
  EXPECT_EQ(s->text_batch.text_entity->second, second);
  EXPECT_EQ(s->text_batch.text_event_counter, 2u);

  ASSERT_TRUE(eventually([&] { return commits("text-two") == 3; }));
  EXPECT_EQ(peer_texts("text-two", first), std::vector<std::string>{"one!?"});
  EXPECT_EQ(peer_texts("text-two", second), std::vector<std::string>{">two"});
}

// Native formats of the application's property patches on a text being edited: the marks and
// attributes land on the selection in the document, list kinds on its paragraphs, and a patch
// that does not apply to the edit goes to the text plugin instead.
// Keys pressed in a text under native editing are text writes that a yjs peer reads back;
// their releases and the keys that are no edit reach the host.
TEST_F(TextWriteTest, KeysInANativeEditAreTextWritesAndTheRestReachTheHost) {
  const std::string board = "text-keys";
  const std::uint64_t id = kTextBand + 65;
  BoardSession* opened = open_active(board, json::array({text_spawn(id, "a\U0001F600b")}));
  ASSERT_TRUE(opened);
  BoardSession& s = *opened;
  set_board_modifiers({});
  auto host_keys = [&] {
    std::vector<std::string> keys;
    for (const auto& input : std::exchange(s.pending_inputs, {}))
      if (const auto* k = std::get_if<renderer::KeyInput>(&input)) keys.push_back(k->code + (k->released ? " up" : ""));
    return keys;
  };
  const BoardKeyRecord backspace{"Backspace", "Backspace", std::nullopt}, enter{"Enter", "Enter", "\r"};
  std::size_t sent = 0;
  auto press = [&](const BoardKeyRecord& key, std::vector<std::string> blocks, const char* what) {
    handle_board_key(true, key);
    ASSERT_TRUE(eventually([&] { return commits(board) == sent + 1; })) << what;
    ++sent;
    EXPECT_EQ(peer_texts(board, id), blocks) << what;
    EXPECT_TRUE(host_keys().empty()) << what << ": a handled key is not the host's";
  };

  edit(s, id, 3, 3);  // after the emoji's two UTF-16 units
  press(backspace, {"ab"}, "Backspace after a surrogate pair");
  handle_board_key(false, backspace);
  EXPECT_EQ(host_keys(), std::vector<std::string>{"Backspace up"});
  press(enter, {"a", "b"}, "Enter splits the paragraph at the caret");
  press(backspace, {"ab"}, "Backspace at a paragraph's start merges it");
  press({"KeyQ", "й", "й"}, {"aйb"}, "a letter at the caret");

  s.scene->world.get_mut<plugin_text::TextBoxContent>(*s.scene->world.resolve_entity(id))->single_line = true;
  handle_board_key(true, enter);
  EXPECT_EQ(host_keys(), std::vector<std::string>{"Enter"}) << "Enter in a single line is the host's";

  // A write that cannot be sent is logged, asks for a reload and still keeps the key (the
  // host's Enter ended the single-line edit, so it begins again).
  edit(s, id, 1, 1);
  s.writer_outgoing.reset();
  testing::LogCapture log;
  handle_board_key(true, {"KeyX", "x", "x"});
  EXPECT_TRUE(log.has("canonical native key failed: canonical desktop outgoing queue unavailable"));
  EXPECT_EQ(take_reload_requests(), std::vector<std::string>{board});
  EXPECT_TRUE(host_keys().empty());
}

TEST_F(TextWriteTest, NativeFormatsOfATextUnderEditGoToTheDocument) {
  const std::string board = "text-format";
  const std::uint64_t id = kTextBand + 64;
  BoardSession* opened = open_active(board, json::array({text_spawn(id, "hello")}));
  ASSERT_TRUE(opened);
  BoardSession& s = *opened;
  const std::uint64_t ids[] = {id};
  auto span_attributes = [&] {
    auto target = canonical_text_edit_target(s);
    EXPECT_TRUE(target.has_value());
    if (!target || target->edit.blocks.empty() || target->edit.blocks[0].spans.empty()) return json();
    return target->edit.blocks[0].spans[0].attributes.get();
  };
  auto format = [&](const char* name, json value = nullptr) {
    json patch = {{"format", name}};
    if (!value.is_null()) patch["value"] = std::move(value);
    apply_element_props("text", ids, std::move(patch));
  };

  edit(s, id, 0, 5);
  format("bold");
  EXPECT_EQ(span_attributes().value("bold", json()), json(true));
  // The selection now reports bold: the toggle clears it.
  edit(s, id, 0, 5);
  format("bold");
  EXPECT_FALSE(span_attributes().contains("bold")) << span_attributes();
  edit(s, id, 0, 5);
  format("textColor", {{"color", {1, 0.5, 0}}});
  EXPECT_EQ(span_attributes().value("color", json()), json("#FF8000"));
  edit(s, id, 0, 5);
  format("fontSize", {{"size", 24}});
  EXPECT_EQ(span_attributes().value("fontSize", json()), json(24));
  ASSERT_TRUE(eventually([&] { return commits(board) == 4; }));

  // A list kind acts on the paragraphs even with a collapsed caret, and toggles back.
  auto block_kind = [&] {
    ++readers;
    board_peer::YjsDoc reader(yjs, "format-reader-" + std::to_string(readers), 290 + readers, kTextModes);
    reader.apply(*client::base64_decode(ws_stats(board).at("update_b64").get<std::string>()));
    return reader.texts().at(std::to_string(id) + "/text.content").at(0).at("attrs").value("kind", "");
  };
  edit(s, id, 2, 2);
  format("bulletList");
  ASSERT_TRUE(eventually([&] { return commits(board) == 5; }));
  EXPECT_EQ(block_kind(), "bullet");
  edit(s, id, 2, 2);
  format("bulletList");
  ASSERT_TRUE(eventually([&] { return commits(board) == 6; }));
  EXPECT_EQ(block_kind(), "paragraph");

  // Bold on a collapsed caret is no native edit: the text plugin's patch takes it.
  edit(s, id, 2, 2);
  const auto counter = s.text_batch.text_event_counter;
  format("bold");
  EXPECT_EQ(s.text_batch.text_event_counter, counter);
  EXPECT_EQ(commits(board), 6u);
}

// A peer's edit of the text an open editor holds: the caret and selection stay with their text
// (a relative position in the document), so the next typed character lands where the user's
// caret was in the text, not at its old index.
TEST_F(TextWriteTest, TheCaretOfAnOpenEditorFollowsAPeersEditOfItsText) {
  struct Case {
    const char* what;
    std::uint32_t from, to;  // the selection typed over first, in "hello world"
    json peer_ops;           // in block 0 of the text after "ABC" is typed
    std::string after;       // once "D" is typed
  };
  const std::vector<Case> cases{
      {"insert before the caret", 5, 5, {{{"op", "text_insert"}, {"offset", 0}, {"text", "ZZ"}}}, "ZZhelloABCD world"},
      {"insert after the caret", 5, 5, {{{"op", "text_insert"}, {"offset", 10}, {"text", "YY"}}}, "helloABCD wYYorld"},
      {"delete before the caret", 5, 5, {{{"op", "text_delete"}, {"offset", 0}, {"length", 2}}}, "lloABCD world"},
      {"delete around the caret", 5, 5, {{{"op", "text_delete"}, {"offset", 3}, {"length", 7}}}, "helDorld"},
      {"insert and delete before, at the end of the text", 11, 11,
       {{{"op", "text_insert"}, {"offset", 0}, {"text", "ZZ"}}, {{"op", "text_delete"}, {"offset", 2}, {"length", 6}}},
       "ZZworldABCD"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string board = "text-follow" + std::to_string(++n);
    const std::uint64_t id = kTextBand + 70 + n;
    auto s = open_with_texts(board, json::array({text_spawn(id, "hello world")}));
    ASSERT_TRUE(s) << c.what;
    edit(*s, id, c.from, c.to);
    ASSERT_TRUE(canonical_apply_local_text(*s, "ABC").has_value()) << c.what;
    ASSERT_TRUE(eventually([&] { return commits(board) == 1; })) << c.what;

    // The peer starts from the service's document, which holds the typed text.
    board_peer::YjsDoc peer(yjs, "text-follow-peer-" + board, 300 + n, kTextModes);
    peer.apply(*client::base64_decode(ws_stats(board).at("update_b64").get<std::string>()));
    json ops = c.peer_ops;
    for (json& op : ops) {
      op["entity"] = id;
      op["component"] = "text.content";
      op["block"] = 0;
    }
    const auto update = peer.commit(ops);
    ASSERT_FALSE(update.empty()) << c.what;
    service.command({{"cmd", "apply"}, {"board", board}, {"update_b64", client::base64_encode(update)}});
    ASSERT_TRUE(remote_apply_task(*s, board, {client::RemoteUpdate{update, 100}})) << c.what;

    ASSERT_TRUE(canonical_apply_local_text(*s, "D").has_value()) << c.what;
    ASSERT_TRUE(eventually([&] { return commits(board) == 2; })) << c.what;
    EXPECT_EQ(peer_texts(board, id), std::vector<std::string>{c.after}) << c.what;
    auto target = canonical_text_edit_target(*s);
    ASSERT_TRUE(target.has_value()) << c.what;
    ASSERT_EQ(target->edit.blocks.size(), 1u) << c.what;
    std::string world_text;
    for (const auto& span : target->edit.blocks[0].spans) world_text += span.text;
    EXPECT_EQ(world_text, c.after) << c.what << ": the world reads as the document";
  }
}

// A delete around a selection collapses it where the deleted text was.
TEST_F(TextWriteTest, APeersDeleteAroundTheSelectionCollapsesIt) {
  const std::string board = "text-collapse";
  const std::uint64_t id = kTextBand + 80;
  auto s = open_with_texts(board, json::array({text_spawn(id, "hello world")}));
  ASSERT_TRUE(s);
  edit(*s, id, 4, 7);  // "o w"
  board_peer::YjsDoc peer(yjs, "text-collapse-peer", 320, kTextModes);
  peer.apply(*client::base64_decode(ws_stats(board).at("update_b64").get<std::string>()));
  const auto update = peer.commit(json::array(
      {{{"op", "text_delete"}, {"entity", id}, {"component", "text.content"}, {"block", 0}, {"offset", 2}, {"length", 7}}}));
  ASSERT_TRUE(remote_apply_task(*s, board, {client::RemoteUpdate{update, 100}}));
  auto target = canonical_text_edit_target(*s);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(std::pair(target->edit.anchor.block, target->edit.anchor.offset), std::pair(0u, 2u));
  EXPECT_EQ(std::pair(target->edit.caret.block, target->edit.caret.offset), std::pair(0u, 2u));
  ASSERT_TRUE(canonical_apply_local_text(*s, "D").has_value());
  ASSERT_TRUE(eventually([&] { return commits(board) == 1; }));
  EXPECT_EQ(peer_texts(board, id), std::vector<std::string>{"heDld"});
}

TEST(CanonicalWriter, WithoutADocumentATextWriteReportsTheMissingDoc) {
  BoardSession s;
  auto r = canonical_write_text(s, renderer::Entity{}, kTextBand + 1, core::TextEditSnapshot{},
                                core::yrs_map::InsertTextRequest{0, json::object(), {}, "x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "canonical desktop Doc unavailable");
}

}  // namespace
}  // namespace tarvel::desktop::board
