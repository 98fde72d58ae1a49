// Frame membership of 10,000 elements on a board of 100 frames: the world
// system's pass against a plain loop that tests every element against every
// frame with pick_frame, on the same world.
#include <benchmark/benchmark.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/frame/factory.hpp"
#include "tarvel/plugins/frame/system.hpp"

namespace {

using namespace tarvel;

constexpr int kFrameSide = 10;   // 10 x 10 frames
constexpr int kElements = 10000;

struct Board {
  core::World world;
  plugin_frame::FrameWorldSystem system;

  Board() {
    for (int i = 0; i < kFrameSide * kFrameSide; ++i) {
      const core::Entity f = world.spawn_empty_entity();
      (void)plugin_frame::frame_insert_from_json(
          world, f, {{"x", (i % kFrameSide) * 500 + 200}, {"y", (i / kFrameSide) * 400 + 150}, {"width", 400},
                     {"height", 300}});
    }
    // Elements on a 100 x 100 lattice across the whole board, most of them inside a frame.
    for (int i = 0; i < kElements; ++i) {
      const core::Entity e = world.spawn_empty_entity();
      (void)world.insert(e, core::Transform{float(i % 100) * 50.0f + 10.0f, float(i / 100) * 40.0f + 10.0f, 1, 1, 0, 0});
      (void)world.insert(e, core::BoundingBox{-15, -10, 15, 10});
    }
    system.frame_world_system(world);
    world.tracker() = {};
  }
};

void BM_FrameSystemMembership(benchmark::State& state) {
  Board b;
  for (auto _ : state) {
    b.world.tracker().everything_changed = true;
    b.system.frame_world_system(b.world);
    b.world.tracker() = {};
  }
  std::size_t members = 0;
  b.world.view<plugin_frame::FrameContent>().each([&](core::Entity, plugin_frame::FrameContent&) { ++members; });
  state.counters["members"] = double(members);
}
BENCHMARK(BM_FrameSystemMembership)->Unit(benchmark::kMillisecond);

// The peer: every element against the whole frame list.
void BM_PlainLoopMembership(benchmark::State& state) {
  Board b;
  std::vector<plugin_frame::FrameRect> frames;
  b.world.view<plugin_frame::Frame, core::BoundingBox, core::Transform>().each(
      [&](core::Entity f, plugin_frame::Frame&, core::BoundingBox& box, core::Transform& t) {
        frames.push_back({f, core::transformed_rect_bounds(core::Rect{box.min_x, box.min_y, box.max_x, box.max_y}, t.x,
                                                           t.y, t.scale_x, t.scale_y, t.rotation)});
      });
  for (auto _ : state) {
    std::size_t members = 0;
    b.world.view<core::BoundingBox, core::Transform>().each([&](core::Entity e, core::BoundingBox& box, core::Transform& t) {
      if (b.world.has<plugin_frame::Frame>(e) || b.world.has<core::Parent>(e)) return;
      std::optional<core::Entity> current;
      if (const auto* c = b.world.get<plugin_frame::FrameContent>(e)) current = c->frame;
      if (plugin_frame::pick_frame(box, t, frames, std::nullopt)) ++members;
      benchmark::DoNotOptimize(current);
    });
    benchmark::DoNotOptimize(members);
  }
}
BENCHMARK(BM_PlainLoopMembership)->Unit(benchmark::kMillisecond);

}  // namespace
