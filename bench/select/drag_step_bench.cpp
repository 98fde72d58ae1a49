// One move step of the select tool over a board of 20,000 elements (goal: at
// most 2 ms in Release), with the snapping recomputed on every step (the clock
// advances 17 ms between steps), the selection being one element. The peer is
// a plain loop over the same entities that computes each element's transformed
// bounds and tests them against the viewport, the least the candidate scan of
// a snapping step must do; DragStep / PlainViewportLoop is the step's overhead.
// A second variant drags 100 elements at once.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/drag_start.hpp"
#include "tarvel/renderer/tools/drag_step.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"

namespace {

using namespace tarvel;
using core::Entity;

constexpr std::size_t kElements = 20000;
constexpr float kBoardSide = 10000.0f;

struct Board {
  core::World world;
  std::vector<core::ElementBehaviorEntry> behaviors;
  core::ToolState state;
  core::InputState input;
  renderer::tools::SelectState select;
  double now = 1000.0;

  explicit Board(std::size_t dragged) {
    behaviors.push_back({[](const core::World& w, Entity e) {
                           const auto* t = w.get<core::EntityType>(e);
                           return t && t->name == "bench-box";
                         },
                         std::make_shared<core::ElementBehavior>()});
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0, kBoardSide), size(20, 200);
    for (std::size_t i = 0; i < kElements; ++i) {
      const Entity e = world.spawn_empty_entity();
      (void)world.insert(e, core::EntityType{"bench-box"});
      (void)world.insert(e, core::Transform{pos(rng), pos(rng), 1, 1, 0, 0});
      (void)world.insert(e, core::BoundingBox{0, 0, size(rng), size(rng)});
      if (i < dragged) state.selection.push_back(e);
    }
    // A 1920 × 1080 view of the middle of the board at zoom 1.
    input.zoom = 1.0f;
    input.viewport_size = {1920, 1080};
    input.camera_position = {kBoardSide / 2, kBoardSide / 2};
    input.world_position = {kBoardSide / 2, kBoardSide / 2};
    auto c = ctx();
    renderer::tools::begin_select_drag(c, select, renderer::tools::DragKind::move(), 960, 540);
  }
  core::ToolContext ctx() { return {world, input, behaviors, state, nullptr, nullptr}; }
};

void DragStep(benchmark::State& st) {
  Board b(static_cast<std::size_t>(st.range(0)));
  auto ctx = b.ctx();
  float dx = 0;
  for (auto _ : st) {
    dx = dx > 300 ? 0 : dx + 3.7f;
    b.input.world_position = {kBoardSide / 2 + dx, kBoardSide / 2 + dx / 3};
    b.now += 17;
    renderer::tools::select_pointer_move(ctx, b.select, b.now);
    benchmark::DoNotOptimize(b.state.preview_transforms.size());
  }
}
BENCHMARK(DragStep)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

void PlainViewportLoop(benchmark::State& st) {
  Board b(1);
  for (auto _ : st) {
    std::size_t visible = 0;
    b.world.view<core::BoundingBox, core::Transform>().each([&](Entity, core::BoundingBox& box, core::Transform& t) {
      const core::Rect r = core::transformed_rect_bounds(core::Rect{box.min_x, box.min_y, box.max_x, box.max_y},
                                                         t.x, t.y, t.scale_x, t.scale_y, t.rotation);
      if (renderer::tools::rect_in_viewport(b.input, r)) ++visible;
    });
    benchmark::DoNotOptimize(visible);
  }
}
BENCHMARK(PlainViewportLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
