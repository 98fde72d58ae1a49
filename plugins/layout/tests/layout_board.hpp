#pragma once
// A small board of layout containers and members for the plugin's tests, with the tool state
// and context the select tool hands the hooks.

#include <memory>
#include <string>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_behaviors_resource.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/factory.hpp"
#include "tarvel/plugins/layout/system.hpp"

namespace tarvel::plugin_layout::layout_testing {

// Elements of type "keeps" keep their proportions.
class KeepsAspect final : public core::ElementBehavior {
 public:
  bool keeps_aspect_ratio() const override { return true; }
};

// A grid container with no padding and no gaps.
inline LayoutContainer grid_container(std::uint32_t columns = 0, std::uint32_t rows = 0) {
  LayoutContainer c;
  c.mode = LayoutMode::Grid;
  c.gap_x = c.gap_y = 0;
  c.padding_top = c.padding_right = c.padding_bottom = c.padding_left = 0;
  c.grid_columns = columns;
  c.grid_rows = rows;
  return c;
}

struct LayoutBoard {
  core::World world;
  core::ToolState state;
  core::InputState input;
  std::vector<core::ElementBehaviorEntry> behaviors{
      {[](const core::World& w, ecs::Entity e) {
         const auto* t = w.get<core::EntityType>(e);
         return t && t->name == "keeps";
       },
       std::make_shared<KeepsAspect>()},
      {[](const core::World&, ecs::Entity) { return true; }, std::make_shared<core::ElementBehavior>()}};
  LayoutSystem system;

  LayoutBoard() { world.resources().insert(core::ElementBehaviorsResource{behaviors}); }

  core::ToolContext ctx() { return core::ToolContext{world, input, behaviors, state}; }

  // A grid container of outer size w x h centred at (x, y), padding 0 and gaps 0 unless set.
  ecs::Entity container(float x, float y, float w, float h, LayoutContainer c = grid_container()) {
    const auto e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(e, core::EntityType{"layout"});
    (void)world.insert(e, c);
    return e;
  }
  static LayoutContainer grid(std::uint32_t columns = 0, std::uint32_t rows = 0) { return grid_container(columns, rows); }
  ecs::Entity member(ecs::Entity container, std::int32_t order, float w = 50, float h = 50, float x = 0, float y = 0,
                     std::string type = "shape") {
    const auto e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(e, core::EntityType{std::move(type)});
    (void)world.insert(e, LayoutItem{{}, {}, container, order});
    return e;
  }
  // One frame: the system runs over the changes since the last frame, then they are dropped.
  void frame() {
    system.run_layout_system(world, &state);
    world.tracker() = core::ChangeTracker{};
  }
  void settle(int frames = 6) {
    for (int i = 0; i < frames; ++i) frame();
  }
  const core::Transform& t(ecs::Entity e) const { return *world.get<core::Transform>(e); }
  // The member's box on the board: min x, min y, max x, max y.
  std::array<float, 4> box(ecs::Entity e) const {
    const auto& tr = t(e);
    const auto& b = *world.get<core::BoundingBox>(e);
    return {tr.x + b.min_x * std::abs(tr.scale_x), tr.y + b.min_y * std::abs(tr.scale_y),
            tr.x + b.max_x * std::abs(tr.scale_x), tr.y + b.max_y * std::abs(tr.scale_y)};
  }
};

}  // namespace tarvel::plugin_layout::layout_testing
