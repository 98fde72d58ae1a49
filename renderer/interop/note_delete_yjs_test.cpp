// A sticky note with reaction badges deleted by the user: its badges and the reaction button are
// the note plugin's own local children, so the commit deletes the note alone and writes nothing
// of them into the board document; undo brings the note back with its reactions.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "converge_board.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "host_history_steps.hpp"
#include "tarvel/renderer/host/commits.hpp"

namespace tarvel::renderer::note_delete {
namespace {

using namespace board_peer;
using testing::ConvergeBoard;

constexpr std::uint64_t kNote = (std::uint64_t{1} << 32) + 10;

// By the Delete key, and by the selection toolbar's delete (the selection's despawns applied as
// the host's world commands).
class NoteDeleteYjs : public ::testing::TestWithParam<bool> {};

TEST_P(NoteDeleteYjs, DeletingANoteWithReactionsWritesTheNoteAlone) {
  const bool by_key = GetParam();
  YjsProcess process;
  ConvergeBoard board(process, "note-delete");
  const json reactions = {{{"emoji", "Fire"}, {"userId", "u1"}, {"displayName", "Ann"}},
                          {{"emoji", "👍"}, {"userId", "u2"}, {"displayName", "Bob"}}};
  board.peer(json::array({{{"op", "spawn"},
                           {"entity", kNote},
                           {"components",
                            {{{"type", "sticker"}, {"x", 0}, {"y", 0}, {"width", 160}, {"height", 180},
                              {"color", "#FFF59D"}, {"reactions", reactions}}}}}}));
  for (int i = 0; i < 4; ++i) board.frame();
  if (HasFatalFailure()) return;
  const auto note = board.entity(kNote);
  ASSERT_TRUE(note);
  const auto* link = board.host().world.get<plugin_sticker::StickerReactionLink>(*note);
  ASSERT_NE(link, nullptr);
  ASSERT_EQ(link->badges.size(), 2u) << "the note shows its two reactions";
  const json before = board.document();

  board.click({0, -40});
  ASSERT_EQ(board.host().tool_state().selection.size(), 1u);
  if (by_key) {
    board.key("Delete");
  } else {
    apply_world_commands(board.host(), std::vector<core::WorldCommand>{core::WorldCommand::Despawn{note->to_bits()}},
                         *board.host().component_registry);
    flush_host_events(board.host());
  }
  board.frame();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(board.entity(kNote)) << "the note is gone";
  std::vector<json> deletes;
  for (const json& op : board.sent_ops()) {
    EXPECT_EQ(op.value("entity", json()), json(kNote)) << "an op for something that is not the note: " << op.dump();
    if (op.value("op", "") == "delete") deletes.push_back(op);
  }
  EXPECT_EQ(deletes.size(), 1u);
  EXPECT_TRUE(board.document().empty()) << board.document().dump();

  // Undo: the note and its reactions come back, the document as before.
  ASSERT_TRUE(testing::step_host_history(board.host(), true));
  flush_host_events(board.host());
  board.frame();
  // The note comes back as the program writes it: every field of the peer's as it was.
  const json after = board.document();
  ASSERT_EQ(after.size(), 1u) << after.dump();
  for (const auto& [field, value] : before[std::to_string(kNote)]["sticker"].items())
    EXPECT_EQ(after[std::to_string(kNote)]["sticker"].value(field, json()), value) << field;
  for (const json& op : board.sent_ops()) EXPECT_EQ(op.value("entity", json()), json(kNote)) << op.dump();
}

INSTANTIATE_TEST_SUITE_P(KeyAndToolbar, NoteDeleteYjs, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ByKey" : "ByToolbar"; });

// Elements whose plugin makes children of its own (a stack's sheets and title, a frame's title,
// a file card's badge and captions, a flip card's faces, a map's connectors): deleting one
// writes the deletes of what the document holds, the element and its children with ids, and
// nothing of the local children; undo brings back just those.
struct Kind {
  const char* name;
  json components;
  json others = json::array();  // further elements the peer writes, children with ids
};

std::vector<Kind> kinds() {
  constexpr std::uint64_t kChild = kNote + 1;
  return {
      {"NoteStack",
       {{{"type", "sticker-stack"}, {"x", 0}, {"y", 0}, {"width", 176}, {"height", 176}, {"color", "#FFF59D"},
         {"text", "Plan"}}}},
      {"StickyNoteWithText",
       {{{"type", "sticker"}, {"x", 0}, {"y", 0}, {"width", 160}, {"height", 180}, {"color", "#FFF59D"},
         {"blocks", {{{"type", "paragraph"}, {"spans", {{{"text", "Two words"}}}}}}},
         {"reactions", {{{"emoji", "Fire"}, {"userId", "u1"}, {"displayName", "Ann"}}}}}}},
      {"Frame",
       {{{"type", "transform"}, {"position", {0, 0}}},
        {{"type", "frame"}, {"title", "Plan"}, {"width", 300}, {"height", 200}}}},
      {"FileCard", {{{"type", "file"}, {"x", 0}, {"y", 0}, {"fileName", "report.pdf"}, {"sizeBytes", 1536}}}},
      {"FlipCard",
       {{{"type", "flip-card"}, {"x", 0}, {"y", 0}, {"width", 240}, {"height", 160},
         {"front", {{"blocks", {{{"type", "paragraph"}, {"spans", {{{"text", "Front"}}}}}}}}}}}},
      {"MindMap",
       {{{"type", "entity_type"}, {"entity_type", "mindmap-node"}},
        {{"type", "mindmap.node"}, {"root", kNote}, {"x", 0}, {"y", 0}, {"title", "Root"}}},
       json::array({{{"op", "spawn"},
                     {"entity", kChild},
                     {"components",
                      {{{"type", "entity_type"}, {"entity_type", "mindmap-node"}},
                       {{"type", "mindmap.node"}, {"root", kNote}, {"parent", kNote}, {"title", "Child"}}}}}})},
  };
}

class ElementDeleteYjs : public ::testing::TestWithParam<std::size_t> {
 protected:
  static void SetUpTestSuite() { process = std::make_unique<YjsProcess>(); }
  static void TearDownTestSuite() { process.reset(); }
  static inline std::unique_ptr<YjsProcess> process;
};

TEST_P(ElementDeleteYjs, DeletingAnElementWritesOnlyWhatTheDocumentHolds) {
  const Kind kind = kinds()[GetParam()];
  ConvergeBoard board(*process, std::string("delete-") + kind.name);
  json ops = json::array({{{"op", "spawn"}, {"entity", kNote}, {"components", kind.components}}});
  for (const json& op : kind.others) ops.push_back(op);
  board.peer(ops);
  for (int i = 0; i < 4; ++i) board.frame();
  if (HasFatalFailure()) return;
  const auto element = board.entity(kNote);
  ASSERT_TRUE(element);
  const std::set<std::uint64_t> held = board.ids();
  ASSERT_EQ(held.size(), 1 + kind.others.size());

  apply_world_commands(board.host(), std::vector<core::WorldCommand>{core::WorldCommand::Despawn{element->to_bits()}},
                       *board.host().component_registry);
  flush_host_events(board.host());
  board.frame();
  if (HasFatalFailure()) return;
  std::set<std::uint64_t> deleted;
  for (const json& op : board.sent_ops()) {
    const std::uint64_t id = op.value("entity", std::uint64_t{0});
    EXPECT_TRUE(held.contains(id)) << "an op for something the document does not hold: " << op.dump();
    if (op.value("op", "") == "delete") deleted.insert(id);
  }
  EXPECT_EQ(deleted, held);
  EXPECT_TRUE(board.document().empty()) << board.document().dump();

  ASSERT_TRUE(testing::step_host_history(board.host(), true));
  flush_host_events(board.host());
  board.frame();
  EXPECT_EQ(board.ids(), held) << "undo brings back what the document held";
  for (const json& op : board.sent_ops()) EXPECT_TRUE(held.contains(op.value("entity", std::uint64_t{0}))) << op.dump();
  const json live = board.live_picture(held);
  EXPECT_EQ(live, board.fresh_picture(held)) << testing::picture_difference(live, board.fresh_picture(held));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ElementDeleteYjs, ::testing::Range<std::size_t>(0, kinds().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return kinds()[info.param].name; });

}  // namespace
}  // namespace tarvel::renderer::note_delete
