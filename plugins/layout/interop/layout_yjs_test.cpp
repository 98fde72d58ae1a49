// "layout" and "layout-item" between our board document and a yjs peer: what our codecs
// write (the container as a stable id) the peer reads, our world reads the peer's items, and a
// container the peer re-creates under the same stable id keeps its members.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/factory.hpp"
#include "tarvel/plugins/layout/register.hpp"
#include "tarvel/plugins/layout/system.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_layout::LayoutContainer;
using plugin_layout::LayoutItem;

// 4294967401 is 2^32 + 105, so none of these ids fits in 32 bits and a step that narrowed one
// would lose it. They stay below 2^53, where the peer's JavaScript numbers are still exact.
constexpr std::uint64_t kContainerId = 4294967401;
constexpr std::uint64_t kOursId = 4294967402;
constexpr std::uint64_t kTheirsId = 4294967403;

// Holds our document, a yjs document and the world our side reads into. Updates from the peer go
// through receive() into the world; commands from our side go through send() into the peer. The
// helpers use fatal assertions, which only leave the helper itself, so a test has to check
// HasFatalFailure() after each call before it goes on.
class LayoutYjs : public ::testing::Test {
 protected:
  // Both documents start from the same base, so later updates build on shared content. The layout
  // plugin is registered here because receive() and send() translate components through
  // set.components.
  LayoutYjs() : ours(service_base(), 11), yjs(process, "layouts", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_layout::register_layout(set, scene::Tools::without);
  }

  // Our world takes an update as a board session does.
  void receive(const Bytes& update) { receive_into_world(ours, world, set.components, update); }
  // Our local commands, sent with stable ids as the commit path does.
  void send(const std::vector<json>& local_commands) {
    // Commands are collected first and committed together, so one that fails to parse leaves the
    // peer without any of them.
    std::vector<std::pair<std::uint64_t, core::WorldCommand>> commands;
    // Taken by value because the translation to stable ids rewrites the command in place.
    for (json command : local_commands) {
      core::command_entities_to_stable_ids(world, &set.components, command);
      auto parsed = core::world_command_from_json(command);
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      // std::move is only a cast here, so entity() still reads an intact command whichever
      // argument is evaluated first.
      commands.emplace_back(parsed->entity(), std::move(*parsed));
    }
    yjs.apply(ours.commit(commands));
  }
  json peer_component(std::uint64_t id, const char* key) {
    // The snapshot is looked up by the decimal text of the id. A missing entity and a missing
    // component both give null, so callers check the result before indexing into it.
    const json entities = by_id(yjs.snapshot());
    const auto it = entities.find(std::to_string(id));
    if (it == entities.end() || !it->contains(key)) return nullptr;
    return (*it)[key];
  }
  // An unknown id gives the default Entity, which the tests compare against.
  ecs::Entity local(std::uint64_t id) { return world.resolve_entity(id).value_or(ecs::Entity{}); }

  OurPeer ours;
  // Declared before yjs, which is constructed from it and has to be destroyed first.
  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
  core::World world;
};

// A box 400 wide and 200 high around the origin, so its left edge is x = -200. It names no padding
// and therefore gets the default of 24. The tests reuse it unchanged, which is how a container is
// re-created under the same id.
const json kContainerSpawn = json{{"op", "spawn"},
                                  {"entity", kContainerId},
                                  {"components",
                                   {{{"type", "entity_type"}, {"entity_type", "layout"}},
                                    {{"type", "transform"}, {"position", {0, 0}}},
                                    {{"type", "bounds"}, {"min", {-200, -100}}, {"max", {200, 100}}},
                                    {{"type", "layout"}, {"mode", "grid"}, {"gridColumns", 2}, {"gapX", 4}}}}};

TEST_F(LayoutYjs, BothSidesReadEachOthersContainersAndItems) {
  receive(yjs.commit(json::array({kContainerSpawn})));
  if (HasFatalFailure()) return;
  const ecs::Entity container = local(kContainerId);
  ASSERT_NE(world.get<LayoutContainer>(container), nullptr);
  EXPECT_EQ(world.get<LayoutContainer>(container)->grid_columns, 2u);
  EXPECT_EQ(world.get<LayoutContainer>(container)->gap_x, 4.0f);
  EXPECT_EQ(world.get<core::EntityType>(container)->name, "layout");

  // The peer's member.
  receive(yjs.commit(json::array({json{
      {"op", "spawn"},
      {"entity", kTheirsId},
      {"components",
       {{{"type", "transform"}, {"position", {500, 500}}},
        {{"type", "layout-item"}, {"container", kContainerId}, {"order", 3}, {"width", {{"kind", "px"}, {"value", 40}}}}}}}})));
  if (HasFatalFailure()) return;
  const auto* theirs = world.get<LayoutItem>(local(kTheirsId));
  ASSERT_NE(theirs, nullptr);
  // The peer sent the stable id; the item in our world has to hold the local entity instead.
  EXPECT_EQ(theirs->container, container);
  EXPECT_EQ(theirs->order, 3);
  EXPECT_EQ(theirs->width, (plugin_layout::LayoutLength{plugin_layout::LayoutLengthKind::Px, 40}));

  // Our member, written by our codec with the container as our local entity.
  const ecs::Entity mine = world.resolve_or_reserve_entity(kOursId);
  // The reserved entity is already tied to kOursId, which lets send() turn its local bits back
  // into that id.
  world.world_spawn_at(mine);
  LayoutItem item{{}, {plugin_layout::LayoutLengthKind::Percent, 50}, container, 0};
  const json item_json = plugin_layout::write_layout_item(item);
  send({json{{"type", "spawn"},
             {"entity", mine.to_bits()},
             {"components", {{{"type", "transform"}, {"position", {0, 0}}}, item_json}}}});
  if (HasFatalFailure()) return;
  const json peer_item = peer_component(kOursId, "layout-item");
  ASSERT_TRUE(peer_item.is_object()) << yjs.snapshot().dump();
  EXPECT_EQ(peer_item["container"], kContainerId);
  // nlohmann compares integers and floats by value, so a peer that answers 50 matches 50.0 as
  // well.
  EXPECT_EQ(peer_item["height"], json::parse(R"({"kind": "percent", "value": 50.0})"));
  const json peer_layout = peer_component(kContainerId, "layout");
  EXPECT_EQ(peer_layout["gridColumns"], 2);
}

TEST_F(LayoutYjs, ARecreatedContainerKeepsItsMembers) {
  receive(yjs.commit(json::array(
      {kContainerSpawn,
       json{{"op", "spawn"},
            {"entity", kTheirsId},
            {"components",
             {{{"type", "transform"}, {"position", {900, 900}}},
              {{"type", "bounds"}, {"min", {-10, -10}}, {"max", {10, 10}}},
              {{"type", "layout-item"}, {"container", kContainerId}, {"order", 0}}}}}})));
  if (HasFatalFailure()) return;
  const ecs::Entity before = local(kContainerId);
  // This commit and the next name only the container. The member's item is not sent again, so
  // nothing from the peer updates the entity it points at.
  receive(yjs.commit(json::array({json{{"op", "delete"}, {"entity", kContainerId}}})));
  if (HasFatalFailure()) return;
  receive(yjs.commit(json::array({kContainerSpawn})));
  if (HasFatalFailure()) return;
  const ecs::Entity after = local(kContainerId);
  ASSERT_NE(after, ecs::Entity{});
  ASSERT_TRUE(world.has<LayoutContainer>(after));
  const ecs::Entity member = local(kTheirsId);

  core::ToolState state;
  plugin_layout::LayoutSystem system;
  system.run_layout_system(world, &state);
  EXPECT_EQ(world.get<LayoutItem>(member)->container, after);
  // Shows that the container really came back as another entity; otherwise the check above would
  // pass without any re-attaching.
  EXPECT_NE(before, after);
  // Arranged into the re-created container's first cell.
  EXPECT_NEAR(world.get<core::Transform>(member)->x, -200 + 24 + 10, 0.01f);  // the default padding
}

// A peer's container of 5,000 members: it arranges its first kMaxLayoutMembers by order, the
// rest keep the places the peer gave them, and arranging writes nothing into the document.
TEST_F(LayoutYjs, APeersCrowdedContainerArrangesItsBound) {
  constexpr std::uint64_t kFirst = 4294980000;
  // More than twice the bound of 2000, so 3000 members have to stay put.
  constexpr std::size_t kMembers = 5000;
  json ops = json::array({kContainerSpawn});
  for (std::size_t i = 0; i < kMembers; ++i) {
    // The order equals the loop index, so there are no ties and the arranged members are exactly
    // indices 0 to 1999.
    ops.push_back(json{{"op", "spawn"},
                       {"entity", kFirst + i},
                       {"components",
                        {{{"type", "transform"}, {"position", {9000, 9000}}},
                         {{"type", "bounds"}, {"min", {-10, -10}}, {"max", {10, 10}}},
                         {{"type", "layout-item"}, {"container", kContainerId}, {"order", i}}}}});
  }
  receive(yjs.commit(ops));
  if (HasFatalFailure()) return;
  // Taken before the system runs, so the last check compares the document across the arranging
  // alone.
  const json before = yjs.snapshot();
  core::ToolState state;
  plugin_layout::LayoutSystem system;
  system.run_layout_system(world, &state);
  std::size_t arranged = 0;
  // Adds 1 for each member that left x = 9000. Two columns in a box from -200 to 200 cannot place
  // a member there, and 9000 is exact as a float, so the plain comparison is enough.
  for (std::size_t i = 0; i < kMembers; ++i) arranged += world.get<core::Transform>(local(kFirst + i))->x != 9000;
  EXPECT_EQ(arranged, plugin_layout::kMaxLayoutMembers);
  // Index 4999 has the highest order and lies well past the bound.
  EXPECT_EQ(world.get<core::Transform>(local(kFirst + kMembers - 1))->x, 9000);
  EXPECT_EQ(yjs.snapshot(), before);
}

}  // namespace
