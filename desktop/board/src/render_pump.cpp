#include "tarvel/desktop/board/render_pump.hpp"

#include <cmath>
#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::board {

namespace {

// One triangle over the whole viewport: (-1, 1), (3, 1), (-1, -3), whose visible
// part maps the texture's full area with its top-left corner at the viewport's.
const char* kBlitShader = R"(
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
void fs() {
  colour = texture(src, uv);
#ifdef BOARD_BLIT_SRGB_TARGET
  // The board's plugins write their colours as given, sRGB-encoded, into the image; an sRGB
  // window would encode them once more (and wash them out), so they are decoded first.
  colour.rgb = mix(colour.rgb / 12.92, pow((colour.rgb + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), colour.rgb));
#endif
}
#endif
)";

std::optional<BlitPipeline>& pipeline_slot() {
  thread_local std::optional<BlitPipeline> slot;
  return slot;
}

struct RenderPumpState {
  gpu::Device device;
  gpu::Queue queue;
  BlitResources blit;
};

std::optional<RenderPumpState>& pump_slot() {
  thread_local std::optional<RenderPumpState> slot;
  return slot;
}

std::optional<BlitPipeline> make_blit_pipeline(const gpu::Device& device, gpu::TextureFormat format) {
  auto sampler = device.create_sampler({.label = "board_blit_sampler",
                                        .mag_filter = gpu::FilterMode::Linear,
                                        .min_filter = gpu::FilterMode::Linear,
                                        .mipmap_filter = gpu::FilterMode::Nearest,
                                        .lod_min_clamp = 0.0f,
                                        .lod_max_clamp = 32.0f,
                                        .anisotropy_clamp = 1});
  const std::string source = std::string(gpu::is_srgb(format) ? "#define BOARD_BLIT_SRGB_TARGET 1\n" : "") + kBlitShader;
  auto shader = device.create_shader_module({.label = "board_blit_shader", .source = source});
  auto layout = device.create_bind_group_layout(
      {.label = "board_blit_layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture,
                    .sampler_binding = 1},
                   {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Sampler}}});
  if (!sampler || !shader || !layout) return std::nullopt;
  auto pipeline_layout =
      device.create_pipeline_layout({.label = "board_blit_pipeline_layout", .bind_group_layouts = {*layout}});
  if (!pipeline_layout) return std::nullopt;
  auto pipeline = device.create_render_pipeline(
      {.label = "board_blit_pipeline",
       .layout = *pipeline_layout,
       .vertex = {*shader, "vs", {}},
       .primitive = {},
       .depth_stencil = std::nullopt,
       .sample_count = 1,
       .fragment = gpu::FragmentState{*shader, "fs", {gpu::ColorTargetState{.format = format}}}});
  if (!pipeline) return std::nullopt;
  return BlitPipeline{*sampler, *shader, *layout, *pipeline_layout, *pipeline, format, device};
}

// What the canvas handed its last board frame; the frame run ahead of the view uses it.
std::optional<FrameInputs>& canvas_inputs_slot() {
  thread_local std::optional<FrameInputs> slot;
  return slot;
}

// Whether the frame run ahead of the view drew; none once the canvas's prepare took it.
std::optional<bool>& ahead_slot() {
  thread_local std::optional<bool> slot;
  return slot;
}

bool same_canvas(const FrameInputs& a, const FrameInputs& b) {
  return a.board_id == b.board_id && a.width == b.width && a.height == b.height && a.scale == b.scale &&
         a.device.state() == b.device.state();
}

std::uint32_t physical_side(float logical, float scale) {
  const double v = std::round(double(logical) * double(scale));
  if (std::isnan(v)) return 1;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return v < 1.0 ? 1u : static_cast<std::uint32_t>(v);
}

}  // namespace

std::optional<std::vector<ui::Rect>> shown_damage(const std::vector<renderer::PixelRect>& repainted, ui::Rect bounds,
                                                  std::uint32_t width, std::uint32_t height) {
  if (repainted.empty() || width == 0 || height == 0) return std::nullopt;
  const float sx = bounds.width / float(width), sy = bounds.height / float(height);
  std::vector<ui::Rect> shown;
  shown.reserve(repainted.size());
  for (const renderer::PixelRect& r : repainted)
    shown.push_back(ui::Rect{bounds.x + float(r.x) * sx, bounds.y + float(r.y) * sy, float(r.width) * sx,
                             float(r.height) * sy}
                        .expanded(std::max(sx, sy)));
  return shown;
}

std::array<std::uint32_t, 2> physical_canvas_size(float width, float height, float scale) {
  return {physical_side(width, scale), physical_side(height, scale)};
}

const BlitPipeline* ensure_blit_pipeline(const gpu::Device& device, gpu::TextureFormat format) {
  auto& pipeline = pipeline_slot();
  if (!pipeline || pipeline->device.state() != device.state()) pipeline = make_blit_pipeline(device, format);
  return pipeline ? &*pipeline : nullptr;
}

void BoardPrimitive::prepare(const ui::PrimitiveTarget& target) {
  drew_ = false;
  damage_.reset();
  const BlitPipeline* pipeline = ensure_blit_pipeline(target.device, target.format);
  if (!pipeline) {
    utils::log(utils::LogLevel::Error, "tarvel::board::actor", "board blit pipeline could not be made");
    return;
  }
  // The toolkit hands the bounds in device pixels; the size rule works on logical ones.
  const float scale = target.scale > 0.0f ? target.scale : 1.0f;
  const auto size = physical_canvas_size(target.bounds.width / scale, target.bounds.height / scale, scale);
  auto& pump = pump_slot();
  // A new window brings a new device (the view tests open one after another).
  if (!pump || pump->device.state() != target.device.state())
    pump = RenderPumpState{target.device, target.queue, {pipeline->layout, pipeline->sampler}};
  const auto board_id = active_board_id();
  if (!board_id) return;
  FrameInputs inputs{*board_id, size[0], size[1], pump->device, pump->queue, target.scale, pump->blit};
  auto& last = canvas_inputs_slot();
  const std::optional<bool> ahead = std::exchange(ahead_slot(), std::nullopt);
  // The frame already ran for this canvas before the view was built; a resize runs it again.
  drew_ = ahead && last && same_canvas(*last, inputs) ? *ahead : board_actor_run(inputs);
  last = std::move(inputs);
  if (drew_) damage_ = shown_damage(blit_changed_tls(), target.bounds, size[0], size[1]);
}

bool run_board_frame_ahead() {
  auto& last = canvas_inputs_slot();
  auto& ahead = ahead_slot();
  // A run no canvas took: the last frame drew no board, so none is run for it until one does.
  if (ahead || !last || active_board_id() != last->board_id) {
    ahead.reset();
    last.reset();
    return false;
  }
  ahead = board_actor_run(*last);
  return true;
}

void BoardPrimitive::render(const ui::PrimitiveTarget& target) {
  const auto& slot = pipeline_slot();
  const BlitPipeline* pipeline = slot ? &*slot : nullptr;
  const auto& binding = blit_binding_tls();
  if (!pipeline || !binding) return;
  gpu::RenderPassDescriptor descriptor;
  descriptor.label = "board_blit";
  descriptor.color_attachments.push_back(
      gpu::RenderPassColorAttachment{.view = target.target, .load = gpu::LoadOp::Load, .store = gpu::StoreOp::Store});
  gpu::RenderPass pass = target.encoder.begin_render_pass(descriptor);
  pass.set_pipeline(pipeline->pipeline);
  pass.set_bind_group(0, *binding);
  // The image fills the widget; the clip only cuts it (the clip is the window when nothing
  // encloses the widget, and the tab strip above the board must stay visible).
  const ui::Rect& bounds = target.bounds;
  const ui::Rect clip = target.clip.intersection(bounds);
  pass.set_viewport(bounds.x, bounds.y, bounds.width, bounds.height, 0.0f, 1.0f);
  pass.set_scissor_rect(static_cast<std::uint32_t>(std::max(clip.x, 0.0f)), static_cast<std::uint32_t>(std::max(clip.y, 0.0f)),
                        static_cast<std::uint32_t>(std::max(clip.width, 0.0f)),
                        static_cast<std::uint32_t>(std::max(clip.height, 0.0f)));
  pass.draw(3, 1);
  pass.end();
}

}  // namespace tarvel::desktop::board
