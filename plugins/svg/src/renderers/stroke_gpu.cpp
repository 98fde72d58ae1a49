/*
 * Owns the GPU side of stroke drawing: it creates the shared pipeline, uploads an atlas's
 * geometry, and later swaps in grid data for glyphs as they are asked for. The pipeline has to
 * exist before an atlas can be uploaded, since the upload uses its layout and uniform buffer.
 * Geometry lives in five slots, held as storage buffers or as data textures depending on the
 * renderer's mode, and slot i is bound at i + 1. Replacing a slot has no effect on drawing until
 * the bind group is made again. The CPU copy of the glyph records is changed last, after any
 * upload has succeeded.
 */
#include "stroke_gpu.hpp"

#include <array>
#include <span>

#include "stroke_program.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/render_api/data_texture.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_svg {
namespace {

constexpr std::string_view kStrokeLogTarget = "tarvel_plugin_svg::renderers::stroke";

// The span borrows the vector's memory, so the vector must outlive it and must not grow while it
// is in use.
template <class T>
std::span<const std::byte> bytes_of_vector(const std::vector<T>& v) {
  return std::as_bytes(std::span(v));
}

// Buffer 0 steps per vertex through the quad corners, and buffer 1 steps per instance. The
// instance fields take 8 + 8 + 4 + 4 + 16 = 40 bytes; the stride and offsets must follow
// StrokeIconInstance, which sizes the instance buffer.
std::vector<gpu::VertexBufferLayout> stroke_vertex_layouts() {
  using F = gpu::VertexFormat;
  return {{8, gpu::VertexStepMode::Vertex, {{F::Float32x2, 0, 0}}},
          {40,
           gpu::VertexStepMode::Instance,
           {{F::Float32x2, 0, 1}, {F::Float32x2, 8, 2}, {F::Uint32, 16, 3}, {F::Float32, 20, 4}, {F::Float32x4, 24, 5}}}};
}

// On failure the target is left as it was, so an earlier value, such as a working bind group,
// survives a failed attempt to replace it.
template <class T>
bool keep(std::expected<T, gpu::Error> made, std::optional<T>& into) {
  if (!made) {
    utils::log(utils::LogLevel::Error, kStrokeLogTarget, made.error().to_string());
    return false;
  }
  into = std::move(*made);
  return true;
}

}  // namespace

// Stops at the first failure. The pipeline is stored last, so when it is set the layout, uniform
// buffer and quad are set too.
void create_stroke_pipeline(const renderer::RenderTarget& target, const gpu::BindGroupLayout& camera_layout,
                            StrokeRenderer& r) {
  const gpu::Device& device = target.device;
  using gpu::BindingType;
  using gpu::ShaderStage;
  // Both modes use the same binding numbers; only the kind of resource differs, and the shader
  // source is chosen by the same flag.
  const BindingType geometry = r.data_textures ? BindingType::Texture : BindingType::StorageBuffer;
  if (!keep(device.create_bind_group_layout({"svg-stroke-bind-group-layout",
                                             {{0, ShaderStage::Fragment, BindingType::UniformBuffer},
                                              {1, ShaderStage::Fragment, geometry},
                                              {2, ShaderStage::Fragment, geometry},
                                              {3, ShaderStage::Fragment, geometry},
                                              {4, ShaderStage::Fragment, geometry},
                                              {5, ShaderStage::Fragment, geometry}}}),
            r.layout))
    return;
  const std::array<float, 4> uniforms{1.0f, 0.0f, 0.0f, 0.0f};
  if (!keep(device.create_buffer_init("svg-stroke-uniform-buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                      std::as_bytes(std::span(uniforms))),
            r.uniforms))
    return;
  // Two triangles over the unit square that share the diagonal from (0, 0) to (1, 1), six vertices
  // without an index buffer.
  const std::array<float, 12> quad{0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  if (!keep(device.create_buffer_init("svg-stroke-quad-vertex-buffer", gpu::BufferUsage::Vertex,
                                      std::as_bytes(std::span(quad))),
            r.quad))
    return;
  const std::string source = stroke_shader_source(r.data_textures);
  std::optional<gpu::ShaderModule> vertex, fragment;
  if (!keep(device.create_shader_module({"svg-stroke-vertex-shader", source}), vertex)) return;
  if (!keep(device.create_shader_module({"svg-stroke-fragment-shader", source}), fragment)) return;
  std::optional<gpu::PipelineLayout> layout;
  // The order fixes the group numbers: the camera is group 0 and the stroke bindings are group 1.
  if (!keep(device.create_pipeline_layout({"svg-stroke-pipeline-layout", {camera_layout, *r.layout}}), layout)) return;
  gpu::RenderPipelineDescriptor d;
  d.label = "svg-stroke-pipeline";
  d.layout = *layout;
  d.vertex = {*vertex, "vs_main", stroke_vertex_layouts()};
  // With culling off, a quad that ends up mirrored is still drawn.
  d.primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None};
  gpu::DepthStencilState depth;
  // Zero masks keep the stencil buffer out of this pipeline, for reads as well as writes.
  depth.stencil_read_mask = 0;
  depth.stencil_write_mask = 0;
  d.depth_stencil = depth;
  // The sample count and colour format come from the target because a pipeline must match the
  // render pass it is used in.
  d.sample_count = target.sample_count;
  // Premultiplied blending expects the fragment shader to return colour already multiplied by
  // alpha.
  d.fragment = gpu::FragmentState{*fragment, "fs_main",
                                  {gpu::ColorTargetState{target.config.format, gpu::BlendState::premultiplied_alpha(),
                                                         gpu::ColorWrites::All}}};
  (void)keep(device.create_render_pipeline(d), r.pipeline);
}

namespace {

struct Slot {
  const char* buffer_label;
  const char* texture_label;
  gpu::TextureFormat format;
  // Used in texture mode alone, to turn records into texels: a 48-byte path over 16-byte texels
  // needs 3.
  std::uint32_t texels_per_record;
};
// Bindings 1 to 5: curves, paths, glyphs, grid, gradients.
constexpr Slot kSlots[] = {
    {"svg-stroke-curves-buffer", "svg-stroke-curves-tex", gpu::TextureFormat::Rg32Float, 1},
    {"svg-stroke-paths-buffer", "svg-stroke-paths-tex", gpu::TextureFormat::Rgba32Uint, 3},
    {"svg-stroke-glyphs-buffer", "svg-stroke-glyphs-tex", gpu::TextureFormat::Rgba32Sint, 1},
    {"svg-stroke-grid-buffer", "svg-stroke-grid-tex", gpu::TextureFormat::R32Uint, 1},
    {"svg-stroke-gradients-buffer", "svg-stroke-gradients-tex", gpu::TextureFormat::Rgba32Float, 1},
};

// Replaces one geometry binding of the atlas; `records` counts records, not texels.
bool upload_slot(const gpu::Device& device, const gpu::Queue& queue, const StrokeRenderer& r, StrokeAtlasGpu& atlas,
                 std::size_t slot, std::span<const std::byte> bytes, std::size_t records) {
  const Slot& s = kSlots[slot];
  if (r.data_textures) {
    // For 10 paths this passes 30 texels. Buffer mode ignores the record count, as the byte span
    // already gives the size.
    auto t = renderer::create_data_texture(device, queue, s.texture_label, s.format, bytes,
                                           static_cast<std::uint32_t>(records * s.texels_per_record));
    if (!t) {
      utils::log(utils::LogLevel::Error, kStrokeLogTarget, t.error().to_string());
      return false;
    }
    // The texture and its view are replaced as a pair. The current bind group still refers to the
    // old ones until rebind runs.
    atlas.textures[slot] = std::move(t->texture);
    atlas.views[slot] = std::move(t->view);
    return true;
  }
  std::optional<gpu::Buffer> b;
  if (!keep(device.create_buffer_init(s.buffer_label, gpu::BufferUsage::Storage, bytes), b)) return false;
  atlas.buffers[slot] = std::move(*b);
  return true;
}

// A bind group cannot be edited after creation, so a new one is made from whatever the slots hold
// now. Binding 0 is the renderer's shared uniform buffer, which is why slot numbers are shifted by
// one.
bool rebind(const gpu::Device& device, const StrokeRenderer& r, StrokeAtlasGpu& atlas) {
  std::vector<gpu::BindGroupEntry> entries{{0, gpu::BufferBinding{*r.uniforms, 0, std::nullopt}}};
  for (std::uint32_t i = 0; i < std::size(kSlots); ++i) {
    if (r.data_textures) {
      entries.push_back({i + 1, atlas.views[i]});
    } else {
      entries.push_back({i + 1, gpu::BufferBinding{atlas.buffers[i], 0, std::nullopt}});
    }
  }
  return keep(device.create_bind_group({"svg-stroke-bind-group", *r.layout, std::move(entries)}), atlas.bind_group);
}

}  // namespace

bool upload_stroke_atlas(const gpu::Device& device, const gpu::Queue& queue, const StrokeRenderer& r,
                         StrokeAtlasGpu& atlas) {
  if (!r.pipeline || !r.layout || !r.uniforms) return false;
  const StrokeGeometry& g = atlas.geometry;
  // The grid starts as one empty header; no glyph's record points into it (_pad1 stays 0).
  const std::vector<std::uint32_t> grid(kGridHeaderWords, 0u);
  // All three lists get five default entries so that slots can be assigned by index; the mode
  // decides which lists are then filled.
  atlas.buffers.assign(std::size(kSlots), gpu::Buffer{});
  atlas.textures.assign(std::size(kSlots), gpu::Texture{});
  atlas.views.assign(std::size(kSlots), gpu::TextureView{});
  // The && chain stops at the first failed slot. Points are stored as loose floats, so two of them
  // make one record.
  const bool uploaded = upload_slot(device, queue, r, atlas, 0, bytes_of_vector(g.points), g.points.size() / 2) &&
                        upload_slot(device, queue, r, atlas, 1, bytes_of_vector(g.paths), g.paths.size()) &&
                        upload_slot(device, queue, r, atlas, 2, bytes_of_vector(g.glyphs), g.glyphs.size()) &&
                        upload_slot(device, queue, r, atlas, 3, bytes_of_vector(grid), grid.size()) &&
                        upload_slot(device, queue, r, atlas, 4, bytes_of_vector(g.gradients), g.gradients.size());
  if (!uploaded || !rebind(device, r, atlas)) return false;
  std::optional<gpu::Buffer> instances;
  if (!keep(device.create_buffer({"svg-stroke-instance-buffer", 256u * sizeof(StrokeIconInstance),
                                  gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}),
            instances))
    return false;
  atlas.instance_buffer = std::move(instances);
  // Counts instances, not bytes, and is set together with the buffer it describes.
  atlas.capacity = 256;
  return true;
}

// A glyph listed twice is built once, because the second pass finds its block filled.
void update_lazy_grid(const gpu::Device& device, const gpu::Queue& queue, const StrokeRenderer& r,
                      StrokeAtlasGpu& atlas, std::span<const std::uint32_t> glyphs) {
  // Resizing keeps the blocks already built and adds empty ones.
  if (atlas.grid_blocks.size() != atlas.geometry.glyphs.size()) atlas.grid_blocks.resize(atlas.geometry.glyphs.size());
  if (atlas.grid_refused.size() != atlas.geometry.glyphs.size()) atlas.grid_refused.resize(atlas.geometry.glyphs.size());
  bool built = false;
  for (const std::uint32_t glyph : glyphs) {
    // The range test must come first, since the other two index by glyph.
    if (glyph >= atlas.grid_blocks.size() || !atlas.grid_blocks[glyph].empty() || atlas.grid_refused[glyph]) continue;
    auto block = build_glyph_grid(atlas.geometry, glyph);
    if (!block) {
      // Its record stays unmarked, so the shader reads it path by path at every size.
      utils::log(utils::LogLevel::Error, kStrokeLogTarget, block.error());
      // Remembered so that a refused glyph is not rebuilt, and its error not logged, on later
      // calls.
      atlas.grid_refused[glyph] = true;
      continue;
    }
    // A built block holds at least its header, so a block that is not empty can serve as the mark
    // for done.
    atlas.grid_blocks[glyph] = std::move(*block);
    built = true;
  }
  if (!built) return;
  // Every block is joined again because a new one shifts those after it: if glyph 1 sat at offset
  // 0 and glyph 0 now gets 3000 words, glyph 1 moves to 3000. Records and words must therefore
  // change together.
  GridAssembly assembly = assemble_grid(atlas.geometry.glyphs, atlas.grid_blocks);
  if (auto warning = grid_limit_warning(assembly.words.size(), r.data_textures, r.limits)) {
    utils::log(utils::LogLevel::Warn, kStrokeLogTarget, *warning);
    return;
  }
  // Without GPU objects (no pipeline) only the CPU records follow.
  if (atlas.bind_group && !(upload_slot(device, queue, r, atlas, 2, bytes_of_vector(assembly.glyphs), assembly.glyphs.size()) &&
                            upload_slot(device, queue, r, atlas, 3, bytes_of_vector(assembly.words), assembly.words.size()) &&
                            rebind(device, r, atlas)))
    return;
  // Comes last, as the upload above still reads these records.
  atlas.geometry.glyphs = std::move(assembly.glyphs);
}

}  // namespace tarvel::plugin_svg
