#pragma once
// Recording one page into a render pass: its sheet (paper, then images and meshes in paint
// order) and its glyphs, under scissors cut from where world points land on the target: the
// board's view, or a page picture.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "tarvel/core/camera.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"

namespace tarvel::plugin_pdf {

struct Scissor {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// A world point's place on the target in its pixels, and the target's size in pixels.
struct TargetMap {
  std::function<std::pair<float, float>(float, float)> to_pixels;
  std::uint32_t width = 0, height = 0;
  Scissor whole() const { return {0, 0, width, height}; }
};

// The world box the camera shows.
WorldBox camera_world_box(const core::Camera& camera);
// The board's view: world points in the target's physical pixels.
TargetMap board_view_map(const core::Camera& camera, float scale_factor);
void set_scissor(gpu::RenderPass& pass, const Scissor& s);

// The pixel box of a world box on the target; none when it covers no pixel.
std::optional<Scissor> world_box_scissor(const TargetMap& map, const WorldBox& box);
// The world box of the page's rectangle under its page-to-world affine.
std::optional<WorldBox> page_world_box(const PdfPageGpu& page);
std::optional<Scissor> page_scissor(const PdfPageGpu& page, const TargetMap& map);

void draw_pdf_image(gpu::RenderPass& pass, const ImagePass& image_pass, const gpu::BindGroup& camera,
                    const PdfImageGpu& image, std::uint32_t* counter);
// Paper, then the page's images and meshes in paint order, clipped images under their own cut.
void record_page_sheet(gpu::RenderPass& pass, const PdfPageGpu& page, const PdfPasses& passes,
                       const gpu::BindGroup& camera, const TargetMap& map, const Scissor& cut, std::uint32_t* counter);
// The glyph instances, or in low detail the grey text blocks.
void record_page_glyphs(gpu::RenderPass& pass, const PdfPageGpu& page, const PdfPasses& passes,
                        const gpu::BindGroup& camera, std::uint32_t* counter);

}  // namespace tarvel::plugin_pdf
