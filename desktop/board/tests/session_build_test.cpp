// Building board sessions from boards seeded in the service stand-in: the world
// against the yjs projection of the document, the realtime link, the failures
// that leave nothing behind, and the snapshot-file board.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "board_fixture.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"

namespace tarvel::desktop::board {
namespace {

using testing::BoardTest;
using testing::eventually;
using testing::LogCapture;
using nlohmann::json;

// Seeds boards in the test service, builds sessions from them and compares each session's world,
// writer state and sockets with the document. Seeding and service edits come first, loaded() then
// yields the board, and a test may alter that board before build_board_session takes it. The world
// can be checked as soon as the build returns, while sockets and threads settle in their own time
// and are polled. The runtime registry, the display name and the pending commits are shared state,
// so the tests that fill them also clear them.
constexpr std::uint64_t kSessionBand = std::uint64_t{1} << 32;
constexpr std::uint64_t kChild = kSessionBand + 1;  // listed before its parent
constexpr std::uint64_t kSessionShape = kSessionBand + 2;
constexpr std::uint64_t kText = kSessionBand + 3;
// The highest of the four ids belongs to the parent, so neither list order nor id order puts the
// frame before its child.
constexpr std::uint64_t kFrame = kSessionBand + 5;

json spawn_command_json(std::uint64_t id, json components) {
  return {{"op", "spawn"}, {"entity", id}, {"components", std::move(components)}};
}

// Between them the four entities cover a parent reference, a plain shape, nested text blocks and
// non-ASCII strings.
json seeded_ops() {
  return json::array({
      spawn_command_json(kChild, {{{"type", "transform"}, {"position", {20, 30}}},
                     {{"type", "shape"}, {"shape", "rect"}, {"size", {40, 20}}, {"fill", "#00FF00"}},
                     {{"type", "parent"}, {"entity", kFrame}}}),
      spawn_command_json(kSessionShape, {{{"type", "transform"}, {"position", {500, 100}}},
                     {{"type", "shape"}, {"shape", "rect"}, {"size", {120, 80}}, {"fill", "#FF0000"}}}),
      spawn_command_json(kText, {{{"type", "text.content"}, {"x", 700}, {"y", 400}, {"blocks", {{{"type", "paragraph"}, {"text", "Привет"}}}}}}),
      spawn_command_json(kFrame, {{{"type", "frame"}, {"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}, {"title", "Рамка"}}}),
  });
}

// The entity's components as the world serialises them, references as stable ids.
std::map<std::string, json> world_components(const renderer::CanvasHost& host, std::uint64_t id) {
  // An id that does not resolve, or resolves to a dead entity, gives an empty map, which the
  // caller reports as a missing entity.
  std::map<std::string, json> out;
  auto e = host.world.resolve_entity(id);
  if (!e || !host.world.alive(*e)) return out;
  // Every factory, not only the element's declared keys: the document holds the transform too.
  std::vector<json> components;
  host.component_registry->for_each_factory([&](const core::ComponentFactory& factory) {
    if (auto value = factory.to_element_json(host.world, *e)) components.push_back(std::move(*value));
  });
  // The world writes a transform only for elements that keep theirs; compare it all the same.
  if (const auto* t = host.world.get<core::Transform>(*e)) {
    // This goes in after the factories' values, and the emplace below keeps the first value for a
    // key, so a transform that a factory did write wins over this one.
    components.push_back({{"type", "transform"}, {"position", {t->x, t->y}}, {"rotation", t->rotation},
                          {"scale", {t->scale_x, t->scale_y}}});
  }
  for (json c : components) {
    if (!c.is_object() || !c.contains("type")) continue;
    const std::string key = c.at("type");
    // Serialised references hold entity bits, which mean something only inside this world. Turning
    // them into stable ids makes them comparable with the ids in the document.
    for (auto path : core::yrs_map::component_entity_ref_fields(*host.component_registry, key)) {
      core::entity_path_bits_to_stable_ids(host.world, c, path);
    }
    out.emplace(key, std::move(c));
  }
  return out;
}

TEST_F(BoardTest, ASeededBoardBuildsTheWorldOfItsDocumentWithOneRealtimeSocket) {
  seed("b1", seeded_ops());
  auto built = build_board_session(device, queue, loaded("b1"));
  ASSERT_TRUE(built.has_value()) << built.error();
  BoardSession& s = **built;

  // The expected side comes from yjs reading the same base, independently of the code that built
  // the world.
  board_peer::YjsDoc reader(yjs, "read-b1", 91, board_peer::board_modes());
  reader.apply(base_of("b1"));
  const json projection = board_peer::by_id(reader.snapshot());
  // Without this count an empty projection would let the loops below pass without comparing
  // anything.
  ASSERT_EQ(projection.size(), 4u) << projection.dump();
  for (const auto& [key, components] : projection.items()) {
    const auto world = world_components(*s.scene, std::stoull(key));
    ASSERT_FALSE(world.empty()) << "entity " << key << " missing from the world";
    for (const auto& [ckey, value] : components.items()) {
      if (ckey == "parent") continue;  // the world keeps it as Parent, checked below
      ASSERT_TRUE(world.contains(ckey)) << key << " lacks " << ckey;
      // Only the document's fields are compared, so the world may write additional ones without
      // failing the test.
      for (const auto& [field, v] : value.items()) {
        if (field == "blocks") {  // the world writes its blocks with their spans
          EXPECT_NE(world.at(ckey).dump().find("Привет"), std::string::npos) << key;
          continue;
        }
        // A field the world lacks reads as null here, so it shows up as a mismatch with its name
        // and does not throw.
        EXPECT_EQ(world.at(ckey).value(field, json()), v) << key << " " << ckey << "." << field;
      }
    }
  }
  const auto child = s.scene->world.resolve_entity(kChild);
  const auto frame = s.scene->world.resolve_entity(kFrame);
  ASSERT_TRUE(child && frame);
  ASSERT_NE(s.scene->world.get<core::Parent>(*child), nullptr);
  // The Parent component holds an entity of this world and not a stable id, so it is compared with
  // the resolved frame.
  EXPECT_EQ(s.scene->world.get<core::Parent>(*child)->entity, *frame);

  // The writer state is optional; value_or makes an absent state fail just as a false one does.
  EXPECT_TRUE(s.writer_state.value_or(false));
  EXPECT_TRUE(canonical_authority_active(s));
  EXPECT_EQ(s.viewport_px, (std::array<std::uint32_t, 2>{0, 0}));
  EXPECT_EQ(s.scale_factor, 1.0f);
  EXPECT_FALSE(s.session_id.empty());
  // The socket opens asynchronously. Waiting for it keeps the session list and the recorded
  // targets below from being read too early.
  ASSERT_TRUE(eventually([&] { return sockets("b1") == 1; }));
  EXPECT_EQ(ws_stats("b1").at("sessions"), json::array({s.session_id}));
  const auto targets = ws_targets("b1");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("&yrs_v1=true&yrs_binary=true&yrs_authority=true"), std::string::npos) << targets[0];
}

TEST_F(BoardTest, TheCanonicalUrlFlagsGoOnlyWithABasePosition) {
  seed("b2", json::array());
  LoadedBoard board = loaded("b2");
  // Both the canonical document and the connection's base position are taken away, which leaves a
  // board with a realtime link but no canonical authority.
  board.canonical.reset();
  board.connection->base_position.reset();
  auto built = build_board_session(device, queue, std::move(board));
  ASSERT_TRUE(built.has_value()) << built.error();
  // The writer state must be absent here, which is different from a present false.
  EXPECT_FALSE((*built)->writer_state.has_value());
  EXPECT_FALSE(canonical_authority_active(**built));
  ASSERT_TRUE(eventually([&] { return sockets("b2") == 1; }));
  const auto targets = ws_targets("b2");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].find("yrs_v1"), std::string::npos) << targets[0];
}

TEST_F(BoardTest, TheDisplayNameIsDesktopWhenBlankAndSentUntrimmedOtherwise) {
  struct Case {
    std::string name;
    std::string sent;
  };
  // A name made only of spaces counts as blank. " Ann " does not, and its outer spaces are kept,
  // each sent as %20.
  const std::vector<Case> cases{{"", "Desktop"}, {"   ", "Desktop"}, {" Ann ", "%20Ann%20"}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a board of its own, so its target list holds exactly one entry.
    const std::string id = "name" + std::to_string(n++);
    seed(id, json::array());
    set_current_user_display_name(c.name);
    auto built = build_board_session(device, queue, loaded(id));
    ASSERT_TRUE(built.has_value()) << built.error();
    ASSERT_TRUE(eventually([&] { return sockets(id) == 1; }));
    const auto targets = ws_targets(id);
    ASSERT_EQ(targets.size(), 1u);
    // The closing ampersand pins the end of the value; without it "Desktop" would also match a
    // longer name that starts the same way.
    EXPECT_NE(targets[0].find("&display_name=" + c.sent + "&"), std::string::npos) << "'" << c.name << "' " << targets[0];
  }
  // The name outlives the session, so it is cleared for the tests that follow.
  set_current_user_display_name("");
}

TEST_F(BoardTest, EveryBuildFailureGivesItsTextAndLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(LoadedBoard&)> spoil;
    std::string error_prefix;
  };
  // The cases fail at different points: a component that is the number 42, two missing server
  // capabilities that share one text, and base bytes that cannot be bootstrapped.
  const std::vector<Case> cases{
      {"snapshot",
       [](LoadedBoard& b) { b.snapshot_state = {{"entities", {{{"id", 5}, {"components", {42}}}}}}; },
       "snapshot → commands: "},
      {"no authority", [](LoadedBoard& b) { b.canonical->yrs_authority = false; },
       "server does not provide canonical Yrs desktop authority"},
      {"no client updates", [](LoadedBoard& b) { b.canonical->client_yupdate = false; },
       "server does not provide canonical Yrs desktop authority"},
      {"bootstrap", [](LoadedBoard& b) { b.canonical->base = {0xFF, 0xFF, 0xFF}; }, "canonical desktop bootstrap: "},
  };
  seed("fail", json::array());
  // Taken after the seeding, so the count covers threads started from here on, and each failed
  // build has to bring it back to 0.
  const tarvel::test::ThreadCensus threads;
  for (const auto& c : cases) {
    // The board is loaded again for each case, so one case's damage does not carry over into the
    // next.
    LoadedBoard board = loaded("fail");
    c.spoil(board);
    auto built = build_board_session(device, queue, std::move(board));
    ASSERT_FALSE(built.has_value()) << c.what;
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with the prefix; what follows it is left open.
    EXPECT_EQ(built.error().rfind(c.error_prefix, 0), 0u) << c.what << ": " << built.error();
    EXPECT_TRUE(eventually([&] { return sockets("fail") == 0; })) << c.what;
    EXPECT_TRUE(threads.settles_at(0)) << c.what << ": " << threads.born();
  }
  // The builder hands the session to its caller and a failed build must not have put anything into
  // the registry.
  EXPECT_EQ(board_runtimes_tls().size(), 0u);
}

// What one peer broke costs that place only: an entry that is no entity is left out, and a
// catch-up update that does not decode is skipped, each with a warning; the board builds.
TEST_F(BoardTest, BrokenEntriesAndUndecodableCatchUpLeaveABoardThatBuilds) {
  seed("bad", json::array({spawn_command_json(kSessionShape, {{{"type", "transform"}, {"position", {1, 2}}}})}));
  // Writes the bare number 5 where an entity's map belongs, under a key that is itself a valid id,
  // so only the value's shape is wrong.
  service.command({{"cmd", "edit"}, {"board", "bad"}, {"map", "entities"}, {"key", std::to_string(kSessionBand + 9)}, {"value", 5}});
  LogCapture log;
  LoadedBoard board = loaded("bad");
  // The bytes are no decodable update, and the 9 is the sequence number that the warning below
  // must name.
  board.canonical->catch_up.push_back({"x", {0xFF, 0x01, 0x02}, 9, 0});
  auto built = build_board_session(device, queue, std::move(board));
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_TRUE(log.has("skipped entity \"" + std::to_string(kSessionBand + 9) + "\": unexpected on-Doc shape: entity not a map"));
  EXPECT_TRUE(log.has("skipped a catch-up update that does not decode (seq 9)"));
  EXPECT_TRUE((*built)->scene->world.resolve_entity(kSessionShape).has_value());
  EXPECT_FALSE((*built)->scene->world.resolve_entity(kSessionBand + 9).has_value());
}

TEST_F(BoardTest, AFailedCommandDuringMaterializeIsLoggedAndTheBuildGoesOn) {
  // Unlike a malformed entry, the second entity is a proper map in the document; it fails only
  // when its command is applied to the world.
  seed("one-bad", json::array({spawn_command_json(kSessionShape, {{{"type", "transform"}, {"position", {1, 2}}}}),
                               spawn_command_json(kSessionShape + 1, {{{"type", "no-such-component"}, {"x", 1}}})}));
  LogCapture log;
  auto built = build_board_session(device, queue, loaded("one-bad"));
  ASSERT_TRUE(built.has_value()) << built.error();
  EXPECT_TRUE(log.has("canonical desktop apply failed: ")) << log.lines.size();
  EXPECT_TRUE((*built)->scene->world.resolve_entity(kSessionShape).has_value());
}

// The stand-in's seeded shapes lie in rows of 100, 30 apart, where the world places them.
TEST_F(BoardTest, TheStandInsSeededShapesAreSpreadOverTheBoard) {
  seed("spread", json::array());
  service.command({{"cmd", "seed_shapes"}, {"board", "spread"}, {"count", 250}});
  auto built = build_board_session(device, queue, loaded("spread"));
  ASSERT_TRUE(built.has_value()) << built.error();
  const core::World& world = (*built)->scene->world;
  // The picks are the row edges: 99 ends the first row at (2970, 0), 100 starts the second at (0,
  // 30), and 249 is the last shape at (1470, 60).
  for (const std::uint64_t i : {0u, 1u, 99u, 100u, 249u}) {
    SCOPED_TRACE(i);
    const auto e = world.resolve_entity(kSessionBand + i);
    ASSERT_TRUE(e.has_value());
    const auto* t = world.get<core::Transform>(*e);
    ASSERT_NE(t, nullptr);
    // The remainder and the division are done on integers before the cast, so i / 100 gives the
    // row number without a fraction.
    EXPECT_EQ(t->x, static_cast<float>(i % 100 * 30));
    EXPECT_EQ(t->y, static_cast<float>(i / 100 * 30));
    EXPECT_EQ(t->rotation, 0.0f);
    EXPECT_EQ(t->scale_x, 1.0f);
  }
  const auto bounds = renderer::board_content_bounds(*(*built)->scene);
  ASSERT_TRUE(bounds.has_value());
  // From the first centre to the last, and the shapes' own extent around them.
  EXPECT_GE(bounds->max_x - bounds->min_x, 99 * 30);
  // The centres span 2970 across; the slack of 100 leaves room for the shapes' own width without
  // fixing it.
  EXPECT_LT(bounds->max_x - bounds->min_x, 99 * 30 + 100);
  // 250 shapes occupy rows 0, 1 and 2, so the centres lie two gaps, or 60, apart from top to
  // bottom.
  EXPECT_GE(bounds->max_y - bounds->min_y, 2 * 30);
  EXPECT_LT(bounds->max_y - bounds->min_y, 2 * 30 + 100);
}

// Without a saved view the camera flies to fit what the document brought, not the empty snapshot.
TEST_F(BoardTest, WithoutASavedViewTheCameraFitsTheDocumentsContent) {
  seed("fit", json::array());
  service.command({{"cmd", "seed_shapes"}, {"board", "fit"}, {"count", 250}});
  LoadedBoard board = loaded("fit");
  // A saved view would be opened in place of the fit, so the test first makes sure that there is
  // none.
  ASSERT_FALSE(board.saved_view.has_value());
  auto built = build_board_session(device, queue, std::move(board));
  ASSERT_TRUE(built.has_value()) << built.error();
  renderer::CanvasHost& host = *(*built)->scene;
  const auto bounds = renderer::board_content_bounds(host);
  ASSERT_TRUE(bounds.has_value());
  const float w = bounds->max_x - bounds->min_x, h = bounds->max_y - bounds->min_y;
  EXPECT_FLOAT_EQ(host.camera_controller.to_x, (bounds->min_x + bounds->max_x) / 2);
  EXPECT_FLOAT_EQ(host.camera_controller.to_y, (bounds->min_y + bounds->max_y) / 2);
  // The smaller ratio decides so that both directions fit, and the factor 0.9 leaves a margin. For
  // this wide, flat content the width decides, at a zoom of roughly 0.38 on a 1280 × 720 start
  // surface, below the upper limit of 4.
  EXPECT_FLOAT_EQ(host.camera_controller.to_zoom,
                  std::min(float(kStartSurfaceWidth) / w, float(kStartSurfaceHeight) / h) * 0.9f);
}

TEST_F(BoardTest, ASecondSessionForTheSameBoardDropsTheFirst) {
  seed("twice", json::array());
  const tarvel::test::ThreadCensus threads;
  auto first = build_board_session(device, queue, loaded("twice"));
  ASSERT_TRUE(first.has_value()) << first.error();
  // Copied now because the session is moved into the registry below and first no longer owns it.
  const std::string first_id = (*first)->session_id;
  ASSERT_TRUE(eventually([&] { return sockets("twice") == 1; }));
  // The borrow is a temporary that ends with this statement; keeping it in a variable would make
  // the next borrow abort.
  board_runtimes_tls().insert("twice", std::move(*first));
  // This is the thread count of one live session, and the count must come back to it once the
  // second session has replaced the first.
  const std::size_t threads_with_one = threads.born();
  EXPECT_GT(threads_with_one, 0u);

  // The first session is still registered when this build starts, so the two overlap until the
  // insert below.
  auto second = build_board_session(device, queue, loaded("twice"));
  ASSERT_TRUE(second.has_value()) << second.error();
  const std::string second_id = (*second)->session_id;
  board_runtimes_tls().insert("twice", std::move(*second));
  // Comparing the whole list shows both that the second session is connected and that the first
  // one's socket has closed.
  EXPECT_TRUE(eventually([&] { return ws_stats("twice").at("sessions") == json::array({second_id}); }))
      << ws_stats("twice").dump();
  EXPECT_TRUE(threads.settles_at(threads_with_one)) << threads.born();
  EXPECT_EQ(board_runtimes_tls().find("twice")->session_id, second_id);
  // remove hands the session back to the caller, and reset destroys it at once so that its socket
  // and threads can be seen to end.
  board_runtimes_tls().remove("twice").reset();
  EXPECT_TRUE(eventually([&] { return sockets("twice") == 0; }));
  EXPECT_TRUE(threads.settles_at(0)) << threads.born();
}

TEST_F(BoardTest, ASnapshotFileBoardHasNoRealtimeLink) {
  LoadedBoard board;
  board.board_id = "file";
  board.grid_type = "lines";
  board.background_color = "#101010";
  // A child before its parent: the parent is still spawned first.
  board.snapshot_state = {{"entities",
                           {{{"id", kChild}, {"components", {{{"type", "transform"}, {"position", {1, 1}}}, {{"type", "parent"}, {"entity", kFrame}}}}},
                            {{"id", "not a number"}, {"components", json::array()}},
                            {{"id", kSessionShape}},
                            {{"id", kFrame}, {"components", {{{"type", "frame"}, {"x", 0}, {"y", 0}, {"width", 40}, {"height", 30}}}}}}}};
  const tarvel::test::ThreadCensus threads;
  auto built = build_board_session(device, queue, std::move(board));
  ASSERT_TRUE(built.has_value()) << built.error();
  const BoardSession& s = **built;
  EXPECT_TRUE(s.session_id.empty());
  // The handles are joined with "or", so a single one that is set fails the check.
  EXPECT_FALSE(s.inbox || s.named_events || s.participant_updates || s.outgoing || s.writer_outgoing);
  EXPECT_FALSE(s.local_events_tx || s.local_events_rx || s.rest);
  EXPECT_FALSE(static_cast<bool>(s.scene->event_callback));
  EXPECT_FALSE(s.writer_state.has_value());
  // The child was listed first and still has a Parent that points at a live frame, so the order of
  // entries in the snapshot does not matter.
  const auto child = s.scene->world.resolve_entity(kChild);
  const auto frame = s.scene->world.resolve_entity(kFrame);
  ASSERT_TRUE(child && frame);
  ASSERT_NE(s.scene->world.get<core::Parent>(*child), nullptr);
  EXPECT_EQ(s.scene->world.get<core::Parent>(*child)->entity, *frame);
  // This id's entry has no components key, so it yields no entity; neither it nor the entry with a
  // non-numeric id fails the build.
  EXPECT_FALSE(s.scene->world.resolve_entity(kSessionShape).has_value());
  // The board comes entirely from its snapshot, and building it must not send the service a single
  // request.
  EXPECT_EQ(service.requests().size(), 0u);
  // s refers to the session destroyed here, so nothing below this line may use it.
  built->reset();
  EXPECT_TRUE(threads.settles_at(0)) << threads.born();
}

}  // namespace
}  // namespace tarvel::desktop::board

namespace tarvel::desktop::board {
namespace {

TEST_F(BoardTest, CanonicalAuthorityNeedsSchemaVersionTwo) {
  // The version has to equal 2 exactly: 3 is refused just as 1 is, and in both cases the session
  // still builds.
  for (const auto& [version, active] : std::vector<std::pair<int, bool>>{{1, false}, {2, true}, {3, false}}) {
    const std::string id = "schema" + std::to_string(version);
    seed(id, json::array());
    // The edit has to come before loaded(), so that the board handed to the build already contains
    // this version.
    service.command({{"cmd", "edit"}, {"board", id}, {"map", "meta"}, {"key", "schema_version"}, {"value", version}});
    auto built = build_board_session(device, queue, loaded(id));
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(canonical_authority_active(**built), active) << version;
  }
}

// The service and the realtime link match acknowledgements and echoes by these ids, and the
// pending-commit file keeps them across reloads: two sessions must never share one.
TEST_F(BoardTest, EachSessionsCommitsCarryIdsOfItsOwn) {
  // Both sessions open the same board, so the board id cannot be what keeps their commit ids
  // apart.
  seed("ids", json::array());
  // The sessions are kept until the end of the test, so the second is built while the first is
  // still alive.
  std::vector<std::unique_ptr<BoardSession>> sessions;
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto built = build_board_session(device, queue, loaded("ids"));
    ASSERT_TRUE(built.has_value()) << built.error();
    sessions.push_back(std::move(*built));
    renderer::CanvasHost& host = *sessions.back()->scene;
    // Drops what the previous session left, so the count of 2 below belongs to this session alone.
    pending_local_commits_tls().clear();
    for (int commit = 0; commit < 2; ++commit) {
      // Emitting the event and flushing it are separate steps; the pending list is read only after
      // both commits have been flushed.
      renderer::emit_host_event(host, core::HostEvent{"world_commit", json{{"actions", {{{"forward", json::array()}}}}}});
      renderer::flush_host_events(host);
    }
    ASSERT_EQ(pending_local_commits_tls().size(), 2u);
    for (const auto& c : pending_local_commits_tls()) {
      const std::string id = c.payload.value("client_event_id", "");
      // The session id in front of the colon separates the sessions, and the rest has to separate
      // the commits within one.
      EXPECT_TRUE(id.starts_with(sessions.back()->session_id + ":")) << id;
      ids.push_back(id);
    }
  }
  pending_local_commits_tls().clear();
  // unique compares neighbours only, so equal ids must first be sorted next to each other.
  std::ranges::sort(ids);
  // unique returns the leftover tail. With four different ids it starts at the end, while one
  // repeated id would make it start one place earlier.
  EXPECT_EQ(std::ranges::unique(ids).begin(), ids.end()) << "an id was used twice";
}

}  // namespace
}  // namespace tarvel::desktop::board
