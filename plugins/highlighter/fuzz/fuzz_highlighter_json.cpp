// Feeds one "highlighter.element.geometry" component from a peer through the registry, then
// cuts it into chunks and builds each chunk's grid as a frame does.
#include "ink_component_fuzz.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/plugins/highlighter/render_plugin.hpp"
#include "tarvel/plugins/pen-element/sdf_stroke_gpu.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_highlighter;

// Strokes without a geometry or transform, or with fewer than two points, are passed over. For the
// rest, the chunk count and the pieces per chunk must stay within their limits whatever the input.
void prepare(const core::World& world, core::Entity e) {
  const auto* g = world.get<HighlighterGeometry>(e);
  const auto* t = world.get<core::Transform>(e);
  if (g == nullptr || t == nullptr || g->points.size() < 2) return;
  const std::vector<float> segments = marker_world_segments(*g, *t, {0, 0});
  const auto chunks = chunk_marker_segments(segments, g->thickness, g->color);
  // The trap kills the process, which makes the fuzzer report the input as a crash.
  if (chunks.size() > kMaxMarkerChunks) __builtin_trap();
  for (const StrokeChunk& c : chunks) {
    if (c.info.segment_count > kMaxChunkPieces) __builtin_trap();
    (void)plugin_pen_element::build_sdf_grid(c.segments, kMarkerStride, c.info);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first call and reused, so later inputs do not pay for it again.
  static const auto descriptor = tarvel::plugin_highlighter::make_descriptor();
  return tarvel::fuzz::fuzz_ink_component(*descriptor, "highlighter.element.geometry", data, size, prepare);
}
