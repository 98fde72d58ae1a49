// The running board's world against a freshly loaded one of the same document: positions,
// stacking, fills and texts after edits from a yjs peer through the stand-in, interleaved with
// the program's own drags and fills.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "board_fixture.hpp"
#include "frame_stepper.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/update.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/tool_response.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::BoardTest;
using testing::differences;
using testing::eventually;

constexpr std::uint64_t kBand = std::uint64_t{1} << 32;

double rounded(float v) { return std::round(static_cast<double>(v) * 100.0) / 100.0; }

// What a user sees of every element with a stable id: place, stacking, fill and text.
json world_picture(BoardSession& s) {
  core::World& w = s.scene->world;
  json out = json::object();
  w.view<core::Transform>().each([&](core::Entity e, core::Transform& t) {
    const auto id = w.entity_stable_id(e);
    if (!id) return;
    json p = {{"x", rounded(t.x)}, {"y", rounded(t.y)}, {"rotation", rounded(t.rotation)}};
    if (const auto* order = w.get<core::ZOrder>(e)) p["level"] = order->value;
    if (const auto* fill = w.get<plugin_shape_element::Fill>(e)) {
      p["fill"] = json::array({rounded(fill->color[0]), rounded(fill->color[1]), rounded(fill->color[2])});
    }
    if (const auto* text = w.get<plugin_text::TextBoxContent>(e)) p["text"] = plugin_text::blocks_to_plain_text(text->blocks);
    out[std::to_string(*id)] = std::move(p);
  });
  return out;
}

json shape_op(std::uint64_t id, std::string_view kind, float x, float y, bool with_transform, const char* fill) {
  json shape = {{"type", "shape"}, {"shape", kind}, {"size", {60, 40}}, {"fill", fill}};
  json components = json::array();
  if (with_transform) {
    components.push_back({{"type", "transform"}, {"position", {x, y}}});
  } else {
    shape["position"] = {x, y};
  }
  components.push_back(shape);
  return {{"op", "spawn"}, {"entity", id}, {"components", components}};
}

json text_op(std::uint64_t id, float x, float y, std::string_view text) {
  return {{"op", "spawn"},
          {"entity", id},
          {"components",
           {{{"type", "text.content"}, {"x", x}, {"y", y}, {"width", 200}, {"blocks", {{{"type", "paragraph"}, {"text", text}}}}}}}};
}

class LiveWorldTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    pending_local_commits_tls().clear();
    (void)take_reload_requests();
  }
  void TearDown() override {
    ours.reset();
    pending_local_commits_tls().clear();
    (void)take_reload_requests();
  }

  static json modes() {
    json m = board_peer::board_modes();
    m["text.content"] = "crdt_text";
    return m;
  }

  // The board `id` written by the peer in one transaction of `ops`, open in our session.
  void start(const std::string& id, const json& ops) {
    board = id;
    service.command({{"cmd", "board"}, {"id", id}, {"record", {{"id", id}, {"title", "Доска " + id}}}});
    service.command({{"cmd", "edit"}, {"board", id}, {"map", "meta"}, {"key", "schema_version"}, {"value", 2}});
    peer = std::make_unique<board_peer::YjsDoc>(yjs, "peer-" + id, 301, modes());
    peer->apply(base_of(id));
    if (!ops.empty()) (void)hold(ops);
    ours = open();
    ASSERT_TRUE(ours);
    ASSERT_TRUE(eventually([&] { return sockets(id) >= 1; }));
    step(*ours);
  }

  std::unique_ptr<BoardSession> open() {
    auto built = build_board_session(device, queue, loaded(board));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    if (!built) return nullptr;
    return std::move(*built);
  }

  board_peer::Bytes stand_in_doc() {
    const auto bytes = client::base64_decode(ws_stats(board).at("update_b64").get<std::string>());
    return bytes ? board_peer::Bytes(bytes->begin(), bytes->end()) : board_peer::Bytes{};
  }

  // The stand-in's document beyond `known`, and the stand-in's own state vector.
  std::pair<board_peer::Bytes, crdt::StateVector> stand_in_diff(const board_peer::Bytes& known) {
    const json answer = service.command({{"cmd", "diff"}, {"board", board}, {"state_vector_b64", client::base64_encode(known)}});
    const auto update = client::base64_decode(answer.at("update_b64").get<std::string>());
    const auto sv = client::base64_decode(answer.at("state_vector_b64").get<std::string>());
    EXPECT_TRUE(update && sv);
    if (!update || !sv) return {};
    auto decoded = crdt::decode_state_vector(*sv);
    EXPECT_TRUE(decoded.has_value());
    return {board_peer::Bytes(update->begin(), update->end()), decoded ? std::move(*decoded) : crdt::StateVector{}};
  }

  // One peer transaction, written after the peer has everything the stand-in holds, into the
  // stand-in's document with no socket told yet: its seq, or none when it changed nothing.
  std::optional<std::int64_t> hold(const json& ops) {
    peer->apply(stand_in_diff(peer->state_vector()).first);
    const auto update = peer->commit(ops);
    if (update.empty()) return std::nullopt;
    return service.command({{"cmd", "apply"}, {"board", board}, {"update_b64", client::base64_encode(update)}})
        .at("seq")
        .get<std::int64_t>();
  }

  void peer_edit(const json& ops) {
    if (const auto seq = hold(ops)) release(*seq);
  }

  // The held update of `seq` to every socket, as the service sends another's commit; our
  // session takes it in its next frame.
  void release(std::int64_t seq) {
    service.command({{"cmd", "ws_update_frames"}, {"board", board}, {"seqs", json::array({seq})}});
    // The echo of our own last commit can still be on its way: only this seq will do.
    std::vector<client::RealtimeEvent> events;
    ASSERT_TRUE(eventually([&] {
      while (auto e = ours->inbox->try_recv()) events.push_back(std::move(*e));
      return std::ranges::any_of(events, [&](const auto& e) {
        const auto* u = std::get_if<client::RemoteUpdate>(&e);
        return u && u->seq == seq;
      });
    })) << "the update of seq " << seq;
    for (const auto& e : events) {
      if (const auto* u = std::get_if<client::RemoteUpdate>(&e)) ours->observed_seq = std::max(ours->observed_seq, u->seq);
    }
    step(*ours, std::move(events));
  }

  // Frames of our session until the stand-in holds all our session has written: an action that
  // wrote nothing waits for nothing.
  void commit_ours() {
    for (int i = 0; i < 3; ++i) step(*ours);
    const crdt::Doc& doc = *ours->canonical->doc;
    const std::uint64_t written = clock_of(doc.state_vector(), doc.client_id());
    // A loaded machine can take seconds; a peer's edit made before the commit is in would meet
    // an older document than the one the test means.
    const bool held = eventually([&] {
      if (clock_of(stand_in_diff(crdt::encode_state_vector(doc.state_vector())).second, doc.client_id()) >= written) return true;
      step(*ours);
      return false;
    }, std::chrono::seconds(20));
    EXPECT_TRUE(held) << "the stand-in lacks our commits";
  }
  static std::uint64_t clock_of(const crdt::StateVector& sv, std::uint64_t client) {
    const auto it = sv.find(client);
    return it == sv.end() ? 0 : it->second;
  }
  std::size_t commits() { return ws_stats(board).at("commits").size(); }

  bool step(BoardSession& s, std::vector<client::RealtimeEvent> inbox = {}) {
    // Our own commits come back as nothing; other events wait for the next step.
    while (auto e = s.inbox->try_recv()) inbox.push_back(std::move(*e));
    return stepper.step(device, s, board, std::move(inbox));
  }

  // The world a program opening the board now builds.
  json fresh_picture() {
    auto fresh = open();
    if (!fresh) return json();
    testing::FrameStepper fresh_stepper;
    (void)fresh_stepper.step(device, *fresh, board);
    return world_picture(*fresh);
  }

  void expect_live_equals_fresh(const std::string& what) {
    step(*ours);
    const json live = world_picture(*ours);
    const json fresh = fresh_picture();
    EXPECT_EQ(differences(live, fresh, "live", "fresh"), "") << what;
  }

  std::optional<core::Entity> entity(std::uint64_t id) { return ours->scene->world.resolve_entity(id); }

  void pointer(std::uint8_t phase, float wx, float wy) {
    renderer::CanvasHost& host = *ours->scene;
    const auto [sx, sy] = renderer::world_to_screen(host.render_camera(), wx, wy);
    renderer::PointerInput p;
    p.phase = phase;
    p.x = sx;
    p.y = sy;
    p.buttons = phase == renderer::kPhaseUp ? 0 : 1;
    renderer::host_handle_input(host, p);
  }

  // The user selects the element, presses on its centre and drags it by (dx, dy); `between`
  // runs while the button is still down.
  void drag(std::uint64_t id, float dx, float dy, const std::function<void()>& between = {}) {
    const auto e = entity(id);
    if (!e) return;
    renderer::CanvasHost& host = *ours->scene;
    const auto* t = host.world.get<core::Transform>(*e);
    const auto* box = host.world.get<core::BoundingBox>(*e);
    if (!t || !box) return;
    const float cx = t->x + (box->min_x + box->max_x) / 2, cy = t->y + (box->min_y + box->max_y) / 2;
    renderer::select_entity(host, *e);
    pointer(renderer::kPhaseDown, cx, cy);
    pointer(renderer::kPhaseMove, cx + 10, cy);
    step(*ours);
    pointer(renderer::kPhaseMove, cx + dx, cy + dy);
    step(*ours);
    if (between) between();
    pointer(renderer::kPhaseUp, cx + dx, cy + dy);
  }

  void fill(std::uint64_t id, const char* color) {
    if (const auto e = entity(id)) {
      const std::vector<core::Entity> list{*e};
      renderer::apply_plugin_command(*ours->scene, "shape", list, json{{"fillColor", color}});
    }
  }

  std::string board;
  std::unique_ptr<board_peer::YjsDoc> peer;
  std::unique_ptr<BoardSession> ours;
  testing::FrameStepper stepper;
};

// A shape the program writes keeps its place only in its "shape" component until its first
// move; a peer's write of that position moves it in the running program as a load does, and a
// shape placed by a "transform" stays where the transform puts it.
TEST_F(LiveWorldTest, APeerWriteOfAShapesOwnPositionPlacesItAsAFreshLoadDoes) {
  const std::vector<std::string_view> kinds = {"circle",  "rect",     "roundedRect", "ellipse",    "document",
                                               "triangle", "diamond", "pentagon",    "hexagon",    "star",
                                               "octagon", "arrowRight", "arrowLeft", "arrowBoth", "speechBubble",
                                               "cloud",   "db",       "cross"};
  json ops = json::array();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const float x = static_cast<float>(i) * 100;
    ops.push_back(shape_op(kBand + 100 + i, kinds[i], x, 0, false, "#FF0000"));
    ops.push_back(shape_op(kBand + 200 + i, kinds[i], x, 300, true, "#00FF00"));
  }
  start("own-position", ops);
  json moves = json::array();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const float x = static_cast<float>(i) * 100 + 7;
    for (const std::uint64_t id : {kBand + 100 + i, kBand + 200 + i}) {
      moves.push_back({{"op", "set_field"}, {"entity", id}, {"component", "shape"}, {"field", "position"}, {"value", {x, 150}}});
      moves.push_back({{"op", "set_field"}, {"entity", id}, {"component", "shape"}, {"field", "rotation"}, {"value", 0.5}});
    }
  }
  peer_edit(moves);
  const json live = world_picture(*ours);
  EXPECT_EQ(live[std::to_string(kBand + 100)]["y"], 150) << "a shape without a transform moved";
  EXPECT_EQ(live[std::to_string(kBand + 200)]["y"], 300) << "a shape with a transform stayed";
  expect_live_equals_fresh("after the peer's position writes");

  // The transform goes: the shape's own position places it again.
  json removals = json::array();
  for (std::size_t i = 0; i < kinds.size(); i += 3) {
    removals.push_back({{"op", "remove_component"}, {"entity", kBand + 200 + i}, {"component", "transform"}});
  }
  peer_edit(removals);
  expect_live_equals_fresh("after the peer removed transforms");
}

// A dragged text box or frame gets a "transform" beside its own x and y; a peer's later edit of
// the component leaves the box where the drag put it, as a fresh load shows it.
TEST_F(LiveWorldTest, AnElementDraggedByTheUserStaysWhenAPeerEditsItsOwnComponent) {
  const std::uint64_t text = kBand + 10, frame = kBand + 11;
  start("dragged-text",
        json::array({text_op(text, 0, 0, "Привет"),
                     {{"op", "spawn"},
                      {"entity", frame},
                      {"components", {{{"type", "frame"}, {"x", 600}, {"y", 100}, {"width", 200}, {"height", 150}, {"title", "Идеи"}}}}}}));
  for (const std::uint64_t id : {text, frame}) {
    drag(id, 120, 80);
    commit_ours();
  }
  const json dragged = world_picture(*ours);
  peer_edit(json::array({{{"op", "text_insert"}, {"entity", text}, {"component", "text.content"}, {"block", 0}, {"offset", 0}, {"text", "ZZ"}},
                         {{"op", "set_field"}, {"entity", frame}, {"component", "frame"}, {"field", "title"}, {"value", "Планы"}}}));
  const json live = world_picture(*ours);
  for (const std::uint64_t id : {text, frame}) {
    const std::string key = std::to_string(id);
    EXPECT_EQ(live[key]["x"], dragged[key]["x"]) << key;
    EXPECT_EQ(live[key]["y"], dragged[key]["y"]) << key;
  }
  EXPECT_EQ(live[std::to_string(text)]["text"], "ZZПривет");
  expect_live_equals_fresh("after the peer's edits of dragged elements");

  // The peer's own x written while a transform exists moves nothing, loaded or live.
  peer_edit(json::array({{{"op", "set_box_field"}, {"entity", text}, {"component", "text.content"}, {"field", "x"}, {"value", -500}}}));
  expect_live_equals_fresh("after the peer's x of a dragged text");

  // Without their transforms the boxes stand at their own x and y again.
  peer_edit(json::array({{{"op", "remove_component"}, {"entity", text}, {"component", "transform"}},
                         {{"op", "remove_component"}, {"entity", frame}, {"component", "transform"}}}));
  expect_live_equals_fresh("after the peer removed the transforms");
}

// A peer inserts into a text box's text while our user drags the box, the insert received
// during the drag, then made before a release and received after our commit: the move writes
// the box's transform only, so every insert stands beside it, in the program, in the stand-in's
// document and in a fresh load.
TEST_F(LiveWorldTest, APeersTextInsertDuringADragOfItsBoxStandsWithTheMove) {
  const std::uint64_t text = kBand + 12;
  const std::string key = std::to_string(text);
  start("drag-text-race", json::array({text_op(text, 0, 0, "Привет")}));
  const json insert =
      json::array({{{"op", "text_insert"}, {"entity", text}, {"component", "text.content"}, {"block", 0}, {"offset", 0}, {"text", "ZZ"}}});
  drag(text, 120, 80, [&] { peer_edit(insert); });
  commit_ours();
  EXPECT_EQ(world_picture(*ours)[key]["text"], "ZZПривет");

  std::optional<std::int64_t> held;
  drag(text, 30, 0, [&] { held = hold(insert); });
  commit_ours();
  ASSERT_TRUE(held);
  release(*held);
  const json live = world_picture(*ours);
  EXPECT_EQ(live[key]["text"], "ZZZZПривет");
  EXPECT_EQ(live[key]["x"], 150);
  EXPECT_EQ(live[key]["y"], 80);
  const json doc = service.command({{"cmd", "document"}, {"board", board}}).at("entities").at(key).at("components");
  EXPECT_NE(doc["text.content"]["content"].get<std::string>().find(">ZZZZПривет<"), std::string::npos) << doc.dump();
  EXPECT_EQ(std::round(doc["transform"]["fields"]["position"][0].get<double>()), 150) << doc.dump();
  expect_live_equals_fresh("after drags raced by a peer's text inserts");
}

// Overlapping shapes of equal z, added, deleted and moved by a peer: the running program and a
// fresh load stack them alike after every step, though the entity store reuses handles.
TEST_F(LiveWorldTest, StackingOfTiedShapesEqualsAFreshLoadAfterEveryPeerStep) {
  start("stacking", json::array());
  std::mt19937 rng(77);
  std::vector<std::uint64_t> alive;
  std::uint64_t next = kBand + 1000;
  for (int stepno = 0; stepno < 40; ++stepno) {
    json ops = json::array();
    const int what = alive.size() < 3 ? 0 : static_cast<int>(rng() % 3);
    if (what == 0) {
      for (int k = 0; k < 2; ++k) {
        json op = shape_op(next, "rect", static_cast<float>(rng() % 200), static_cast<float>(rng() % 120), rng() % 2 == 0, "#336699");
        ops.push_back(op);  // no "zIndex": every shape ties
        alive.push_back(next++);
      }
    } else if (what == 1) {
      const std::size_t at = rng() % alive.size();
      ops.push_back({{"op", "delete"}, {"entity", alive[at]}});
      alive.erase(alive.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      const std::uint64_t id = alive[rng() % alive.size()];
      ops.push_back({{"op", "spawn"}, {"entity", id}, {"components", {{{"type", "transform"}, {"position", {rng() % 200, rng() % 120}}}}}});
    }
    peer_edit(ops);
    step(*ours);
    const json live = world_picture(*ours);
    const json fresh = fresh_picture();
    ASSERT_EQ(differences(live, fresh, "live", "fresh"), "") << "step " << stepno;
  }
}

// A peer changes the fill and the text of a shape while our user drags it: after the release
// both the peer's change and the move stand, in the program, in a fresh load and in the document.
TEST_F(LiveWorldTest, APeersFillAndTextDuringADragStandWithTheMove) {
  const std::uint64_t id = kBand + 20, gone = kBand + 21;
  start("drag-race", json::array({shape_op(id, "rect", 0, 0, false, "#FF0000"), shape_op(gone, "rect", 300, 0, false, "#0000FF")}));
  drag(id, 100, 50, [&] {
    peer_edit(json::array({{{"op", "set_field"}, {"entity", id}, {"component", "shape"}, {"field", "fill"}, {"value", "#00FF00"}},
                           {{"op", "set_field"}, {"entity", id}, {"component", "shape"}, {"field", "text"}, {"value", "Их"}}}));
  });
  commit_ours();
  const json live = world_picture(*ours);
  const std::string key = std::to_string(id);
  EXPECT_EQ(live[key]["fill"], json::array({0, 1, 0}));
  EXPECT_EQ(live[key]["x"], 100);
  expect_live_equals_fresh("after a drag raced by a peer's fill and text");
  peer->apply(stand_in_doc());
  const json doc = board_peer::by_id(peer->snapshot());
  EXPECT_EQ(doc[key]["shape"]["fill"], "#00FF00") << doc[key].dump();
  EXPECT_EQ(doc[key]["shape"]["text"], "Их") << doc[key].dump();

  // The same while the peer's change is on its way: made before our release, received after it.
  std::optional<std::int64_t> held;
  drag(id, 50, 0, [&] {
    held = hold(json::array({{{"op", "set_field"}, {"entity", id}, {"component", "shape"}, {"field", "fill"}, {"value", "#FFFF00"}}}));
  });
  commit_ours();
  ASSERT_TRUE(held);
  release(*held);
  EXPECT_EQ(world_picture(*ours)[key]["fill"], json::array({1, 1, 0})) << "the concurrent fill stands";
  EXPECT_EQ(world_picture(*ours)[key]["x"], 150);
  expect_live_equals_fresh("after a drag raced by a concurrent fill");

  // A drag of an element the peer deletes meanwhile writes nothing for it.
  const std::size_t before = commits();
  drag(gone, 50, 50, [&] { peer_edit(json::array({{{"op", "delete"}, {"entity", gone}}})); });
  commit_ours();
  EXPECT_EQ(commits(), before) << "a commit for a deleted element";
  peer->apply(stand_in_doc());
  const json after = board_peer::by_id(peer->snapshot());
  EXPECT_FALSE(after.contains(std::to_string(gone))) << after.dump();
  expect_live_equals_fresh("after a drag of a deleted shape");
}

// Undo of a move puts a shape back where it stood and redo moves it again, for a shape the
// program drew (its document holds no "transform" until the move), one a peer wrote the same
// way, and one placed by a "transform": in the program, in a fresh load and in the document.
TEST_F(LiveWorldTest, UndoOfAMoveReturnsTheShapeWhereItStood) {
  const std::uint64_t plain = kBand + 30, placed = kBand + 31;
  start("undo-move", json::array({shape_op(plain, "rect", 200, 100, false, "#FF0000"),
                                  shape_op(placed, "rect", 500, 100, true, "#00FF00")}));
  renderer::CanvasHost& host = *ours->scene;
  host.client_ids.set_client_ordinal(3);  // the id band the service hands each writer
  ASSERT_TRUE(host.tool_manager.set_active_tool("shape", host.world, host.behaviors(), host.component_registry,
                                                &host.plugin_descriptors()));
  pointer(renderer::kPhaseDown, -300, 200);
  pointer(renderer::kPhaseMove, -250, 230);
  pointer(renderer::kPhaseMove, -200, 260);
  pointer(renderer::kPhaseUp, -200, 260);
  commit_ours();
  ASSERT_TRUE(host.tool_manager.set_active_tool("select", host.world, host.behaviors(), host.component_registry,
                                                &host.plugin_descriptors()));
  std::optional<std::uint64_t> drawn;
  const json drawn_picture = world_picture(*ours);
  for (const auto& [id, p] : drawn_picture.items()) {
    if (id != std::to_string(plain) && id != std::to_string(placed)) drawn = std::stoull(id);
  }
  ASSERT_TRUE(drawn) << "the drawn rectangle";
  peer->apply(stand_in_doc());
  ASSERT_FALSE(board_peer::by_id(peer->snapshot())[std::to_string(*drawn)].contains("transform"));

  // Where the element stands, or null once it has no place.
  const auto place = [&](const std::string& key) {
    const json p = world_picture(*ours);
    return p.contains(key) ? json::array({p[key]["x"], p[key]["y"]}) : json();
  };
  for (const std::uint64_t id : {*drawn, plain, placed}) {
    const std::string key = std::to_string(id);
    const json stood = place(key);
    drag(id, 120, 80);
    commit_ours();
    const json moved = place(key);
    ASSERT_NE(moved, stood) << key;
    for (const bool redo : {false, true}) {
      const auto done = canonical_undo_redo(*ours, redo);
      ASSERT_TRUE(done.has_value()) << done.error();
      EXPECT_TRUE(*done);
      commit_ours();
      EXPECT_EQ(place(key), redo ? moved : stood) << key << (redo ? " redo" : " undo");
      expect_live_equals_fresh(key + (redo ? " after redo" : " after undo"));
    }

    // The host's own history, which boards without a document writer step, replays a move's
    // entry against the world alone; the move is undone first, so the drawn shape has no
    // document transform again.
    ASSERT_TRUE(canonical_undo_redo(*ours, false).value_or(false));
    commit_ours();
    renderer::set_history_recorded(host, true);
    drag(id, -60, 40);
    commit_ours();
    const json again = place(key);
    ASSERT_FALSE(host.undo_stack.empty());
    const json entry = host.undo_stack.back().get();
    for (const bool undo : {true, false}) {
      ASSERT_TRUE(renderer::apply_history_step(host, entry, undo)) << key;
      step(*ours);
      EXPECT_EQ(place(key), undo ? stood : again) << key << (undo ? " host undo" : " host redo");
    }
    renderer::set_history_recorded(host, false);
  }
}

// An element pasted over a layout container carries the container's "layout-item" beside its
// own component: the item reaches the service's document with the spawn, a fresh load shows
// the element in the container, and nothing else the world holds for it joins the document.
TEST_F(LiveWorldTest, APastedElementsLayoutItemReachesTheDocument) {
  const std::uint64_t container = kBand + 40;
  start("paste-into-layout",
        json::array({{{"op", "spawn"},
                      {"entity", container},
                      {"components",
                       {{{"type", "entity_type"}, {"entity_type", "layout"}},
                        {{"type", "disable-shape-text"}},
                        {{"type", "layout"}, {"mode", "grid"}, {"gridColumns", 0}, {"gridRows", 0}, {"gapX", 16.0}, {"gapY", 16.0}},
                        {{"type", "transform"}, {"position", {260.0, 470.0}}, {"rotation", 0.0}, {"scale", {1.0, 1.0}}},
                        {{"type", "shape"}, {"shape", "rect"}, {"size", {400.0, 180.0}}}}}}}));
  renderer::CanvasHost& host = *ours->scene;
  host.client_ids.set_client_ordinal(3);  // the id band the service hands each writer
  const auto local = entity(container);
  ASSERT_TRUE(local);
  core::ToolResponse paste;
  core::PasteSpawn spawn;
  spawn.select = true;
  spawn.components = {utils::JsonBox(json{{"type", "shape"}, {"shape", "rect"}, {"size", {50, 40}}, {"position", {300, 480}}, {"fill", "#FF0000"}}),
                      utils::JsonBox(json{{"type", "layout-item"}, {"container", local->to_bits()}, {"order", 0},
                                          {"width", {{"kind", "auto"}}}, {"height", {{"kind", "auto"}}}})};
  paste.paste_entities.push_back(std::move(spawn));
  const std::size_t before = commits();
  renderer::host_apply_tool_response(host, std::move(paste));
  commit_ours();
  ASSERT_GT(commits(), before);

  peer->apply(stand_in_doc());
  const json doc = board_peer::by_id(peer->snapshot());
  std::optional<std::string> pasted;
  for (const auto& [id, components] : doc.items()) {
    if (id != std::to_string(container)) pasted = id;
  }
  ASSERT_TRUE(pasted) << doc.dump();
  const json& written = doc[*pasted];
  ASSERT_TRUE(written.contains("layout-item")) << written.dump();
  EXPECT_EQ(written["layout-item"]["container"], container) << written.dump();
  EXPECT_EQ(written["layout-item"]["order"], 0) << written.dump();
  for (const auto& [key, value] : written.items()) {
    EXPECT_TRUE(key == "shape" || key == "layout-item") << "also written: " << key << " " << value.dump();
  }
  expect_live_equals_fresh("after a paste into a layout container");
}

// 2,000 random edits from the peer (adds, moves, fills, deletes, text edits), interleaved with
// our user's drags and fills: the running program's world equals a freshly loaded program's.
TEST_F(LiveWorldTest, TwoThousandPeerEditsAmongOurDragsAndFillsLeaveTheWorldAFreshLoadBuilds) {
  start("two-thousand", json::array());
  std::mt19937 rng(2000);
  std::vector<std::uint64_t> shapes, texts;
  std::uint64_t next = kBand + 5000;
  const char* colors[] = {"#FF0000", "#00FF00", "#0000FF", "#FFFF00", "#00FFFF", "#FF00FF"};
  const auto pick = [&](const std::vector<std::uint64_t>& v) { return v[rng() % v.size()]; };
  const auto coord = [&] { return static_cast<float>(rng() % 600) - 100; };
  int edits = 0;
  while (edits < 2000) {
    json ops = json::array();
    // A few edits per transaction, as a busy peer sends them.
    const int count = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < count; ++k, ++edits) {
      const int what = shapes.size() < 4 ? 0 : static_cast<int>(rng() % 10);
      if (what == 0 || what == 1) {
        if (rng() % 4 == 0) {
          ops.push_back(text_op(next, coord(), coord(), "текст"));
          texts.push_back(next++);
        } else {
          ops.push_back(shape_op(next, rng() % 2 ? "rect" : "ellipse", coord(), coord(), rng() % 2 == 0, colors[rng() % 6]));
          shapes.push_back(next++);
        }
      } else if (what <= 3) {
        const std::uint64_t id = pick(shapes);
        if (rng() % 2) {
          ops.push_back({{"op", "spawn"}, {"entity", id}, {"components", {{{"type", "transform"}, {"position", {coord(), coord()}}}}}});
        } else {
          ops.push_back({{"op", "set_field"}, {"entity", id}, {"component", "shape"}, {"field", "position"}, {"value", {coord(), coord()}}});
        }
      } else if (what <= 5) {
        ops.push_back({{"op", "set_field"}, {"entity", pick(shapes)}, {"component", "shape"}, {"field", "fill"}, {"value", colors[rng() % 6]}});
      } else if (what == 6) {
        auto& list = rng() % 3 == 0 && !texts.empty() ? texts : shapes;
        const std::size_t at = rng() % list.size();
        ops.push_back({{"op", "delete"}, {"entity", list[at]}});
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
      } else if (!texts.empty()) {
        ops.push_back({{"op", "text_insert"}, {"entity", pick(texts)}, {"component", "text.content"}, {"block", 0}, {"offset", rng() % 4}, {"text", "ab"}});
      } else {
        ops.push_back({{"op", "set_field"}, {"entity", pick(shapes)}, {"component", "shape"}, {"field", "text"}, {"value", "Т" + std::to_string(edits)}});
      }
    }
    peer_edit(ops);
    // Our user acts between the peer's transactions, now and then.
    if (rng() % 8 == 0 && !shapes.empty()) {
      if (rng() % 2) {
        const auto& list = rng() % 3 == 0 && !texts.empty() ? texts : shapes;
        drag(pick(list), static_cast<float>(rng() % 80) - 40, static_cast<float>(rng() % 80) - 40);
      } else {
        fill(pick(shapes), colors[rng() % 6]);
      }
      commit_ours();
    }
  }
  for (int i = 0; i < 3; ++i) step(*ours);
  const json live = world_picture(*ours);
  EXPECT_GT(live.size(), 20u);
  expect_live_equals_fresh("after 2,000 peer edits");
}

}  // namespace
}  // namespace tarvel::desktop::board
