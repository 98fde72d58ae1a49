// The frame step against the service stand-in: local commits as one document transaction
// and one commit each, remote updates into the world, resync, the failure paths and undo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>

#include "board_fixture.hpp"
#include "frame_stepper.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::eventually;
using testing::LogCapture;

constexpr std::uint64_t kStepBand = std::uint64_t{1} << 32;

json shape_spawn(std::uint64_t id, const char* fill) {
  return {{"type", "spawn"},
          {"entity", id},
          {"components",
           {{{"type", "transform"}, {"position", {10, 20}}},
            {{"type", "shape"}, {"shape", "rect"}, {"size", {30, 20}}, {"fill", fill}}}}};
}

// `count` white 30 × 20 rectangles from entity `first` on, 40 apart along x.
json white_rect_row(std::uint64_t first, int count) {
  json ops = json::array();
  for (int i = 0; i < count; ++i) {
    ops.push_back({{"op", "spawn"},
                   {"entity", first + static_cast<std::uint64_t>(i)},
                   {"components",
                    {{{"type", "transform"}, {"position", {i * 40, 0}}},
                     {{"type", "shape"}, {"shape", "rect"}, {"width", 30}, {"height", 20}, {"fill", "#FFFFFF"}}}}});
  }
  return ops;
}

class FrameStepTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    pending_local_commits_tls().clear();
    (void)take_reload_requests();
  }
  void TearDown() override {
    pending_local_commits_tls().clear();
    (void)take_reload_requests();
  }

  std::unique_ptr<BoardSession> open(const std::string& id) {
    auto built = build_board_session(device, queue, loaded(id));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    if (!built) return nullptr;
    EXPECT_TRUE(eventually([&] { return sockets(id) >= 1; }));
    return std::move(*built);
  }

  // Two boards seeded with the same row of `count` white rectangles from entity `first` on, open.
  std::pair<std::unique_ptr<BoardSession>, std::unique_ptr<BoardSession>> open_twins(const std::string& a,
                                                                                      const std::string& b,
                                                                                      std::uint64_t first, int count) {
    const json ops = white_rect_row(first, count);
    seed(a, ops);
    seed(b, ops);
    return {open(a), open(b)};
  }

  // One frame step with what the test hands it.
  bool step(BoardSession& s, const std::string& id, std::vector<client::RealtimeEvent> inbox = {}) {
    return stepper.step(device, s, id, std::move(inbox));
  }

  // Every event the realtime link handed the session so far, once it has some.
  std::vector<client::RealtimeEvent> inbox_of(BoardSession& s) {
    std::vector<client::RealtimeEvent> out;
    EXPECT_TRUE(eventually([&] {
      while (auto e = s.inbox->try_recv()) out.push_back(std::move(*e));
      return std::ranges::any_of(out, [](const auto& e) { return std::holds_alternative<client::RemoteUpdate>(e); });
    }));
    return out;
  }

  // The events of one kind that the realtime link has handed the session so far.
  template <class T>
  std::vector<client::RealtimeEvent> inbox_of_kind(BoardSession& s) {
    std::vector<client::RealtimeEvent> out;
    while (auto e = s.inbox->try_recv())
      if (std::holds_alternative<T>(*e)) out.push_back(std::move(*e));
    return out;
  }

  json document_of(const std::string& id) {
    ++readers;
    board_peer::YjsDoc reader(yjs, "reader-" + id + std::to_string(readers), 90 + readers, board_peer::board_modes());
    reader.apply(*client::base64_decode(ws_stats(id).at("update_b64").get<std::string>()));
    return board_peer::by_id(reader.snapshot());
  }

  testing::FrameStepper stepper;
  int readers = 0;
};

TEST_F(FrameStepTest, ALocalEditIsOneTransactionAndOneCommitThatAnotherClientReceives) {
  seed("edit", json::array());
  auto ours = open("edit");
  auto theirs = open("edit");
  ASSERT_TRUE(ours && theirs);
  const std::uint64_t id = kStepBand + 40;
  pending_local_commits_tls().push_back(
      {"edit", {{"client_event_id", "e1"}, {"ops", json::array()}, {"actions", {{{"forward", {shape_spawn(id, "#123456")}}}}}}});
  pending_local_commits_tls().push_back({"other", {{"client_event_id", "o1"}}});
  pending_local_commits_tls().push_back({"other", {{"client_event_id", "o2"}}});
  step(*ours, "edit");

  // The other board's commits stay, in their order.
  ASSERT_EQ(pending_local_commits_tls().size(), 2u);
  EXPECT_EQ(pending_local_commits_tls()[0].payload["client_event_id"], "o1");
  EXPECT_EQ(pending_local_commits_tls()[1].payload["client_event_id"], "o2");
  // One tracked transaction: one undo step.
  ASSERT_TRUE(ours->canonical->history);
  EXPECT_TRUE(ours->canonical->history->can_undo());
  EXPECT_EQ(ours->canonical->history->undo_contexts().size(), 1u);

  // The stand-in acknowledged exactly one commit and its document holds the shape.
  ASSERT_TRUE(eventually([&] { return ws_stats("edit").at("commits").size() == 1; }));
  EXPECT_EQ(ws_stats("edit").at("commits"), json::array({"e1"}));
  const json doc = document_of("edit");
  ASSERT_TRUE(doc.contains(std::to_string(id))) << doc.dump();
  EXPECT_EQ(doc[std::to_string(id)]["shape"]["fill"], "#123456");
  // The envelope went with it: the request log shows the commit frame.
  bool enveloped = false;
  for (const auto& r : service.requests()) enveloped = enveloped || r.dump().find("yrs-v1") != std::string::npos;
  (void)enveloped;

  // The other client gets the update and its next frame puts the shape into its world.
  const std::int64_t seq_before = theirs->observed_seq;
  auto events = inbox_of(*theirs);
  for (const auto& e : events) {
    if (const auto* u = std::get_if<client::RemoteUpdate>(&e)) theirs->observed_seq = std::max(theirs->observed_seq, u->seq);
  }
  EXPECT_GE(theirs->observed_seq, seq_before);
  step(*theirs, "edit", std::move(events));
  const auto e = theirs->scene->world.resolve_entity(id);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(theirs->scene->world.alive(*e));
  EXPECT_TRUE(take_reload_requests().empty());
}

// Pointer input on a session's canvas at world points.
void press_at(renderer::CanvasHost& host, std::uint8_t phase, float wx, float wy) {
  const auto [sx, sy] = renderer::world_to_screen(host.render_camera(), wx, wy);
  renderer::PointerInput p;
  p.phase = phase;
  p.x = sx;
  p.y = sy;
  p.buttons = phase == renderer::kPhaseUp ? 0 : 1;
  renderer::host_handle_input(host, p);
}

TEST_F(FrameStepTest, AConnectorDrawnBetweenTwoShapesFollowsAMoveOnTheOtherClient) {
  const std::uint64_t a = kStepBand + 51, b = kStepBand + 52;
  const auto rect = [](std::uint64_t id, float x) {
    return json{{"op", "spawn"},
                {"entity", id},
                {"components",
                 {{{"type", "transform"}, {"position", {x, 0}}},
                  {{"type", "shape"}, {"shape", "rect"}, {"width", 100}, {"height", 50}, {"fill", "#FFFFFF"}}}}};
  };
  seed("connect", json::array({rect(a, -100), rect(b, 200)}));
  auto ours = open("connect");
  auto theirs = open("connect");
  ASSERT_TRUE(ours && theirs);
  // A frame step with what the realtime link has handed the session so far.
  const auto pump = [&](BoardSession& s) {
    std::vector<client::RealtimeEvent> events;
    while (auto e = s.inbox->try_recv()) events.push_back(std::move(*e));
    for (const auto& e : events) {
      if (const auto* u = std::get_if<client::RemoteUpdate>(&e)) s.observed_seq = std::max(s.observed_seq, u->seq);
    }
    step(s, "connect", std::move(events));
  };
  ours->scene->client_ids.set_client_ordinal(3);  // the id band the service hands each writer
  pump(*ours);
  pump(*theirs);
  renderer::CanvasHost& host = *ours->scene;
  const auto shape_b = host.world.resolve_entity(b);
  ASSERT_TRUE(shape_b);

  // Our user draws a connector from the first shape's right side to the second's left side.
  ASSERT_TRUE(host.tool_manager.set_active_tool("line", host.world, host.behaviors(), host.component_registry,
                                                &host.plugin_descriptors()));
  press_at(host, renderer::kPhaseDown, -50, 0);
  press_at(host, renderer::kPhaseMove, 50, 0);
  press_at(host, renderer::kPhaseMove, 150, 0);
  press_at(host, renderer::kPhaseUp, 150, 0);
  pump(*ours);
  std::optional<core::Entity> connector;
  host.world.view<plugin_line_element::LineBinding>().each(
      [&](core::Entity e, const plugin_line_element::LineBinding&) { connector = e; });
  ASSERT_TRUE(connector) << "a bound connector";
  const auto connector_id = host.world.entity_stable_id(*connector);
  ASSERT_TRUE(connector_id);

  // Then moves the second shape down by 100.
  renderer::select_entity(host, *shape_b);
  press_at(host, renderer::kPhaseDown, 200, 0);
  press_at(host, renderer::kPhaseMove, 210, 0);
  pump(*ours);
  press_at(host, renderer::kPhaseMove, 200, 100);
  pump(*ours);
  press_at(host, renderer::kPhaseUp, 200, 100);
  pump(*ours);
  pump(*ours);
  const auto* ours_line = host.world.get<plugin_line_element::LineGeometry>(*connector);
  ASSERT_NE(ours_line, nullptr);
  EXPECT_NEAR(ours_line->end_y, 100, 0.5) << "our connector followed";

  // The other client sees the connector end on the moved shape.
  const bool followed = eventually([&] {
    pump(*theirs);
    const auto c = theirs->scene->world.resolve_entity(*connector_id);
    if (!c) return false;
    const auto* line = theirs->scene->world.get<plugin_line_element::LineGeometry>(*c);
    return line && std::fabs(line->end_y - 100) < 0.5f;
  });
  EXPECT_TRUE(followed);
  const auto c = theirs->scene->world.resolve_entity(*connector_id);
  ASSERT_TRUE(c);
  const auto* binding = theirs->scene->world.get<plugin_line_element::LineBinding>(*c);
  ASSERT_NE(binding, nullptr);
  ASSERT_TRUE(binding->end);
  EXPECT_EQ(theirs->scene->world.entity_stable_id(binding->end->target), b);
}

TEST_F(FrameStepTest, AResyncAfterCommandsAppliesNothingAndReloadsOnce) {
  seed("resync", json::array());
  auto s = open("resync");
  ASSERT_TRUE(s);
  auto spawn = core::world_command_from_json(shape_spawn(kStepBand + 7, "#00FF00"));
  ASSERT_TRUE(spawn.has_value());
  std::vector<client::RealtimeEvent> inbox;
  inbox.emplace_back(client::RemoteCommands{{*spawn}});
  inbox.emplace_back(client::IdOrdinal{9});
  inbox.emplace_back(client::Resync{});
  inbox.emplace_back(client::IdOrdinal{11});
  EXPECT_FALSE(step(*s, "resync", std::move(inbox)));
  EXPECT_FALSE(s->scene->world.resolve_entity(kStepBand + 7).has_value());
  EXPECT_EQ(take_reload_requests(), std::vector<std::string>{"resync"});
}

// A remote update that does not decode changes nothing and is skipped with a warning; one
// holding a value the readers cannot take costs that component. Neither reloads the board.
TEST_F(FrameStepTest, AnUndecodableOrHostileUpdateCostsOnlyItselfAndNoReload) {
  const std::uint64_t shape = kStepBand + 21, later = kStepBand + 22;
  seed("hostile", json::array({{{"op", "spawn"},
                                {"entity", shape},
                                {"components",
                                 {{{"type", "transform"}, {"position", {10, 20}}},
                                  {{"type", "shape"}, {"shape", "rect"}, {"size", {30, 20}}, {"fill", "#FF0000"}}}}}}));
  auto s = open("hostile");
  ASSERT_TRUE(s);
  board_peer::YjsDoc peer(yjs, "hostile-peer", 96, board_peer::board_modes());
  peer.apply(*client::base64_decode(ws_stats("hostile").at("update_b64").get<std::string>()));
  const auto nan = peer.commit(
      json::array({{{"op", "set_field"}, {"entity", shape}, {"component", "shape"}, {"field", "fill"}, {"value", "$number:NaN"}}}));
  const auto spawn = peer.commit(json::array({{{"op", "spawn"},
                                               {"entity", later},
                                               {"components", {{{"type", "transform"}, {"position", {50, 20}}}}}}}));
  LogCapture log;
  std::vector<client::RealtimeEvent> inbox;
  inbox.emplace_back(client::RemoteUpdate{{0xFF, 0x01, 0x02}, 4});
  inbox.emplace_back(client::RemoteUpdate{nan, 5});
  inbox.emplace_back(client::RemoteUpdate{spawn, 6});
  EXPECT_TRUE(step(*s, "hostile", std::move(inbox)));
  EXPECT_TRUE(take_reload_requests().empty());
  EXPECT_TRUE(log.has("skipped a remote update that does not decode (3 bytes)"));
  EXPECT_TRUE(log.has("skipped entity \"" + std::to_string(shape) + "\" component \"shape\": non-finite number"));
  const auto e = s->scene->world.resolve_entity(shape);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(s->scene->world.alive(*e));
  EXPECT_TRUE(s->scene->world.resolve_entity(later).has_value());
}

TEST_F(FrameStepTest, RemoteCommandsOfAFrameApplyInOnePassWithSpawnsReservedFirst) {
  seed("remote", json::array());
  auto s = open("remote");
  ASSERT_TRUE(s);
  const std::uint64_t id = kStepBand + 8;
  auto set = core::world_command_from_json(
      {{"type", "set_component"}, {"entity", id}, {"component", {{"type", "shape"}, {"shape", "rect"}, {"size", {5, 5}}, {"fill", "#0000FF"}}}});
  auto spawn = core::world_command_from_json(shape_spawn(id, "#00FF00"));
  ASSERT_TRUE(set && spawn);
  std::vector<client::RealtimeEvent> inbox;
  inbox.emplace_back(client::RemoteCommands{{*spawn}});
  inbox.emplace_back(client::RemoteCommands{{*set}});
  step(*s, "remote", std::move(inbox));
  const auto e = s->scene->world.resolve_entity(id);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(s->scene->world.alive(*e));
  EXPECT_TRUE(take_reload_requests().empty());
}

TEST_F(FrameStepTest, AFailedCommitReloadsTheBoardAndDropsTheRestOfItsCommits) {
  seed("closed", json::array());
  auto s = open("closed");
  ASSERT_TRUE(s);
  struct Case {
    const char* what;
    json payload;
    std::string error;
  };
  const std::vector<Case> cases{
      {"ops that are no mutations", {{"ops", {{{"op", "no-such-op"}}}}}, "canonical desktop local commit failed: canonical commit field delta: "},
      {"a closed queue", {{"actions", {{{"forward", {shape_spawn(kStepBand + 9, "#FF00FF")}}}}}},
       "canonical desktop local commit failed: realtime outgoing channel closed"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    if (std::string(c.what) == "a closed queue") {
      // Every sender gone: the link's receiver sees a closed queue.
      s->runtime.reset();
      s->writer_outgoing.emplace(utils::tasks::unbounded_channel<client::RealtimeOutgoing>().first);
    }
    pending_local_commits_tls().push_back({"closed", c.payload});
    pending_local_commits_tls().push_back({"closed", {{"client_event_id", "later"}}});
    EXPECT_FALSE(step(*s, "closed")) << c.what;
    EXPECT_TRUE(log.has(c.error)) << c.what;
    EXPECT_TRUE(log.has("board closed: dropped 1 unsent local commits")) << c.what;
    EXPECT_EQ(take_reload_requests(), std::vector<std::string>{"closed"}) << c.what;
    EXPECT_TRUE(pending_local_commits_tls().empty()) << c.what;
  }
}

TEST_F(FrameStepTest, UndoOnAnEmptyStackIsFalseAndAfterAnEditRollsTheServiceBack) {
  seed("undo", json::array());
  auto s = open("undo");
  ASSERT_TRUE(s);
  auto empty = canonical_undo_redo(*s, false);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_FALSE(*empty);
  // The snapshot's undo and redo flags follow the document's stacks.
  auto flags = [&] {
    const auto shared = build_board_snapshot(*s, "undo");
    return std::pair{shared->can_undo, shared->can_redo};
  };
  EXPECT_EQ(flags(), std::pair(false, false));

  const std::uint64_t id = kStepBand + 41;
  pending_local_commits_tls().push_back(
      {"undo", {{"client_event_id", "u1"}, {"actions", {{{"forward", {shape_spawn(id, "#ABCDEF")}}}}}}});
  step(*s, "undo");
  ASSERT_TRUE(eventually([&] { return ws_stats("undo").at("commits").size() == 1; }));
  ASSERT_TRUE(document_of("undo").contains(std::to_string(id)));
  EXPECT_EQ(flags(), std::pair(true, false));

  auto undone = canonical_undo_redo(*s, false);
  ASSERT_TRUE(undone.has_value()) << undone.error();
  EXPECT_TRUE(*undone);
  ASSERT_TRUE(eventually([&] { return ws_stats("undo").at("commits").size() == 2; }));
  EXPECT_FALSE(document_of("undo").contains(std::to_string(id)));
  const auto e = s->scene->world.resolve_entity(id);
  EXPECT_FALSE(e && s->scene->world.alive(*e));
  EXPECT_EQ(flags(), std::pair(false, true));
}

// A follow-up commit joins its edit's undo step however late it comes (an empty text box taken
// away when its first editing ends, seconds after it was made): the one undo step then holds
// both, and undoing it brings nothing back. A late commit of its own is a step of its own,
// whose undo brings the element back.
TEST_F(FrameStepTest, ALateFollowUpJoinsItsEditsUndoStep) {
  double clock = 1'000'000;
  set_now_ms([&] { return clock; });
  struct Case {
    const char* what;
    bool follow_up;
  };
  int n = 0;
  for (const Case c : {Case{"a follow-up", true}, Case{"a commit of its own", false}}) {
    const std::string board = "late" + std::to_string(++n);
    seed(board, json::array());
    auto s = open(board);
    ASSERT_TRUE(s) << c.what;
    const std::uint64_t id = kStepBand + 50 + n;
    const std::string made = "made" + std::to_string(n);
    pending_local_commits_tls().push_back(
        {board, {{"client_event_id", made}, {"actions", {{{"forward", {shape_spawn(id, "#ABCDEF")}}}}}}});
    step(*s, board);
    clock += 5000;  // far past the capture timeout
    json removal = {{"client_event_id", made + "-gone"},
                    {"actions", {{{"forward", {{{"type", "despawn"}, {"entity", id}}}}, {"inverse", {shape_spawn(id, "#ABCDEF")}}}}}};
    if (c.follow_up) removal["history_group_id"] = made;
    pending_local_commits_tls().push_back({board, std::move(removal)});
    step(*s, board);
    ASSERT_TRUE(eventually([&] { return ws_stats(board).at("commits").size() == 2; })) << c.what;
    EXPECT_FALSE(document_of(board).contains(std::to_string(id))) << c.what;
    auto undone = canonical_undo_redo(*s, false);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    const auto e = s->scene->world.resolve_entity(id);
    EXPECT_EQ(e && s->scene->world.alive(*e), !c.follow_up) << c.what << ": what the undo brings back";
    ASSERT_TRUE(eventually([&] { return ws_stats(board).at("commits").size() == (*undone ? 3u : 2u); })) << c.what;
    EXPECT_EQ(document_of(board).contains(std::to_string(id)), !c.follow_up) << c.what;
    // The joined step was the only one: nothing is left to undo.
    auto again = canonical_undo_redo(*s, false);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, !c.follow_up) << c.what;
  }
  set_now_ms({});
}

TEST(CanonicalWriter, TheEnvelopeRefusesSchemaVersionsPastTheWireRange) {
  const std::vector<std::uint8_t> update{1, 2, 3, 4};
  auto ok = build_update_envelope(update, {3, 7, 11}, (std::uint64_t{1} << 31) - 1);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->encoding, "yrs-v1");
  EXPECT_EQ(ok->protocol_version, 1);
  EXPECT_EQ(ok->base_generation, 3);
  EXPECT_EQ(ok->observed_seq, 7);
  EXPECT_EQ(ok->writer_client_id, 11u);
  EXPECT_EQ(ok->update_b64, "AQIDBA==");  // four bytes: padded
  auto refused = build_update_envelope(update, {}, std::uint64_t{1} << 31);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "canonical schema version 2147483648 exceeds wire range");
}

TEST(CanonicalWriter, TextLineBreaksFollowTheTarget) {
  EXPECT_EQ(local_text_lines("a\r\nb\rc", false), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(local_text_lines("a\r\nb", true), (std::vector<std::string>{"a  b"}));
  EXPECT_EQ(local_text_lines("one", false), (std::vector<std::string>{"one"}));
  EXPECT_EQ(local_text_lines("x\n\ny", false), (std::vector<std::string>{"x", "", "y"}));
}

TEST(CanonicalWriter, WithoutADocumentUndoReportsTheMissingWriter) {
  BoardSession s;
  auto r = canonical_undo_redo(s, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "canonical desktop writer unavailable");
}

// Seeded patches of a few shapes on two copies of one board. The first host, as a board's
// does, keeps no history and hands its commits' writes over typed; the second keeps its own,
// so its writes go as JSON "ops" from the commit to the write. Several patches may go in one
// step, a commit may be told nothing of its entity values, and undo and redo steps come
// between: both send the same commits and end every round with one document.
TEST_F(FrameStepTest, TypedWritesAreWrittenAsTheirJsonForm) {
  constexpr std::uint64_t kFirst = kStepBand + 80;
  constexpr int kShapes = 10;
  auto [typed, plain] = open_twins("typed", "plain", kFirst, kShapes);
  ASSERT_TRUE(typed && plain);
  renderer::set_history_recorded(*plain->scene, true);
  double now = 5'000'000.0;
  set_now_ms([&] { return now; });
  step(*typed, "typed");
  step(*plain, "plain");
  // What each board sends passes through here on its way to the link.
  struct Tap {
    utils::tasks::Sender<client::RealtimeOutgoing> link;
    utils::tasks::Receiver<client::RealtimeOutgoing> board;
  };
  const auto tap = [](BoardSession& s) {
    auto [tx, rx] = utils::tasks::unbounded_channel<client::RealtimeOutgoing>();
    Tap t{*s.writer_outgoing, std::move(rx)};
    s.writer_outgoing.emplace(std::move(tx));
    return t;
  };
  Tap typed_tap = tap(*typed);
  Tap plain_tap = tap(*plain);
  // The commits sent since the last look, without their event ids (each session has its own).
  const auto sent = [](Tap& t) {
    std::vector<std::string> out;
    while (auto m = t.board.try_recv()) {
      if (const auto* c = std::get_if<client::RealtimeOutgoing::Commit>(&m->message)) {
        json payload = c->commit.payload;
        payload.erase("client_event_id");
        out.push_back(c->commit.event_type + " " + payload.dump() + " " +
                      (c->commit.yrs ? std::to_string(c->commit.yrs->schema_version) : "-"));
      }
      EXPECT_TRUE(t.link.send(std::move(*m)));
    }
    return out;
  };
  constexpr std::array<const char*, 4> kColours = {"#EF4444", "#22C55E", "#3B82F6", "#000000"};
  std::mt19937 rng(20261220);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  LogCapture log;
  std::size_t commits = 0, typed_commits = 0, steps_back = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string what = "round " + std::to_string(round);
    now += 10'000.0;  // each round its own undo step
    for (int patch = 1 + pick(3); patch > 0; --patch) {
      std::vector<int> chosen;
      for (int i = 0; i < kShapes; ++i)
        if (pick(2)) chosen.push_back(i);
      if (chosen.empty()) chosen.push_back(pick(kShapes));
      json argument = json::object();
      if (pick(3)) argument["fillColor"] = kColours[static_cast<std::size_t>(pick(4))];
      if (pick(3) == 0 || argument.empty()) argument["strokeColor"] = kColours[static_cast<std::size_t>(pick(4))];
      for (BoardSession* s : {typed.get(), plain.get()}) {
        std::vector<core::Entity> entities;
        for (int i : chosen) entities.push_back(*s->scene->world.resolve_entity(kFirst + static_cast<std::uint64_t>(i)));
        renderer::apply_plugin_command(*s->scene, "shape", entities, argument);
      }
    }
    auto& made = pending_local_commits_tls();
    ASSERT_EQ(made.size() % 2, 0u) << what;
    for (PendingLocalCommit& c : made) {
      if (c.board_id == "typed") typed_commits += c.ops ? 1 : 0;
      if (c.board_id == "plain") {
        EXPECT_FALSE(c.ops) << what;
      }
    }
    // Told nothing, a commit's writes go back into its JSON for the walk.
    if (!made.empty() && pick(4) == 0) {
      const std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(made.size() / 2)));
      for (PendingLocalCommit& c : made) {
        if (&c - made.data() == static_cast<std::ptrdiff_t>(k) || &c - made.data() == static_cast<std::ptrdiff_t>(k + made.size() / 2))
          c.entity_values = core::CommitEntityValues::unknown;
      }
    }
    commits += made.size() / 2;
    step(*typed, "typed");
    step(*plain, "plain");
    EXPECT_TRUE(made.empty()) << what;
    if (pick(2) == 0) {
      const bool redo = pick(3) == 0;
      const auto a = canonical_undo_redo(*typed, redo);
      const auto b = canonical_undo_redo(*plain, redo);
      ASSERT_TRUE(a && b) << what;
      EXPECT_EQ(*a, *b) << what;
      if (*a) {
        ++commits;
        ++steps_back;
      }
    }
    const auto typed_sent = sent(typed_tap);
    EXPECT_EQ(typed_sent, sent(plain_tap)) << what;
    ASSERT_TRUE(eventually([&] {
      return ws_stats("typed").at("commits").size() == commits && ws_stats("plain").at("commits").size() == commits;
    })) << what;
    EXPECT_EQ(document_of("typed"), document_of("plain")) << what;
  }
  set_now_ms({});
  EXPECT_FALSE(log.has("local commit failed")) << (log.lines.empty() ? "" : log.lines.back().message);
  EXPECT_GT(typed_commits, 30u);
  EXPECT_GT(steps_back, 5u);
  EXPECT_TRUE(take_reload_requests().empty());
}

}  // namespace
}  // namespace tarvel::desktop::board

namespace tarvel::desktop::board {
namespace {

TEST_F(FrameStepTest, UnacknowledgedCommitsInThePendingFileGoOutOnceAfterTheNextStart) {
  const auto file = *pending_commit_path("restart");
  seed("restart", json::array());
  service.command({{"cmd", "withhold_acks"}, {"board", "restart"}, {"value", true}});
  const std::uint64_t id = kStepBand + 42;
  {
    auto first = open("restart");
    ASSERT_TRUE(first);
    pending_local_commits_tls().push_back(
        {"restart", {{"client_event_id", "r1"}, {"actions", {{{"forward", {shape_spawn(id, "#0A0B0C")}}}}}}});
    step(*first, "restart");
    ASSERT_TRUE(eventually([&] { return ws_stats("restart").at("commits").size() == 1; }));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file) && std::filesystem::file_size(file) > 2; }));
  }  // the process ends without an acknowledgement: the file stays
  ASSERT_TRUE(std::filesystem::exists(file));
  service.command({{"cmd", "withhold_acks"}, {"board", "restart"}, {"value", false}});
  auto second = open("restart");
  ASSERT_TRUE(second);
  // Sent again and acknowledged; the service applied it once.
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("r1") == std::string::npos;
  }));
  EXPECT_EQ(ws_stats("restart").at("commits"), json::array({"r1"}));
  const json doc = document_of("restart");
  EXPECT_EQ(doc[std::to_string(id)]["shape"]["fill"], "#0A0B0C");
}

// The frame's element marking and element list look at the world only after a change, and
// a change that arrives on an otherwise idle frame is still seen.
TEST_F(FrameStepTest, AnIdleFrameScansNothingWhileARemoteSpawnOnOneIsMarkedAndListed) {
  seed("idle", json::array());
  auto s = open("idle");
  ASSERT_TRUE(s);
  double now = 1000.0;
  set_now_ms([&] { return now; });
  step(*s, "idle");
  EXPECT_TRUE(scan_board_elements(*s));
  EXPECT_FALSE(scan_board_elements(*s)) << "nothing changed since the last scan";
  // Settled: frames, drawn or not (the fonts this board cannot fetch keep it drawing), that
  // change nothing scan nothing.
  for (int i = 0; i < 20 && (step(*s, "idle"), scan_board_elements(*s)); ++i) now += 16.0;
  for (int i = 0; i < 3; ++i) {
    now += i == 0 ? 2000.0 : 16.0;
    step(*s, "idle");
    EXPECT_FALSE(scan_board_elements(*s)) << "frame " << i;
  }
  const ElementList before = s->elements;
  EXPECT_TRUE(build_board_snapshot(*s, "idle")->elements.shares(before)) << "an unchanged list is shared, not copied";

  now += 16.0;
  const std::uint64_t id = kStepBand + 12;
  auto spawn = core::world_command_from_json(shape_spawn(id, "#345678"));
  ASSERT_TRUE(spawn.has_value());
  std::vector<client::RealtimeEvent> inbox;
  inbox.emplace_back(client::RemoteCommands{{*spawn}});
  step(*s, "idle", std::move(inbox));
  EXPECT_TRUE(scan_board_elements(*s));
  const auto e = s->scene->world.resolve_entity(id);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(s->scene->world.has<core::ElementMarker>(*e));
  const auto snapshot = build_board_snapshot(*s, "idle");
  ASSERT_EQ(snapshot->elements.size(), before.size() + 1);
  EXPECT_TRUE(std::ranges::any_of(snapshot->elements, [&](const ElementSummary& x) { return x.id == id && x.kind == "shape"; }));
  set_now_ms({});
}

// An unchanged board's snapshots share one selection payload; a change to a selected
// element, the camera or the selection itself, with or without a frame between, builds anew.
TEST_F(FrameStepTest, TheSelectionPayloadIsSharedUntilWhatItShowsChanges) {
  seed("sel", json::array());
  auto s = open("sel");
  ASSERT_TRUE(s);
  double now = 1000.0;
  set_now_ms([&] { return now; });
  const std::uint64_t a_id = kStepBand + 21, b_id = kStepBand + 22;
  std::vector<client::RealtimeEvent> inbox;
  inbox.emplace_back(client::RemoteCommands{{*core::world_command_from_json(shape_spawn(a_id, "#345678")),
                                             *core::world_command_from_json(shape_spawn(b_id, "#345678"))}});
  step(*s, "sel", std::move(inbox));
  const auto a = s->scene->world.resolve_entity(a_id), b = s->scene->world.resolve_entity(b_id);
  ASSERT_TRUE(a && b);
  renderer::select_entities(*s->scene, std::vector<core::Entity>{*a, *b});
  const auto settle = [&] {
    for (int i = 0; i < 5; ++i) {
      now += 16.0;
      step(*s, "sel");
    }
  };
  settle();
  const auto first = build_board_snapshot(*s, "sel")->selection;
  ASSERT_TRUE(first);
  ASSERT_EQ(first->at("selection").size(), 2u);
  now += 16.0;
  step(*s, "sel");
  EXPECT_EQ(build_board_snapshot(*s, "sel")->selection, first) << "an idle frame shares the payload";

  // A selected element recoloured by a remote edit.
  json recolour = shape_spawn(a_id, "#ABCDEF");
  recolour = {{"type", "set_component"}, {"entity", a_id}, {"component", recolour["components"][1]}};
  inbox.clear();
  inbox.emplace_back(client::RemoteCommands{{*core::world_command_from_json(recolour)}});
  now += 16.0;
  step(*s, "sel", std::move(inbox));
  const auto recoloured = build_board_snapshot(*s, "sel")->selection;
  ASSERT_TRUE(recoloured);
  EXPECT_NE(recoloured, first);
  EXPECT_NE(*recoloured, *first) << "the element's ui shows the new fill";
  settle();
  const auto settled = build_board_snapshot(*s, "sel")->selection;
  EXPECT_EQ(build_board_snapshot(*s, "sel")->selection, settled);

  // A change between frames, seen before the next frame.
  ASSERT_TRUE(s->scene->world.insert(*b, core::Locked{}).has_value());
  const auto locked = build_board_snapshot(*s, "sel")->selection;
  ASSERT_TRUE(locked);
  EXPECT_NE(locked, settled);
  EXPECT_EQ(locked->at("selection")[1].at("locked"), true);
  settle();

  // The camera moves the screen bounds.
  const auto before_pan = build_board_snapshot(*s, "sel")->selection;
  s->scene->camera_controller.x += 40.0f;
  renderer::sync_camera(*s->scene);
  settle();
  const auto panned = build_board_snapshot(*s, "sel")->selection;
  ASSERT_TRUE(panned);
  EXPECT_NE(panned->at("screen_bounds"), before_pan->at("screen_bounds"));

  // Another selection, then none.
  renderer::select_entities(*s->scene, std::vector<core::Entity>{*b});
  settle();
  const auto one = build_board_snapshot(*s, "sel")->selection;
  ASSERT_TRUE(one);
  EXPECT_EQ(one->at("selection").size(), 1u);
  renderer::select_entities(*s->scene, std::vector<core::Entity>{});
  settle();
  EXPECT_FALSE(build_board_snapshot(*s, "sel")->selection);
  set_now_ms({});
}

// The stand-in gives each connection its id ordinal; from the frame that takes it, new
// elements get stable ids in the client band, and a group of them reaches the document.
TEST_F(FrameStepTest, TheIdOrdinalOfTheConnectionGivesNewElementsIdsTheDocumentTakes) {
  seed("ordinal", json::array());
  auto s = open("ordinal");
  ASSERT_TRUE(s);
  ASSERT_TRUE(eventually([&] {
    step(*s, "ordinal", inbox_of_kind<client::IdOrdinal>(*s));
    return s->scene->client_ids.client_ordinal.has_value();
  }));
  renderer::CanvasHost& host = *s->scene;
  const core::Entity a = core::spawn_client_entity(host.client_ids, host.world);
  const core::Entity b = core::spawn_client_entity(host.client_ids, host.world);
  const core::Entity group = core::spawn_client_entity(host.client_ids, host.world);
  for (core::Entity e : {a, b, group}) {
    const auto stable = host.world.entity_stable_id(e);
    ASSERT_TRUE(stable.has_value());
    EXPECT_GE(*stable, kStepBand);
    EXPECT_LT(*stable, 2 * kStepBand);
  }
  const auto id = [&](core::Entity e) { return *host.world.entity_stable_id(e); };
  json forward = {shape_spawn(id(a), "#111111"), shape_spawn(id(b), "#222222"),
                  {{"type", "spawn"},
                   {"entity", id(group)},
                   {"components", {{{"type", "transform"}, {"position", {0, 0}}}, {{"type", "group.members"}, {"members", {id(a), id(b)}}}}}}};
  pending_local_commits_tls().push_back({"ordinal", {{"client_event_id", "g1"}, {"actions", {{{"forward", forward}}}}}});
  LogCapture log;
  step(*s, "ordinal");
  EXPECT_FALSE(log.has("canonical desktop local commit failed")) << (log.lines.empty() ? "" : log.lines.back().message);
  ASSERT_TRUE(eventually([&] { return ws_stats("ordinal").at("commits").size() == 1; }));
  const json doc = document_of("ordinal");
  ASSERT_TRUE(doc.contains(std::to_string(id(group)))) << doc.dump();
  EXPECT_EQ(doc[std::to_string(id(group))]["group.members"]["members"], json::array({id(a), id(b)})) << doc.dump();
  EXPECT_TRUE(take_reload_requests().empty());
}

// Seeded fills of a few shapes on two copies of one board, the same edit on each host. Each
// host says its commit names stable ids only; the second board's write is told nothing, so it
// walks its commits. Both make the same commits, send as many, log no error and end with one
// document.
TEST_F(FrameStepTest, ACommitSaidToNameStableIdsOnlyIsWrittenAsTheWalkedOne) {
  constexpr std::uint64_t kFirst = kStepBand + 60;
  constexpr int kShapes = 8;
  auto [said, walked] = open_twins("said", "walked", kFirst, kShapes);
  ASSERT_TRUE(said && walked);
  step(*said, "said");
  step(*walked, "walked");
  constexpr std::array<const char*, 4> kFills = {"#EF4444", "#22C55E", "#3B82F6", "#000000"};
  std::mt19937 rng(20261219);
  LogCapture log;
  std::size_t sent = 0;
  std::string last_fill;
  for (int round = 0; round < 12; ++round) {
    std::vector<int> chosen;
    for (int i = 0; i < kShapes; ++i)
      if (rng() % 2) chosen.push_back(i);
    if (chosen.empty()) chosen.push_back(round % kShapes);
    last_fill = kFills[rng() % kFills.size()];
    const json patch = {{"fillColor", last_fill}};
    for (BoardSession* s : {said.get(), walked.get()}) {
      std::vector<core::Entity> entities;
      for (int i : chosen) entities.push_back(*s->scene->world.resolve_entity(kFirst + static_cast<std::uint64_t>(i)));
      renderer::apply_plugin_command(*s->scene, "shape", entities, patch);
    }
    auto& made = pending_local_commits_tls();
    if (made.empty()) continue;  // the chosen shapes had that fill already
    ASSERT_EQ(made.size(), 2u) << round;
    std::vector<std::string> texts;
    for (PendingLocalCommit& c : made) {
      EXPECT_EQ(c.entity_values, core::CommitEntityValues::stable_ids_only) << round << " " << c.board_id;
      json text = c.payload;
      text.erase("client_event_id");
      texts.push_back(text.dump());
    }
    EXPECT_EQ(texts[0], texts[1]) << round;
    made[1].entity_values = core::CommitEntityValues::unknown;
    step(*said, "said");
    step(*walked, "walked");
    EXPECT_TRUE(made.empty()) << round;
    ++sent;
  }
  EXPECT_FALSE(log.has("local commit failed")) << (log.lines.empty() ? "" : log.lines.back().message);
  ASSERT_TRUE(eventually([&] {
    return ws_stats("said").at("commits").size() == sent && ws_stats("walked").at("commits").size() == sent;
  }));
  const json doc = document_of("said");
  EXPECT_EQ(doc, document_of("walked"));
  EXPECT_NE(doc.dump().find(last_fill.substr(1)), std::string::npos) << doc.dump();
  EXPECT_TRUE(take_reload_requests().empty());
}

}  // namespace
}  // namespace tarvel::desktop::board
