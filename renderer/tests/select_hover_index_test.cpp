// The select tool's element-handle scan on hover answers the same through the
// host's bounds index as by scanning every entity, and never trusts an index
// entry the world has since lost.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/spatial/world_bounds_index.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/tools/handles.hpp"

namespace tarvel::renderer::tools {
namespace {

using core::Entity;

// A free handle at the element's top-left corner, reached from far off so
// that many elements compete and the centre radius decides.
class CornerHandle : public core::ElementBehavior {
 public:
  std::optional<core::HandleHit> handle_at_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox&,
                                                 const core::World&, Entity, float zoom) const override {
    // The reach is 300 screen pixels turned into world units, so it shrinks as the zoom grows:
    // 1000 units at zoom 0.3, 300 at zoom 1 and 75 at zoom 4. A point exactly at that distance
    // still hits.
    if (std::hypot(p.x - wt.x, p.y - wt.y) > 300.0f / zoom) return std::nullopt;
    return core::HandleHit{wt.x, wt.y, 7, core::kHandleUsableUnselected};
  }
};

class HoverIndex : public ::testing::Test {
 protected:
  HoverIndex() {
    // The predicate accepts every entity, so all elements in the scene carry the corner handle and
    // compete for a point.
    behaviors.push_back({[](const core::World&, Entity) { return true; }, std::make_shared<CornerHandle>()});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(0, 3000), size(20, 300), turn(-1.0f, 1.0f);
    // Every third element is turned, so its world bounds differ from its plain box. 7919 shares no
    // factor with 600, so the stacking keys run 0, 119, 238 and so on without repeating, and no
    // two elements tie.
    for (std::uint32_t i = 0; i < 600; ++i) {
      const Entity e = world.spawn_empty_entity();
      (void)world.insert(e, core::Transform{pos(rng), pos(rng), 1, 1, i % 3 == 0 ? turn(rng) : 0.0f, 0});
      (void)world.insert(e, core::BoundingBox{0, 0, size(rng), size(rng)});
      (void)world.insert(e, core::ZOrder{i * 7919u % 600u});  // distinct stacking keys
      entities.push_back(e);
    }
  }
  // The index as the host's render pass builds it.
  void index_world() {
    // An index already in the world is reused and refilled. Changes to entities after this call do
    // not reach it until the next call, which the stale-entry test relies on.
    auto& index = world.resources().get_or_insert_with<core::WorldBoundsIndex>([] { return core::WorldBoundsIndex{}; });
    std::vector<std::pair<Entity, core::Rect>> items;
    world.view<core::BoundingBox>().each([&](Entity e, core::BoundingBox& box) {
      items.emplace_back(e, entity_world_bounds(box, core::world_transform(world, e)));
    });
    core::spatial_rebuild(index.index, items);
  }
  // The context is built afresh for each query, so a test changes the outcome through
  // `input.zoom`, `state.selection` or the presence of the index in the world's resources. The two
  // null pointers are the component registry and the plugin descriptors.
  std::optional<ElementHandleHit> at(float x, float y) {
    core::ToolContext ctx{world, input, behaviors, state, nullptr, nullptr};
    return select_element_handle_at_point(ctx, x, y);
  }

  core::World world;
  std::vector<core::ElementBehaviorEntry> behaviors;
  core::ToolState state;
  core::InputState input;
  std::vector<Entity> entities;
};

TEST_F(HoverIndex, AnswersAsTheScanDoesAtEveryZoom) {
  std::mt19937 rng(9);
  // The points reach 200 units past the area where corners are placed, on each side.
  std::uniform_real_distribution<float> pos(-200, 3200);
  std::vector<core::Vec2> points;
  for (int i = 0; i < 150; ++i) points.push_back({pos(rng), pos(rng)});
  for (const float zoom : {0.3f, 1.0f, 2.0f, 4.0f}) {
    input.zoom = zoom;
    (void)world.resources().take<core::WorldBoundsIndex>();
    // These answers must come first, while no index is in the world. The one left by the previous
    // zoom has just been taken out; otherwise the index would be compared with itself.
    std::vector<std::optional<ElementHandleHit>> scanned;
    for (const auto& p : points) scanned.push_back(at(p.x, p.y));
    index_world();
    int found = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(at(points[i].x, points[i].y), scanned[i]) << "zoom " << zoom << " point " << i;
      found += scanned[i].has_value();
    }
    EXPECT_GT(found, 20) << "the case must find handles to compare";
  }
}

TEST_F(HoverIndex, AnEntityGoneSinceTheLastFrameIsNotAnswered) {
  input.zoom = 1.0f;
  index_world();
  const auto hit = at(1500, 1500);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(world.world_despawn(hit->entity).has_value());  // the index still holds it
  const auto next = at(1500, 1500);
  // Another element's handle may also reach this point, so a different hit is as good as none.
  EXPECT_TRUE(!next || next->entity != hit->entity);
  (void)world.remove<core::Transform>(entities[0]);
  // Here the entry goes stale in a second way: the Transform is removed, and the index is again
  // not rebuilt.
  for (const float x : {0.0f, 1000.0f, 2000.0f}) {
    const auto h = at(x, x);
    EXPECT_TRUE(!h || h->entity != entities[0]);
  }
}

TEST_F(HoverIndex, ASelectedGroupsMemberIsStillMetFarFromThePoint) {
  input.zoom = 1.0f;
  const Entity group = world.spawn_empty_entity();
  (void)world.insert(group, core::Group{});
  const Entity member = entities[1];
  (void)world.insert(member, core::GroupMember{group});
  (void)world.insert(group, core::GroupMembers{{member}});
  // Only the group is selected, not the member, and this is set before both queries so that they
  // differ in nothing but the index.
  state.selection = {group};
  const auto* t = world.get<core::Transform>(member);
  // 250 units to the right is inside the 300-unit reach at zoom 1.
  const core::Vec2 near_corner{t->x + 250.0f, t->y};  // within the handle's reach
  const auto scanned = at(near_corner.x, near_corner.y);
  index_world();
  EXPECT_EQ(at(near_corner.x, near_corner.y), scanned);
}

}  // namespace
}  // namespace tarvel::renderer::tools
