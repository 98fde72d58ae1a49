// The select tool's element-handle scan on hover over a board of 20,000
// elements: one call per pointer move (goal: at most 1 ms in Release). The
// peer is a plain loop over the same entities that computes each element's
// bounds centre and its distance to the pointer, the least any scan must do;
// the ratio ElementHandleScan / PlainCentreLoop is the scan's overhead. The argument is the
// number of element kinds whose matchers each lookup passes first.

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/handles.hpp"

namespace {

using namespace tarvel;
using core::Entity;

constexpr std::size_t kElements = 20000;
constexpr float kBoardSide = 10000.0f;

// Elements whose handle lies at their top-left corner; free, so the scan tests them unselected.
class CornerHandleBehavior : public core::ElementBehavior {
 public:
  std::optional<core::HandleHit> handle_at_point(core::Vec2 p, const core::Transform& wt, const core::BoundingBox&,
                                                 const core::World&, Entity, float zoom) const override {
    if (std::hypot(p.x - wt.x, p.y - wt.y) > 8.0f / zoom) return std::nullopt;
    return core::HandleHit{wt.x, wt.y, 1, core::kHandleUsableUnselected};
  }
};

// `kinds`: element kinds matched before the benchmark's own (the program will have about thirty).
struct Board {
  core::World world;
  std::vector<core::ElementBehaviorEntry> behaviors;
  core::ToolState state;
  core::InputState input;
  std::vector<core::Vec2> moves;

  explicit Board(int kinds) {
    // Thirty kinds before the benchmark's own, matched by type name as the plugins match
    // theirs, so each lookup walks a list as long as the program's.
    for (int k = 0; k < kinds; ++k) {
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
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> pos(0, kBoardSide), size(20, 200), turn(-0.5f, 0.5f);
    for (std::size_t i = 0; i < kElements; ++i) {
      const Entity e = world.spawn_empty_entity();
      (void)world.insert(e, core::EntityType{"bench-box"});
      (void)world.insert(e, core::Transform{pos(rng), pos(rng), 1, 1, i % 4 == 0 ? turn(rng) : 0.0f, 0});
      (void)world.insert(e, core::BoundingBox{0, 0, size(rng), size(rng)});
      if (i == 0) state.selection.push_back(e);
    }
    for (int i = 0; i < 256; ++i) moves.push_back({pos(rng), pos(rng)});
    input.zoom = 1.0f;
  }
  core::ToolContext ctx() { return {world, input, behaviors, state, nullptr, nullptr}; }
};

Board& board(int kinds) {
  static std::map<int, std::unique_ptr<Board>> boards;
  auto& b = boards[kinds];
  if (!b) b = std::make_unique<Board>(kinds);
  return *b;
}

void ElementHandleScan(benchmark::State& st) {
  Board& b = board(static_cast<int>(st.range(0)));
  auto ctx = b.ctx();
  std::size_t i = 0;
  for (auto _ : st) {
    const core::Vec2 p = b.moves[i++ % b.moves.size()];
    b.input.world_position = p;
    benchmark::DoNotOptimize(renderer::tools::select_element_handle_at_point(ctx, p.x, p.y));
  }
}
BENCHMARK(ElementHandleScan)->Arg(0)->Arg(30)->Unit(benchmark::kMicrosecond);

void PlainCentreLoop(benchmark::State& st) {
  Board& b = board(0);
  std::size_t i = 0;
  for (auto _ : st) {
    const core::Vec2 p = b.moves[i++ % b.moves.size()];
    std::size_t near = 0;
    b.world.view<core::BoundingBox, core::Transform>().each([&](Entity, core::BoundingBox& box, core::Transform& t) {
      const core::Rect r =
          core::transformed_rect_bounds(core::Rect{box.min_x, box.min_y, box.max_x, box.max_y}, t.x, t.y, t.scale_x,
                                        t.scale_y, t.rotation);
      const core::Vec2 c = core::bounds_center(r);
      if (std::hypot(c.x - p.x, c.y - p.y) <= 500.0f) ++near;
    });
    benchmark::DoNotOptimize(near);
  }
}
BENCHMARK(PlainCentreLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
