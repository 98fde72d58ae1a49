// Two participants of one board on the service stand-in, each signed in as their own user:
// ours is the active board's session driven frame by frame on a test clock, theirs a second
// session whose realtime link we send on and read from. Following, presenting, summoning,
// laser trails, gesture previews, shared media playback and the timer and voting items.
#include <gtest/gtest.h>

#include <cmath>

#include "board_fixture.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/laser_trail.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/presence.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::eventually;
using testing::LogCapture;

// The fixture holds two sessions of one board in one process. Payloads leave through the second
// session's outgoing queue, pass the service and are handled when a frame of ours runs; our
// answers are read back from the second session's event queue. Most state checked here sits in
// per-thread containers, so setup clears them and teardown takes both sessions and the clock away
// again. A payload counts as handled only once a cursor sent after it has shown up, which is why
// the tests send through one helper. The last test needs neither service nor sessions: it feeds
// events and times straight to a canvas host.
constexpr const char* kPresenceBoard = "together";

class PresenceTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    const BlitPipeline* blit = ensure_blit_pipeline(device, gpu::TextureFormat::Rgba8UnormSrgb);
    ASSERT_NE(blit, nullptr);
    resources = {blit->layout, blit->sampler};
    // The clock captures the fixture by reference to this, so TearDown has to replace it before
    // the fixture is gone. Tests move time by changing now.
    set_now_ms([this] { return now; });
    // These per-thread containers outlive a single test; without clearing them, an earlier test's
    // cursors and queued updates would count in this one.
    remote_presence_tls().clear();
    outgoing_presence_tls().clear();
    board_timer_updates_tls().clear();
    board_voting_updates_tls().clear();
    board_media_playback_updates_tls().clear();

    // The service has to know u2 and its token before the second session connects with that token.
    service.command({{"cmd", "user"}, {"id", "u2"}, {"token", "t2"}});
    seed(kPresenceBoard, json::array());
    LoadedBoard mine = loaded(kPresenceBoard);
    // Both sessions get u2 as owner, which is what lets the other participant present to us.
    mine.owner_id = "u2";
    auto ours = build_board_session(device, queue, std::move(mine));
    ASSERT_TRUE(ours.has_value()) << ours.error();
    // From here the registry owns our session; ours() and host() look it up there by board id,
    // while frame() passes only the id.
    board_runtimes_tls().insert(kPresenceBoard, std::move(*ours));
    active_board_id_tls() = kPresenceBoard;
    own_participant_id_tls() = "u1";

    LoadedBoard other = loaded(kPresenceBoard);
    other.owner_id = "u2";
    // The token is what makes the second link sign in as u2 instead of as our own user.
    other.connection->token = "t2";
    auto built = build_board_session(device, queue, std::move(other));
    ASSERT_TRUE(built.has_value()) << built.error();
    theirs = std::move(*built);
    // Preview entries expire by the host's clock: it reads the test's.
    host().now_ms = [this] { return now; };
    reset_follow_state("u2");  // building theirs reset the thread's follow state too
    // Both links must be counted by the service before a test sends anything across; the frame
    // after that lets our session run once before the first payload.
    ASSERT_TRUE(eventually([&] { return sockets(kPresenceBoard) == 2; }));
    frame();
  }
  // Ends both sessions while the test clock is still installed, and drops the clock last because
  // it reads a member of this fixture.
  void TearDown() override {
    theirs.reset();
    board_runtimes_tls().remove(kPresenceBoard).reset();
    active_board_id_tls().clear();
    own_participant_id_tls().clear();
    publish_board_shared(nullptr);
    set_now_ms({});
  }

  // Valid only between the insert in SetUp and the remove in TearDown, since the lookup result is
  // dereferenced unchecked.
  BoardSession& ours() { return *board_runtimes_tls().find(kPresenceBoard); }
  renderer::CanvasHost& host() { return *ours().scene; }
  void frame() { board_actor_run(FrameInputs{kPresenceBoard, 64, 64, device, queue, 1.0f, resources}); }

  // Their payloads, then a cursor marker; frames run until ours has seen the marker, so
  // every payload before it has been handled.
  void from_them(const std::vector<json>& payloads) {
    for (const json& p : payloads) ASSERT_TRUE(theirs->outgoing->send(client::RealtimeOutgoing::Preview{p}).has_value());
    // Each call takes a new number, so a marker left by an earlier call cannot end the wait early.
    // Small whole numbers are exact in a float, which makes the == below reliable.
    const float marker = static_cast<float>(++markers);
    ASSERT_TRUE(theirs->outgoing->send(client::RealtimeOutgoing::Preview{{{"cursor", {{"x", marker}, {"y", 0}}}}}).has_value());
    ASSERT_TRUE(eventually([&] {
      // Incoming payloads are handled by running frames, so the wait has to run one per attempt
      // and not just poll.
      frame();
      auto it = remote_presence_tls().find("u2");
      return it != remote_presence_tls().end() && it->second.x == marker;
    }));
  }

  // What their link received from us so far that matches.
  std::vector<json> they_received(const char* key, std::size_t at_least) {
    // Runs no frames itself: whatever our side sends from within a frame needs a frame() before
    // this call. It returns everything matching since the test began, not just what is new.
    EXPECT_TRUE(eventually([&] {
      while (auto e = theirs->named_events->try_recv()) {
        EXPECT_EQ(e->user_id, "u1");
        // Payloads with other keys are kept too, so asking for "followView" first does not lose
        // the "follow" messages read along the way.
        received.push_back(std::move(e->payload));
      }
      return count(key) >= at_least;
    })) << key;
    std::vector<json> out;
    for (const json& p : received)
      if (p.contains(key)) out.push_back(p);
    return out;
  }
  std::size_t count(const char* key) const {
    return static_cast<std::size_t>(std::ranges::count_if(received, [&](const json& p) { return p.contains(key); }));
  }

  // Empty when the world holds no signature resource yet.
  std::string signature() {
    const auto* s = host().world.resources().get<RemotePreviewSignature>();
    return s ? s->text : std::string();
  }

  // Takes the values the controller is heading for, so the checks do not depend on how far a
  // camera movement has got.
  std::array<float, 3> camera_target() {
    const auto& c = host().camera_controller;
    return {c.to_x, c.to_y, c.to_zoom};
  }

  // Milliseconds. Far enough from zero that a last-sent time of 0 lies well outside a two-second
  // window.
  double now = 1'000'000.0;
  BlitResources resources;
  std::unique_ptr<BoardSession> theirs;
  std::vector<json> received;
  int markers = 0;
};

TEST_F(PresenceTest, FollowPresentAndSummonBetweenTwoParticipants) {
  // One payload and the full state expected after it. Rows are cumulative: each starts from what
  // the rows before it left, so moving or removing one changes the expectations of those that
  // follow.
  struct Step {
    const char* what;
    json payload;  // from them
    // Expected x, y and zoom. A row whose payload is ignored repeats the previous row's values.
    std::array<float, 3> camera;
    std::optional<std::string> followed;
    std::optional<std::string> presenter;
    // Whether u2 is among our followers, which is independent of whether we follow u2.
    bool they_follow_us;
  };
  using std::nullopt;
  // Read before any payload, as the first rows must leave the camera exactly here.
  const std::array<float, 3> home = camera_target();
  // The largest float is about 3.4e38, so 1e39 is a valid JSON number that has no finite float
  // value. The row with a missing x shows the contrast: it is still applied, going from (100, 50,
  // 2) to (0, 60, 2).
  const std::vector<Step> steps{
      {"a view of someone we do not follow", json{{"followView", {{"x", 100}, {"y", 50}, {"zoom", 2}}}}, home, nullopt,
       nullopt, false},
      {"they follow us", json{{"follow", {{"target", "u1"}}}}, home, nullopt, nullopt, true},
      {"they follow us again", json{{"follow", {{"target", "u1"}}}}, home, nullopt, nullopt, true},
      {"a follow without target", json{{"follow", json::object()}}, home, nullopt, nullopt, false},
      {"the owner presents", json{{"present", {{"active", true}}}}, home, "u2", "u2", false},
      {"the presenter's view moves our camera", json{{"followView", {{"x", 100}, {"y", 50}, {"zoom", 2}}}},
       {100, 50, 2}, "u2", "u2", false},
      {"a missing x counts as 0", json{{"followView", {{"y", 60}, {"zoom", 2}}}}, {0, 60, 2}, "u2", "u2", false},
      {"a zoom of 0 is ignored", json{{"followView", {{"x", 7}, {"y", 7}, {"zoom", 0}}}}, {0, 60, 2}, "u2", "u2", false},
      {"a position beyond f32 is ignored", json{{"followView", {{"x", 1e39}, {"y", 7}, {"zoom", 1}}}}, {0, 60, 2}, "u2",
       "u2", false},
      {"the owner stops presenting", json{{"present", {{"active", false}}}}, {0, 60, 2}, nullopt, nullopt, false},
      {"a summon of everyone moves us", json{{"summon", {{"target", nullptr}, {"x", -20}, {"y", 30}, {"zoom", 0.5}}}},
       {-20, 30, 0.5}, nullopt, nullopt, false},
      {"a summon of someone moves nobody", json{{"summon", {{"target", "u3"}, {"x", 1}, {"y", 1}, {"zoom", 1}}}},
       {-20, 30, 0.5}, nullopt, nullopt, false},
      {"a summon with a zoom beyond f32 is ignored", json{{"summon", {{"x", 1}, {"y", 1}, {"zoom", 1e39}}}},
       {-20, 30, 0.5}, nullopt, nullopt, false},
      {"only the first of the four keys counts", json{{"follow", {{"target", "u1"}}}, {"summon", {{"x", 5}}}},
       {-20, 30, 0.5}, nullopt, nullopt, true},
  };
  for (const Step& s : steps) {
    from_them({s.payload});
    EXPECT_EQ(camera_target(), s.camera) << s.what;
    const FollowState& f = follow_state_tls();
    EXPECT_EQ(f.followed_user, s.followed) << s.what;
    EXPECT_EQ(f.presenter, s.presenter) << s.what;
    EXPECT_EQ(f.followers.contains("u2"), s.they_follow_us) << s.what;
  }
  // Following them while they follow us is refused; so are oneself and an empty id.
  for (const char* id : {"u2", "u1", ""}) {
    // The last row left u2 among our followers, and u1 is our own participant id; each of the
    // three calls has to leave us following nobody.
    set_follow_target(id, false);
    EXPECT_EQ(follow_state_tls().followed_user, std::nullopt) << id;
  }
  // Our answers: the view for our new follower, and following the presenter and stopping.
  EXPECT_GE(they_received("followView", 1).size(), 1u);
  const auto follows = they_received("follow", 2);
  // One message from the start of the presentation and one from its end. The repeated presenter
  // rows and the refused calls above add none.
  ASSERT_EQ(follows.size(), 2u);
  EXPECT_EQ(follows[0]["follow"]["target"], "u2");
  EXPECT_TRUE(follows[1]["follow"]["target"].is_null());
  // The single follower is u2, from the last row.
  EXPECT_EQ(board_follow_state(), (BoardFollowState{std::nullopt, std::nullopt, 1, false}));
}

TEST_F(PresenceTest, APresentationOfSomeoneWhoIsNotTheOwnerIsIgnored) {
  // u2 still sends the payload, but our side now takes u3 for the owner, so the same message that
  // worked before must change nothing.
  follow_state_tls().board_owner_id = "u3";
  from_them({json{{"present", {{"active", true}}}}});
  EXPECT_EQ(follow_state_tls().presenter, std::nullopt);
  EXPECT_EQ(follow_state_tls().followed_user, std::nullopt);
  // Switching to another target during a presentation survives its end.
  follow_state_tls().board_owner_id = "u2";
  from_them({json{{"present", {{"active", true}}}}});
  // The end of a presentation clears the followed user only if that is still the presenter. Here
  // it is u3 by then, so it stays.
  follow_participant("u3");
  from_them({json{{"present", {{"active", false}}}}});
  EXPECT_EQ(follow_state_tls().followed_user, "u3");
}

TEST_F(PresenceTest, OurActionsReachTheOtherParticipant) {
  follow_participant("u2");
  stop_following();
  toggle_presenting();
  frame();  // the view goes out at once for a presentation
  // No target means everyone, and goes out as a null target.
  summon_to_my_view(std::nullopt);
  const auto follows = they_received("follow", 2);
  EXPECT_EQ(follows[0]["follow"]["target"], "u2");
  EXPECT_TRUE(follows[1]["follow"]["target"].is_null());
  const auto present = they_received("present", 1);
  EXPECT_EQ(present[0]["present"]["active"], true);
  EXPECT_GE(they_received("followView", 1).size(), 1u);
  const json summon = they_received("summon", 1)[0];
  EXPECT_TRUE(summon["summon"]["target"].is_null());
  // Session ids, not user ids, mark the sender here.
  EXPECT_EQ(summon["summon"]["byId"], ours().session_id);
  EXPECT_EQ(summon["client_id"], ours().session_id);
  EXPECT_EQ(summon["summon"]["by"], "");
  EXPECT_TRUE(board_follow_state().presenting);

  // Without a realtime queue the summon says so.
  LogCapture log;
  // Takes the queue out and leaves the session without one; it is put back below so that the
  // session is complete again for teardown.
  auto queue = std::exchange(ours().outgoing, std::nullopt);
  summon_to_my_view(std::nullopt);
  EXPECT_TRUE(log.has("summon skipped: no realtime connection"));
  ours().outgoing = std::move(queue);
}

TEST_F(PresenceTest, LaserTrailsTakeTheirColourAndKeepTheNewest256Points) {
  // The second component is no number and falls back to that component of the default colour,
  // 0.27, while the other two are kept.
  from_them({json{{"laser", {{"x", 1}, {"y", 2}, {"color", {1, "x", 0.5}}}}}});
  {
    const auto& trail = core::laser_trails_mut(host().world).trails.at("u2");
    EXPECT_EQ(trail.color, (std::array<float, 3>{1.0f, 0.27f, 0.5f}));
  }
  std::vector<json> points;
  // With the point at x = 1 from above this makes 258 points. The two oldest, x = 1 and x = 1000,
  // are dropped, leaving 1001 to 1256.
  for (int i = 0; i < 257; ++i) points.push_back({{"laser", {{"x", 1000 + i}, {"y", 0}}}});
  points.push_back({{"laser", {{"x", 1e39}, {"y", 0}}}});  // no finite f32: no point
  from_them(points);
  const auto& trail = core::laser_trails_mut(host().world).trails.at("u2");
  ASSERT_EQ(trail.points.size(), 256u);
  EXPECT_EQ(trail.points.front().x, 1001.0f);
  EXPECT_EQ(trail.points.back().x, 1256.0f);
  // These points carried no colour, so the trail is back to the default and does not keep the one
  // sent earlier.
  EXPECT_EQ(trail.color, (std::array<float, 3>{0.94f, 0.27f, 0.27f}));
  // Points 2000 ms old go with the next laser point.
  now += 2000.0;
  // An age of exactly 2000 ms is already enough: all 256 earlier points go and only this one
  // remains.
  from_them({json{{"laser", {{"x", 5}, {"y", 5}}}}});
  EXPECT_EQ(core::laser_trails_mut(host().world).trails.at("u2").points.size(), 1u);
}

TEST_F(PresenceTest, GesturePreviewsSurviveStrayCursorsUntilTheDragEnds) {
  const json transforms = {{"1", {{"x", 10}, {"y", 20}}}};
  // Looks the entry up anew on each call, so the checks see the current one after every payload.
  auto entry = [&]() -> const renderer::RemotePreview& { return host().remote_previews.at("u2"); };
  auto preview = [&](const char* key) {
    const json& p = entry().preview.get();
    // A missing key yields a text with the whole payload, which a failed comparison then prints.
    return p.contains(key) ? p.at(key) : json("absent in " + p.dump());
  };
  // The marker that from_them adds is itself a plain cursor update, so the checks below already
  // show the gesture outliving one.
  from_them({json{{"mode", "resize"}, {"transforms", transforms}, {"display_name", "Боб"}}});
  EXPECT_EQ(preview("mode"), "resize");
  EXPECT_EQ(entry().display_name, "Боб");
  // Kept to compare with after the clock has moved on.
  const double changed = entry().last_move_ms;
  EXPECT_EQ(signature(), "u2:resize:ttrue:hfalse:ofalse");

  now += 10.0;
  from_them({json{{"mode", "cursor"}, {"cursor", {{"x", 3}, {"y", 3}}}}});  // stray: ignored
  EXPECT_EQ(preview("mode"), "resize");
  EXPECT_EQ(preview("transforms"), transforms);

  from_them({json{{"mode", "move"}, {"transforms", transforms}}});  // the same previews: the change time stays
  // The clock is 10 ms further, and the update time follows it while the change time does not,
  // even though the mode went from resize to move.
  EXPECT_EQ(entry().last_move_ms, changed);
  EXPECT_EQ(entry().last_update_ms, now);
  from_them({json{{"mode", "move"}}});  // carried forward
  EXPECT_EQ(preview("transforms"), transforms);

  // The end of the drag is applied (and the marker cursor after it too: a plain update now).
  from_them({json{{"mode", "cursor"}, {"drag_end", true}, {"cursor", {{"x", 4}, {"y", 4}}}}});
  // The marker carries no mode, so a missing one is read as cursor.
  EXPECT_EQ(entry().preview.get().value("mode", "cursor"), "cursor");
  EXPECT_FALSE(entry().preview.get().contains("transforms"));
  EXPECT_EQ(signature(), "u2:cursor:tfalse:hfalse:ofalse");
}

// The window is common to all elements: a send for one holds back the others as well.
TEST_F(PresenceTest, MediaBroadcastsShareOneTwoSecondWindowAndSkipUnsharedElements) {
  // Element 3 is left out on purpose, as the one that is not shared.
  shared_playback_entities_tls() = {1, 2};
  // The broadcast call passes neither address nor duration; the ones expected in the message come
  // from what is remembered here.
  remember_media_playback(1, "https://a/one.mp3", "one.mp3", 30.0f);
  remember_media_playback(2, "https://a/two.mp3", "two.mp3", 40.0f);
  last_throttled_media_broadcast_tls() = 0.0;
  const double start = now;
  struct Call {
    double at;
    std::uint64_t entity;
  };
  // The first call sends. Element 2 at 1999 ms is held back by element 1's send, and at exactly
  // 2000 ms it goes out. Element 3 is never sent.
  for (const Call& c : std::vector<Call>{{start, 1}, {start + 1999.0, 2}, {start + 1999.5, 3}, {start + 2000.0, 2},
                                         {start + 2001.0, 3}}) {
    now = c.at;
    broadcast_media_playback_throttled(c.entity, "audio", 0.0f, 1.5);
  }
  // The time of the second send; the later call for element 3 has not moved it.
  EXPECT_EQ(last_throttled_media_broadcast_tls(), start + 2000.0);
  const auto sent = they_received("mediaPlayback", 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["mediaPlayback"]["entity"], 1);
  EXPECT_EQ(sent[0]["mediaPlayback"]["url"], "https://a/one.mp3");
  EXPECT_EQ(sent[0]["mediaPlayback"]["duration"], 30.0);
  EXPECT_EQ(sent[0]["mediaPlayback"]["sentAt"], start);
  EXPECT_EQ(sent[0]["client_id"], ours().session_id);
  EXPECT_EQ(sent[1]["mediaPlayback"]["entity"], 2);
  EXPECT_EQ(sent[1]["mediaPlayback"]["sentAt"], start + 2000.0);
  // SetUp does not clear these two, so they would reach the next test on this thread.
  shared_playback_entities_tls().clear();
  media_playback_states_tls().clear();
}

TEST_F(PresenceTest, TimerVotingAndMediaItemsReachTheApplicationAsTheyCome) {
  // The timer with rev 6 bears our own session id and is dropped as our echo, leaving rev 5. The
  // voting items bear no id and both arrive, in the order sent.
  from_them({json{{"timer", {{"status", "running"}, {"rev", 5}, {"byId", theirs->session_id}}}},
             json{{"voting", {{"sessionId", "v1"}}}},
             json{{"timer", {{"status", "paused"}, {"rev", 6}, {"byId", ours().session_id}}}},
             json{{"mediaPlayback", {{"entity", 4}}}, {"client_id", theirs->session_id}},
             json{{"voting", {{"sessionId", "v2"}}}}});
  ASSERT_EQ(board_timer_updates_tls().size(), 1u);
  EXPECT_EQ(board_timer_updates_tls()[0]["rev"], 5);
  ASSERT_EQ(board_voting_updates_tls().size(), 2u);
  EXPECT_EQ(board_voting_updates_tls()[1]["sessionId"], "v2");
  ASSERT_EQ(board_media_playback_updates_tls().size(), 1u);
  // A payload of shared state alone is a cursor update of its sender.
  EXPECT_EQ(host().remote_previews.at("u2").preview.get().value("mode", "cursor"), "cursor");

  // Ours goes out with our session id, which their side would filter as its own echo.
  broadcast_board_timer({std::optional<double>(now + 60000.0), 60, 60, 3.0, TimerStatus::Running});
  const json timer = they_received("timer", 1)[0]["timer"];
  EXPECT_EQ(timer["byId"], ours().session_id);
  // The end time is passed on as the absolute clock value given, not as a remaining duration.
  EXPECT_EQ(timer["endsAt"], now + 60000.0);
}

}  // namespace
}  // namespace tarvel::desktop::board

namespace tarvel::desktop::board {
namespace {

// Times are passed in as arguments, so no clock is needed. The first cursor is laid out at once in
// every case; only the wait before the second differs.
TEST(PresenceRefresh, CursorBadgesWaitLongerWhileTheCameraMovesOrADragRuns) {
  struct Case {
    const char* what;
    bool camera_moving;
    bool dragging;
    bool second_laid_out;  // a cursor 40 ms after the first
  };
  const Case cases[] = {
      {"a still camera", false, false, true},
      {"a moving camera", true, false, false},
      {"a drag in progress", false, true, false},
  };
  auto cursor_at = [](float x) {
    return client::PresenceEvent{"u2", json{{"mode", "cursor"}, {"cursor", {{"x", x}, {"y", 0}}}}};
  };
  for (const Case& c : cases) {
    // A new host per case, so no layout time carries over from the case before.
    auto host = renderer::create_canvas_host(composition::default_plugin_set());
    std::size_t laid_out = 0;
    // Other host events add 0, so only cursor layouts are counted.
    host->event_callback = [&](core::HostEvent e) { laid_out += e.name == "remote_cursors"; };
    host->camera_moving = c.camera_moving;
    host->tool_state().drag_texture_requested = c.dragging;
    handle_presence_items(*host, {cursor_at(0)}, 1000.0);
    ASSERT_EQ(laid_out, 1u) << c.what;
    // 40 ms after the first and at another position: long enough with a still camera, too soon
    // during a camera movement or a drag.
    handle_presence_items(*host, {cursor_at(30)}, 1040.0);
    EXPECT_EQ(laid_out, c.second_laid_out ? 2u : 1u) << c.what;
  }
}

}  // namespace
}  // namespace tarvel::desktop::board
