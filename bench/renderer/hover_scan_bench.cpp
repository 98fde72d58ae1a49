// The select tool's element-handle scan on hover over 10,000 and 20,000
// elements, one call per pointer move (goal: at most 1 ms in Release), asked
// through the host's bounds index as the render pass keeps it; the peer is the
// same call without the index, which scans every entity. Report the ratio
// IndexedHover / ScannedHover.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/spatial/world_bounds_index.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/tools/handles.hpp"

namespace {

using namespace tarvel;
using core::Entity;

constexpr float kBoardSide = 10000.0f;
constexpr int kKinds = 30;  // element kinds matched before the benchmark's own, as in the program

// Answers with a handle at the element's transform position alone, ignoring the bounding box, so a
// hit costs one distance check and a miss returns nullopt.
class CornerHandleBehavior : public core::ElementBehavior {
 public:
  std::optional<core::HandleHit> handle_at_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox&,
                                                 const core::World&, Entity, float zoom) const override {
    // The reach shrinks in world units as zoom grows: 8 units at the benchmark's zoom of 1, 4 at
    // zoom 2, which keeps it the same size on screen.
    if (std::hypot(p.x - wt.x, p.y - wt.y) > 8.0f / zoom) return std::nullopt;
    return core::HandleHit{wt.x, wt.y, 1, core::kHandleUsableUnselected};
  }
};

struct Board {
  core::World world;
  std::vector<core::ElementBehaviorEntry> behaviors;
  core::ToolState state;
  core::InputState input;
  std::vector<core::Vec2> moves;

  Board(std::size_t count, bool indexed) {
    for (int k = 0; k < kKinds; ++k) {
      // Each predicate owns its name by init-capture. No element is of these kinds, so a predicate
      // asked about one compares strings and returns false.
      behaviors.push_back({[name = "kind-" + std::to_string(k)](const core::World& w, Entity e) {
                             const auto* t = w.get<core::EntityType>(e);
                             return t && t->name == name;
                           },
                           std::make_shared<core::ElementBehavior>()});
    }
    behaviors.push_back({[](const core::World& w, Entity e) {
                           const auto* t = w.get<core::EntityType>(e);
                           return t && t->name == "bench-box";
                         },
                         std::make_shared<CornerHandleBehavior>()});
    // The fixed seed gives the indexed and the scanned board of one count the same elements and
    // the same moves, so their times can be compared.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(0, kBoardSide), size(20, 200), turn(-0.5f, 0.5f);
    for (std::size_t i = 0; i < count; ++i) {
      // Every fourth element, starting with the first, is turned; the rest keep rotation 0.
      const Entity e = world.spawn_empty_entity();
      (void)world.insert(e, core::EntityType{"bench-box"});
      (void)world.insert(e, core::Transform{pos(rng), pos(rng), 1, 1, i % 4 == 0 ? turn(rng) : 0.0f, 0});
      (void)world.insert(e, core::BoundingBox{0, 0, size(rng), size(rng)});
      if (i == 0) state.selection.push_back(e);
    }
    // Drawn after the elements from the same generator, so a different count also gives different
    // moves.
    for (int i = 0; i < 256; ++i) moves.push_back({pos(rng), pos(rng)});
    input.zoom = 1.0f;
    if (indexed) {
      // What the render pass leaves in the world after a frame.
      std::vector<std::pair<Entity, core::Rect>> items;
      world.view<core::BoundingBox>().each([&](Entity e, core::BoundingBox& box) {
        items.emplace_back(e, renderer::entity_world_bounds(box, core::world_transform(world, e)));
      });
      // The index goes into the world's resources first and is then filled in place through the
      // returned reference. It is built once, which holds because nothing here moves an element
      // afterwards.
      core::spatial_rebuild(world.resources().insert(core::WorldBoundsIndex{}).index, items);
    }
  }
};

// Builds each board on first use and keeps it until the process ends, because the library may call
// a benchmark function several times while it settles on an iteration count. The flag is part of
// the key, so a scanned run never gets a world that holds an index.
Board& board(std::size_t count, bool indexed) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<Board>> boards;
  auto& b = boards[{count, indexed}];
  if (!b) b = std::make_unique<Board>(count, indexed);
  return *b;
}

void hover(benchmark::State& st, bool indexed) {
  Board& b = board(static_cast<std::size_t>(st.range(0)), indexed);
  core::ToolContext ctx{b.world, b.input, b.behaviors, b.state, nullptr, nullptr};
  std::size_t i = 0;
  for (auto _ : st) {
    // Cycles through the 256 moves, so iteration 256 asks about move 0 again.
    const core::Vec2 p = b.moves[i++ % b.moves.size()];
    // The input state and the arguments must name the same point, as on a real pointer move.
    b.input.world_position = p;
    benchmark::DoNotOptimize(renderer::tools::select_element_handle_at_point(ctx, p.x, p.y));
  }
}

void IndexedHover(benchmark::State& st) { hover(st, true); }
void ScannedHover(benchmark::State& st) { hover(st, false); }
BENCHMARK(IndexedHover)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScannedHover)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
