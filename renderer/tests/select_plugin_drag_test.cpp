// A plugin's drag out of an element, through the host: the press takes the
// plugin's cursor, the 6-pixel threshold spawns the new element, the next move
// turns into a move of it from where the drag began, and the release leaves it
// selected with its own commit; a release before the threshold spawns nothing.

#include <gtest/gtest.h>

#include "select_host_fixture.hpp"
#include "tarvel/core/client_ids.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;
using testing::SelectHost;

class PluginDrag : public SelectHost {
 protected:
  PluginDrag() {
    host.client_ids.set_client_ordinal(3);  // the spawned element gets a stable id, as on a board
    palette = element("palette", core::Transform{300, 300}, {0, 0, 60, 60});
    other = box(0, 0, 10, 10);
    select_entity(host, other);
    flush_host_events(host);
    delivered.clear();
  }
  std::size_t entity_count() {
    std::size_t n = 0;
    host.world.view<core::EntityType>().each([&](Entity, core::EntityType&) { ++n; });
    return n;
  }
  std::optional<Entity> spawned() {
    const auto& drag = state().plugin_drag;
    return drag ? drag->select_entity : std::nullopt;
  }
  Entity palette, other;
};

struct ThresholdCase {
  float distance;  // world units = screen pixels at zoom 1
  bool spawns;
};

class PluginDragThreshold : public PluginDrag, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(PluginDragThreshold, SpawnsOnlyOnceThePointerLeaves6Pixels) {
  const ThresholdCase c = GetParam();
  const std::size_t before = entity_count();
  down(330, 330);
  ASSERT_TRUE(state().plugin_drag);
  EXPECT_EQ(cursor(), "crosshair") << "the plugin's cursor";
  move(330 + c.distance, 330);
  EXPECT_EQ(entity_count(), before + (c.spawns ? 1 : 0));
  EXPECT_EQ(spawned().has_value(), c.spawns);
  EXPECT_EQ(host.tool_state().selection, std::vector<Entity>{other}) << "the selection waits for the drag";
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginDragThreshold,
                         ::testing::Values(ThresholdCase{5.9f, false}, ThresholdCase{6.0f, true},
                                           ThresholdCase{40.0f, true}));

TEST_F(PluginDrag, TheNewElementIsMovedFromWhereTheDragBeganAndCommitted) {
  down(330, 330);
  move(336, 330);
  const auto n = spawned();
  ASSERT_TRUE(n);
  ASSERT_TRUE(host.world.alive(*n));
  EXPECT_EQ(transform(*n), (core::Transform{320, 320})) << "where the plugin's record put it";

  move(350, 340);
  EXPECT_FALSE(state().plugin_drag) << "the plugin drag became a move";
  EXPECT_EQ(host.tool_state().selection, std::vector<Entity>{*n});
  EXPECT_TRUE(state().drag.is_move());
  EXPECT_EQ(cursor(), "grabbing");
  EXPECT_EQ(host.tool_state().preview_transform(*n), (core::Transform{340, 330})) << "pointer travel since the press";

  frame();
  now += 20;
  move(370, 350);
  up(370, 350);
  EXPECT_EQ(transform(*n), (core::Transform{360, 340}));
  EXPECT_EQ(host.tool_state().selection, std::vector<Entity>{*n});
  const auto commits = delivered_named("world_commit");
  ASSERT_EQ(commits.size(), 2u) << "the spawn, then the move";
  EXPECT_EQ(commits[1]["actions"][0]["forward"][0]["component"]["position"], json::array({360.0, 340.0}));
  ASSERT_TRUE(undo());
  EXPECT_EQ(transform(*n), (core::Transform{320, 320}));
  ASSERT_TRUE(undo());
  EXPECT_FALSE(host.world.alive(*n));
}

TEST_F(PluginDrag, AReleaseBeforeTheThresholdSpawnsNothing) {
  const std::size_t before = entity_count();
  down(330, 330);
  move(333, 330);
  up(333, 330);
  EXPECT_FALSE(state().plugin_drag);
  EXPECT_EQ(cursor(), "default");
  EXPECT_EQ(entity_count(), before);
  EXPECT_TRUE(delivered_named("world_commit").empty());
}

}  // namespace
}  // namespace tarvel::renderer
