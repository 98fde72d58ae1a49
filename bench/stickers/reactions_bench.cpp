// The reaction pass on a still board of 10,000 notes with three reactions
// each, with nothing selected and with one element selected (the hovered note
// is then searched by geometry), against a plain loop over the same notes that
// reads each one's reaction link and transform.
#include <benchmark/benchmark.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

constexpr int kNotes = 10000;

struct Board {
  core::World world;
  plugin_sticker::StickerReactionSystem system;
  core::ToolState state;

  Board() {
    world.resources().insert(core::CameraZoom{1.0f});
    // The pointer rests on empty board below the last row.
    world.resources().insert(core::PointerTargetState{core::Entity{}, 50.0f, 100 * 220.0f + 500.0f, 1.0f});
    const json reactions = json::array({json{{"emoji", "👍"}, {"userId", "a"}}, json{{"emoji", "🔥"}, {"userId", "b"}},
                                        json{{"emoji", "👍"}, {"userId", "c"}}});
    for (int i = 0; i < kNotes; ++i) {
      const core::Entity e = world.spawn_empty_entity();
      (void)plugin_sticker::read_sticker(
          world, e, json{{"x", (i % 100) * 200}, {"y", (i / 100) * 220}, {"reactions", reactions}});
    }
    system.run(world, state);
    world.tracker() = {};
  }
};

void BM_PlainLoopOverLinkAndTransform(benchmark::State& s) {
  Board b;
  for (auto _ : s) {
    float sum = 0.0f;
    b.world.view<plugin_sticker::StickerMarker>().each([&](core::Entity e, const plugin_sticker::StickerMarker&) {
      const auto* link = b.world.get<plugin_sticker::StickerReactionLink>(e);
      const auto* t = b.world.get<core::Transform>(e);
      if (link && t) sum += link->built_anchor[0] - t->x + static_cast<float>(link->built_count);
    });
    benchmark::DoNotOptimize(sum);
  }
}

void BM_StillBoard(benchmark::State& s) {
  Board b;
  for (auto _ : s) b.system.run(b.world, b.state);
  s.counters["clean"] = b.world.tracker().change_tracker_is_clean() ? 1 : 0;
}

void BM_StillBoardWithASelection(benchmark::State& s) {
  Board b;
  b.state.selection.push_back(core::Entity{1, 1});
  for (auto _ : s) b.system.run(b.world, b.state);
  s.counters["clean"] = b.world.tracker().change_tracker_is_clean() ? 1 : 0;
}

BENCHMARK(BM_PlainLoopOverLinkAndTransform)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StillBoard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StillBoardWithASelection)->Unit(benchmark::kMicrosecond);

}  // namespace
