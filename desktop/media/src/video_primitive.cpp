/*
 * Draws the shown video frame into a widget's bounds. The prepare step fetches the frame, makes
 * the pipeline anew if the device or target format changed, keeps a texture of the frame's size
 * and uploads the pixels; the render step draws from what it left. Both use a thread-local slot,
 * so prepare has to come first and on the same thread, which must also be the one playing the
 * video, because the shown frame is looked up per thread. With no frame to upload, prepare leaves
 * an existing texture as it is.
 */
#include "tarvel/desktop/media/video_primitive.hpp"

#include <algorithm>

#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::media {

namespace {

// One triangle over the whole viewport, the texture's top row at the top (the board blit's).
const char* kVideoBlitShader = R"(
layout(binding = BINDING(0, 0)) uniform sampler2D src;
#ifdef TARVEL_VERTEX
layout(location = 0) out vec2 uv;
void vs() {
  int i = int(VERTEX_INDEX);
  float x = float((i << 1) & 2);
  float y = float(i & 2);
  uv = vec2(x, y);
  gl_Position = vec4(x * 2.0 - 1.0, 1.0 - y * 2.0, 0.0, 1.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void fs() { colour = texture(src, uv); }
#endif
)";

// One slot a thread, so the video primitives drawn on a thread share one pipeline and one texture.
std::optional<VideoPipeline>& pipeline_slot() {
  thread_local std::optional<VideoPipeline> slot;
  return slot;
}

std::optional<VideoPipeline> make_pipeline(const gpu::Device& device, gpu::TextureFormat format) {
  // The numbers 0 for the texture and 1 for its sampler must agree with the bind group made in
  // prepare_video_frame.
  auto layout = device.create_bind_group_layout(
      {.label = "video_blit_layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture,
                    .sampler_binding = 1},
                   {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Sampler}}});
  auto sampler = device.create_sampler({.label = "video_blit_sampler",
                                        .mag_filter = gpu::FilterMode::Linear,
                                        .min_filter = gpu::FilterMode::Linear,
                                        .mipmap_filter = gpu::FilterMode::Nearest,
                                        .lod_min_clamp = 0.0f,
                                        .lod_max_clamp = 32.0f,
                                        .anisotropy_clamp = 1});
  auto shader = device.create_shader_module({.label = "video_blit_shader", .source = kVideoBlitShader});
  // Any missing piece gives nullopt, so the slot holds a complete pipeline or nothing, and the
  // next prepare tries again.
  if (!layout || !sampler || !shader) return std::nullopt;
  auto pipeline_layout =
      device.create_pipeline_layout({.label = "video_blit_pipeline_layout", .bind_group_layouts = {*layout}});
  if (!pipeline_layout) return std::nullopt;
  auto pipeline = device.create_render_pipeline(
      {.label = "video_blit_pipeline",
       .layout = *pipeline_layout,
       .vertex = {*shader, "vs", {}},
       .primitive = {},
       .depth_stencil = std::nullopt,
       .sample_count = 1,
       .fragment = gpu::FragmentState{*shader, "fs", {gpu::ColorTargetState{.format = format}}}});
  if (!pipeline) return std::nullopt;
  VideoPipeline made;
  made.layout = *layout;
  made.pipeline = *pipeline;
  made.sampler = *sampler;
  made.device = device;
  made.format = format;
  return made;
}

void warn_blit(const std::string& message) { utils::log(utils::LogLevel::Warn, "tarvel::video", message); }

}  // namespace

const VideoPipeline* video_pipeline() {
  const auto& slot = pipeline_slot();
  return slot ? &*slot : nullptr;
}

void prepare_video_frame(const gpu::Device& device, const gpu::Queue& queue, gpu::TextureFormat format,
                         const std::optional<ShownFrame>& frame) {
  auto& slot = pipeline_slot();
  // The texture and bind group belong to the pipeline's device, so replacing the whole slot drops
  // them together with it.
  if (!slot || slot->device.state() != device.state() || slot->format != format) {
    slot = make_pipeline(device, format);
    if (!slot) {
      warn_blit("video: blit pipeline could not be made");
      return;
    }
  }
  VideoPipeline& p = *slot;
  if (!frame || !frame->rgba || frame->width == 0 || frame->height == 0) return;
  // Frames of the same size reuse the texture; only a change of size makes a new one.
  if (!p.texture || p.width != frame->width || p.height != frame->height) {
    auto texture = device.create_texture({"video_tex", {frame->width, frame->height, 1}, 1, 1,
                                          gpu::TextureFormat::Rgba8Unorm,
                                          gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding, {}});
    if (!texture) {
      warn_blit("video: texture: " + texture.error().to_string());
      return;
    }
    auto view = texture->create_view();
    auto bind_group = device.create_bind_group(
        {.label = "video_blit_bind", .layout = p.layout, .entries = {{0, view}, {1, p.sampler}}});
    if (!bind_group) {
      warn_blit("video: bind group: " + bind_group.error().to_string());
      return;
    }
    // Stored only once both the texture and the bind group exist, so after a failure the earlier
    // set still fits together.
    p.texture = *texture;
    p.view = view;
    p.bind_group = *bind_group;
    p.width = frame->width;
    p.height = frame->height;
  }
  // Rows are packed, 2,560 bytes for a width of 640. The size is widened to size_t first so that
  // the product is not computed in 32 bits.
  auto written = queue.write_texture({*p.texture}, std::as_bytes(std::span(frame->rgba.get(), std::size_t{frame->width} * frame->height * 4)),
                                     {0, frame->width * 4, frame->height}, {frame->width, frame->height, 1});
  if (!written) warn_blit("video: frame upload: " + written.error().to_string());
}

void VideoPrimitive::prepare(const ui::PrimitiveTarget& target) {
  prepare_video_frame(target.device, target.queue, target.format, video_shown_frame());
}

void VideoPrimitive::render(const ui::PrimitiveTarget& target) {
  const VideoPipeline* p = video_pipeline();
  // The bind group is empty until a first frame has got its texture; until then nothing is drawn.
  if (!p || !p->bind_group) return;
  // The frame keeps its scale in the widget's bounds; a clip only cuts it.
  const ui::Rect& bounds = target.bounds;
  // Bounds from -20 with a width of 100 leave a clip from 0 with a width of 80.
  const ui::Rect clip = target.clip.intersection(bounds)
                            .intersection({0, 0, float(target.target_width), float(target.target_height)});
  if (clip.width <= 0 || clip.height <= 0) return;
  gpu::RenderPassDescriptor descriptor;
  descriptor.label = "video_blit";
  // Loading the target keeps what was already drawn around the video.
  descriptor.color_attachments.push_back(
      gpu::RenderPassColorAttachment{.view = target.target, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store});
  gpu::RenderPass pass = target.encoder.begin_render_pass(descriptor);
  pass.set_pipeline(p->pipeline);
  pass.set_bind_group(0, *p->bind_group);
  // The viewport takes the uncut bounds; using the clip here would squeeze the picture into the
  // visible part.
  pass.set_viewport(bounds.x, bounds.y, bounds.width, bounds.height, 0.0f, 1.0f);
  // The clip lies within the target, so no coordinate is negative when cast to unsigned; fractions
  // are dropped, 10.7 becoming 10.
  pass.set_scissor_rect(static_cast<std::uint32_t>(clip.x), static_cast<std::uint32_t>(clip.y),
                        static_cast<std::uint32_t>(clip.width), static_cast<std::uint32_t>(clip.height));
  // No vertex buffer: indices 0, 1 and 2 give the corners (-1, 1), (3, 1) and (-1, -3), one
  // triangle that covers the viewport.
  pass.draw(3, 1);
  pass.end();
}

}  // namespace tarvel::desktop::media
