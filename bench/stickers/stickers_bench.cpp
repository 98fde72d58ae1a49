// The sticker frame system on a board of 10,000 notes with authors shown and
// every tenth note holding reactions: the frame after one note changed and
// the frame after nothing changed, against the board's first full pass
// (every note handled and laid out) on the same board.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tarvel/utils/json.hpp"

#include "roboto_fonts.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/pointer_target.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

constexpr int kNotes = 10000;

struct Board {
  core::World world;
  std::unique_ptr<plugin_sticker::StickerRenderPlugin> plugin =
      std::make_unique<plugin_sticker::StickerRenderPlugin>([] { return 0.0; });
  std::vector<core::Entity> notes;

  Board() {
    auto fonts = plugin_text_element::make_font_store();
    *fonts->borrow_mut() = plugin_text::testing::roboto_store();
    world.resources().insert(fonts);
    world.resources().insert(core::PointerTargetState{});
    world.resources().insert(core::CameraView{0, 0, 640, 360, 1});
    for (int i = 0; i < kNotes; ++i) {
      json note{{"x", (i % 100) * 200}, {"y", (i / 100) * 220}, {"text", "Note " + std::to_string(i)},
                {"authorUserId", "u" + std::to_string(i % 7)}, {"authorDisplayName", "User " + std::to_string(i % 7)}};
      if (i % 10 == 0) {
        note["reactions"] = json::array({json{{"emoji", "👍"}, {"userId", "a"}}, json{{"emoji", "🔥"}, {"userId", "b"}}});
      }
      const core::Entity e = world.spawn_empty_entity();
      (void)plugin_sticker::read_sticker(world, e, note);
      notes.push_back(e);
    }
    plugin->set_host_setting(json{{"showAuthors", true}});
  }
  void settle() {
    plugin->update_world(world, {});
    world.tracker() = {};
  }
};

// The first pass over a fresh board: every note handled, its label made and its text laid out.
void BM_FirstFullPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<Board>();
    state.ResumeTiming();
    b->plugin->update_world(b->world, {});
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstFullPass)->Unit(benchmark::kMillisecond)->Iterations(3);

// One note's text changed since the last frame.
void BM_OneNoteChanged(benchmark::State& state) {
  Board b;
  b.settle();
  int n = 0;
  for (auto _ : state) {
    const core::Entity e = b.notes[std::size_t(n++ % kNotes)];
    auto* c = b.world.get_mut<plugin_text::TextBoxContent>(e);
    c->blocks = plugin_text::blocks_from_plain_text("Changed " + std::to_string(n));
    c->needs_layout = true;
    b.world.tracker().mark_changed<plugin_text::TextBoxContent>(e);
    b.plugin->update_world(b.world, {});
    b.world.tracker() = {};
  }
}
BENCHMARK(BM_OneNoteChanged)->Unit(benchmark::kMicrosecond);

// Nothing changed: the frame finds no work and records no change.
void BM_QuietFrame(benchmark::State& state) {
  Board b;
  b.settle();
  std::size_t dirty_frames = 0;
  for (auto _ : state) {
    b.plugin->update_world(b.world, {});
    if (!b.world.tracker().change_tracker_is_clean()) ++dirty_frames;
    b.world.tracker() = {};
  }
  state.counters["frames_with_changes"] = double(dirty_frames);
}
BENCHMARK(BM_QuietFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
