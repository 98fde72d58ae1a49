#pragma once
// The playing video's current frame on the window: a custom GPU primitive that uploads the
// shown frame into "video_tex" and draws it over the widget with one full-screen triangle.

#include <cstdint>
#include <optional>

#include "tarvel/desktop/media/video_playback.hpp"
#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::desktop::media {

// Made once per renderer on the first prepare; the texture and its bind group once a frame was
// uploaded, again only when the frame's size changes.
struct VideoPipeline {
  gpu::BindGroupLayout layout;
  gpu::RenderPipeline pipeline;
  gpu::Sampler sampler;
  gpu::Device device;  // the one it was made on
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8Unorm;
  std::optional<gpu::Texture> texture;
  std::optional<gpu::TextureView> view;
  std::optional<gpu::BindGroup> bind_group;
  std::uint32_t width = 0, height = 0;
};

// Carries nothing: it always draws the one video player's shown frame.
class VideoPrimitive final : public ui::Primitive {
 public:
  void prepare(const ui::PrimitiveTarget& target) override;
  void render(const ui::PrimitiveTarget& target) override;
};

// The prepare step for a given frame (the primitive hands it the player's).
void prepare_video_frame(const gpu::Device& device, const gpu::Queue& queue, gpu::TextureFormat format,
                         const std::optional<ShownFrame>& frame);
// The main thread's pipeline; none before the first prepare or when the device refused it.
const VideoPipeline* video_pipeline();

}  // namespace tarvel::desktop::media
