// Following, summoning and presenting through `update`, between two participants of one board
// on the stand-in: what the other one receives, and what is refused without sending.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/presence.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Puts two participants on one board: session() is ours, as u1, and theirs is a second session as
// u2. Tests drive ours through update and read what reaches theirs, so sending is checked from the
// receiving end.
class FollowThroughUpdate : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    service.command({{"cmd", "user"}, {"id", "u2"}, {"token", "t2"}});
    ASSERT_TRUE(open("together"));
    board::LoadedBoard other = loaded("together");
    // The second session reuses the loaded board data but connects with u2's token, which must be
    // set before the session is built.
    other.connection->token = "t2";
    auto built = board::build_board_session(device, queue, std::move(other));
    ASSERT_TRUE(built.has_value()) << built.error();
    theirs = std::move(*built);
    board::reset_follow_state("u2");
    board::own_participant_id_tls() = "u1";
    board::publish_board_shared(std::make_shared<board::BoardSharedState>());  // the board is on show
    // Waits until the service counts both sockets, because a message sent before the other side
    // has joined might not reach it.
    ASSERT_TRUE(testing::eventually([&] { return service.command({{"cmd", "ws_stats"}, {"board", "together"}}).at("sockets") == 2; }));
    state.tabs.push_back(BoardTab{"together", "T"});
    state.active_tab = 1;
  }
  void TearDown() override {
    // The second session goes first, while the base fixture is still up. The shared board, own id
    // and follow state live outside the fixture, so they are cleared to keep them out of the next
    // test.
    theirs.reset();
    board::publish_board_shared(nullptr);
    board::own_participant_id_tls().clear();
    board::reset_follow_state("");
    BoardSessionTest::TearDown();
  }

  // Everything the other participant received from us, once a marker sent last has arrived.
  std::vector<json> received() {
    // Each call uses a new number, so a cursor left over from an earlier call cannot end this one
    // too soon. This relies on messages arriving in the order they were sent.
    const float marker = static_cast<float>(++markers);
    EXPECT_TRUE(session().outgoing->send(client::RealtimeOutgoing::Preview{{{"cursor", {{"x", marker}, {"y", 0}}}}}).has_value());
    std::vector<json> out;
    // An empty queue returns false and the poll tries again, while out keeps what earlier tries
    // collected. Cursor messages are left out of the result.
    EXPECT_TRUE(testing::eventually([&] {
      while (auto e = theirs->named_events->try_recv()) {
        if (e->payload.contains("cursor")) {
          if (e->payload["cursor"]["x"] == marker) return true;
          continue;
        }
        out.push_back(std::move(e->payload));
      }
      return false;
    }));
    return out;
  }

  AppState state;
  std::unique_ptr<board::BoardSession> theirs;
  int markers = 0;
};

TEST_F(FollowThroughUpdate, SummonEveryoneOrOneParticipant) {
  state.open_header_dropdown = "summon";
  state.summon_picker_open = true;
  state.participant_search = "ан";
  update(state, Message::SummonToMyView{std::nullopt});
  EXPECT_FALSE(state.open_header_dropdown);
  EXPECT_FALSE(state.summon_picker_open);
  EXPECT_TRUE(state.participant_search.empty());
  update(state, Message::SummonToMyView{std::string("u2")});
  const std::vector<json> sent = received();
  ASSERT_EQ(sent.size(), 2u);
  // No target goes out as JSON null and addresses everyone; a named participant goes out as the id
  // string.
  EXPECT_TRUE(sent[0]["summon"]["target"].is_null());
  EXPECT_EQ(sent[0]["summon"]["byId"], session().session_id);
  EXPECT_EQ(sent[0]["client_id"], session().session_id);
  EXPECT_EQ(sent[0]["summon"]["by"], "");
  EXPECT_EQ(sent[1]["summon"]["target"], "u2");
}

TEST_F(FollowThroughUpdate, WithoutARealtimeLinkASummonWarnsExactlyOnce) {
  // Takes the link out and leaves nullopt behind, so the session looks disconnected. It must be
  // put back before received(), which sends its marker through it.
  auto link = std::exchange(session().outgoing, std::nullopt);
  state.open_header_dropdown = "summon";
  state.summon_picker_open = true;
  state.participant_search = "x";
  update(state, Message::SummonToMyView{std::nullopt});
  session().outgoing = std::move(link);
  const auto records = logs();
  EXPECT_EQ(std::ranges::count_if(records, [](const testing::LogRecord& r) {
              return r.message == "summon skipped: no realtime connection" && r.target == "tarvel::board::follow" &&
                     r.level == utils::LogLevel::Warn;
            }),
            1);
  EXPECT_FALSE(state.open_header_dropdown);
  EXPECT_FALSE(state.summon_picker_open);
  EXPECT_TRUE(state.participant_search.empty());
  // With the link restored, this shows that the summon was dropped and not held back for later.
  EXPECT_TRUE(received().empty());
}

TEST_F(FollowThroughUpdate, RefusedFollowsSendNothingAndPresentingSendsOnAndOff) {
  // Oneself, an empty id, stopping while not following, rejoining with no presenter.
  update(state, Message::FollowParticipant{"u1"});
  // The fixture sets our own id to u1, so the follow before this one was aimed at oneself.
  update(state, Message::FollowParticipant{""});
  update(state, Message::StopFollowing{});
  update(state, Message::RejoinPresentation{});
  EXPECT_FALSE(board::follow_state_tls().followed_user);
  EXPECT_TRUE(received().empty());

  // Filled with an arbitrary view so that clearing it can be seen.
  board::follow_state_tls().last_sent_view = board::LastSentView{1, 2, 1, 5};
  update(state, Message::TogglePresenterMode{});
  EXPECT_FALSE(board::follow_state_tls().last_sent_view);  // the view goes out on the next frame
  board::follow_state_tls().last_sent_view = board::LastSentView{1, 2, 1, 5};
  update(state, Message::TogglePresenterMode{});
  EXPECT_TRUE(board::follow_state_tls().last_sent_view);  // only switching on clears it
  std::vector<json> present;
  // Keeps the presenting messages alone, since other kinds may arrive between them.
  for (json& m : received())
    if (m.contains("present")) present.push_back(m["present"]);
  EXPECT_EQ(present, (std::vector<json>{{{"active", true}}, {{"active", false}}}));

  // Following them and stopping sends the target and then null.
  update(state, Message::FollowParticipant{"u2"});
  update(state, Message::StopFollowing{});
  std::vector<json> follows;
  for (json& m : received())
    if (m.contains("follow")) follows.push_back(m["follow"]["target"]);
  EXPECT_EQ(follows, (std::vector<json>{"u2", nullptr}));
}

TEST_F(FollowThroughUpdate, GoingToAnUnknownParticipantOnlyClosesThePanel) {
  state.participants_panel_open = true;
  // With nobody of that id there is no view to go to, yet the panel still closes.
  update(state, Message::GoToParticipant{"nobody"});
  EXPECT_FALSE(state.participants_panel_open);
  state.participants_panel_open = true;
  update(state, Message::OpenSummonPicker{});
  EXPECT_TRUE(state.summon_picker_open);
  update(state, Message::ParticipantSearchChanged{"Ан"});
  EXPECT_EQ(state.participant_search, "Ан");
}

}  // namespace
}  // namespace tarvel::desktop
