// Connector edits made through the real canvas host and select tool, each
// "world_commit" written into our board document as the board session writes
// it and sent to a yjs peer: the peer, an undo, a redo and a reload agree.

#include <gtest/gtest.h>

#include <memory>
#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "peer_world.hpp"
#include "connector_select_fixture.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line/line_component.hpp"
#include "tarvel/plugins/line/register.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_line_element::LineGeometry;
using plugin_line_element::PolylineGeometry;

// Drives connectors through the canvas host with pointer gestures, undo and plugin commands, and
// checks that the yjs peer ends up with the same connector. Peer spawns enter through remote and
// take effect in the host at the next frame. The host's edits come back as delivered events, which
// send_commits writes into our document and passes to the peer. What the peer then holds is
// compared with the host's world, or read into a fresh world as a reload would. Each check of the
// peer therefore needs a send_commits after the last edit.
constexpr std::uint64_t kLeftId = 4294967401;
constexpr std::uint64_t kRightId = 4294967402;
constexpr std::uint64_t kLineId = 4294967403;

// The element geometry keys are not listed, because here a connector's path travels inside its
// "line" property map.
json host_peer_modes() {
  json m = board_modes();
  for (const char* key : {"line.binding", "line.label"}) m[key] = "opaque";
  return m;
}

class ConnectorHostYjs : public plugin_line_element::testing::ConnectorSelect {
 protected:
  ConnectorHostYjs()
      : ConnectorSelect([](scene::PluginSet& set) {
          // The base class runs this while the host is being set up, before ours and yjs are
          // constructed, so it must not touch the members of this fixture.
          plugin_line::register_line(set, scene::Tools::without);
          // The targets stand for shapes: plain boxes the select tool picks and moves.
          set.element_behaviors.push_back(core::ElementBehaviorEntry{
              [](const core::World& world, core::Entity e) { return world.has<core::Connectable>(e); },
              std::make_shared<const core::ElementBehavior>()});
        }),
        ours(service_base(), 11),
        yjs(process, "connector-host", 7, host_peer_modes()) {
    yjs.apply(service_base());
    auto schema = board_schema();
    // The same two keys as in host_peer_modes; the lists have to stay equal so that both documents
    // store these components alike.
    for (const char* key : {"line.binding", "line.label"}) schema.storage_modes[key] = core::StorageMode::opaque;
    ours.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
  }

  // The peer's spawns, applied to the host's world as a remote update is.
  void remote(const json& ops) {
    apply_peer_ops(yjs, ours, world(), *host().component_registry, ops);
    // Flags the whole world instead of naming the entities the ops touched, so the next frame
    // takes in whatever arrived.
    world().tracker().everything_changed = true;
  }


  // Every commit the host delivered since the last call, written as the board
  // session writes it: its field changes when it carries them, else its forward
  // commands.
  void send_commits() {
    // Events still waiting in the host have to reach the delivered list before the loop reads it.
    renderer::flush_host_events(host());
    // The index is a member and also advances past skipped events, so a later call starts at the
    // first event not yet handled.
    for (; sent < delivered.size(); ++sent) {
      const renderer::HostEvent& event = delivered[sent];
      if (event.name != "world_commit" || !event.payload) continue;
      const json& payload = event.payload->get();
      // An "ops" that is missing, empty or not an array falls through to the forward commands. The
      // two are alternatives, and writing both would put the same edit into the document twice.
      if (auto ops = payload.find("ops"); ops != payload.end() && ops->is_array() && !ops->empty()) {
        auto mutations = core::yrs_mutations_from_json(*ops);
        ASSERT_TRUE(mutations.has_value()) << mutations.error();
        yjs.apply(ours.commit(*mutations));
        continue;
      }
      std::vector<std::pair<std::uint64_t, core::WorldCommand>> commands;
      // A missing "actions" or "forward" reads as an empty array, so such a payload simply yields
      // no commands.
      for (const json& action : payload.value("actions", json::array())) {
        for (const json& command : action.value("forward", json::array())) {
          // Parsed without any id translation, so the host's payload has to name entities by
          // stable id already.
          auto parsed = core::world_command_from_json(command);
          ASSERT_TRUE(parsed.has_value()) << parsed.error();
          commands.emplace_back(parsed->entity(), std::move(*parsed));
        }
      }
      // Commands of all actions in one event form a single commit, and an event without any makes
      // none.
      if (!commands.empty()) yjs.apply(ours.commit(commands));
    }
  }

  // Takes a new snapshot at each call, so a value kept from an earlier call stays as it was and
  // can serve as a baseline.
  json peer_entity(std::uint64_t id) { return by_id(yjs.snapshot())[std::to_string(id)]; }
  // Valid only for ids that remote has already spawned; the result is dereferenced without a
  // check.
  core::Entity local(std::uint64_t id) { return *world().resolve_entity(id); }
  // A shape the peer spawned: selectable and movable here, and connectable.
  core::Entity box(std::uint64_t id) {
    // Connectable does two jobs here: it lets a connector bind to the shape, and it is what the
    // behavior entry added in the constructor matches on.
    const core::Entity e = local(id);
    (void)world().insert(e, core::Connectable{});
    (void)world().insert(e, core::EntityType{"box"});
    (void)world().insert(e, core::SerializeTransform{});
    return e;
  }

  // Has to precede yjs, which is constructed from it and must be destroyed first.
  YjsProcess process;
  OurPeer ours;
  YjsDoc yjs;
  std::size_t sent = 0;
};

// The connector as a reload reads it: the peer's "line" property map in a fresh world.
struct Reloaded {
  // The entity has meaning only in the world stored beside it, so the two are kept together.
  core::World world;
  core::Entity e;
};
// A failed read is reported but still returns the world, so callers check that the geometry is
// there before they use it.
std::unique_ptr<Reloaded> reload_line(const json& line) {
  auto out = std::make_unique<Reloaded>();
  out->e = out->world.spawn_empty_entity();
  EXPECT_TRUE(plugin_line::line_from_json(out->world, out->e, line).has_value()) << line.dump();
  return out;
}

TEST_F(ConnectorHostYjs, AMiddleDragIsCommittedAsLineAndThePeerUndoRedoAndReloadAgree) {
  remote(json::array({json{{"op", "spawn"},
                           {"entity", kLineId},
                           {"components",
                            {{{"type", "line"}, {"startX", 0}, {"startY", 0}, {"endX", 100}, {"endY", 0},
                              {"ctrl1X", 0}, {"ctrl1Y", 80}, {"ctrl2X", 100}, {"ctrl2Y", 80}},
                             {{"type", "transform"}}}}}}));
  const core::Entity c = local(kLineId);
  frame();
  // Sends whatever loading the connector produced, so that the next call carries the drag alone.
  send_commits();
  ASSERT_TRUE(world().has<LineGeometry>(c));

  // The curve's middle (50, 60) dragged to (50, 90).
  drag_handle(c, 50, 60, 50, 90);
  release(50, 90);
  send_commits();
  ASSERT_TRUE(world().has<PolylineGeometry>(c));
  // Copied, because the undo below removes the component while its points and handles are still
  // needed to judge the redo.
  const PolylineGeometry converted = *world().get<PolylineGeometry>(c);
  EXPECT_EQ(converted.points, (std::vector<plugin_line_element::LinePoint>{{0, 0}, {50, 90}, {100, 0}}));

  json theirs = peer_entity(kLineId);
  EXPECT_FALSE(theirs.contains("line.element.polyline")) << "the element's own component carries the path";
  EXPECT_FALSE(theirs.contains("line.element.geometry"));
  ASSERT_TRUE(theirs.contains("line")) << theirs.dump();
  EXPECT_EQ(theirs["line"]["points"], json::parse("[[0.0,0.0],[50.0,90.0],[100.0,0.0]]")) << theirs.dump();
  EXPECT_EQ(theirs["line"]["autoSmooth"], true);
  {
    // Handles are compared as well as points: the same three points with other handles would draw
    // a different curve.
    const auto reloaded = reload_line(theirs["line"]);
    const auto* p = reloaded->world.get<PolylineGeometry>(reloaded->e);
    ASSERT_NE(p, nullptr) << "a reload reads the polyline";
    EXPECT_EQ(p->points, converted.points);
    EXPECT_EQ(p->handles, converted.handles);
    EXPECT_EQ(p->auto_smooth, converted.auto_smooth);
  }

  // Saved before the undo takes it off the stack, because the redo below replays this very entry.
  const json entry = host().undo_stack.back().get();
  ASSERT_TRUE(undo());
  send_commits();
  ASSERT_TRUE(world().has<LineGeometry>(c));
  theirs = peer_entity(kLineId);
  {
    const auto reloaded = reload_line(theirs["line"]);
    const auto* g = reloaded->world.get<LineGeometry>(reloaded->e);
    ASSERT_NE(g, nullptr) << "undone, the peer holds the curve again: " << theirs.dump();
    // Compares whole geometries across two worlds, so control points lost on the way to the peer
    // would show up too.
    EXPECT_EQ(*g, *world().get<LineGeometry>(c));
    EXPECT_FALSE(reloaded->world.has<PolylineGeometry>(reloaded->e));
  }

  // The false selects the forward direction of the entry.
  ASSERT_TRUE(renderer::apply_history_step(host(), entry, false)) << "redo";
  send_commits();
  theirs = peer_entity(kLineId);
  const auto reloaded = reload_line(theirs["line"]);
  const auto* p = reloaded->world.get<PolylineGeometry>(reloaded->e);
  ASSERT_NE(p, nullptr) << theirs.dump();
  EXPECT_EQ(p->points, converted.points);
  EXPECT_EQ(p->handles, converted.handles);
}

TEST_F(ConnectorHostYjs, AMovedBoundShapeSendsTheRefitAndOneUndoRevertsBothAtThePeer) {
  remote(bound_pair_spawns(kLeftId, kRightId, kLineId));
  (void)box(kLeftId);
  const core::Entity right = box(kRightId);
  const core::Entity c = local(kLineId);
  frame();
  frame();
  send_commits();
  // The baseline is taken after the frames and the send, so it holds the connector as fitted to
  // its shapes rather than as spawned.
  const json line_before = peer_entity(kLineId)["line"];
  const json binding_before = peer_entity(kLineId)["line.binding"];
  // Emptied so that the later count of one covers just the drag.
  host().undo_stack.clear();
  now += 1000;

  // The second shape dragged above the first: both ends turn to the sides facing each other.
  renderer::select_entity(host(), right);
  down(200, 0);
  now += 20;
  // A short move first gets the drag under way before the long one to the target.
  move(210, 0);
  frame();
  now += 20;
  move(-100, 300);
  frame();
  now += 20;
  // Pressed at (200, 0) and released at (-100, 300), the pointer travels (-300, 300), which takes
  // the shape's y from 0 to 300.
  up(-100, 300);
  frame();
  frame();
  send_commits();
  EXPECT_EQ(world().get<core::Transform>(right)->y, 300.0f);
  // Were the refit a step of its own, the single undo below would move the shape back and leave
  // the connector where it was.
  ASSERT_EQ(host().undo_stack.size(), 1u) << "the move and the connector's records are one undo step";

  json theirs = peer_entity(kLineId);
  EXPECT_EQ(theirs["line"]["startX"], -100.0) << theirs.dump();
  EXPECT_EQ(theirs["line"]["startY"], 25.0);
  EXPECT_EQ(theirs["line"]["endY"], 275.0);
  EXPECT_EQ(theirs["line.binding"]["start"]["side"], "top");
  EXPECT_EQ(theirs["line.binding"]["end"]["side"], "bottom");
  EXPECT_EQ(peer_entity(kRightId)["transform"]["position"][1], 300.0);

  ASSERT_TRUE(undo());
  frame();
  send_commits();
  EXPECT_EQ(world().get<core::Transform>(right)->y, 0.0f);
  // Checked in our own world first, so that a wrong value at the peer can be told apart from a
  // wrong undo.
  EXPECT_EQ(world().get<LineGeometry>(c)->end_y, 0.0f);
  theirs = peer_entity(kLineId);
  // Compared with the recorded baseline instead of literals, since the fitted ends depend on the
  // shapes.
  for (const char* key : {"startX", "startY", "endX", "endY"}) {
    EXPECT_EQ(theirs["line"][key], line_before[key]) << key << ": one undo reverts the connector";
  }
  EXPECT_EQ(theirs["line.binding"], binding_before) << "and its binding";
  EXPECT_EQ(peer_entity(kRightId)["transform"]["position"][1], 0.0);
}

TEST_F(ConnectorHostYjs, AStraightenedElbowLeavesNoPolylineFieldsAtThePeer) {
  remote(json::array({json{{"op", "spawn"},
                           {"entity", kLineId},
                           {"components",
                            {{{"type", "line"}, {"points", {{0, 0}, {100, 0}, {100, 50}}}, {"orthogonal", true}},
                             {{"type", "transform"}}}}}}));
  const core::Entity c = local(kLineId);
  frame();
  send_commits();
  ASSERT_TRUE(world().has<PolylineGeometry>(c));

  // The toolbar's line type: the elbow turns straight.
  const core::Entity selected[] = {c};
  // Straightening keeps the two ends and drops the corner: (0, 0), (100, 0), (100, 50) becomes a
  // line ending at (100, 50).
  renderer::apply_plugin_command(host(), "line", selected, {{"lineType", "straight"}});
  frame();
  send_commits();
  ASSERT_TRUE(world().has<LineGeometry>(c));
  const json theirs = peer_entity(kLineId);
  // The keys must be gone altogether. contains is true for a null value as well, so a field merely
  // set to null would fail.
  for (const char* key : {"points", "orthogonal"}) {
    EXPECT_FALSE(theirs["line"].contains(key)) << key << ": " << theirs.dump();
  }
  const auto reloaded = reload_line(theirs["line"]);
  const auto* g = reloaded->world.get<LineGeometry>(reloaded->e);
  ASSERT_NE(g, nullptr) << "a reload reads the straight connector";
  EXPECT_EQ(g->end(), (plugin_line_element::LinePoint{100, 50}));
}

}  // namespace
