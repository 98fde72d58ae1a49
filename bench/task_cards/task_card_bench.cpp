// The task-card pass over 1,000 cards with a status, a date, an assignee and two tags (no fonts:
// titles wait for their layout out of view, so the boards settle): a quiet frame, a full pass
// forced by the world's everything-changed flag over steady cards, and the first pass that
// builds every card's children. The quiet frame is measured against the forced pass, the forced
// pass against the building one; each reports the change marks it left.
#include <benchmark/benchmark.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/task-card/render_plugin.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

constexpr int kCards = 1000;

struct Board {
  core::World world;
  plugin_task_card::TaskCardRenderState state;
  utils::text::Segmenter segmenter;

  Board() {
    // A view far from the cards: their titles are out of view, as on a large board.
    world.resources().insert(core::CameraView{-1e6f, -1e6f, 500, 400, 1});
    const auto factory = plugin_task_card::make_task_card_factory();
    for (int i = 0; i < kCards; ++i) {
      const core::Entity e = world.spawn_empty_entity();
      (void)factory->insert_from_json(
          world, e,
          {{"type", "task-card"}, {"title", "Card " + std::to_string(i)}, {"x", (i % 40) * 400}, {"y", (i / 40) * 250},
           {"width", 340}, {"height", 168}, {"status", "s"}, {"statusLabel", "В работе"}, {"assignee", "u"},
           {"assigneeName", "Анна Петрова"}, {"startDate", "2024-03-07"}, {"endDate", "2024-03-21"},
           {"tags", {{{"id", "a"}, {"label", "Срочно"}}, {{"id", "b"}, {"label", "Дизайн"}}}}});
    }
    world.tracker() = {};
  }
  void pass() {
    plugin_task_card::render_task_cards(state, world, segmenter);
  }
  std::size_t marks() const { return world.tracker().changed.size(); }
};

void BM_FirstPassBuildsChildren(benchmark::State& s) {
  std::size_t marks = 0;
  for (auto _ : s) {
    s.PauseTiming();
    Board b;
    b.world.tracker().everything_changed = true;  // as a board load leaves it
    s.ResumeTiming();
    b.pass();
    marks = b.marks() + b.world.tracker().spawned.size();
  }
  s.counters["marks"] = double(marks);
}
BENCHMARK(BM_FirstPassBuildsChildren)->Unit(benchmark::kMillisecond);

void BM_FullPassOverSteadyCards(benchmark::State& s) {
  Board b;
  b.pass();
  b.world.tracker() = {};
  std::size_t marks = 0;
  for (auto _ : s) {
    b.world.tracker().everything_changed = true;
    b.pass();
    b.world.tracker().everything_changed = false;
    marks = b.marks() + b.world.tracker().spawned.size();
    b.world.tracker() = {};
  }
  s.counters["marks"] = double(marks);
}
BENCHMARK(BM_FullPassOverSteadyCards)->Unit(benchmark::kMillisecond);

void BM_QuietFrame(benchmark::State& s) {
  Board b;
  b.pass();
  b.world.tracker() = {};
  b.pass();
  b.world.tracker() = {};
  std::size_t marks = 0;
  for (auto _ : s) {
    b.pass();
    marks = b.marks();
  }
  s.counters["marks"] = double(marks);
  s.counters["clean"] = b.state.clean ? 1 : 0;
}
BENCHMARK(BM_QuietFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
