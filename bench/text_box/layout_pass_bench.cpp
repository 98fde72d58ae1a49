// The per-frame text layout pass. A board load marks 1,000 off-screen boxes
// dirty: the pass spreads them over frames (each within 8 ms plus one box),
// against the peer that lays all of them out in one frame with a plain loop.
// On a still board of 10,000 laid-out boxes the pass has nothing to do,
// against a plain loop that only visits every box once.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "roboto_fonts.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/layout_signature.hpp"
#include "tarvel/plugins/text/sync.hpp"
#include "tarvel/plugins/text/system.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_text;
using core::Entity;

struct Board {
  core::World world;
  plugin_text_element::FontStore fonts = plugin_text_element::make_font_store();
  utils::text::Segmenter segmenter;
  std::vector<Entity> boxes;

  explicit Board(std::size_t n) {
    *fonts->borrow_mut() = plugin_text::testing::roboto_store();
    world.resources().insert(fonts);
    world.resources().insert(core::CameraView{0, 0, 640, 360, 1});
    for (std::size_t i = 0; i < n; ++i) {
      TextBoxContent c = text_box_content_new(200);
      c.blocks = {Paragraph{{TextSpan{"Box " + std::to_string(i) + " of a board that has just loaded.", {}}}}};
      const Entity e = world.spawn_empty_entity();
      (void)world.insert(e, std::move(c));
      // Far to the right of the view: off-screen for the pass.
      (void)world.insert(e, core::Transform{5000.0f + 250.0f * static_cast<float>(i % 200),
                                            60.0f * static_cast<float>(i / 200), 1, 1, 0, 0});
      (void)world.insert(e, core::BoundingBox{0, 0, 200, 35});
      boxes.push_back(e);
    }
  }
  // Every box needs a real layout again, as after a load.
  void dirty_all() {
    for (const Entity e : boxes) {
      (void)world.remove<TextLayoutSignature>(e);
      world.get_mut<TextBoxContent>(e)->needs_layout = true;
      world.tracker().mark_changed<TextBoxContent>(e);
    }
  }
  void settle() {
    for (const Entity e : boxes) sync_textbox(world, e, fonts, segmenter);
    world.tracker() = core::ChangeTracker{};
  }
};

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_LayoutPassBacklogOf1000(benchmark::State& state) {
  Board board(1000);
  board.settle();
  TextPlugin plugin;
  double worst = 0, frames = 0, one_box = 0;
  for (auto _ : state) {
    board.dirty_all();
    std::size_t frame = 0;
    do {
      const auto t = std::chrono::steady_clock::now();
      text_layout_pass(plugin, board.world);
      worst = std::max(worst, ms_since(t));
      board.world.tracker() = core::ChangeTracker{};
      ++frame;
    } while (!plugin.pending.empty() && frame < 1000);
    frames = std::max(frames, static_cast<double>(frame));
  }
  // The slowest single box, for the "8 ms plus one box" bound.
  for (const Entity e : board.boxes) {
    (void)board.world.remove<TextLayoutSignature>(e);
    board.world.get_mut<TextBoxContent>(e)->needs_layout = true;
    const auto t = std::chrono::steady_clock::now();
    sync_textbox(board.world, e, board.fonts, board.segmenter);
    one_box = std::max(one_box, ms_since(t));
  }
  state.counters["worst_pass_ms"] = worst;
  state.counters["slowest_box_ms"] = one_box;
  state.counters["frames_to_drain"] = frames;
}
BENCHMARK(BM_LayoutPassBacklogOf1000)->Unit(benchmark::kMillisecond);

// Peer: the same 1,000 layouts in one frame, no budget.
void BM_PlainLoopLaysOutAll1000(benchmark::State& state) {
  Board board(1000);
  board.settle();
  for (auto _ : state) {
    board.dirty_all();
    for (const Entity e : board.boxes) sync_textbox(board.world, e, board.fonts, board.segmenter);
    board.world.tracker() = core::ChangeTracker{};
  }
}
BENCHMARK(BM_PlainLoopLaysOutAll1000)->Unit(benchmark::kMillisecond);

void BM_LayoutPassOver10000CleanBoxes(benchmark::State& state) {
  Board board(10000);
  board.settle();
  TextPlugin plugin;
  for (auto _ : state) {
    text_layout_pass(plugin, board.world);
    benchmark::DoNotOptimize(plugin.pending.size());
  }
}
BENCHMARK(BM_LayoutPassOver10000CleanBoxes)->Unit(benchmark::kMicrosecond);

// Peer: one plain visit of every box, the least a pass over all boxes costs.
void BM_PlainLoopVisits10000Boxes(benchmark::State& state) {
  Board board(10000);
  board.settle();
  for (auto _ : state) {
    std::size_t editing = 0;
    board.world.view<TextBoxContent, TextBoxLinks>().each(
        [&](Entity, TextBoxContent& c, TextBoxLinks&) { editing += c.is_editing ? 1 : 0; });
    benchmark::DoNotOptimize(editing);
  }
}
BENCHMARK(BM_PlainLoopVisits10000Boxes)->Unit(benchmark::kMicrosecond);

}  // namespace

// A box in editing, laid out again each frame as a keystroke leaves it, on boards of 100 and of
// 10,000 boxes: the pass follows the boxes that changed, so both cost about the same.
void BM_LayoutPassOneEditedBoxAmong(benchmark::State& state) {
  Board board(static_cast<std::size_t>(state.range(0)));
  const Entity edited = board.boxes.front();
  board.world.get_mut<TextBoxContent>(edited)->is_editing = true;
  board.settle();
  TextPlugin plugin;
  text_layout_pass(plugin, board.world);
  board.world.tracker() = core::ChangeTracker{};
  for (auto _ : state) {
    board.world.get_mut<TextBoxContent>(edited)->needs_layout = true;
    board.world.tracker().mark_changed<TextBoxContent>(edited);
    text_layout_pass(plugin, board.world);
    board.world.tracker() = core::ChangeTracker{};
  }
  state.counters["caret_boxes"] = static_cast<double>(plugin.caret_boxes.size());
}
BENCHMARK(BM_LayoutPassOneEditedBoxAmong)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
