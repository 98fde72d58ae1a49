/*
 * Holds at most one render target together with a depth-stencil texture of matching size, and
 * turns them into frames. Setting or resizing the target rebuilds the depth texture from the
 * configured size. begin_frame acquires the surface texture, records a clearing pass and hands out
 * the still open encoder; present_frame finishes that encoder, submits it and presents the
 * texture. Without a target, begin_frame yields an empty result and present_frame does nothing.
 */
#include "tarvel/render_api/backend.hpp"

#include <algorithm>

namespace tarvel::renderer {

const char* backend_kind_name(std::uint8_t kind) { return kind == kBackendWebGl2 ? "WebGL2" : "WebGPU"; }

RenderTarget board_offscreen_target(gpu::Instance instance, gpu::Adapter adapter, gpu::Device device,
                                    gpu::Queue queue) {
  // The surface stays empty, so begin_frame on a backend with this target returns an error; the
  // size and format in the configuration still serve for the depth texture.
  RenderTarget target;
  target.instance = std::move(instance);
  target.adapter = std::move(adapter);
  target.device = std::move(device);
  target.queue = std::move(queue);
  target.config = gpu::SurfaceConfiguration{gpu::TextureUsage::RenderAttachment,
                                            gpu::TextureFormat::Rgba8UnormSrgb,
                                            1280,
                                            720,
                                            gpu::PresentMode::AutoVsync,
                                            2,
                                            gpu::CompositeAlphaMode::Auto,
                                            {}};
  target.sample_count = 1;
  target.backend_kind = kBackendWebGpu;
  return target;
}

void resize_target_surface(RenderTarget& target, std::uint32_t width, std::uint32_t height) {
  // One zero side rejects the pair: 0 × 600 does not store the 600 either, so the configuration
  // keeps its last usable size.
  if (width == 0 || height == 0) return;
  target.config.width = width;
  target.config.height = height;
  // A failed reconfiguration leaves the old frame texture: the next
  // acquisition then reports the mismatch through the frame size.
  if (target.surface) (void)target.surface->configure(target.device, target.config);
}

std::expected<DepthResources, gpu::Error> create_depth_stencil_texture(const gpu::Device& device,
                                                                       std::uint32_t sample_count,
                                                                       std::uint32_t width, std::uint32_t height) {
  // The raised sizes are also the ones returned, so the width and height in DepthResources
  // describe the real texture, which begin_frame relies on when it compares them.
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  auto texture = device.create_texture(gpu::TextureDescriptor{"depth_stencil_texture",
                                                              {w, h, 1},
                                                              1,
                                                              std::max<std::uint32_t>(sample_count, 1),
                                                              gpu::TextureFormat::Depth24PlusStencil8,
                                                              gpu::TextureUsage::RenderAttachment,
                                                              {}});
  if (!texture) return std::unexpected(texture.error());
  return DepthResources{*texture, texture->create_view(), w, h};
}

std::expected<DepthResources, gpu::Error> create_target_depth(const RenderTarget& target) {
  return create_depth_stencil_texture(target.device, target.sample_count, target.config.width, target.config.height);
}

// Needs a target: it is dereferenced unchecked, so callers set or test target_ first.
void GpuBackend::remake_depth() {
  // Without depth resources (a size the device refuses) passes fall back to
  // frames without a depth view rather than failing the board.
  auto depth = create_target_depth(*target_);
  if (depth) {
    depth_ = std::move(*depth);
  } else {
    depth_.reset();
  }
}

void GpuBackend::set_target(RenderTarget target) {
  kind_ = target.backend_kind;
  target_ = std::move(target);
  // Must follow the assignment above, because the depth texture is made with the new target's
  // device, size and sample count.
  remake_depth();
}

void GpuBackend::resize(std::uint32_t width, std::uint32_t height) {
  if (!target_) return;
  resize_target_surface(*target_, width, height);
  // Works from the stored configuration, not from the arguments, so after a zero size the depth
  // texture is made again in the earlier size.
  remake_depth();
}

void GpuBackend::set_clear_color(double red, double green, double blue, double alpha) {
  // Takes effect with the next begin_frame, whose clearing pass reads it.
  clear_color_ = gpu::Color{red, green, blue, alpha};
}

std::expected<std::optional<SurfaceFrame>, std::string> GpuBackend::begin_frame() {
  if (!target_) return std::optional<SurfaceFrame>{};
  if (!target_->surface) return std::unexpected(std::string("headless context has no surface"));
  gpu::SurfaceTexture acquired = target_->surface->get_current_texture();
  // A suboptimal texture can still be drawn to and presented, so it counts as success; other
  // states end the frame with their name as the error text.
  if (acquired.status != gpu::SurfaceStatus::Good && acquired.status != gpu::SurfaceStatus::Suboptimal) {
    return std::unexpected(std::string(gpu::surface_status_name(acquired.status)));
  }
  const gpu::Texture& texture = acquired.texture;
  gpu::TextureView color_view = texture.create_view();
  gpu::CommandEncoder encoder = target_->device.create_command_encoder("render_encoder");
  // The attachments of a pass must agree in size, and the acquired texture decides it, whatever
  // the configuration says. This also fills in depth resources that remake_depth could not create;
  // here a failure ends the frame, as the pass below needs the view.
  if (!depth_ || depth_->width != texture.width() || depth_->height != texture.height()) {
    auto depth = create_depth_stencil_texture(target_->device, target_->sample_count, texture.width(),
                                              texture.height());
    if (!depth) return std::unexpected(depth.error().to_string());
    depth_ = std::move(*depth);
  }
  // The pass draws nothing: its load operations do the clearing, and ending it at once leaves the
  // encoder free for further passes. Depth starts at 1, the far end, and stencil at 0.
  encoder
      .begin_render_pass(gpu::RenderPassDescriptor{
          "clear_pass",
          {gpu::RenderPassColorAttachment{color_view, {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, clear_color_}},
          gpu::RenderPassDepthStencilAttachment{depth_->view, gpu::LoadOp::Clear, gpu::StoreOp::Store, 1.0f,
                                                gpu::LoadOp::Clear, gpu::StoreOp::Store, 0}})
      .end();
  SurfaceFrame frame;
  frame.frame.encoder = std::move(encoder);
  frame.frame.width = texture.width();
  frame.frame.height = texture.height();
  frame.frame.depth_view = depth_->view;
  frame.frame.color_view = std::move(color_view);
  // Moved last, because `texture` refers into `acquired` and its size is read above.
  frame.surface_texture = std::move(acquired);
  return std::optional<SurfaceFrame>(std::move(frame));
}

std::expected<void, gpu::Error> GpuBackend::present_frame(SurfaceFrame frame) {
  // Without a target the frame is dropped unsubmitted.
  if (!target_ || !frame.frame.encoder) return {};
  // Submission comes before presentation so that the surface shows this frame's work. The result
  // is kept and returned after presenting; a frame without a surface texture is just submitted.
  auto submitted = target_->queue.submit(frame.frame.encoder->finish());
  if (frame.surface_texture && target_->surface) target_->surface->present(target_->queue, *frame.surface_texture);
  return submitted;
}

} // namespace tarvel::renderer
