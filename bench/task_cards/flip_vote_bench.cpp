// Flip cards and vote badges against the peers their goals name, in one run:
// - one card flipping: the renderer's update on 1,000 cards against the same on 10 cards;
// - a remote update setting "flip-card" on 1,000 cards with their children against 1,000
//   cards without children;
// - 1,000 vote candidates: a frame with unchanged keys against a plain loop that resolves the
//   ids and reads their bounds, and a zoom step that moves every badge in place against the
//   rebuild that spawns them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/tools/host_settings.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/flip-card/render_plugin.hpp"
#include "tarvel/plugins/voting/voting_system.hpp"
#include "tarvel/utils/json_box.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

json card_json(int i) {
  return {{"type", "flip-card"},
          {"x", (i % 40) * 400},
          {"y", (i / 40) * 300},
          {"frontText", "Front " + std::to_string(i)},
          {"backText", "Back " + std::to_string(i)}};
}

struct Cards {
  core::World world;
  core::ComponentRegistry registry = [] {
    core::ComponentRegistry r = core::component_registry_new();
    r.register_component_factory(plugin_flip_card::make_flip_card_factory());
    return r;
  }();
  double now = 1000.0;
  plugin_flip_card::FlipCardRenderer renderer{[this] { return now; }};
  std::vector<core::Entity> cards;

  // `children`: one update builds every card's children first.
  Cards(int n, bool children) {
    for (int i = 0; i < n; ++i) {
      const core::Entity e = world.spawn_empty_entity();
      const utils::JsonBox components[] = {card_json(i)};
      if (!core::spawn_world_command_core(registry, world, e, components)) std::abort();
      cards.push_back(e);
    }
    if (children) frame();
    world.tracker() = {};
  }
  void frame() {
    renderer.update_world(world, {});
    world.tracker() = {};
  }
  // Turns the first card over; its flip runs for the next 280 ms.
  void flip() {
    auto* c = world.get_mut<plugin_flip_card::FlipCard>(cards.front());
    c->active_side = c->active_side == 0 ? 1 : 0;
    world.tracker().mark_changed<plugin_flip_card::FlipCard>(cards.front());
  }
};

// Every frame 1 ms later; a flip that ended is started again, so one card is always turning.
void flipping(benchmark::State& s, int n) {
  Cards b(n, true);
  for (auto _ : s) {
    if (!b.renderer.is_animating()) b.flip();
    b.now += 1.0;
    b.frame();
  }
  s.counters["animating"] = b.renderer.is_animating() ? 1 : 0;
}
void BM_FlipOneOf1000Cards(benchmark::State& s) { flipping(s, 1000); }
BENCHMARK(BM_FlipOneOf1000Cards)->Unit(benchmark::kMicrosecond);
void BM_FlipOneOf10Cards(benchmark::State& s) { flipping(s, 10); }
BENCHMARK(BM_FlipOneOf10Cards)->Unit(benchmark::kMicrosecond);

void setting(benchmark::State& s, bool children) {
  Cards b(1000, children);
  const core::ComponentFactory& factory = *b.registry.lookup("flip-card");
  std::vector<json> updates;
  for (int i = 0; i < 1000; ++i) updates.push_back(card_json(i));
  for (auto _ : s) {
    for (std::size_t i = 0; i < b.cards.size(); ++i)
      if (!factory.set_from_json(b.world, b.cards[i], updates[i])) std::abort();
    b.world.tracker() = {};
  }
}
void BM_SetFlipCardWithChildren(benchmark::State& s) { setting(s, true); }
BENCHMARK(BM_SetFlipCardWithChildren)->Unit(benchmark::kMicrosecond);
void BM_SetFlipCardWithoutChildren(benchmark::State& s) { setting(s, false); }
BENCHMARK(BM_SetFlipCardWithoutChildren)->Unit(benchmark::kMicrosecond);

constexpr std::uint64_t kCandidates = 1000;

struct Vote {
  core::World world;
  plugin_voting::VotingSystem system;
  std::vector<std::uint64_t> ids;
  int round = 0;

  Vote() {
    world.resources().insert(core::HostSettings{});
    world.resources().insert(core::CameraZoom{1.0f});
    for (std::uint64_t id = 1; id <= kCandidates; ++id) {
      const core::Entity e = world.spawn_empty_entity();
      world.bind_stable_id(id, e);
      (void)world.insert(e, core::Transform{float(id % 40) * 200.0f, float(id / 40) * 150.0f, 1, 1, 0});
      (void)world.insert(e, core::BoundingBox{-60, -40, 60, 40});
      ids.push_back(id);
    }
    set_counts();
    world.tracker() = {};
  }
  // New counts: every badge is rebuilt at the next run.
  void set_counts(bool run = true) {
    json names = json::array(), counts = json::object();
    for (std::uint64_t id : ids) {
      names.push_back(std::to_string(id));
      counts[std::to_string(id)] = (id + std::uint64_t(round)) % 5;
    }
    ++round;
    core::host_settings_set(*world.resources().get<core::HostSettings>(), "voting",
                            {{"status", "active"}, {"myStatus", "joined"}, {"votesPerParticipant", 3},
                             {"myVotesUsed", 0}, {"candidateIds", names}, {"counts", counts}});
    if (run) system.run_once(world);
  }
};

void BM_VotingSteadyFrame(benchmark::State& s) {
  Vote v;
  for (auto _ : s) {
    v.system.run_once(v.world);
    v.world.tracker() = {};
  }
  s.counters["badges"] = double(v.system.badges().size());
}
BENCHMARK(BM_VotingSteadyFrame)->Unit(benchmark::kMicrosecond);

// The peer: the 1,000 ids resolved and their bounds read.
void BM_ResolveCandidatesAndReadBounds(benchmark::State& s) {
  Vote v;
  for (auto _ : s) {
    float sum = 0;
    for (std::uint64_t id : v.ids)
      if (auto e = v.world.resolve_entity(id); e && v.world.alive(*e))
        if (const auto* box = v.world.get<core::BoundingBox>(*e)) sum += box->max_x;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ResolveCandidatesAndReadBounds)->Unit(benchmark::kMicrosecond);

void BM_VotingZoomMovesBadges(benchmark::State& s) {
  Vote v;
  bool in = false;
  for (auto _ : s) {
    v.world.resources().insert(core::CameraZoom{in ? 1.0f : 1.25f});
    in = !in;
    v.system.run_once(v.world);
    v.world.tracker() = {};
  }
}
BENCHMARK(BM_VotingZoomMovesBadges)->Unit(benchmark::kMicrosecond);

void BM_VotingRebuildSpawnsBadges(benchmark::State& s) {
  Vote v;
  for (auto _ : s) {
    s.PauseTiming();
    v.set_counts(false);
    s.ResumeTiming();
    v.system.run_once(v.world);
    v.world.tracker() = {};
  }
}
BENCHMARK(BM_VotingRebuildSpawnsBadges)->Unit(benchmark::kMicrosecond);

}  // namespace
