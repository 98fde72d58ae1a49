#pragma once
// The board canvas in the widget tree: a custom GPU primitive whose prepare step
// runs the board frame (unless it ran ahead of the view) and whose render step copies the newest offscreen image
// onto the window's target with one full-screen triangle.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
  // The board's repainted parts where the image is shown, or none when it drew whole.
  std::optional<std::vector<ui::Rect>> damage() const override { return damage_; }

 private:
  bool drew_ = true;
  std::optional<std::vector<ui::Rect>> damage_;
};

// The board frame (input, world, draw, the snapshot) run before the window builds the view of
// the frame that shows it, so what the view reads of the snapshot (the selection toolbar, a
// web page over its card) is this frame's and not the last one's. It uses the size, scale and
// device the canvas handed its last frame; the canvas's next prepare shows its image instead
// of running the frame again. False when nothing ran: no canvas was drawn in the last frame,
// or it showed another board.
bool run_board_frame_ahead();

// The parts of the window over `bounds` (device pixels) that show the `repainted` parts of an
// image of `width` × `height` texels stretched over them, a texel more on each side for the
// filter; none when `repainted` is empty (the image was drawn whole).
std::optional<std::vector<ui::Rect>> shown_damage(const std::vector<renderer::PixelRect>& repainted, ui::Rect bounds,
                                                  std::uint32_t width, std::uint32_t height);

// The main thread's blit pipeline, made on first use for the target format; none when
// the device refused one of its objects.
const BlitPipeline* ensure_blit_pipeline(const gpu::Device& device, gpu::TextureFormat format);

// Each side times the scale, rounded half away from zero, at least 1, saturated; NaN gives 1.
std::array<std::uint32_t, 2> physical_canvas_size(float width, float height, float scale);

}  // namespace tarvel::desktop::board
