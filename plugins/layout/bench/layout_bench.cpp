// The layout system's costs beside their peers in the same run:
// - one container of 1,000 members arranged after one member changed (automatic grid, 3
//   columns, automatic columns with 40 rows) beside a plain loop over the members that reads
//   Transform and BoundingBox and writes a Transform;
// - an idle frame on 100 containers of 100 members beside the change-tracker look-ups alone;
// - one pointer move of a drag over a 1,000-member automatic grid (the move hook and that
//   frame's arrangement with its placeholder) beside the same arrangement without a drag.

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_behaviors_resource.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/layout/components.hpp"
#include "tarvel/plugins/layout/drag.hpp"
#include "tarvel/plugins/layout/sort_metadata.hpp"
#include "tarvel/plugins/layout/system.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_layout;

struct Board {
  core::World world;
  core::ToolState state;
  core::InputState input;
  std::vector<core::ElementBehaviorEntry> behaviors{
      {[](const core::World&, ecs::Entity) { return true; }, std::make_shared<core::ElementBehavior>()}};
  LayoutSystem system;
  std::vector<ecs::Entity> containers;
  std::vector<ecs::Entity> members;

  Board(int container_count, int per_container, std::uint32_t columns, std::uint32_t rows) {
    world.resources().insert(core::ElementBehaviorsResource{behaviors});
    for (int c = 0; c < container_count; ++c) {
      const auto e = world.spawn_empty_entity();
      LayoutContainer l;
      l.mode = LayoutMode::Grid;
      l.grid_columns = columns;
      l.grid_rows = rows;
      (void)world.insert(e, l);
      (void)world.insert(e, core::Transform{static_cast<float>(c) * 5000.0f, 0, 1, 1, 0, 0});
      (void)world.insert(e, core::BoundingBox{-2000, -2000, 2000, 2000});
      containers.push_back(e);
      for (int i = 0; i < per_container; ++i) {
        const auto m = world.spawn_empty_entity();
        (void)world.insert(m, core::Transform{});
        (void)world.insert(m, core::BoundingBox{-30, -20, 30, 20});
        (void)world.insert(m, LayoutItem{{}, {}, e, i});
        members.push_back(m);
      }
    }
    settle();
  }
  void settle() {
    for (int i = 0; i < 8; ++i) {
      system.run_layout_system(world, &state);
      world.tracker() = core::ChangeTracker{};
    }
  }
  core::ToolContext ctx() { return core::ToolContext{world, input, behaviors, state}; }
};

// Arguments: grid columns, grid rows.
void BM_ArrangeAfterOneChange(benchmark::State& s) {
  Board b(1, 1000, static_cast<std::uint32_t>(s.range(0)), static_cast<std::uint32_t>(s.range(1)));
  const ecs::Entity changed = b.members[500];
  for (auto _ : s) {
    b.world.get_mut<core::Transform>(changed)->x += 3.0f;
    b.world.tracker().mark_changed<core::Transform>(changed);
    b.system.run_layout_system(b.world, &b.state);
    b.world.tracker() = core::ChangeTracker{};
  }
}
BENCHMARK(BM_ArrangeAfterOneChange)->Args({0, 0})->Args({3, 0})->Args({0, 40})->Unit(benchmark::kMicrosecond);

void BM_PlainLoopOverMembers(benchmark::State& s) {
  Board b(1, 1000, 0, 0);
  for (auto _ : s) {
    float x = 0;
    for (ecs::Entity m : b.members) {
      const auto* box = b.world.get<core::BoundingBox>(m);
      auto* t = b.world.get_mut<core::Transform>(m);
      t->x = x + (box->max_x - box->min_x) / 2.0f;
      x += box->max_x - box->min_x;
    }
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_PlainLoopOverMembers)->Unit(benchmark::kMicrosecond);

void BM_IdleFrame(benchmark::State& s) {
  Board b(100, 100, 0, 0);
  for (auto _ : s) b.system.run_layout_system(b.world, &b.state);
}
BENCHMARK(BM_IdleFrame);

void BM_IdleChangeLookups(benchmark::State& s) {
  Board b(100, 100, 0, 0);
  const std::array<core::ComponentTypeId, 5> types{
      ecs::component_id<LayoutContainer>(), ecs::component_id<LayoutItem>(), ecs::component_id<core::BoundingBox>(),
      ecs::component_id<core::Transform>(), ecs::component_id<LayoutSortMetadata>()};
  for (auto _ : s) benchmark::DoNotOptimize(b.world.tracker().any_changed_for_types(types));
}
BENCHMARK(BM_IdleChangeLookups);

// Argument: 1 with the drag's pointer move, 0 the same arrangement without a drag.
void BM_DragMove(benchmark::State& s) {
  Board b(1, 1000, 0, 0);
  const bool drag = s.range(0) == 1;
  const ecs::Entity free = b.world.spawn_empty_entity();
  (void)b.world.insert(free, core::Transform{0, -3000, 1, 1, 0, 0});
  (void)b.world.insert(free, core::BoundingBox{-30, -20, 30, 20});
  if (drag) {
    b.input.world_position = {0, -3000};
    auto c = b.ctx();
    const ecs::Entity dragged[] = {free};
    begin_layout_drag(c, dragged);
  }
  int step = 0;
  for (auto _ : s) {
    // The pointer wanders along the container's first rows.
    b.input.world_position = {-1900.0f + static_cast<float>(step++ % 60) * 60.0f, -1990.0f};
    if (drag) {
      auto c = b.ctx();
      update_layout_drag(c);
    }
    b.state.set_preview_transform(free, core::Transform{b.input.world_position.x, b.input.world_position.y, 1, 1, 0, 0});
    // Both sides arrange the container every frame; the drag adds its hook and placeholder.
    b.world.tracker().mark_changed<LayoutContainer>(b.containers[0]);
    b.system.run_layout_system(b.world, &b.state);
    b.world.tracker() = core::ChangeTracker{};
  }
}
BENCHMARK(BM_DragMove)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
