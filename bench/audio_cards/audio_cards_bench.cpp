// 1,000 audio cards (one- to three-line titles), all in view at 1280 × 720 on llvmpipe, against
// the same board drawn as plain shape rectangles of the cards' sizes with the cards' two texts
// as text elements, through the whole host frame:
// - a camera pan, a full redraw, on both boards;
// - a frame while one card plays (its playback moves a second each frame, so the audio plugin
//   animates, its update visits every card and the card's time text changes) against the
//   peer's frame in which one text (the same time text) changes.
// Compare the medians of one run: --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true; the CPU column is the whole process's.
// With TARVEL_BENCH_PICTURES set to a folder, each board writes its settled frame there (PPM).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "../common/element_host.hpp"
#include "../common/roboto_fonts.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/audio-element/card_text.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/plugins/audio-element/factory.hpp"
#include "tarvel/plugins/audio-element/register.hpp"
#include "tarvel/plugins/audio-element/renderer.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"

namespace {

using namespace tarvel;
namespace audio = tarvel::plugin_audio_element;
namespace shape = tarvel::plugin_shape_element;
namespace text = tarvel::plugin_text_element;

constexpr int kCards = 1000;
constexpr int kColumns = 32;
constexpr float kStepX = 320, kStepY = 160;
constexpr float kDuration = 180;

// One, two or three title lines of 25 characters.
std::string file_name(int i) {
  const std::string n = std::to_string(i);
  switch (i % 3) {
    case 0: return "tune " + n + ".mp3";
    case 1: return "a longer recording called " + n + ".mp3";
    default: return "the minutes of the meeting on the fourth day " + n + ".mp3";
  }
}

core::Transform card_place(int i) { return {float(i % kColumns) * kStepX, float(i / kColumns) * kStepY}; }

void spawn_cards(core::World& world, std::vector<core::Entity>& cards) {
  for (int i = 0; i < kCards; ++i) {
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, card_place(i));
    if (!audio::read_audio_card(world, e,
                                {{"url", "https://example.com/" + std::to_string(i)},
                                 {"filename", file_name(i)},
                                 {"duration", kDuration},
                                 {"width", 300},
                                 {"height", 102}}))
      std::exit(1);
    cards.push_back(e);
  }
}

scene::PluginSet plugins(bool with_audio) {
  auto set = scene::plugin_set_new();
  shape::register_shape_element(set, scene::Tools::without);
  if (with_audio) audio::register_audio_element(set, scene::Tools::without);
  text::register_text_element(set, scene::Tools::without);
  return set;
}

struct Board : bench::ElementHost {
  std::vector<core::Entity> cards;
  core::Entity changing;  // the playing card, or the peer's changing text
  float position = 0;

  explicit Board(bool with_audio) : ElementHost(plugins(with_audio)) {
    bench::load_roboto(*plugin<text::TextElementPlugin>().font_store()->borrow_mut());
    const int rows = (kCards + kColumns - 1) / kColumns;
    const float w = kColumns * kStepX, h = rows * kStepY;
    place_camera(w / 2 - kStepX / 2, h / 2 - kStepY / 2, std::min(kWidth / w, kHeight / h));
  }
  // The camera settles, the cards make their children and every text is laid out.
  void settle(const char* name) {
    for (int i = 0; i < 6; ++i) frame();
    if (const char* dir = std::getenv("TARVEL_BENCH_PICTURES")) (void)write_ppm(std::string(dir) + "/" + name + ".ppm");
  }
};

struct AudioBoard : Board {
  AudioBoard() : Board(true) {
    spawn_cards(host.world, cards);
    changing = cards[kCards / 2];
    settle("audio_cards");
  }
  void play_a_second() {
    position = position + 1 >= kDuration ? 0 : position + 1;
    (void)host.world.insert(changing, audio::AudioPlayback{position, true});
    host.world.tracker().mark_changed<audio::AudioPlayback>(changing);
  }
};

// Each card's shape and its two texts where the card's update put them.
struct PeerBoard : Board {
  PeerBoard() : Board(false) {
    core::World scratch;
    std::vector<core::Entity> source;
    spawn_cards(scratch, source);
    audio::AudioRenderPlugin{}.update_world(scratch, {});
    core::World& w = host.world;
    for (const core::Entity card : source) {
      const core::Transform at = *scratch.get<core::Transform>(card);
      const core::BoundingBox box = *scratch.get<core::BoundingBox>(card);
      const core::Entity s = w.spawn_empty_entity();
      (void)w.insert(s, at);
      (void)w.insert(s, shape::Geometry::rounded_rect(box.width(), box.height(), 0.05f * box.width()));
      (void)w.insert(s, shape::Fill::solid({0.96f, 0.96f, 0.98f, 1}));
      (void)w.insert(s, box);
      cards.push_back(s);
      for (const core::Entity child : scratch.children_of(card)) {
        const auto* content = scratch.get<text::TextContent>(child);
        if (!content) continue;
        const core::Transform local = *scratch.get<core::Transform>(child);
        const core::Entity t = w.spawn_empty_entity();
        (void)w.insert(t, core::Transform{at.x + local.x, at.y + local.y});
        (void)w.insert(t, *content);
        (void)w.insert(t, *scratch.get<core::BoundingBox>(child));
        const auto* owned = scratch.get<audio::AudioOwned>(child);
        if (card == source[kCards / 2] && owned && owned->kind == audio::AudioChildKind::Time) changing = t;
      }
    }
    settle("shapes_and_texts");
  }
  void change_a_text() {
    position = position + 1 >= kDuration ? 0 : position + 1;
    auto* c = host.world.get_mut<text::TextContent>(changing);
    c->text = audio::card_time_text(position) + " / " + audio::card_time_text(kDuration);
    host.world.tracker().mark_changed<text::TextContent>(changing);
  }
};

template <class B>
void pan(benchmark::State& state) {
  B b;
  float dx = 1;
  for (auto _ : state) {
    b.pan(dx, 0);
    dx = -dx;
    b.frame();
  }
  state.counters["draws"] = b.last.draw_count;
}
void BM_AudioCardsPan(benchmark::State& state) { pan<AudioBoard>(state); }
void BM_ShapesAndTextsPan(benchmark::State& state) { pan<PeerBoard>(state); }

// `change` is the one change of each frame.
template <class B>
void one_change(benchmark::State& state, void (B::*change)()) {
  B b;
  for (auto _ : state) {
    (b.*change)();
    b.frame();
  }
  state.counters["draws"] = b.last.draw_count;
  state.counters["repainted"] = double(b.last.repainted.size());
}
void BM_AudioCardPlaying(benchmark::State& state) { one_change(state, &AudioBoard::play_a_second); }
void BM_ShapesAndTextsOneTextChanges(benchmark::State& state) { one_change(state, &PeerBoard::change_a_text); }

}  // namespace

BENCHMARK(BM_AudioCardsPan)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ShapesAndTextsPan)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_AudioCardPlaying)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ShapesAndTextsOneTextChanges)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
