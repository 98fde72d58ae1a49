#pragma once
// The stroke renderer's GPU objects: the pipeline with its layouts and shared buffers, and
// one atlas's geometry buffers with its bind group.

#include <span>

#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/render_api/backend.hpp"

namespace tarvel::plugin_svg {

// Fills the renderer's GPU parts; leaves them empty (logged) when the device refuses one.
void create_stroke_pipeline(const renderer::RenderTarget& target, const gpu::BindGroupLayout& camera_layout,
                            StrokeRenderer& renderer);

// The five geometry buffers or data textures, the bind group and a 256-instance buffer; false
// when one fails.
bool upload_stroke_atlas(const gpu::Device& device, const gpu::Queue& queue, const StrokeRenderer& renderer,
                         StrokeAtlasGpu& atlas);

// Builds the grid blocks of the listed glyphs that have none, then re-assembles and uploads
// the glyph records and the grid data once; at a limit only a warning, the GPU data stays.
void update_lazy_grid(const gpu::Device& device, const gpu::Queue& queue, const StrokeRenderer& renderer,
                      StrokeAtlasGpu& atlas, std::span<const std::uint32_t> glyphs);

}  // namespace tarvel::plugin_svg
