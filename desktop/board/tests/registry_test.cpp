// The registry's borrow, the snapshot readers' defaults, the board file names
// and the writer client id.
#include <gtest/gtest.h>

#include <set>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"

namespace tarvel::desktop::board {
namespace {

// Publishes board snapshots and reads them back through free reader functions, borrows the runtime
// registry, turns board ids into file names and draws writer client ids. The published snapshot
// and the session file path are shared state that outlives a test. The first test therefore clears
// the snapshot before it reads defaults, and the tests that set either value put null or nullopt
// back at their end.
TEST(BoardSnapshot, ReadersGiveTheirDefaultsBeforeAnyBoardIsDrawn) {
  publish_board_shared(nullptr);
  EXPECT_EQ(current_zoom_percent(), 100u);
  EXPECT_EQ(board_viewport_size(), (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_TRUE(remote_cursors_visible());
  EXPECT_FALSE(board_font_loading("Roboto"));
  EXPECT_TRUE(board_participants().empty());
  EXPECT_FALSE(board_camera_moving());
  EXPECT_FALSE(board_text_editing());
  EXPECT_FALSE(board_in_table());
}

TEST(BoardSnapshot, RemoteCursorsAreHiddenOnlyByAnExplicitFalse) {
  // The setting has three states: absent and true both show the cursors, so only a stored false
  // may hide them.
  for (const auto& [visibility, shown] : std::vector<std::pair<std::optional<bool>, bool>>{
           {std::nullopt, true}, {false, false}, {true, true}}) {
    auto state = std::make_shared<BoardSharedState>();
    state->remote_cursors_visibility = visibility;
    state->zoom_percent = 250;
    state->loading_fonts = {"Roboto"};
    publish_board_shared(state);
    EXPECT_EQ(remote_cursors_visible(), shown);
    EXPECT_EQ(current_zoom_percent(), 250u);
    EXPECT_TRUE(board_font_loading("Roboto"));
  }
  // A reader's handle outlives a replacement.
  auto held = current_board_shared();
  publish_board_shared(nullptr);
  EXPECT_EQ(held->zoom_percent, 250);
}

TEST(BoardRegistry, ASecondBorrowWhileOneIsHeldAborts) {
  // The death statement runs in a child process, so the borrow that aborts there leaves this
  // process's registry free for the borrows below.
  EXPECT_DEATH(
      {
        auto first = board_runtimes_tls();
        auto second = board_runtimes_tls();
      },
      "board registry borrowed twice");
  { auto once = board_runtimes_tls(); }
  auto again = board_runtimes_tls();  // released borrows can be taken again
  EXPECT_EQ(again.find("none"), nullptr);
}

TEST(BoardFiles, IdsArePercentEncodedIntoTheirFileName) {
  struct Case {
    std::string id;
    std::string file;
  };
  // A slash becomes %2F while dots stay, so "../up" remains one path component. The id with a zero
  // byte needs its explicit length of 3, since a plain literal would end at "a".
  const std::vector<Case> cases{{"b1", "b1.json"},
                                {"3f2a-9c_x.y~z", "3f2a-9c_x.y~z.json"},
                                {"../up", "..%2Fup.json"},
                                {"a/b", "a%2Fb.json"},
                                {std::string("a\0b", 3), "a%00b.json"},
                                {"доска", "%D0%B4%D0%BE%D1%81%D0%BA%D0%B0.json"}};
  for (const auto& c : cases) EXPECT_EQ(board_file_name(c.id), c.file);

  set_session_file_path(std::nullopt);
  EXPECT_FALSE(pending_commit_path("b1").has_value());
  set_session_file_path(std::filesystem::path("session.json"));
  EXPECT_FALSE(pending_commit_path("b1").has_value());  // no parent directory
  set_session_file_path(std::filesystem::path("/home/u/.config/tarvel/session.json"));
  EXPECT_EQ(pending_commit_path("../x"), std::filesystem::path("/home/u/.config/tarvel/pending/..%2Fx.json"));
  // The encoded id cannot climb out of the pending directory.
  EXPECT_EQ(pending_commit_path("../x")->parent_path(), std::filesystem::path("/home/u/.config/tarvel/pending"));
  set_session_file_path(std::nullopt);
}

TEST(WriterClientId, LiesInTheWriterBand) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t id = new_writer_client_id();
    EXPECT_GE(id, 1u);
    EXPECT_LT(id, std::uint64_t{1} << 52);
    seen.insert(id);
  }
  // Repeats are tolerated, but 200 draws giving 150 or fewer distinct ids would mean too narrow a
  // source.
  EXPECT_GT(seen.size(), 150u);
}

}  // namespace
}  // namespace tarvel::desktop::board
