// Ink strokes edited through the real canvas host and select tool, each
// "world_commit" written into our board document as the board session writes
// it and sent to a yjs peer: resizes, colour patches, stacking, erasing and
// their undo agree between the peer, this client and a reload.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "connector_select_fixture.hpp"
#include "peer_world.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/eraser/eraser_tool.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/freedraw/register.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/tool_response.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_pen_element::LinePoint;

// The ids lie above 2^32 = 4294967296, so a path that cut them to 32 bits would show: this one
// would turn into 205.
constexpr std::uint64_t kPenId = 4294967501;
constexpr std::uint64_t kMarkerId = 4294967502;
constexpr std::uint64_t kBrushId = 4294967503;
// Keep the order pen, marker, brush, because the stacking test picks its keys by index.
constexpr const char* kInkKeys[] = {"pen.element.geometry", "highlighter.element.geometry", "freedraw.stroke"};

// These modes go to the yjs peer, while the fixture and Reload put the same keys into our own
// schemas. Both sides must agree that a stroke is opaque, or they would not store it alike.
json ink_modes() {
  json m = board_modes();
  for (const char* key : kInkKeys) m[key] = "opaque";
  return m;
}

// Shared by the canvas host and Reload, so a reloaded world reads strokes with the same factories
// as the edited one.
void register_ink(scene::PluginSet& set) {
  plugin_pen_element::register_pen_element(set, scene::Tools::without);
  plugin_highlighter::register_highlighter(set, scene::Tools::without);
  plugin_freedraw::register_freedraw(set, scene::Tools::without);
}

// A world built afresh from a document: what a reload of the board reads.
struct Reload {
  // The factories and the schema have to be in place before the last line, which turns the
  // received document into entities and components.
  explicit Reload(YjsDoc& yjs) : peer(service_base(), 31) {
    register_ink(set);
    auto schema = board_schema();
    for (const char* key : kInkKeys) schema.storage_modes[key] = core::StorageMode::opaque;
    peer.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
    // The diff is taken against this peer's state vector, so it holds just what the service base
    // lacks.
    receive_into_world(peer, world, set.components, yjs.diff(peer.state_vector()));
  }
  core::Entity at(std::uint64_t id) { return *world.resolve_entity(id); }
  scene::PluginSet set = scene::plugin_set_new();
  OurPeer peer;
  core::World world;
};

// Joins three parties: the canvas host's world, our own document in ours, and the yjs peer.
// remote() carries a peer's edit into the world, and send_commits() carries the host's commits
// through our document to the peer. A test must call send_commits() before it compares the peer
// with local edits.
class InkHostYjs : public plugin_line_element::testing::ConnectorSelect {
 protected:
  InkHostYjs() : ConnectorSelect(register_ink), ours(service_base(), 11), yjs(process, "ink-host", 7, ink_modes()) {
    // The peer starts from the same base that ours was built on, so the updates exchanged later
    // have a common beginning.
    yjs.apply(service_base());
    auto schema = board_schema();
    for (const char* key : kInkKeys) schema.storage_modes[key] = core::StorageMode::opaque;
    ours.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
  }

  void remote(const json& ops) {
    apply_peer_ops(yjs, ours, world(), *host().component_registry, ops);
    // The edit came from outside the frame loop, so the whole world is marked as changed for the
    // next frame.
    world().tracker().everything_changed = true;
  }
  void send_commits() {
    renderer::flush_host_events(host());
    // The sent index lives in the fixture and not in this call, so an event delivered once is also
    // committed once, however often this is called.
    for (; sent < delivered.size(); ++sent) {
      const renderer::HostEvent& event = delivered[sent];
      if (event.name != "world_commit" || !event.payload) continue;
      const json& payload = event.payload->get();
      // A commit that carries ready-made ops is applied from those alone. The continue skips its
      // actions, which would otherwise be committed on top of them.
      if (auto ops = payload.find("ops"); ops != payload.end() && ops->is_array() && !ops->empty()) {
        auto mutations = core::yrs_mutations_from_json(*ops);
        ASSERT_TRUE(mutations.has_value()) << mutations.error();
        yjs.apply(ours.commit(*mutations));
        continue;
      }
      std::vector<std::pair<std::uint64_t, core::WorldCommand>> commands;
      for (const json& action : payload.value("actions", json::array())) {
        for (const json& command : action.value("forward", json::array())) {
          auto parsed = core::world_command_from_json(command);
          ASSERT_TRUE(parsed.has_value()) << parsed.error();
          // std::move is only a cast, so entity() is still read from an intact command; the move
          // itself happens inside emplace_back.
          commands.emplace_back(parsed->entity(), std::move(*parsed));
        }
      }
      if (!commands.empty()) yjs.apply(ours.commit(commands));
    }
  }
  json peer_entity(std::uint64_t id) { return by_id(yjs.snapshot())[std::to_string(id)]; }
  core::Entity local(std::uint64_t id) { return *world().resolve_entity(id); }

  // The order of these members matters: they are constructed as declared, and yjs is built on
  // process.
  YjsProcess process;
  OurPeer ours;
  YjsDoc yjs;
  std::size_t sent = 0;
};

// The fold of a resize travels with the release's commit: a colour patch after it, a reload and
// the peer all see the stroke resized once, and two undos bring the original back.
TEST_F(InkHostYjs, AResizedPenStrokeIsResizedOnceEverywhere) {
  remote(json::array({json{{"op", "spawn"},
                           {"entity", kPenId},
                           {"components",
                            {{{"type", "pen.element.geometry"}, {"points", {{0, 0}, {100, 100}}}, {"thickness", 2},
                              {"color", {0, 0, 0, 1}}, {"position", {0, 0}}, {"rotation", 0}, {"scale", {1, 1}}}}}}}));
  const core::Entity e = local(kPenId);
  frame();
  send_commits();
  // A copy, not a reference, because the component in the world is about to be resized.
  const plugin_pen_element::PenGeometry original = *world().get<plugin_pen_element::PenGeometry>(e);

  // With thickness 2 the stroke covers -1 to 101, a span of 102. Dragging the corner to 203 makes
  // the span 204, a factor of 2 about the fixed corner at -1: 0 becomes -1 + 1 × 2 = 1, 100
  // becomes -1 + 101 × 2 = 201, and the thickness becomes 4.
  drag_handle(e, 101, 101, 203, 203);
  release(203, 203);
  send_commits();
  const auto& resized = *world().get<plugin_pen_element::PenGeometry>(e);
  EXPECT_EQ(resized.points, (std::vector<LinePoint>{{1, 1}, {201, 201}}));
  EXPECT_EQ(resized.thickness, 4);
  // The factor now sits in the points, so the transform must be back at identity. A scale of 2
  // left here would show the stroke at four times its first size.
  EXPECT_EQ(*world().get<core::Transform>(e), core::Transform{});

  const std::array<core::Entity, 1> list{e};
  renderer::apply_plugin_command(host(), "pen-element", list, json{{"pen", {{"color", "#FF0000"}}}});
  send_commits();
  const json theirs = peer_entity(kPenId)["pen.element.geometry"];
  // The colour patch sends the stroke again, so these points show that it carried the resized ones
  // and did not scale them a second time.
  EXPECT_EQ(theirs["points"], (json{{1.0, 1.0}, {201.0, 201.0}})) << theirs.dump();
  EXPECT_EQ(theirs["scale"], (json{1.0, 1.0}));
  Reload reload(yjs);
  const core::Entity again = reload.at(kPenId);
  EXPECT_EQ(reload.world.get<plugin_pen_element::PenGeometry>(again)->points, resized.points);
  EXPECT_EQ(*reload.world.get<core::Transform>(again), core::Transform{});
  EXPECT_EQ(reload.world.get<plugin_pen_element::PenGeometry>(again)->color, (plugin_pen_element::StrokeColor{1, 0, 0, 1}));

  // Undo runs backwards through two separate steps: first the colour, with the points still
  // resized, then the resize itself.
  ASSERT_TRUE(undo());
  EXPECT_EQ(world().get<plugin_pen_element::PenGeometry>(e)->color, original.color);
  EXPECT_EQ(world().get<plugin_pen_element::PenGeometry>(e)->points, resized.points);
  ASSERT_TRUE(undo());
  EXPECT_EQ(*world().get<plugin_pen_element::PenGeometry>(e), original);
  // The undos have changed only the local side so far; the peer sees the first points again once
  // their commits are sent.
  send_commits();
  EXPECT_EQ(peer_entity(kPenId)["pen.element.geometry"]["points"], (json{{0.0, 0.0}, {100.0, 100.0}}));
}

// A peer's change of a moved marker's or brush's stroke leaves it where it is; so does an undo
// of its erasing, in the document too.
TEST_F(InkHostYjs, MovedStrokesStayInPlace) {
  remote(json::array(
      {json{{"op", "spawn"},
            {"entity", kMarkerId},
            {"components",
             {{{"type", "highlighter.element.geometry"}, {"points", {{0, 0}, {50, 0}}}, {"zIndex", 60}},
              {{"type", "transform"}, {"position", {30, 40}}, {"rotation", 0}, {"scale", {1, 1}}}}}},
       json{{"op", "spawn"},
            {"entity", kBrushId},
            {"components",
             {{{"type", "freedraw.stroke"}, {"points", {{0, 0}, {20, 0}, {0, 20}}}, {"color", "#00FF00"}, {"zIndex", 70}},
              {{"type", "transform"}, {"position", {300, 40}}, {"rotation", 0}, {"scale", {1, 1}}}}}}}));
  const core::Entity marker = local(kMarkerId), brush = local(kBrushId);
  ASSERT_EQ(world().get<core::Transform>(marker)->x, 30);
  // These values carry neither a position nor a zIndex. The world must keep the transform and the
  // z it already has instead of resetting them.
  remote(json::array(
      {json{{"op", "set_opaque"},
            {"entity", kMarkerId},
            {"component", "highlighter.element.geometry"},
            {"value", {{"type", "highlighter.element.geometry"}, {"points", {{0, 0}, {50, 0}}}, {"color", {0, 0, 1, 0.4}}}}},
       json{{"op", "set_opaque"},
            {"entity", kBrushId},
            {"component", "freedraw.stroke"},
            {"value", {{"type", "freedraw.stroke"}, {"points", {{0, 0}, {20, 0}, {0, 20}}}, {"color", {1, 0, 0, 1}}}}}}));
  EXPECT_EQ(*world().get<core::Transform>(marker), (core::Transform{30, 40, 1, 1, 0, 0}));
  EXPECT_EQ(*world().get<core::Transform>(brush), (core::Transform{300, 40, 1, 1, 0, 0}));
  EXPECT_EQ(world().get<core::ZIndex>(marker)->z, 60);
  // The new blue channel proves that the change did arrive, so the unmoved transform is not just
  // the result of an ignored edit.
  EXPECT_EQ(world().get<plugin_highlighter::HighlighterGeometry>(marker)->color[2], 1);

  // Erase the moved brush stroke, then undo: it comes back where it was.
  frame();
  send_commits();
  // A fixed clock keeps the eraser's timing independent of how fast the test runs.
  plugin_eraser::EraserTool eraser([] { return 1000.0; });
  core::InputState input;
  // Less the brush's position (300, 40) this is (5, 5), five units from the stroke's first edge.
  // The eraser has to take the transform into account to find it.
  input.world_position = {305, 45};
  core::ToolContext ctx{world(), input, host().behaviors(), host().tool_state(), host().component_registry, nullptr};
  (void)eraser.handle_input(ctx, core::PointerDown{});
  // Pressing only collects the stroke. The response to the release carries the removal, and
  // applying it through the host is what makes it a commit that can be undone.
  renderer::host_apply_tool_response(host(), eraser.handle_input(ctx, core::PointerUp{}));
  send_commits();
  EXPECT_FALSE(world().alive(brush));
  EXPECT_FALSE(peer_entity(kBrushId).contains("freedraw.stroke"));
  ASSERT_TRUE(undo());
  send_commits();
  // The erased entity is dead, so the restored stroke is looked up again by its id, which stays
  // the same.
  const core::Entity back = local(kBrushId);
  EXPECT_EQ(*world().get<core::Transform>(back), (core::Transform{300, 40, 1, 1, 0, 0}));
  // The 70 comes from the first spawn: it outlived the peer's edit without a zIndex as well as the
  // erasing and its undo.
  EXPECT_EQ(world().get<core::ZIndex>(back)->z, 70);
  const json theirs = peer_entity(kBrushId);
  EXPECT_EQ(theirs["transform"]["position"], (json{300.0, 40.0})) << theirs.dump();
  EXPECT_EQ(theirs["freedraw.stroke"]["zIndex"], 70);
}

// Bring-to-front of each kind is committed through the stroke's own JSON: a reload keeps the
// order, an undo restores it.
TEST_F(InkHostYjs, StackingTravelsWithTheStroke) {
  remote(json::array(
      {json{{"op", "spawn"},
            {"entity", kPenId},
            {"components", {{{"type", "pen.element.geometry"}, {"points", {{0, 0}, {10, 0}}}, {"zIndex", 1}}}}},
       json{{"op", "spawn"},
            {"entity", kMarkerId},
            {"components", {{{"type", "highlighter.element.geometry"}, {"points", {{0, 0}, {10, 0}}}, {"zIndex", 2}}}}},
       json{{"op", "spawn"},
            {"entity", kBrushId},
            {"components",
             {{{"type", "freedraw.stroke"}, {"points", {{0, 0}, {10, 0}, {0, 10}}}, {"zIndex", 3}}}}}}));
  for (const auto& [id, key] : std::vector<std::pair<std::uint64_t, std::string>>{
           {kPenId, kInkKeys[0]}, {kMarkerId, kInkKeys[1]}, {kBrushId, kInkKeys[2]}}) {
    const core::Entity e = local(id);
    const auto* factory = host().component_registry->lookup(key);
    // Taken before the z changes, since this is the JSON an undo would set.
    const json before = *factory->to_json(world(), e);
    const std::int32_t old_z = world().get<core::ZIndex>(e)->z;
    // What the stacking commit does: the new z into the world, the JSON before and after committed.
    *world().get_mut<core::ZIndex>(e) = core::ZIndex{900, core::kNormalLayer};
    const json after = *factory->to_json(world(), e);
    ASSERT_EQ(after["zIndex"], 900) << key;
    // Setting the earlier JSON and then the later one plays an undo and a redo, and shows that the
    // z follows the stroke's JSON both ways.
    ASSERT_TRUE(factory->set_from_json(world(), e, before));
    EXPECT_EQ(world().get<core::ZIndex>(e)->z, old_z) << key << ": an undo sets the old z back";
    ASSERT_TRUE(factory->set_from_json(world(), e, after));
    EXPECT_EQ(world().get<core::ZIndex>(e)->z, 900) << key;
    std::vector<std::pair<std::uint64_t, core::WorldCommand>> commands;
    // Only the stroke's own component is committed, so the reload below can learn the new z from
    // nowhere else.
    commands.emplace_back(id, core::WorldCommand::SetComponent{id, utils::JsonBox(after)});
    yjs.apply(ours.commit(commands));
  }
  Reload reload(yjs);
  for (std::uint64_t id : {kPenId, kMarkerId, kBrushId}) EXPECT_EQ(reload.world.get<core::ZIndex>(reload.at(id))->z, 900);
}

}  // namespace
