// A label dragged along its connector on a board of 10,000 connectors, 500 of
// them labelled: the edit-preview hook's work per frame, beside a full run of
// the label system over the same board (every label placed again).

#include <benchmark/benchmark.h>

#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/handle_edit_preview.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace {

using namespace tarvel;

// Two benchmarks share one world, filled on the first call to board() and kept for the whole
// process. The filling ends with one run of the label system and an emptied change tracker, so
// timing starts from a settled board. The drag benchmark then moves one label through the preview
// hook, while the full run marks everything changed and calls the label system directly. Both
// empty the tracker after an iteration, so the next one doesn't inherit its changes.
struct Board {
  core::World world;
  std::vector<core::Entity> labelled;
};

Board& board() {
  static Board out;
  // Initialising a static runs the lambda once, however often the library calls a benchmark
  // function to settle its iteration count.
  static const bool ready = [] {
    for (int i = 0; i < 10'000; ++i) {
      plugin_line_element::LineGeometry line;
      line.start_x = (i % 100) * 60.0f;
      line.start_y = (i / 100) * 60.0f;
      line.end_x = line.start_x + 50;
      line.end_y = line.start_y + (i % 2 ? 40.0f : 0.0f);
      const core::Entity e = out.world.spawn_empty_entity();
      (void)out.world.insert(e, plugin_line_element::line_geometry_bounds(line));
      (void)out.world.insert(e, line);
      (void)out.world.insert(e, core::Transform{});
      // Multiples of 20 are even, so the labelled connectors are all horizontal ones, 50 long.
      if (i % 20 != 0) continue;
      const core::Entity t = out.world.spawn_empty_entity();
      auto content = plugin_text::text_box_content_new(40);
      content.padding = 4;
      content.needs_layout = false;
      content.layout = plugin_text::TextLayout{};
      content.layout->lines.resize(1);
      content.layout->lines[0].width = 26;
      (void)out.world.insert(t, content);
      (void)out.world.insert(t, core::Transform{});
      (void)out.world.insert(t, core::BoundingBox{-20, -10, 20, 10});
      (void)out.world.insert(t, core::Parent{e});
      (void)out.world.insert(e, plugin_line::LineLabel{t, 0.5f, 0, true});
      out.labelled.push_back(e);
    }
    plugin_line::line_label_system(out.world, std::nullopt, std::nullopt);
    out.world.tracker() = core::ChangeTracker{};
    return true;
  }();
  (void)ready;
  return out;
}

void BM_LabelDragFrame(benchmark::State& state) {
  Board& b = board();
  const auto hook = plugin_line::make_edit_preview_hook();
  core::ToolState tools;
  // Entry 250 of 500 is connector 5000, which starts at (0, 3000).
  const core::Entity c = b.labelled[b.labelled.size() / 2];
  const auto* line = b.world.get<plugin_line_element::LineGeometry>(c);
  std::size_t step = 0;
  for (auto _ : state) {
    // Step 25 gives 0.5, so x = 25 on this connector; after 0.98 the sweep starts over.
    const float f = static_cast<float>(step++ % 50) / 50.0f;
    core::set_handle_edit_preview(tools, core::HandleEditPreview{c.generation(), c.index(),
                                                                 plugin_line_element::kLabelHandleCode,
                                                                 line->start_x + 50 * f, line->start_y + 3});
    hook->resolve_edit_preview(b.world, tools);
    b.world.tracker() = core::ChangeTracker{};  // the host clears it after each frame
  }
}
BENCHMARK(BM_LabelDragFrame)->Unit(benchmark::kMicrosecond);

void BM_LabelFullRun(benchmark::State& state) {
  Board& b = board();
  for (auto _ : state) {
    // Has to be set in each iteration, since the reset below wipes it.
    b.world.tracker().everything_changed = true;
    plugin_line::line_label_system(b.world, std::nullopt, std::nullopt);
    b.world.tracker() = core::ChangeTracker{};
  }
}
BENCHMARK(BM_LabelFullRun)->Unit(benchmark::kMicrosecond);

}  // namespace
