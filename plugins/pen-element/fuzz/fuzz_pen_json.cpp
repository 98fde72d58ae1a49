// Feeds one "pen.element.geometry" component from a peer through the registry, then builds its
// segments and grid as an upload does.
#include <algorithm>

#include "ink_component_fuzz.hpp"
#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/plugins/pen-element/render_plugin.hpp"
#include "tarvel/plugins/pen-element/sdf_stroke_gpu.hpp"

namespace {

using namespace tarvel;

// Runs after the insert and the set, and returns early when they left no stroke on the entity. A
// trap turns a broken grid rule into a crash the fuzzer reports.
void prepare(const core::World& world, core::Entity e) {
  const auto* g = world.get<plugin_pen_element::PenGeometry>(e);
  if (g == nullptr) return;
  const plugin_pen_element::PenSegments s = plugin_pen_element::pen_segments(g->points, g->handles);
  plugin_pen_element::SdfStrokeInfo info;
  info.bbox_min[0] = s.min_x;
  info.bbox_min[1] = s.min_y;
  info.bbox_max[0] = s.max_x;
  info.bbox_max[1] = s.max_y;
  info.thickness = g->thickness;
  const plugin_pen_element::SdfGrid grid = plugin_pen_element::build_sdf_grid(s.segments, 8, info);
  // Eight floats make one segment, so 16 floats give n = 2 and cells may name only 0 and 1. With
  // no segments, cells still holds at least one entry, hence the n > 0 test below.
  const auto n = static_cast<std::uint32_t>(s.segments.size() / 8);
  for (std::uint32_t i : grid.cells)
    if (n > 0 && i >= n) __builtin_trap();
  // Neighbouring offsets bound one cell's index list, so a falling pair would give a negative
  // length; the last offset is the total.
  if (!std::ranges::is_sorted(grid.offsets) || grid.offsets.back() > plugin_pen_element::kMaxSdfGridEntries) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for later ones; the registry and world are new for each
  // input.
  static const auto descriptor = tarvel::plugin_pen_element::make_descriptor();
  return tarvel::fuzz::fuzz_ink_component(*descriptor, "pen.element.geometry", data, size, prepare);
}
