/*
 * Builds the GPU state that PDF pages are drawn with, plus the affine and picture helpers around
 * it. create_pdf_passes makes the camera bindings first, then the vector, image and mesh passes,
 * which share the camera layout as group 0 and one blend and depth setup. Decoded pixels are
 * premultiplied, reduced to the size limit and uploaded with their mips, giving a view that
 * create_pdf_image_gpu can bind. An image's uniform starts with the affine passed in, and
 * write_pdf_image_uniform later replaces it with a world one.
 */
#include <cmath>
#include <cstring>

#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"
#include "tarvel/plugins/pdf/renderer/shaders.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_pdf {
namespace {

constexpr const char* kPassesLogTarget = "tarvel_plugin_pdf::renderer";

// A pipeline has to declare the depth-stencil format of the render pass it runs in, so the state
// is given although nothing is tested or written. Draw order alone decides what ends up on top.
gpu::DepthStencilState pdf_depth_stencil() {
  gpu::DepthStencilState s;
  s.format = gpu::TextureFormat::Depth24PlusStencil8;
  s.depth_write_enabled = false;
  s.depth_compare = gpu::CompareFunction::Always;
  s.stencil_front = {gpu::CompareFunction::Always, gpu::StencilOperation::Keep, gpu::StencilOperation::Keep,
                     gpu::StencilOperation::Keep};
  s.stencil_back = s.stencil_front;
  s.stencil_read_mask = 0;
  s.stencil_write_mask = 0;
  return s;
}

std::expected<gpu::RenderPipeline, gpu::Error> pdf_pipeline(const gpu::Device& device, const std::string& label,
                                                           const gpu::PipelineLayout& layout,
                                                           const gpu::ShaderModule& module,
                                                           std::vector<gpu::VertexBufferLayout> buffers,
                                                           gpu::TextureFormat format, std::uint32_t samples) {
  // Expects fragment colours already multiplied by alpha: the source is added whole and the target
  // is scaled by one minus source alpha. Half-transparent white is output as 0.5, and over a
  // target of 0.4 gives 0.5 + 0.5 * 0.4 = 0.7.
  gpu::BlendState blend;
  blend.color = {gpu::BlendFactor::One, gpu::BlendFactor::OneMinusSrcAlpha, gpu::BlendOperation::Add};
  blend.alpha = blend.color;
  gpu::RenderPipelineDescriptor d;
  d.label = label;
  d.layout = layout;
  d.vertex = {module, "vs_main", std::move(buffers)};
  // Culling is off so that a transform which mirrors the triangles, and so flips their winding,
  // still shows them.
  d.primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None};
  d.depth_stencil = pdf_depth_stencil();
  d.sample_count = samples;
  d.fragment = gpu::FragmentState{module, "fs_main", {gpu::ColorTargetState{format, blend}}};
  return device.create_render_pipeline(d);
}

// Turns a failed creation into a log line and false, so each maker can stop with nullopt at the
// first missing object before anything dereferences it.
template <class T>
bool made(const std::expected<T, gpu::Error>& result, const char* what) {
  if (result) return true;
  utils::log(utils::LogLevel::Error, kPassesLogTarget,
             std::string("[pdf] could not create ") + what + ": " + result.error().to_string());
  return false;
}

std::optional<VectorPass> make_vector_pass(const gpu::Device& device, const gpu::BindGroupLayout& camera,
                                           gpu::TextureFormat format, std::uint32_t samples, bool textures) {
  using gpu::BindingType;
  using gpu::ShaderStage;
  // Bindings 1 to 3 read geometry from textures or from storage buffers. The same flag picks the
  // shader below, because layout and shader must agree for the pipeline to be valid.
  const BindingType geometry = textures ? BindingType::Texture : BindingType::StorageBuffer;
  auto layout = device.create_bind_group_layout({"pdf-vector-bgl",
                                                 {{0, ShaderStage::Fragment, BindingType::UniformBuffer},
                                                  {1, ShaderStage::Vertex | ShaderStage::Fragment, geometry},
                                                  {2, ShaderStage::Fragment, geometry},
                                                  {3, ShaderStage::Fragment, geometry},
                                                  {4, ShaderStage::Fragment, BindingType::Texture}}});
  if (!made(layout, "pdf-vector-bgl")) return std::nullopt;
  auto pl = device.create_pipeline_layout({"pdf-vector-pl", {camera, *layout}});
  if (!made(pl, "pdf-vector-pl")) return std::nullopt;
  auto module = device.create_shader_module({"pdf-vector-shader", pdf_vector_shader(textures)});
  if (!made(module, "pdf-vector-shader")) return std::nullopt;
  using F = gpu::VertexFormat;
  // The 48-byte stride must match GlyphInstance as refit_page fills it: two affine columns and the
  // translation at 0, 8 and 16, the glyph index at 24, the colour with alpha at 32. The word at 28
  // is filler and has no attribute.
  auto pipeline = pdf_pipeline(device, "pdf-vector-pipeline", *pl, *module,
                               {{48,
                                 gpu::VertexStepMode::Instance,
                                 {{F::Float32x2, 0, 0},
                                  {F::Float32x2, 8, 1},
                                  {F::Float32x2, 16, 2},
                                  {F::Uint32, 24, 3},
                                  {F::Float32x4, 32, 4}}}},
                               format, samples);
  if (!made(pipeline, "pdf-vector-pipeline")) return std::nullopt;
  return VectorPass{*pipeline, *layout, textures};
}

std::optional<ImagePass> make_image_pass(const gpu::Device& device, const gpu::BindGroupLayout& camera,
                                         gpu::TextureFormat format, std::uint32_t samples) {
  auto layout = device.create_bind_group_layout(
      {"pdf-image-bind-group-layout",
       {{.binding = 0, .visibility = gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
         .type = gpu::BindingType::UniformBuffer},
        {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture,
         .sampler_binding = 2},
        {.binding = 2, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Sampler}}});
  if (!made(layout, "pdf-image-bind-group-layout")) return std::nullopt;
  auto pl = device.create_pipeline_layout({"pdf-image-pipeline-layout", {camera, *layout}});
  if (!made(pl, "pdf-image-pipeline-layout")) return std::nullopt;
  auto module = device.create_shader_module({"pdf-image-shader", pdf_image_shader()});
  if (!made(module, "pdf-image-shader")) return std::nullopt;
  // At a stride of 4 these 24 bytes make six vertices, enough for a quad of two triangles. They
  // are all zero, so the buffer satisfies the pipeline's vertex layout but carries no corner
  // positions.
  const std::array<std::byte, 24> zeros{};
  auto compat = device.create_buffer_init("pdf-image-webgl2-compat-vertex-buffer", gpu::BufferUsage::Vertex, zeros);
  if (!made(compat, "pdf-image-webgl2-compat-vertex-buffer")) return std::nullopt;
  auto pipeline = pdf_pipeline(device, "pdf-image-pipeline", *pl, *module,
                               {{4, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32, 0, 0}}}}, format,
                               samples);
  if (!made(pipeline, "pdf-image-pipeline")) return std::nullopt;
  gpu::SamplerDescriptor sd;
  sd.label = "pdf-image-sampler";
  sd.mag_filter = sd.min_filter = sd.mipmap_filter = gpu::FilterMode::Linear;
  sd.lod_min_clamp = 0;
  sd.lod_max_clamp = 32;
  auto sampler = device.create_sampler(sd);
  if (!made(sampler, "pdf-image-sampler")) return std::nullopt;
  return ImagePass{*pipeline, *compat, *layout, *sampler};
}

std::optional<MeshPass> make_mesh_pass(const gpu::Device& device, const gpu::BindGroupLayout& camera,
                                       gpu::TextureFormat format, std::uint32_t samples) {
  auto layout = device.create_bind_group_layout(
      {"pdf-mesh-bind-group-layout", {{0, gpu::ShaderStage::Vertex, gpu::BindingType::UniformBuffer}}});
  if (!made(layout, "pdf-mesh-bind-group-layout")) return std::nullopt;
  auto pl = device.create_pipeline_layout({"pdf-mesh-pipeline-layout", {camera, *layout}});
  if (!made(pl, "pdf-mesh-pipeline-layout")) return std::nullopt;
  auto module = device.create_shader_module({"pdf-mesh-shader", pdf_mesh_shader()});
  if (!made(module, "pdf-mesh-shader")) return std::nullopt;
  using F = gpu::VertexFormat;
  // The locations do not follow the offsets: the pair at byte 8 is location 2 and the four floats
  // at byte 16 are location 1. Shader inputs must be matched by location.
  auto pipeline = pdf_pipeline(device, "pdf-mesh-pipeline", *pl, *module,
                               {{32, gpu::VertexStepMode::Vertex,
                                 {{F::Float32x2, 0, 0}, {F::Float32x2, 8, 2}, {F::Float32x4, 16, 1}}}},
                               format, samples);
  if (!made(pipeline, "pdf-mesh-pipeline")) return std::nullopt;
  return MeshPass{*pipeline, *layout};
}

}  // namespace

// Composes two maps so that i acts first and o second, with x' = m[0]x + m[2]y + m[4] and y' =
// m[1]x + m[3]y + m[5]. If o scales by 2 and i moves by (3, 4), the result moves by (6, 8); with
// the arguments swapped it moves by (3, 4).
Affine6 affine_then(const Affine6& o, const Affine6& i) {
  return {o[0] * i[0] + o[2] * i[1],        o[1] * i[0] + o[3] * i[1],        o[0] * i[2] + o[2] * i[3],
          o[1] * i[2] + o[3] * i[3],        o[0] * i[4] + o[2] * i[5] + o[4], o[1] * i[4] + o[3] * i[5] + o[5]};
}

std::optional<Affine6> affine_inverse(const Affine6& m) {
  const double det = double(m[0]) * m[3] - double(m[1]) * m[2];
  // Written as a negated comparison so that a NaN determinant is rejected too. A map that flattens
  // the plane to a line has determinant 0 and no inverse.
  if (!(std::fabs(det) > 1e-30)) return std::nullopt;
  const double a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  // The translation is the old one run through the inverted linear part and negated. {2, 0, 0, 4,
  // 6, 8} has determinant 8, giving scales 0.5 and 0.25 and a translation of (-3, -2).
  const Affine6 out{float(a), float(b), float(c), float(d), float(-(a * m[4] + c * m[5])), float(-(b * m[4] + d * m[5]))};
  // A small determinant can pass the test above and still give values too large for a float, which
  // are caught here.
  for (float v : out)
    if (!std::isfinite(v)) return std::nullopt;
  return out;
}

// If a main camera object fails, the result comes back without any passes, since they all need the
// camera layout. After that each pass is made on its own, so one failure leaves just that optional
// empty and callers must test each one.
PdfPasses create_pdf_passes(const gpu::Device& device, const gpu::Queue& queue, gpu::TextureFormat format,
                            std::uint32_t sample_count, bool uses_data_textures) {
  PdfPasses out;
  auto camera_layout = device.create_bind_group_layout(
      {"pdf_camera_bind_group_layout",
       {{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment, gpu::BindingType::UniformBuffer}}});
  if (!made(camera_layout, "pdf_camera_bind_group_layout")) return out;
  core::Camera fallback{800, 600, 0, 0, 1};
  const renderer::CameraUniform uniform = renderer::camera_uniform_from_camera(fallback);
  std::array<std::byte, sizeof(uniform)> bytes{};
  std::memcpy(bytes.data(), &uniform, sizeof(uniform));
  auto camera_buffer = device.create_buffer_init("pdf_camera_buffer",
                                                 gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst, bytes);
  if (!made(camera_buffer, "pdf_camera_buffer")) return out;
  auto group = device.create_bind_group(
      {"pdf_camera_bind_group", *camera_layout, {{0, gpu::BufferBinding{.buffer = *camera_buffer}}}});
  if (!made(group, "pdf_camera_bind_group")) return out;
  out.camera_layout = *camera_layout;
  out.camera_buffer = *camera_buffer;
  out.camera_bind_group = *group;
  out.format = format;
  auto picture_buffer = device.create_buffer_init("pdf-picture-camera",
                                                  gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst, bytes);
  // The picture camera has its own buffer, so writing it leaves the main view alone. A failure
  // here is not fatal: its two fields stay empty together and the passes are still built.
  if (made(picture_buffer, "pdf-picture-camera")) {
    auto picture_group = device.create_bind_group(
        {"pdf-picture-camera-bind-group", *camera_layout, {{0, gpu::BufferBinding{.buffer = *picture_buffer}}}});
    if (made(picture_group, "pdf-picture-camera-bind-group")) {
      out.picture_camera_buffer = *picture_buffer;
      out.picture_camera_bind_group = *picture_group;
    }
  }
  (void)queue;
  out.vector = make_vector_pass(device, out.camera_layout, format, sample_count, uses_data_textures);
  out.image = make_image_pass(device, out.camera_layout, format, sample_count);
  out.mesh = make_mesh_pass(device, out.camera_layout, format, sample_count);
  return out;
}

// The bit width of the longer side counts its halvings down to 1, plus the full size: 256 and 300
// both give 9, and 1 gives 1. The extra 1u makes a 0 by 0 size count as one level.
std::uint32_t pdf_mip_level_count(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint32_t>(std::bit_width(std::max({width, height, 1u})));
}

// Gives colours the form the pipelines blend, and lets texels be averaged without the colour of
// transparent ones bleeding in. Division truncates: 200 at alpha 128 becomes 25600 / 255 = 100.
std::vector<std::uint8_t> premultiply_rgba(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    for (int c = 0; c < 3; ++c) out[i + c] = static_cast<std::uint8_t>(rgba[i + c] * a / 255);
    out[i + 3] = rgba[i + 3];
  }
  return out;
}

// Halves a level in place with a 2 by 2 box filter and returns the new size. Both sides must be at
// least 1, or w - 1 and h - 1 would wrap. The index written never passes the first index read for
// the same texel, so unread texels stay intact.
std::pair<std::uint32_t, std::uint32_t> reduce_rgba_level(std::vector<std::uint8_t>& px, std::uint32_t w,
                                                         std::uint32_t h) {
  const std::uint32_t nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
  for (std::uint32_t y = 0; y < nh; ++y)
    for (std::uint32_t x = 0; x < nw; ++x) {
      // When a side is already 1, the clamp makes both samples hit the same texel, so the sum
      // still has four terms. A side of 5 shrinks to 2 and samples columns 0 to 3; column 4 does
      // not contribute.
      const std::uint32_t xs[2] = {std::min(2 * x, w - 1), std::min(2 * x + 1, w - 1)};
      const std::uint32_t ys[2] = {std::min(2 * y, h - 1), std::min(2 * y + 1, h - 1)};
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (auto sy : ys)
          for (auto sx : xs) sum += px[(std::size_t{sy} * w + sx) * 4 + c];
        px[(std::size_t{y} * nw + x) * 4 + c] = static_cast<std::uint8_t>(sum >> 2);
      }
    }
  px.resize(std::size_t{nw} * nh * 4);
  return {nw, nh};
}

std::expected<gpu::TextureView, gpu::Error> upload_pdf_image_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                                     const DecodedImage& image,
                                                                     std::uint32_t max_dimension) {
  std::uint32_t w = std::max(image.width, 1u), h = std::max(image.height, 1u);
  std::vector<std::uint8_t> buffer;
  // Missing or short pixel data gives a fully transparent texture of the stated size instead of an
  // error.
  if (image.pixels.size() >= std::size_t{image.width} * image.height * 4 && image.width && image.height)
    buffer = premultiply_rgba(image.pixels);
  else
    buffer.assign(std::size_t{w} * h * 4, 0);
  // A picture larger than the device's textures is reduced by the same box steps as its mips.
  const std::uint32_t limit = std::max(max_dimension, 1u);
  while (w > limit || h > limit) std::tie(w, h) = reduce_rgba_level(buffer, w, h);
  // Counted after the reduction so that the chain fits the size uploaded. With a limit of 4096,
  // 10000 by 50 becomes 5000 by 25, then 2500 by 12, which has 12 levels.
  const std::uint32_t levels = pdf_mip_level_count(w, h);
  auto texture = device.create_texture({.label = "pdf-image-texture",
                                        .size = {w, h, 1},
                                        .mip_level_count = levels,
                                        .format = gpu::TextureFormat::Rgba8Unorm,
                                        .usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
  if (!texture) return std::unexpected(texture.error());
  // The buffer holds the current level and is halved in place for the next one, so each write must
  // come before the reduction.
  for (std::uint32_t level = 0; level < levels; ++level) {
    auto written = queue.write_texture({*texture, level, 0, 0}, std::as_bytes(std::span(buffer)),
                                       {0, w * 4, h}, {w, h, 1});
    if (!written) return std::unexpected(written.error());
    if (level + 1 < levels) std::tie(w, h) = reduce_rgba_level(buffer, w, h);
  }
  return texture->create_view();
}

std::expected<PdfImageGpu, gpu::Error> create_pdf_image_gpu(const ImagePass& pass, const gpu::Device& device,
                                                           const gpu::TextureView& view, const Affine6& affine,
                                                           std::array<float, 2> quad_size, PdfClip clip) {
  // Slots follow write_pdf_image_uniform: the affine in 0 to 5, the quad size in 6 and 7. The rest
  // start at zero, which keeps the clip flag in slot 14 off until the first rewrite.
  std::array<float, 16> init{affine[0], affine[1], affine[2], affine[3], affine[4], affine[5], quad_size[0], quad_size[1]};
  auto buffer = device.create_buffer_init("pdf-image-uniform", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                          std::as_bytes(std::span(init)));
  if (!buffer) return std::unexpected(buffer.error());
  auto group = device.create_bind_group(
      {"pdf-image-bind-group", pass.layout, {{0, gpu::BufferBinding{.buffer = *buffer}}, {1, view}, {2, pass.sampler}}});
  if (!group) return std::unexpected(group.error());
  return PdfImageGpu{*buffer, affine, quad_size, *group, 0.0f, clip, std::nullopt};
}

void write_pdf_image_uniform(const gpu::Queue& queue, const PdfImageGpu& image, const Affine6& world,
                             const std::optional<ClipParallelogram>& clip) {
  // Without a clip, default values fill slots 8 to 13 and the 0 in slot 14 marks them as not in
  // use.
  const ClipParallelogram c = clip.value_or(ClipParallelogram{});
  const std::array<float, 16> u{world[0],     world[1],         world[2],     world[3],     world[4],
                                world[5],     image.quad_size[0], image.quad_size[1], c.origin[0], c.origin[1],
                                c.e1[0],      c.e1[1],          c.e2[0],      c.e2[1],      clip ? 1.0f : 0.0f,
                                image.aa_edges};
  (void)queue.write_buffer(image.uniform_buffer, 0, std::as_bytes(std::span(u)));
}

}  // namespace tarvel::plugin_pdf
