#pragma once
// The board canvas in the widget tree: a custom GPU primitive whose prepare step
// runs the board frame and whose render step copies the newest offscreen image
// onto the window's target with one full-screen triangle.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::desktop::board {

// Created once per device, on the first prepare, and kept for the main thread.
struct BlitPipeline {
  gpu::Sampler sampler;
  gpu::ShaderModule shader;
  gpu::BindGroupLayout layout;
  gpu::PipelineLayout pipeline_layout;
  gpu::RenderPipeline pipeline;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  gpu::Device device;  // the one it was made on
};

// One per redraw of the canvas widget; it owns no GPU object.
class BoardPrimitive final : public ui::Primitive {
 public:
  void prepare(const ui::PrimitiveTarget& target) override;
  void render(const ui::PrimitiveTarget& target) override;
  // Whether the board frame of `prepare` drew a new image.
  bool changed() const override { return drew_; }

 private:
  bool drew_ = true;
};

// The main thread's blit pipeline, made on first use for the target format; none when
// the device refused one of its objects.
const BlitPipeline* ensure_blit_pipeline(const gpu::Device& device, gpu::TextureFormat format);

// Each side times the scale, rounded half away from zero, at least 1, saturated; NaN gives 1.
std::array<std::uint32_t, 2> physical_canvas_size(float width, float height, float scale);

}  // namespace tarvel::desktop::board
