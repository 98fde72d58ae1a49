// "line.binding" between our board document and a yjs peer: the peer's
// targets are stable ids that reach our world as local entities, and our
// rebinding goes back out with stable ids again.

#include <gtest/gtest.h>

#include <memory>
#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "peer_world.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/factories.hpp"
#include "tarvel/plugins/line-element/geometry_readers.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/register.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/line/line_props.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_line_element::BindingAnchor;
using plugin_line_element::LineBinding;

// Runs component edits between our board document and a yjs peer and compares what each side ends
// up holding. Peer edits enter through remote, which brings them to the peer, our document and our
// world, where entities carry local numbers. Edits made here go the other way, either queued by a
// system and sent by send_pending, or applied directly by edit. Both turn local entities into
// stable ids before committing to our document, and the resulting update is applied at the peer.
// The tests then read the peer's snapshot, so a send has to come before each check of the peer.
constexpr std::uint64_t kShapeId = 4294967301;
constexpr std::uint64_t kOtherId = 4294967302;
constexpr std::uint64_t kConnectorId = 4294967303;
constexpr std::uint64_t kTextId = 4294967304;

// The four keys marked here are the ones the fixture's constructor marks opaque in our own schema.
// A key added to one list belongs in the other, so that both documents store the component the
// same way.
json modes() {
  json m = board_modes();
  for (const char* key : {"line.binding", "line.element.geometry", "line.element.polyline", "line.label"}) {
    m[key] = "opaque";
  }
  return m;
}

class BindingYjs : public ::testing::Test {
 protected:
  BindingYjs() : ours(service_base(), 11), yjs(process, "bindings", 7, modes()) {
    // Our document was constructed from this same base, so the two start from one shared state
    // before any update passes between them.
    yjs.apply(service_base());
    auto schema = board_schema();
    for (const char* key : {"line.binding", "line.element.geometry", "line.element.polyline", "line.label"}) {
      schema.storage_modes[key] = core::StorageMode::opaque;
    }
    // The table is shared as const, so the storage modes have to be changed on the local copy
    // before it is wrapped.
    ours.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
    // Both registrations fill one set, and its component table is what remote, send_pending and
    // edit use to apply commands and to find entity fields inside them.
    set = scene::plugin_set_new();
    plugin_line_element::register_line_element(set, scene::Tools::without);
    plugin_line::register_line(set, scene::Tools::without);
  }

  void remote(const json& ops) { apply_peer_ops(yjs, ours, world, set.components, ops); }


  // Our queued history entries, their forward commands sent as stable ids.
  void send_pending() {
    // The queue exists only after something has recorded into the world. A failed ASSERT leaves
    // just this helper, and the test body goes on to its own checks.
    auto* pending = world.resources().get<core::PendingCommands>();
    ASSERT_NE(pending, nullptr);
    std::vector<std::pair<std::uint64_t, core::WorldCommand>> commands;
    for (const auto& entry : pending->items) {
      // Each command is taken by value because the translation rewrites it in place, and the
      // queued entry is left as it was.
      for (json command : entry["forward"]) {
        // Translation comes before parsing, since the parsed command supplies the entity that keys
        // it in the commit.
        core::command_entities_to_stable_ids(world, &set.components, command);
        auto parsed = core::world_command_from_json(command);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // entity() is evaluated before the pair's constructor moves the command out, so reading
        // and moving in one call is sound.
        commands.emplace_back(parsed->entity(), std::move(*parsed));
      }
    }
    // Emptied after the loop that walks it, so that a second call in the same test sends just what
    // was queued since.
    pending->items.clear();
    yjs.apply(ours.commit(commands));
  }

  // Commands applied to our world as a local edit, then sent with stable ids.
  void edit(const json& commands) {
    std::vector<std::pair<std::uint64_t, core::WorldCommand>> sent;
    for (json command : commands) {
      // This parse keeps the local entity, which is what the world needs. The same JSON is parsed
      // again after translation for the document, which goes by stable ids.
      auto local = core::world_command_from_json(command);
      ASSERT_TRUE(local.has_value()) << local.error();
      auto applied = core::apply_world_command_core(set.components, world, *local);
      ASSERT_TRUE(applied.has_value()) << applied.error().text;
      core::command_entities_to_stable_ids(world, &set.components, command);
      auto parsed = core::world_command_from_json(command);
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      sent.emplace_back(parsed->entity(), std::move(*parsed));
    }
    // All commands go out in one commit, so a remove and add pair reaches the peer as a single
    // update.
    yjs.apply(ours.commit(sent));
  }

  // The id must already have been spawned through remote, as the lookup result is dereferenced
  // without a check.
  core::Entity local(std::uint64_t id) { return *world.resolve_entity(id); }

  // Declared before yjs, which is constructed from it. Members are built in this order and
  // destroyed in reverse, so the process outlives the document that uses it.
  YjsProcess process;
  OurPeer ours;
  YjsDoc yjs;
  scene::PluginSet set;
  core::World world;
};

TEST_F(BindingYjs, PeerTargetsArriveAsLocalEntitiesAndOurRebindLeavesAsStableIds) {
  remote(json::array({json{{"op", "spawn"}, {"entity", kShapeId}, {"components", {{{"type", "transform"}}}}},
                      json{{"op", "spawn"}, {"entity", kOtherId}, {"components", {{{"type", "transform"}}}}},
                      json{{"op", "spawn"},
                           {"entity", kConnectorId},
                           {"components",
                            {{{"type", "line.element.geometry"}, {"endX", 50}},
                             {{"type", "line.binding"},
                              {"start", {{"target", kShapeId}, {"anchor", "autoCenter"}, {"side", "left"}}}}}}}}));
  const auto connector = local(kConnectorId);
  const auto* binding = world.get<LineBinding>(connector);
  ASSERT_NE(binding, nullptr);
  ASSERT_TRUE(binding->start);
  EXPECT_EQ(binding->start->target, local(kShapeId));
  // The separate "anchor" and "side" strings of the JSON are read into one anchor value.
  EXPECT_EQ(binding->start->anchor, BindingAnchor::auto_center(plugin_line_element::kSideLeft));
  EXPECT_FALSE(binding->end);
  EXPECT_EQ(world.get<plugin_line_element::LineGeometry>(connector)->end_x, 50.0f);

  // The false picks the end of the connector: the JSON expected below gains an "end" and keeps its
  // "start".
  plugin_line_element::apply_binding_change(world, connector, false,
                                            plugin_line_element::BindTarget{local(kOtherId), BindingAnchor::fixed_point(plugin_line_element::kSideRight, 3, 4)});
  send_pending();
  const json theirs = by_id(yjs.snapshot())[std::to_string(kConnectorId)]["line.binding"];
  // The whole component is written again, so the untouched start must also return to its stable
  // id. The fixed point (3, 4) becomes "local", and "t" is written as 0.5 though the call gave
  // none.
  EXPECT_EQ(theirs, json::parse(R"({"type":"line.binding",
      "start":{"anchor":"autoCenter","side":"left","target":4294967301},
      "end":{"anchor":"fixedSide","local":[3.0,4.0],"side":"right","t":0.5,"target":4294967302}})"));
}

TEST_F(BindingYjs, ALabelsTextEntityIsRemappedBothWays) {
  remote(json::array({json{{"op", "spawn"}, {"entity", kTextId}, {"components", {{{"type", "transform"}}}}},
                      json{{"op", "spawn"}, {"entity", kConnectorId},
                           {"components", {{{"type", "line.element.geometry"}, {"endX", 200}},
                                           {{"type", "line.label"}, {"textEntity", kTextId}, {"positionT", 0.25},
                                            {"offset", 0}, {"horizontal", true}}}}}}));
  const auto connector = local(kConnectorId);
  const auto* label = world.get<plugin_line::LineLabel>(connector);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text_entity, local(kTextId));
  EXPECT_EQ(label->position_t, 0.25f);
  // The peer sent no gap component. It comes from reading the label, and its text entity has to be
  // the local one too.
  EXPECT_EQ(world.get<plugin_line_element::LineGap>(connector)->text_entity, local(kTextId));

  // The gap moved along the path: the label system records the new position.
  world.get_mut<plugin_line_element::LineGap>(connector)->t = 0.75f;
  plugin_line::line_label_system(world, std::nullopt, std::nullopt);
  send_pending();
  const json theirs = by_id(yjs.snapshot())[std::to_string(kConnectorId)]["line.label"];
  // Only "positionT" differs from what the peer sent, 0.25 having become 0.75. The text entity is
  // back to its stable id.
  EXPECT_EQ(theirs, json::parse(R"({"type":"line.label","textEntity":4294967304,"positionT":0.75,"offset":0.0,
      "horizontal":true})"));
}

TEST_F(BindingYjs, AMiddleDragConversionReachesThePeerAndUndoBringsTheLineBack) {
  remote(json::array({json{{"op", "spawn"}, {"entity", kConnectorId},
                           {"components", {{{"type", "line.element.geometry"}, {"endX", 100}, {"ctrl1X", 0},
                                            {"ctrl1Y", 80}, {"ctrl2X", 100}, {"ctrl2Y", 80}}}}}}));
  const auto c = local(kConnectorId);
  // Kept as JSON because it serves twice: to build the scratch copy, and as the component the undo
  // adds back.
  const json line = *plugin_line_element::line_geometry_component_to_json(world, c);
  // The middle of the curve (50, 60) is dragged to (50, 90); the edit is made on
  // a copy so that the select tool's commit can be replayed in order.
  core::World scratch;
  const auto copy = scratch.spawn_empty_entity();
  ASSERT_TRUE(plugin_line_element::line_geometry_from_json(scratch, copy, line).has_value());
  // Handle 2 is the middle one. With control points (0, 80) and (100, 80), the curve at t = 0.5
  // lies at x = (3 * 100 + 100) / 8 = 50 and y = (3 * 80 + 3 * 80) / 8 = 60.
  ASSERT_TRUE(plugin_line_element::apply_handle_edit(2, {50, 90}, scratch, copy, core::ToolState{}));
  const json polyline = *plugin_line_element::polyline_component_to_json(scratch, copy);
  // Local bits, not the stable id: edit applies the commands to our world first and translates
  // them afterwards.
  const std::uint64_t bits = c.to_bits();
  edit(json::array({{{"type", "remove_component"}, {"entity", bits}, {"component_type", "line.element.geometry"}},
                    {{"type", "add_component"}, {"entity", bits}, {"component", polyline}}}));
  json theirs = by_id(yjs.snapshot())[std::to_string(kConnectorId)];
  EXPECT_FALSE(theirs.contains("line.element.geometry"));
  ASSERT_TRUE(theirs.contains("line.element.polyline"));
  EXPECT_EQ(theirs["line.element.polyline"]["points"], json::parse("[[0.0,0.0],[50.0,90.0],[100.0,0.0]]"));
  EXPECT_EQ(theirs["line.element.polyline"]["autoSmooth"], true);
  ASSERT_TRUE(world.has<plugin_line_element::PolylineGeometry>(c));
  EXPECT_FALSE(world.has<plugin_line_element::LineGeometry>(c));

  // Undo, last step first.
  edit(json::array({{{"type", "remove_component"}, {"entity", bits}, {"component_type", "line.element.polyline"}},
                    {{"type", "add_component"}, {"entity", bits}, {"component", line}}}));
  theirs = by_id(yjs.snapshot())[std::to_string(kConnectorId)];
  EXPECT_FALSE(theirs.contains("line.element.polyline"));
  ASSERT_TRUE(theirs.contains("line.element.geometry"));
  EXPECT_EQ(theirs["line.element.geometry"]["ctrl1Y"], 80.0);
  ASSERT_TRUE(world.has<plugin_line_element::LineGeometry>(c));
  EXPECT_FALSE(world.has<plugin_line_element::PolylineGeometry>(c));
  // No undo command carries a bounding box, so this checks that swapping the geometry components
  // still leaves the connector with one.
  EXPECT_TRUE(world.has<core::BoundingBox>(c));
}

TEST_F(BindingYjs, AFollowedConnectorAndAFormChangeReachThePeer) {
  remote(bound_pair_spawns(kShapeId, kOtherId, kConnectorId));
  const auto connector = local(kConnectorId);
  ASSERT_TRUE(world.has<plugin_line_element::LineGeometry>(connector)) << "the \"line\" property map";
  // The same state serves both runs, so the second one continues from what the first saw.
  plugin_line::LineWorldSystemState state;
  core::ToolState tools;
  (void)plugin_line::line_world_system_run(state, world, &tools);
  // Clears the changes left by the spawns and the first run, so that the second run is driven by
  // the move alone.
  world.tracker() = core::ChangeTracker{};

  // Our user moves the second shape above the first: both ends turn to the sides facing each other.
  edit(json::array({{{"type", "set_component"}, {"entity", local(kOtherId).to_bits()},
                     {"component", {{"type", "transform"}, {"position", {-100, 300}}, {"rotation", 0}, {"scale", {1, 1}}}}}}));
  // Inserted after the move and before the run whose refit has to be queued for send_pending.
  world.resources().insert(core::LocalEditMark{"our-move"});
  (void)plugin_line::line_world_system_run(state, world, &tools);
  send_pending();
  json theirs = by_id(yjs.snapshot())[std::to_string(kConnectorId)];
  EXPECT_EQ(theirs["line"]["startX"], -100.0);
  // Top is the side with the larger y. The start sits on the first shape's top edge at 25, and the
  // end on the moved shape's bottom edge at 300 - 25 = 275.
  EXPECT_EQ(theirs["line"]["startY"], 25.0);
  EXPECT_EQ(theirs["line"]["endY"], 275.0);
  EXPECT_EQ(theirs["line.binding"]["start"]["side"], "top");
  EXPECT_EQ(theirs["line.binding"]["end"]["side"], "bottom");
  EXPECT_EQ(theirs["line.binding"]["end"]["target"], kOtherId);

  // A form change in the toolbar: an elbow between the same ends.
  const core::Entity selected[] = {connector};
  plugin_line::line_apply_props(world, selected, {{"lineType", "elbow"}});
  send_pending();
  theirs = by_id(yjs.snapshot())[std::to_string(kConnectorId)];
  EXPECT_EQ(theirs["line"]["orthogonal"], true);
  ASSERT_TRUE(theirs["line"]["points"].is_array());
  // The exact route is left open; a path needs at least its two ends.
  EXPECT_GE(theirs["line"]["points"].size(), 2u);
  // An absent field and a null one both pass as gone.
  EXPECT_FALSE(theirs["line"].contains("startX") && !theirs["line"]["startX"].is_null()) << "the straight form's fields go";
}

}  // namespace
