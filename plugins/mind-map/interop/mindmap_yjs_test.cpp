// "mindmap.node" between our board document and a yjs peer: the nodes we
// write arrive with "root" and "parent" as stable ids, and the peer's nodes
// (with or without "zIndex", "side" and "parent") reach our world with those
// references mapped to local entities.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "peer_world.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/plugins/mind-map/actions.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/register.hpp"
#include "tarvel/plugins/mind-map/renderer/aux_entities.hpp"
#include "tarvel/plugins/mind-map/renderer/markers.hpp"
#include "tarvel/plugins/mind-map/renderer/relayout.hpp"
#include "tarvel/plugins/mind-map/renderer/render_plugin.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_mind_map::MindMapNode;

// All three ids lie above 2^32 (4294967296), so an id cut to 32 bits on its way would no longer
// match: 4294967401 would come back as 105.
constexpr std::uint64_t kRootId = 4294967401;
constexpr std::uint64_t kChildId = 4294967402;
constexpr std::uint64_t kLeafId = 4294967403;

// Each test gets a fresh world, our document and a yjs peer. Changes go out through edit() and
// come in through apply_peer_ops. A test that spawns a node itself binds a stable id to the entity
// before it calls edit(), because the references sent to the peer are written with those ids.
class MindMapYjs : public ::testing::Test {
 protected:
  // Both documents start from the same service_base(), so later updates build on a common state.
  // The schema comes from the registered components, and the board's storage modes are then
  // written over it, so the board's mode wins where both name a key.
  MindMapYjs() : ours(service_base(), 11), yjs(process, "mindmaps", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_mind_map::register_mindmap_node(set, scene::Tools::without);
    auto schema = core::yrs_map::doc_schema_table_from_registry(set.components);
    for (const auto& [key, mode] : board_schema().storage_modes) schema.storage_modes[key] = mode;
    ours.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
  }

  // Local commands applied to our world, then sent with stable ids.
  void edit(const std::vector<core::WorldCommand>& commands) {
    // Commands are applied to our world one by one and collected, so a later command sees the
    // result of an earlier one before the whole list is sent.
    std::vector<std::pair<std::uint64_t, core::WorldCommand>> sent;
    for (const auto& local : commands) {
      auto applied = core::apply_world_command_core(set.components, world, local);
      ASSERT_TRUE(applied.has_value()) << applied.error().text;
      json command = core::world_command_to_json_value(local);
      // The references sit inside the JSON payload as local entity bits, which is why the command
      // goes through JSON and back instead of being sent as it stands.
      core::command_entities_to_stable_ids(world, &set.components, command);
      auto parsed = core::world_command_from_json(command);
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      sent.emplace_back(parsed->entity(), std::move(*parsed));
    }
    // The list goes out as one commit, and the update it returns is what the peer applies.
    yjs.apply(ours.commit(sent));
  }
  // The id must already be known to our world, since the result is dereferenced without a check.
  // The tests call this after the peer's ops have been applied.
  core::Entity local(std::uint64_t id) { return *world.resolve_entity(id); }

  // The order of these members matters: yjs is constructed with process, so process has to come
  // first and is destroyed last.
  YjsProcess process;
  OurPeer ours;
  YjsDoc yjs;
  scene::PluginSet set;
  core::World world;
};

TEST_F(MindMapYjs, OurNodesReachThePeerWithStableReferences) {
  // The entity is reserved before the spawn because the root node has to name itself in its "root"
  // field.
  const core::Entity root = world.world_reserve_entity();
  world.bind_stable_id(kRootId, root);
  edit({core::WorldCommand::Spawn{root.to_bits(),
                                  {utils::JsonBox(json{{"type", "mindmap.node"}, {"title", "Plan"}, {"root", root.to_bits()}, {"x", 10}, {"y", 20}}),
                                   utils::JsonBox(json{{"type", "entity_type"}, {"entity_type", "mindmap-node"}})}}});
  // An ASSERT inside edit() returns only from edit(), so the test has to look for the failure and
  // stop by itself.
  if (HasFatalFailure()) return;
  // A child the way the hover action makes it.
  auto commands = plugin_mind_map::add_mindmap_node(world, root, plugin_mind_map::kNoSide, false, 0);
  ASSERT_EQ(commands.size(), 1u);
  // add_mindmap_node reserved this entity and put its bits into the command. The entity gets its
  // stable id here, before edit() translates the references.
  const core::Entity child = *core::Entity::from_bits(commands[0].entity());
  world.bind_stable_id(kChildId, child);
  edit(commands);
  if (HasFatalFailure()) return;

  const json theirs = by_id(yjs.snapshot());
  ASSERT_TRUE(theirs.contains(std::to_string(kRootId)) && theirs.contains(std::to_string(kChildId))) << theirs.dump();
  const json& r = theirs[std::to_string(kRootId)]["mindmap.node"];
  EXPECT_EQ(r["root"], kRootId);
  // A root is told apart by having no "parent" key at all, not by a null or zero value.
  EXPECT_FALSE(r.contains("parent"));
  EXPECT_EQ(r["title"], "Plan");
  const json& c = theirs[std::to_string(kChildId)]["mindmap.node"];
  EXPECT_EQ(c["root"], kRootId);
  EXPECT_EQ(c["parent"], kRootId);
  EXPECT_EQ(c["side"], "right");
  EXPECT_EQ(c["zIndex"], 1);
  // The fixed offset used without a layout would give 10 + 230 = 240, so 220 shows that the layout
  // placed the node.
  EXPECT_EQ(c["x"], 220.0);  // laid out: 10 + 30 + 150 + 30
}

TEST_F(MindMapYjs, ThePeersNodesArriveWithLocalReferences) {
  // The three nodes cover different gaps: the root has no zIndex and no parent, the child has
  // every optional reference and order field, and the leaf has neither side nor zIndex.
  apply_peer_ops(yjs, ours, world, set.components,
                 json::array({json{{"op", "spawn"},
                                   {"entity", kRootId},
                                   {"components", {{{"type", "mindmap.node"}, {"root", kRootId}, {"x", 5}}}}},
                              json{{"op", "spawn"},
                                   {"entity", kChildId},
                                   {"components",
                                    {{{"type", "mindmap.node"}, {"root", kRootId}, {"parent", kRootId},
                                      {"side", "left"}, {"zIndex", 3}, {"order", 2}}}}},
                              json{{"op", "spawn"},
                                   {"entity", kLeafId},
                                   {"components", {{{"type", "mindmap.node"}, {"root", kRootId}, {"parent", kChildId}}}}}}));
  if (HasFatalFailure()) return;
  const core::Entity root = local(kRootId), child = local(kChildId), leaf = local(kLeafId);
  const auto* r = world.get<MindMapNode>(root);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->root, root);
  EXPECT_FALSE(r->parent);
  // Only a node without a parent counts as an element of its own, so the marker is expected here
  // and must be absent on the child below.
  EXPECT_TRUE(world.has<core::ElementMarker>(root));
  // A missing zIndex reads as 0, while nodes made by our own actions are written with 1.
  EXPECT_EQ(world.get<core::ZIndex>(root)->z, 0);
  const auto* c = world.get<MindMapNode>(child);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->root, root);
  EXPECT_EQ(c->parent, root);
  EXPECT_EQ(c->side, plugin_mind_map::kSideLeft);
  EXPECT_EQ(c->order, 2);
  EXPECT_EQ(world.get<core::ZIndex>(child)->z, 3);
  EXPECT_FALSE(world.has<core::ElementMarker>(child));
  const auto* l = world.get<MindMapNode>(leaf);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->parent, child);
  // A side the peer left out stays unset on reading; no side is picked for it.
  EXPECT_EQ(l->side, plugin_mind_map::kNoSide);

  // The peer collapses the child; our world follows with the rest kept.
  apply_peer_ops(yjs, ours, world, set.components,
                 json::array({json{{"op", "set_field"}, {"entity", kChildId}, {"component", "mindmap.node"},
                                   {"field", "collapsed"}, {"value", true}}}));
  if (HasFatalFailure()) return;
  EXPECT_TRUE(world.get<MindMapNode>(child)->collapsed);
  EXPECT_EQ(world.get<MindMapNode>(child)->parent, root);
  // The zIndex is held in a component apart from the node, so it needs its own check after the
  // change.
  EXPECT_EQ(world.get<core::ZIndex>(child)->z, 3);
}

// A map the peer writes leaves first, with a collapsed branch: our frame upkeep gives it its
// connectors and badge, and the peer reads what our hover actions then change.
TEST_F(MindMapYjs, APeersMapIsKeptUpAndReadsOurActions) {
  constexpr std::uint64_t kHiddenId = 4294967404, kNewId = 4294967405;
  const auto node = [](std::uint64_t id, json fields) {
    fields["type"] = "mindmap.node";
    fields["root"] = kRootId;
    return json{{"op", "spawn"}, {"entity", id}, {"components", json::array({fields})}};
  };
  // The nodes form one chain: root, collapsed child, leaf, hidden. Each of the first three ops
  // names a parent that is spawned only later in the batch, so references must resolve whatever
  // the order.
  apply_peer_ops(yjs, ours, world, set.components,
                 json::array({node(kHiddenId, {{"parent", kLeafId}, {"side", "right"}}),
                              node(kLeafId, {{"parent", kChildId}, {"side", "right"}}),
                              node(kChildId, {{"parent", kRootId}, {"side", "right"}, {"collapsed", true}}),
                              node(kRootId, {{"x", 0}, {"y", 0}})}));
  if (HasFatalFailure()) return;
  plugin_mind_map::MindMapRenderPlugin plugin;
  // The hidden markers, connectors and badges checked below come from this pass, so it has to run
  // after the peer's ops and again after our own edits.
  plugin.update_world(world, {});
  const core::Entity root = local(kRootId), child = local(kChildId), leaf = local(kLeafId), hidden = local(kHiddenId);
  EXPECT_TRUE(world.has<plugin_mind_map::MindMapHidden>(leaf));
  EXPECT_TRUE(world.has<plugin_mind_map::MindMapHidden>(hidden));
  // Collapsing hides what is below a node, not the node itself.
  EXPECT_FALSE(world.has<plugin_mind_map::MindMapHidden>(child));
  // Counts the connectors that have geometry and a bounding box; has() adds 0 or 1. It also checks
  // that each one belongs to this map's root.
  const auto connectors = [&] {
    int n = 0;
    world.view<plugin_mind_map::MindMapConnector, plugin_line_element::LineGeometry>().each(
        [&](core::Entity c, const plugin_mind_map::MindMapConnector& m, const plugin_line_element::LineGeometry&) {
          n += world.has<core::BoundingBox>(c);
          EXPECT_EQ(m.root, root);
        });
    return n;
  };
  EXPECT_EQ(connectors(), 1);  // the hidden nodes' come when they show
  std::vector<std::string> badges;
  world.view<plugin_mind_map::MindMapCollapseBadge, plugin_text::TextBoxContent>().each(
      [&](core::Entity, const plugin_mind_map::MindMapCollapseBadge& b, const plugin_text::TextBoxContent& t) {
        EXPECT_EQ(b.node, child);
        badges.push_back(plugin_text::blocks_to_plain_text(t.blocks));
      });
  // The badge counts all nodes below the collapsed one, leaf and hidden, and not just its single
  // direct child.
  EXPECT_EQ(badges, std::vector<std::string>{"2"});

  // Our "child" of the root and the expand of the branch reach the peer.
  auto commands = plugin_mind_map::mindmap_action_commands(world, root, plugin_mind_map::MindMapActionKind::child,
                                                           plugin_mind_map::kNoSide);
  ASSERT_EQ(commands.size(), 1u);
  // As with any new node, the id has to be bound before edit() sends the command.
  world.bind_stable_id(kNewId, *core::Entity::from_bits(commands[0].entity()));
  edit(commands);
  if (HasFatalFailure()) return;
  // The collapse action flips the flag, so on this collapsed child it expands the branch.
  edit(plugin_mind_map::mindmap_action_commands(world, child, plugin_mind_map::MindMapActionKind::collapse,
                                                plugin_mind_map::kNoSide));
  if (HasFatalFailure()) return;
  plugin.update_world(world, {});
  // The four are root to child, child to leaf, leaf to hidden, and root to the new node.
  EXPECT_EQ(connectors(), 4);
  EXPECT_FALSE(world.has<plugin_mind_map::MindMapHidden>(hidden));
  const json theirs = by_id(yjs.snapshot());
  ASSERT_TRUE(theirs.contains(std::to_string(kNewId))) << theirs.dump();
  const json& added = theirs[std::to_string(kNewId)]["mindmap.node"];
  EXPECT_EQ(added["root"], kRootId);
  EXPECT_EQ(added["parent"], kRootId);
  EXPECT_EQ(added["side"], "left");  // the emptier side
  EXPECT_EQ(theirs[std::to_string(kChildId)]["mindmap.node"]["collapsed"], false) << theirs.dump();
  // The collapse command carries the whole node and not just the flag, so the parent reference
  // must survive the round trip.
  EXPECT_EQ(theirs[std::to_string(kChildId)]["mindmap.node"]["parent"], kRootId);
}

// A peer's root with 20,000 children: the first kMaxMindMapChildren get their connectors and
// places, the rest are hidden, a map beside it is whole, and nothing goes back to the document.
TEST_F(MindMapYjs, APeersTwentyThousandChildrenStopAtTheBound) {
  // The children take the ids from 4294970000 to 4294989999, clear of the two roots and the other
  // map's child.
  constexpr std::uint64_t kOtherId = 4294967501, kOtherChildId = 4294967502, kFirstKid = 4294970000;
  json ops = json::array();
  const auto node = [&](std::uint64_t id, std::uint64_t root, json fields) {
    fields["type"] = "mindmap.node";
    fields["root"] = root;
    ops.push_back(json{{"op", "spawn"}, {"entity", id}, {"components", json::array({fields})}});
  };
  node(kRootId, kRootId, {{"x", 0}, {"y", 0}});
  for (std::uint64_t i = 0; i < 20000; ++i) node(kFirstKid + i, kRootId, {{"parent", kRootId}, {"side", "right"}});
  // The second map has its own root, so the bound reached by the first map must not touch it.
  node(kOtherId, kOtherId, {{"x", 9000}, {"y", 0}});
  node(kOtherChildId, kOtherId, {{"parent", kOtherId}, {"side", "right"}});
  apply_peer_ops(yjs, ours, world, set.components, ops);
  if (HasFatalFailure()) return;
  // Taken after the peer's ops and before the upkeep, so the last check can show that the upkeep
  // left the document alone.
  const json before = yjs.snapshot();
  plugin_mind_map::MindMapRenderPlugin plugin;
  plugin.update_world(world, {});
  std::size_t connectors = 0, hidden = 0;
  world.view<plugin_mind_map::MindMapConnector, plugin_line_element::LineGeometry>().each(
      [&](core::Entity c, const plugin_mind_map::MindMapConnector&, const plugin_line_element::LineGeometry&) {
        connectors += world.has<core::BoundingBox>(c);
      });
  world.view<plugin_mind_map::MindMapHidden>().each([&](core::Entity, const plugin_mind_map::MindMapHidden&) { ++hidden; });
  // The extra one is the connector of the second map's only child.
  EXPECT_EQ(connectors, plugin_mind_map::kMaxMindMapChildren + 1);
  // Every child past the bound is hidden, and nothing else is.
  EXPECT_EQ(hidden, 20000 - plugin_mind_map::kMaxMindMapChildren);
  EXPECT_FALSE(world.has<plugin_mind_map::MindMapHidden>(local(kOtherChildId)));
  // An only child is level with its root, here at y 0, and lies to the right of the root's x of
  // 9000.
  EXPECT_EQ(world.get<core::Transform>(local(kOtherChildId))->y, 0.0f);
  EXPECT_GT(world.get<core::Transform>(local(kOtherChildId))->x, 9000.0f);
  EXPECT_EQ(yjs.snapshot(), before);
}

}  // namespace
