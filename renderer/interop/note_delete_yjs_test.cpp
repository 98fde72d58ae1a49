// A sticky note with reaction badges deleted by the user: its badges and the reaction button are
// the note plugin's own local children, so the commit deletes the note alone and writes nothing
// of them into the board document; undo brings the note back with its reactions.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tarvel::renderer::note_delete
