// The board frame on a headless device: building the waiting board, the
// offscreen ring, the blit binding, and the presence bookkeeping on a clock the
// test sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "board_fixture.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::LogCapture;

// Above 32 bits on purpose of the test data: cut to 32 bits this id would become 2 and no longer
// name the shape.
constexpr std::uint64_t kActorShape = (std::uint64_t{1} << 32) + 2;

// A snapshot-file board with one red rectangle.
LoadedBoard red_board(const std::string& id) {
  // The shape is 10 × 5 around a simple position, so in a 320 × 200 frame its fitted size can be
  // worked out by hand, as the first test does.
  LoadedBoard board;
  board.board_id = id;
  board.title = "Красная";
  board.grid_type = "none";
  board.background_color = "#FFFFFF";
  board.snapshot_state = {{"entities",
                           {{{"id", kActorShape},
                             {"components",
                              {{{"type", "transform"}, {"position", {0, 0}}},
                               {{"type", "shape"}, {"shape", "rect"}, {"size", {10, 5}}, {"fill", "#FF0000"}}}}}}}};
  return board;
}

// Gives each test a device, a clock it moves by hand and fresh presence, follow and activity
// state. That state is thread-local and outlives a test, so it is reset in SetUp and not left to
// destructors.
class ActorTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Has to come before the first frame: the pipeline's layout and sampler are passed in with
    // each frame's inputs.
    const BlitPipeline* blit = ensure_blit_pipeline(device, gpu::TextureFormat::Rgba8UnormSrgb);
    ASSERT_NE(blit, nullptr);
    resources = {blit->layout, blit->sampler};
    // The hook reads this fixture's member, so TearDown has to clear it before the fixture is
    // gone.
    set_now_ms([this] { return now; });
    remote_presence_tls().clear();
    follow_state_tls() = {};
    board_last_activity_ms_tls() = 0.0;
  }
  void TearDown() override {
    set_now_ms({});
    for (const auto& id : built) {
      // Both records of a board are cleared, its session and its open mark, so a later test may
      // use the same id.
      board_runtimes_tls().remove(id).reset();
      remove_open_board(id);
    }
  }

  FrameInputs inputs(const std::string& id, std::uint32_t w = 320, std::uint32_t h = 200, float scale = 1.0f) {
    return FrameInputs{id, w, h, device, queue, scale, resources};
  }

  // Building happens inside board_actor_run, so one frame has already run when this returns. The
  // id is noted before that frame, so TearDown cleans up even after a failed build. The reference
  // holds until TearDown removes the session.
  BoardSession& frame_of_new_board(const std::string& id) {
    put_loaded_board(red_board(id));
    built.push_back(id);
    board_actor_run(inputs(id));
    BoardSession* s = board_runtimes_tls().find(id);
    EXPECT_NE(s, nullptr);
    return *s;
  }

  // Channels a realtime session would hold, attached to a built session.
  struct Link {
    utils::tasks::Sender<client::PresenceEvent> presence;
    utils::tasks::Receiver<client::RealtimeOutgoing> outgoing;
  };
  // The test keeps the far ends: it sends presence as the server would and receives what the board
  // sends out. The session id is what the board compares to recognise its own messages.
  Link attach_link(BoardSession& s, std::string session_id) {
    auto [ptx, prx] = utils::tasks::unbounded_channel<client::PresenceEvent>();
    auto [otx, orx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
    s.named_events.emplace(std::move(prx));
    s.outgoing.emplace(std::move(otx));
    s.session_id = std::move(session_id);
    return {std::move(ptx), std::move(orx)};
  }

  // Empties the queue, so a call returns only what was sent since the last one; messages of other
  // kinds are discarded.
  static std::vector<json> previews(Link& link) {
    std::vector<json> out;
    while (auto m = link.outgoing.try_recv()) {
      if (auto* p = std::get_if<client::RealtimeOutgoing::Preview>(&m->message)) out.push_back(p->payload);
    }
    return out;
  }

  // Frames until the board asks for no more: the first ones finish what building started,
  // such as the font configuration's answer, which comes from another thread.
  void settle(BoardSession& s, const std::string& id) {
    // Each try moves the clock by only 1 ms, so callers that want an idle board still have to step
    // past the 350 ms window themselves. A failed assertion here leaves this helper, not the
    // calling test.
    ASSERT_TRUE(testing::eventually([&] {
      now += 1.0;
      board_actor_run(inputs(id));
      return !renderer::frame_pending(*s.scene) && !s.scene->redraw_requested;
    }));
  }

  // Far above the 0.0 that SetUp stores as the last activity, so a new board does not start inside
  // the 350 ms window by accident.
  double now = 1'000'000.0;
  BlitResources resources;
  std::vector<std::string> built;
};

TEST_F(ActorTest, TheWaitingBoardIsBuiltOnItsFirstFrameAndDrawn) {
  LogCapture log;
  // Marked as in flight first, so that the later check shows the frame itself clears the mark.
  ASSERT_TRUE(insert_board_in_flight("red"));
  BoardSession& s = frame_of_new_board("red");
  EXPECT_TRUE(log.has("building board red (320x200)…"));
  EXPECT_TRUE(log.has("board red ready"));
  EXPECT_TRUE(is_board_open("red"));  // the activation that follows fetches nothing
  EXPECT_FALSE(board_in_flight("red"));
  EXPECT_FALSE(has_loaded_board("red"));
  EXPECT_EQ(board_titles_tls().at("red"), "Красная");
  ASSERT_TRUE(blit_binding_tls().has_value());
  ASSERT_EQ(s.offscreen_targets.size(), 3u);
  EXPECT_EQ(s.offscreen_index, 1u);  // the first frame after a rebuild draws into the second entry
  EXPECT_EQ(s.viewport_px, (std::array<std::uint32_t, 2>{320, 200}));
  EXPECT_EQ(s.frame_counter, 1u);

  auto pixels = queue.read_texture(s.offscreen_targets[1].texture);
  ASSERT_TRUE(pixels.has_value()) << pixels.error().to_string();
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    // Four bytes per texel in rows of 320: the point (160, 100) starts at byte (100 × 320 + 160) ×
    // 4 = 128640.
    const std::size_t i = (std::size_t{y} * 320 + x) * 4;
    return std::array<int, 3>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]};
  };
  EXPECT_EQ(at(160, 100), (std::array<int, 3>{255, 0, 0}));  // the fitted rectangle's centre
  // The rectangle covers about x 140 to 180 and y 90 to 110 around the centre, so (2, 2) lies well
  // outside.
  EXPECT_NE(at(2, 2), (std::array<int, 3>{255, 0, 0}));  // off the 40 × 20 pixels of the rectangle
  const auto shared = current_board_shared();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->board_id, "red");
}

TEST_F(ActorTest, ABoardNotLoadedYetRunsNoFrame) {
  LogCapture log;
  // The binding is thread-local and may be left from an earlier test, so the check is that its
  // presence does not change, not that it is empty.
  const auto binding = blit_binding_tls();
  board_actor_run(inputs("absent"));
  EXPECT_EQ(board_runtimes_tls().find("absent"), nullptr);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(blit_binding_tls().has_value(), binding.has_value());
}

TEST_F(ActorTest, AFailedBuildIsLoggedOnceAndTheNextFramesDoNothing) {
  LogCapture log;
  LoadedBoard board = red_board("broken");
  // The component is a bare number instead of an object, which makes the build fail while commands
  // are made from the snapshot.
  board.snapshot_state = {{"entities", {{{"id", 5}, {"components", {42}}}}}};
  put_loaded_board(std::move(board));
  board_actor_run(inputs("broken"));
  // The board is put in only once, so this second frame would log another failure if the build
  // were tried again.
  board_actor_run(inputs("broken"));
  int failures = 0;
  // A test for the prefix only, adding 1 per match, because the rest of the message is the detail
  // of the error.
  for (const auto& l : log.lines) failures += l.message.rfind("build board broken failed: snapshot → commands: ", 0) == 0;
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(board_runtimes_tls().find("broken"), nullptr);
  EXPECT_FALSE(is_board_open("broken"));
}

TEST_F(ActorTest, TheRingIsRebuiltOncePerSizeChange) {
  BoardSession& s = frame_of_new_board("ring");
  for (const auto& t : s.offscreen_targets) EXPECT_EQ(t.texture.label(), "board_offscreen");
  // A copy of the targets, since a rebuild replaces the session's own and the old textures are
  // needed for comparing.
  const auto first = s.offscreen_targets;
  board_actor_run(inputs("ring"));
  EXPECT_EQ(s.offscreen_targets[0].texture, first[0].texture);
  // Same textures, next entry: the index goes from 1 to 2 without a rebuild.
  EXPECT_EQ(s.offscreen_index, 2u);
  board_actor_run(inputs("ring", 200, 100));
  ASSERT_EQ(s.offscreen_targets.size(), 3u);
  EXPECT_FALSE(s.offscreen_targets[0].texture == first[0].texture);
  // A rebuild also starts the ring over, so the index is 1 again as after the very first frame.
  EXPECT_EQ(s.offscreen_index, 1u);
  const auto second = s.offscreen_targets;
  board_actor_run(inputs("ring", 200, 100, 2.0f));  // the scale alone rebuilds nothing
  EXPECT_EQ(s.offscreen_targets[0].texture, second[0].texture);
  EXPECT_EQ(s.scale_factor, 2.0f);
  board_actor_run(inputs("ring", 1, 1));
  EXPECT_EQ(s.viewport_px, (std::array<std::uint32_t, 2>{1, 1}));
}

TEST_F(ActorTest, AFrameWithoutActivityKeepsTheLastBinding) {
  BoardSession& s = frame_of_new_board("still");
  settle(s, "still");
  // Copied, because the thread-local binding is replaced in place. An unchanged binding is how
  // these tests see that nothing was drawn.
  const gpu::BindGroup drawn = *blit_binding_tls();
  const std::uint32_t frames = s.frame_counter;
  const std::uint64_t index = s.offscreen_index;
  now += 400.0;  // past the 350 ms of activity
  board_actor_run(inputs("still"));
  EXPECT_EQ(*blit_binding_tls(), drawn);
  EXPECT_EQ(s.frame_counter, frames + 1);
  // Taken modulo the ring's size: with three entries, index 2 is followed by 0.
  EXPECT_EQ(s.offscreen_index, (index + 1) % kOffscreenRingSize);  // the ring still turns
  now += 1.0;
  // The last activity is still more than 350 ms back, so it is the request alone that makes the
  // next frame draw.
  renderer::request_redraw(*s.scene);
  board_actor_run(inputs("still"));
  EXPECT_FALSE(*blit_binding_tls() == drawn);
}

TEST(FrameSizes, ScaleAndSizeRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zero, negative and NaN scales fall back to 1, so the size calculations never divide by them.
  for (float bad : {0.0f, -1.0f, nan}) EXPECT_EQ(frame_scale(bad), 1.0f) << bad;
  EXPECT_EQ(frame_scale(1.5f), 1.5f);
  // A side below one pixel is raised to 1: 0.4 would otherwise round to 0, and a texture cannot
  // have an empty side.
  EXPECT_EQ(physical_canvas_size(0.4f, 10.0f, 1.0f), (std::array<std::uint32_t, 2>{1, 10}));
  // Halves round up: 801 × 1.5 = 1201.5 gives 1202, and 601 × 1.5 = 901.5 gives 902.
  EXPECT_EQ(physical_canvas_size(801.0f, 601.0f, 1.5f), (std::array<std::uint32_t, 2>{1202, 902}));
  EXPECT_EQ(physical_canvas_size(nan, 5.0f, 1.0f), (std::array<std::uint32_t, 2>{1, 5}));
  // A side too large for 32 bits stops at 2^32 - 1 instead of wrapping.
  EXPECT_EQ(physical_canvas_size(1e10f, 5.0f, 1.0f)[0], 4294967295u);
  // The way back from the case above: 1202 / 1.5 is about 801.3 and 902 / 1.5 about 601.3, so the
  // logical size is recovered.
  EXPECT_EQ(logical_viewport(1202, 902, 1.5f), (std::array<std::uint32_t, 2>{801, 601}));
  // A quarter of a pixel is kept at 1 here too.
  EXPECT_EQ(logical_viewport(1, 1, 4.0f), (std::array<std::uint32_t, 2>{1, 1}));
}

TEST_F(ActorTest, PresenceItemsMoveTheirParticipantsEntry) {
  BoardSession& s = frame_of_new_board("presence");
  Link link = attach_link(s, "me");
  struct Case {
    const char* what;
    json payload;
    std::optional<std::array<float, 2>> at;  // none: the entry is left as it was
    std::string name;
  };
  // The cases run in order on one participant, so each starts from the entry the last one left.
  // The second clears the name "Ann" because its payload has none, and a name that is a number
  // counts as none. The refused payloads follow an accepted one at (5, 6), so there is an entry
  // they could spoil; 1e39 is finite as a double but above float's maximum of about 3.4e38.
  const std::vector<Case> cases{
      {"cursor", {{"cursor", {{"x", 1}, {"y", 2}}}, {"display_name", "Ann"}}, std::array<float, 2>{1, 2}, "Ann"},
      {"cursor wins over laser", {{"cursor", {{"x", 3}, {"y", 4}}}, {"laser", {{"x", 9}, {"y", 9}}}}, std::array<float, 2>{3, 4}, ""},
      {"laser alone", {{"laser", {{"x", 5}, {"y", 6}}}, {"display_name", 7}}, std::array<float, 2>{5, 6}, ""},
      {"no point", {{"mode", "cursor"}}, std::nullopt, ""},
      {"x not a number", {{"cursor", {{"x", "1"}, {"y", 2}}}}, std::nullopt, ""},
      {"y beyond f32", {{"cursor", {{"x", 1}, {"y", 1e39}}}}, std::nullopt, ""},
      {"a laser x beyond f32", {{"laser", {{"x", -1e39}, {"y", 0}}}}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Copied before the frame so that a refused payload can be compared with the untouched entry.
    const auto before = remote_presence_tls();
    ASSERT_TRUE(link.presence.send({"u1", c.payload}).has_value());
    board_actor_run(inputs("presence"));
    auto& table = remote_presence_tls();
    if (!c.at) {
      EXPECT_EQ(table.size(), before.size()) << c.what;
      if (before.contains("u1")) {
        EXPECT_EQ(table.at("u1").x, before.at("u1").x) << c.what;
      }
      continue;
    }
    ASSERT_TRUE(table.contains("u1")) << c.what;
    EXPECT_EQ(table.at("u1").x, (*c.at)[0]) << c.what;
    EXPECT_EQ(table.at("u1").y, (*c.at)[1]) << c.what;
    EXPECT_EQ(table.at("u1").display_name, c.name) << c.what;
    EXPECT_EQ(table.at("u1").last_seen_ms, now) << c.what;
  }
  EXPECT_EQ(remote_cursors_tls().size(), 1u);
  const auto rgb = participant_color("u1");
  // The cursor's colour is packed as red, green, blue from the high byte down: 1F, 6F, EB would
  // make 0x1F6FEB.
  EXPECT_EQ(remote_cursors_tls()[0].color, (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2]);
}

TEST_F(ActorTest, AParticipantSilentFor15000MsIsRemovedInThatFrame) {
  BoardSession& s = frame_of_new_board("expiry");
  Link link = attach_link(s, "me");
  ASSERT_TRUE(link.presence.send({"u1", {{"cursor", {{"x", 1}, {"y", 1}}}}}).has_value());
  board_actor_run(inputs("expiry"));
  // The clock does not move during a frame, so this is the time the entry was stamped with. The
  // limit itself is already too long: 14999 ms keeps the entry, 15000 ms drops it.
  const double seen = now;
  now = seen + 14999.0;
  board_actor_run(inputs("expiry"));
  EXPECT_TRUE(remote_presence_tls().contains("u1"));
  now = seen + 15000.0;
  board_actor_run(inputs("expiry"));
  EXPECT_FALSE(remote_presence_tls().contains("u1"));
  EXPECT_TRUE(remote_cursors_tls().empty());
}

TEST_F(ActorTest, ThePaletteFollowsTheUserIdHash) {
  // h = h × 31 + byte over "a" is 97, and 97 & 7 = 1.
  EXPECT_EQ(participant_color("a"), (std::array<std::uint8_t, 3>{0x1F, 0x6F, 0xEB}));
  // No bytes leave the hash at 0, which picks the first colour.
  EXPECT_EQ(participant_color(""), (std::array<std::uint8_t, 3>{0xE0, 0x31, 0x31}));
}

TEST_F(ActorTest, CollaborationItemsAreForwardedUnlessThisClientSentThem) {
  BoardSession& s = frame_of_new_board("collab");
  Link link = attach_link(s, "me");
  // SetUp does not clear these three lists, so what an earlier test left would upset the counts.
  board_timer_updates_tls().clear();
  board_voting_updates_tls().clear();
  board_media_playback_updates_tls().clear();
  // The first timer names this client as its author and is dropped. One without an author, or with
  // a number for it, cannot be matched and is forwarded, which leaves revisions 2 and 3. For
  // playback the sender is the outer client_id: the survivor has "me" inside but came from
  // "other".
  for (const json& p : {json{{"timer", {{"byId", "me"}, {"rev", 1}}}}, json{{"timer", {{"rev", 2}}}},
                        json{{"timer", {{"byId", 5}, {"rev", 3}}}}, json{{"voting", {{"id", "v"}}}},
                        json{{"mediaPlayback", {{"client_id", "other"}}}, {"client_id", "me"}},
                        json{{"mediaPlayback", {{"client_id", "me"}}}, {"client_id", "other"}}}) {
    ASSERT_TRUE(link.presence.send({"u2", p}).has_value());
  }
  // A single frame takes in the six queued items.
  board_actor_run(inputs("collab"));
  ASSERT_EQ(board_timer_updates_tls().size(), 2u);
  EXPECT_EQ(board_timer_updates_tls()[0].at("rev"), 2);
  EXPECT_EQ(board_timer_updates_tls()[1].at("rev"), 3);
  EXPECT_EQ(board_voting_updates_tls().size(), 1u);
  ASSERT_EQ(board_media_playback_updates_tls().size(), 1u);
  EXPECT_EQ(board_media_playback_updates_tls()[0].at("client_id"), "me");
}

TEST_F(ActorTest, TheOwnPointerGoesOutOnlyWhenNoButtonIsHeld) {
  BoardSession& s = frame_of_new_board("pointer");
  Link link = attach_link(s, "me");
  auto move = [](std::uint16_t buttons) {
    renderer::PointerInput p;
    p.phase = renderer::kPhaseMove;
    p.buttons = buttons;
    return renderer::HostInput(p);
  };
  renderer::PointerInput release;
  release.phase = renderer::kPhaseUp;
  release.buttons = 0;
  struct Case {
    const char* what;
    std::vector<renderer::HostInput> inputs;
    bool sent;
  };
  // Sending needs both a move among the frame's inputs and no button down once they are handled. A
  // held move followed by a release therefore counts, while a release without a move does not.
  const std::vector<Case> cases{
      {"move", {move(0)}, true},
      {"move held", {move(1)}, false},
      {"move held then release", {move(1), renderer::HostInput(release)}, true},
      {"release only", {renderer::HostInput(release)}, false},
      {"no input", {}, false},
  };
  for (const auto& c : cases) {
    s.pending_inputs = c.inputs;
    board_actor_run(inputs("pointer"));
    // Reading also empties the queue, so the next case counts only its own messages.
    const auto sent = previews(link);
    EXPECT_EQ(sent.size(), c.sent ? 1u : 0u) << c.what;
    if (c.sent && sent.size() == 1) {
      EXPECT_EQ(sent[0].at("mode"), "cursor") << c.what;
      EXPECT_EQ(sent[0].at("client_id"), "me") << c.what;
      EXPECT_TRUE(sent[0].at("cursor").contains("x")) << c.what;
    }
    EXPECT_TRUE(s.pending_inputs.empty());
  }
}

TEST_F(ActorTest, TheFollowViewIsThrottled) {
  BoardSession& s = frame_of_new_board("follow");
  Link link = attach_link(s, "me");
  // Registers a follower, so that there is someone to send the view to.
  follow_state_tls().followers.insert("u9");
  auto& cam = s.scene->camera_controller;
  // Moves the camera and the clock, runs one frame and counts only the messages with a view, since
  // other previews may go out too.
  auto step = [&](float dx, double dt) {
    cam.x += dx;
    now += dt;
    board_actor_run(inputs("follow"));
    std::size_t n = 0;
    for (const auto& p : previews(link)) n += p.contains("followView");
    return n;
  };
  struct Case {
    const char* what;
    float dx;
    double dt;
    std::size_t sent;
  };
  // The steps add up. A shift of 0.005 is too small to send; 0.02 more is sent. The next 0.02
  // comes 10 ms later and is held back, then goes out 50 ms after that although the camera no
  // longer moves, because the view still differs from the last one sent. With nothing left to
  // report, the final step sends nothing.
  const std::vector<Case> cases{
      {"first view", 0.0f, 0.0, 1},      {"moved 0.005", 0.005f, 100.0, 0}, {"moved 0.02", 0.02f, 100.0, 1},
      {"again within 50 ms", 0.02f, 10.0, 0}, {"after 50 ms", 0.0f, 50.0, 1},   {"still", 0.0f, 100.0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(step(c.dx, c.dt), c.sent) << c.what;

  // Without a sender the view is still noted as sent.
  s.outgoing.reset();
  cam.x += 1.0f;
  now += 100.0;
  board_actor_run(inputs("follow"));
  ASSERT_TRUE(follow_state_tls().last_sent_view.has_value());
  EXPECT_EQ(follow_state_tls().last_sent_view->x, cam.x);
}

}  // namespace
}  // namespace tarvel::desktop::board

namespace tarvel::desktop::board {
namespace {

TEST_F(ActorTest, FramesAreDrawnUntil350MsOfInactivity) {
  BoardSession& s = frame_of_new_board("rule");
  settle(s, "rule");
  const double last = board_last_activity_ms_tls();
  struct Case {
    double after;
    bool drawn;
  };
  for (const Case c : {Case{349.0, true}, Case{350.0, false}, Case{1000.0, false}}) {
    const gpu::BindGroup before = *blit_binding_tls();
    // Each time is counted from the same last activity, not from the previous case. The window is
    // half open: 349 ms still draws, 350 ms does not.
    now = last + c.after;
    board_actor_run(inputs("rule"));
    EXPECT_EQ(!(*blit_binding_tls() == before), c.drawn) << c.after;
    // If drawing itself renewed the activity, a board would never come to rest.
    EXPECT_EQ(board_last_activity_ms_tls(), last) << "no activity renews nothing";
  }
}

TEST_F(ActorTest, AWorldChangeBetweenFramesIsActivity) {
  BoardSession& s = frame_of_new_board("changed");
  settle(s, "changed");
  const auto shape = s.scene->world.resolve_entity(kActorShape);
  ASSERT_TRUE(shape.has_value());
  now += 400.0;
  board_actor_run(inputs("changed"));
  // Taken from a frame past the window, so a later difference can only come from the change made
  // below.
  const gpu::BindGroup idle = *blit_binding_tls();

  // What a task that answers between frames does: the world changes outside any frame.
  now += 400.0;
  // Adding a component directly passes neither through input nor through a message, so the board
  // has to notice the change in the world itself.
  ASSERT_TRUE(s.scene->world.insert(*shape, core::Locked{}));
  board_actor_run(inputs("changed"));
  EXPECT_FALSE(*blit_binding_tls() == idle) << "the change is drawn";
  EXPECT_EQ(board_last_activity_ms_tls(), now);

  // What the frames change themselves is not counted again: the board comes to rest.
  settle(s, "changed");
  const gpu::BindGroup settled = *blit_binding_tls();
  now += 400.0;
  board_actor_run(inputs("changed"));
  EXPECT_EQ(*blit_binding_tls(), settled);
}

// A moved shape repaints a part of the board: the newest image says where it differs from the
// one before, in its own texels, and the canvas maps that part onto the window.
TEST_F(ActorTest, AMovedShapeChangesOnlyAPartOfTheImage) {
  BoardSession& s = frame_of_new_board("part");
  // An empty list means the whole image is new, not that nothing changed; shown_damage at the end
  // reads it the same way.
  EXPECT_TRUE(blit_changed_tls().empty()) << "the first image is new everywhere";
  settle(s, "part");
  const auto shape = s.scene->world.resolve_entity(kActorShape);
  ASSERT_TRUE(shape.has_value());
  std::optional<std::vector<renderer::PixelRect>> part;
  // A frame may still be drawn whole, so up to six moves are tried and the first partial one is
  // kept.
  for (int k = 0; k < 6 && !part; ++k) {
    now += 20.0;
    auto* t = s.scene->world.get_mut<core::Transform>(*shape);
    ASSERT_NE(t, nullptr);
    t->x += 8.0f;
    // The write above goes through a plain pointer, so the change is reported to the tracker by
    // hand.
    s.scene->world.tracker().mark_changed<core::Transform>(*shape);
    board_actor_run(inputs("part"));
    if (!blit_changed_tls().empty()) part = blit_changed_tls();
  }
  ASSERT_TRUE(part.has_value()) << "every frame drew whole";
  std::uint64_t area = 0;
  for (const renderer::PixelRect& r : *part) {
    EXPECT_LE(r.x + r.width, 320u);
    EXPECT_LE(r.y + r.height, 200u);
    area += r.area();
  }
  // The bound is 8000 texels. The shape covers about 40 × 20 = 800, and its old and new places
  // both need repainting, so a partial repaint stays far below it.
  EXPECT_LT(area, 320u * 200u / 8);

  // On the window: the texels' place over the canvas, a texel more around for the filter.
  struct Case {
    renderer::PixelRect texels;
    ui::Rect bounds;
    std::uint32_t width, height;
    ui::Rect shown;
  };
  // In the first case a texel is one unit: x is 10 - 1 = 9, y is 39 + 20 - 1 = 58, and the size
  // grows by 2 to 32 × 42. In the second a texel is two units: x is 100 + 9 × 2 = 118, y is 19 × 2
  // = 38, and the size is 64 × 84.
  const Case cases[] = {
      {{10, 20, 30, 40}, {0, 39, 320, 200}, 320, 200, {9, 58, 32, 42}},
      {{10, 20, 30, 40}, {100, 0, 640, 400}, 320, 200, {118, 38, 64, 84}},
  };
  for (const Case& c : cases) {
    const auto shown = shown_damage({c.texels}, c.bounds, c.width, c.height);
    ASSERT_TRUE(shown.has_value());
    ASSERT_EQ(shown->size(), 1u);
    EXPECT_EQ(shown->front(), c.shown);
  }
  EXPECT_FALSE(shown_damage({}, {0, 0, 320, 200}, 320, 200).has_value()) << "drawn whole: anywhere";
}

TEST_F(ActorTest, APressHeldStillKeepsTheBoardDrawingUntilItsRelease) {
  BoardSession& s = frame_of_new_board("held");
  settle(s, "held");
  renderer::PointerInput press;
  press.phase = renderer::kPhaseDown;
  press.x = press.y = 100;
  press.button = 0;
  press.buttons = 1;
  // Given to the scene directly, not through the session's pending inputs, so the later frames
  // have no input of their own.
  renderer::host_handle_input(*s.scene, press);
  board_actor_run(inputs("held"));
  // Two rounds, each 400 ms on and so past the window: the second shows that the held press keeps
  // the board drawing, not some remainder of the first frame.
  for (int i = 0; i < 2; ++i) {
    const gpu::BindGroup before = *blit_binding_tls();
    now += 400.0;  // no input, no message: only the gesture
    board_actor_run(inputs("held"));
    EXPECT_FALSE(*blit_binding_tls() == before) << "frame " << i << " of the held press";
  }
  // Copied from the press so that the pointer is released where it went down and the gesture does
  // not become a drag.
  renderer::PointerInput release = press;
  release.phase = renderer::kPhaseUp;
  release.buttons = 0;
  renderer::host_handle_input(*s.scene, release);
  board_actor_run(inputs("held"));
  settle(s, "held");
  const gpu::BindGroup released = *blit_binding_tls();
  now += 400.0;
  board_actor_run(inputs("held"));
  // With the button up, the same 400 ms step leaves the binding alone, so it was the gesture that
  // kept the frames coming.
  EXPECT_EQ(*blit_binding_tls(), released);
}

}  // namespace
}  // namespace tarvel::desktop::board
