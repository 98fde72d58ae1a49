/*
 * Draws text as instanced quads whose glyph shapes the fragment shader works out from curves.
 * create_vector_renderer makes what all fonts share: pipelines, layouts, the quad, uniforms and
 * the transform store. make_vector_batch then adds the GPU data of one font under its key, and
 * rebuild_vector_batches turns the text runs into instances, one list per font. The rebuild acts
 * only while layout_dirty is set; it gives each entity a transform slot, lays out the runs with
 * those slots and uploads the results. Instances refer to transforms by slot number, so both must
 * come from the same rebuild.
 */
#include "tarvel/plugins/text-element/vector_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarvel/plugins/text-element/vector_program.hpp"
#include "tarvel/render_api/data_texture.hpp"
#include "text_gpu_common.hpp"

namespace tarvel::plugin_text_element {
namespace {

using detail::bytes_of;
using detail::each_scalar;
using detail::key_label;
using gpu::BindingType;
using gpu::BlendComponent;
using gpu::BlendFactor;
using gpu::BlendOperation;
using gpu::ShaderStage;

// Each attribute is format, byte offset, shader location. The first buffer holds a quad corner,
// the second one 48-byte VectorGlyphInstance per glyph. Offsets follow the struct and locations
// follow the shader, which is why the slot at offset 28 has location 8 and the colour at offset 32
// has location 7.
std::vector<gpu::VertexBufferLayout> vector_vertex_layouts() {
  using F = gpu::VertexFormat;
  return {{16, gpu::VertexStepMode::Vertex, {{F::Float32x2, 0, 0}, {F::Float32x2, 8, 1}}},
          {48,
           gpu::VertexStepMode::Instance,
           {{F::Float32x2, 0, 2},
            {F::Float32x2, 8, 3},
            {F::Float32, 16, 4},
            {F::Float32, 20, 5},
            {F::Float32, 24, 6},
            {F::Uint32, 28, 8},
            {F::Float32x4, 32, 7}}}};
}

std::expected<gpu::RenderPipeline, gpu::Error> vector_pipeline(const TextGpuContext& context, const std::string& label,
                                                              const gpu::PipelineLayout& layout,
                                                              const gpu::ShaderModule& module, bool stencil_test) {
  gpu::BlendState blend;
  // The shader has already multiplied colour by alpha, so the source factor is One.
  // Half-transparent red arrives as (0.5, 0, 0, 0.5) and is added to half of what lies beneath.
  blend.color = {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
  blend.alpha = {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
  gpu::RenderPipelineDescriptor d;
  d.label = label;
  d.layout = layout;
  d.vertex = {module, "vs_main", vector_vertex_layouts()};
  // With culling off, a transform that mirrors a quad does not make it vanish.
  d.primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None};
  d.depth_stencil = detail::text_depth_stencil(stencil_test);
  d.sample_count = context.sample_count;
  d.fragment = gpu::FragmentState{module, "fs_main", {gpu::ColorTargetState{context.color_format, blend}}};
  return context.device.create_render_pipeline(d);
}

// The key points at the one stored in r.batches, so a choice must be used before that entry goes
// away. A null key means that no loaded font can show the run.
struct BatchChoice {
  const FontKey* key = nullptr;
  bool synthetic_italic = false;
};

// Takes the first loaded font from a fixed list, going through the run's own family before the
// default one. Bold italic text in a family that has only variant 0 fails the first three tries
// and matches the fourth, with the slant made up by skewing. Bold alone falls back to variant 0
// without a slant.
BatchChoice choose_batch(const VectorTextRenderer& r, const TextRun& run) {
  const std::uint8_t variant = wanted_variant(run.bold, run.italic);
  const bool both = run.bold && run.italic;
  struct Try {
    FontKey key;
    bool allowed;
    bool synthetic_italic;
  };
  // Variants 1 and 2 are tried only when both styles are wanted. The first still needs the
  // artificial slant and the second does not. The default family gets only the exact variant and
  // variant 0.
  const Try tries[] = {
      {{run.family, variant}, true, false},
      {{run.family, 1}, both, true},
      {{run.family, 2}, both, false},
      {{run.family, 0}, true, run.italic},
      {{r.default_family, variant}, true, false},
      {{r.default_family, 0}, true, run.italic},
  };
  for (const auto& t : tries) {
    if (!t.allowed) continue;
    if (auto it = r.batches.find(t.key); it != r.batches.end()) return {&it->first, t.synthetic_italic};
  }
  return {};
}

// Walks the text with a pen at (x, y) and appends one instance per visible glyph to the font's
// batch. Glyph boxes are in font units with y upwards from the baseline, while run coordinates
// grow downwards. The slots in r.element_slots must already be the new ones.
void lay_out_run(VectorTextRenderer& r, const TextRun& run, const FontKey& key, VectorFontBatch& b, float skew) {
  // Scale from font units to run units: size 32 with 2048 units per em gives 1/64, so an advance
  // of 1024 moves the pen by 16.
  const float w = run.font_size / static_cast<float>(b.units_per_em);
  float x = run.origin_x, y = run.origin_y;
  const float px = run.has_pivot ? run.pivot_x : run.origin_x, py = run.has_pivot ? run.pivot_y : run.origin_y;
  const float cr = std::cos(run.rotation), sr = std::sin(run.rotation);
  // Slot 0 serves runs without an entity, as the rebuild hands out slots from 1.
  std::uint32_t slot = 0;
  if (run.has_entity)
    if (auto it = r.element_slots.find(run.entity); it != r.element_slots.end()) slot = it->second;
  const auto before = static_cast<std::uint32_t>(b.instances.size());
  each_scalar(run.text, [&](char32_t c) {
    if (c == U'\n') {
      // The line step is held at 0 or more, so a strongly negative spacing cannot move the text
      // upwards: spacing -40 with size 32 gives 0, not -8.
      y += std::max(run.line_spacing + run.font_size, 0.0f);
      x = run.origin_x;
      return;
    }
    auto it = b.char_map.find(c);
    if (it == b.char_map.end()) {
      // A character the font lacks leaves a gap of 0.3 of the font size, 9.6 at size 32, and draws
      // nothing.
      x += 0.3f * run.font_size;
      return;
    }
    const std::uint32_t index = it->second;
    // The character map may hold an index outside the glyph tables. Such a glyph advances by 0 and
    // is not drawn.
    const float advance = index < b.advances.size() ? b.advances[index] : 0.0f;
    if (index < b.glyph_boxes.size()) {
      const auto& box = b.glyph_boxes[index];
      const float width = w * (box[2] - box[0]), height = w * (box[3] - box[1]);
      // Glyphs with an empty box, such as a space, need no quad, but the pen still moves below.
      if (width > 0.0f && height > 0.0f) {
        const float left = x + box[0] * w;
        // Centre of the box relative to the pivot. With scale 1/64, pen (100, 50) and box (128, 0,
        // 1152, 1408), the quad is 16 x 22 with its centre at (110, 39) before the pivot is taken
        // off.
        const float cx = left + width / 2 - px, cy = y - w * box[3] + height / 2 - py;
        // Only the centre is turned about the pivot here; the vertex shader turns the quad about
        // that centre by the same angle. The index is passed as a whole number, since a fraction
        // would mark the quad as a line.
        b.instances.push_back({{px + cx * cr - cy * sr, py + cx * sr + cy * cr},
                               {width, height},
                               static_cast<float>(index),
                               run.rotation,
                               skew,
                               slot,
                               run.color});
      }
    }
    x += w * advance;
  });
  const auto after = static_cast<std::uint32_t>(b.instances.size());
  // Records which instances of this batch belong to the entity, as a half-open range. An entity
  // can collect several ranges, and runs that drew nothing add none.
  if (after > before && run.has_entity) r.glyph_ranges[run.entity].push_back({key, before, after});
}

struct DataTexture {
  gpu::Texture texture;
  gpu::TextureView view;
};

// `count` is the number of texels, not of floats or bytes.
std::expected<DataTexture, gpu::Error> data_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                   const std::string& label, gpu::TextureFormat format,
                                                   std::span<const std::byte> records, std::size_t count) {
  auto t = renderer::create_data_texture(device, queue, label, format, records, static_cast<std::uint32_t>(count));
  if (!t) return std::unexpected(t.error());
  return DataTexture{t->texture, t->view};
}

std::expected<gpu::Buffer, gpu::Error> storage(const gpu::Device& device, const std::string& label,
                                              std::span<const std::byte> bytes) {
  // A zero-sized storage binding is invalid; an empty array keeps one zero record.
  static constexpr std::array<std::byte, 16> kEmpty{};
  return device.create_buffer_init(label, gpu::BufferUsage::Storage, bytes.empty() ? std::span(kEmpty) : bytes);
}

}  // namespace

// Pads each row to a multiple of 256 bytes. An empty result means that the rows already fit and
// the caller should upload the grid itself.
GridUpload grid_upload(std::span<const std::uint8_t> grid, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t row = width * 4;
  if (row % 256 == 0) return {{}, row};
  // Rounds up to the next multiple: a width of 100 gives rows of 400 bytes and a pitch of 512.
  const std::uint32_t pitch = (row / 256 + 1) * 256;
  GridUpload out{std::vector<std::uint8_t>(std::size_t{pitch} * height, 0), pitch};
  // Stops at the first row that the grid does not hold in full; that row and those after it stay
  // zero.
  for (std::uint32_t y = 0; y < height && std::size_t{y + 1} * row <= grid.size(); ++y)
    std::memcpy(out.bytes.data() + std::size_t{y} * pitch, grid.data() + std::size_t{y} * row, row);
  return out;
}

std::expected<VectorTextRenderer, gpu::Error> create_vector_renderer(const TextGpuContext& context,
                                                                    const gpu::BindGroupLayout& camera_layout) {
  const gpu::Device& device = context.device;
  VectorTextRenderer r;
  // Settled first, because the shader text, both layouts and the transform store depend on it and
  // must agree.
  r.texture_mode = context.backend_kind == 1;
  auto module = device.create_shader_module({"vector-text-shader", assemble_vector_program(r.texture_mode)});
  if (!module) return std::unexpected(module.error());

  const BindingType geometry = r.texture_mode ? BindingType::Texture : BindingType::StorageBuffer;
  // Bindings 0 to 4 of group 1 in the shader. Uniforms are visible to both stages, as the vertex
  // stage reads the model matrix and the fragment stage the smoothing settings.
  auto font_layout = device.create_bind_group_layout({"vector-text-bind-group-layout",
                                                      {{0, ShaderStage::Vertex | ShaderStage::Fragment, BindingType::UniformBuffer},
                                                       {1, ShaderStage::Fragment, geometry},
                                                       {2, ShaderStage::Fragment, geometry},
                                                       {3, ShaderStage::Fragment, geometry},
                                                       {4, ShaderStage::Fragment, BindingType::Texture}}});
  if (!font_layout) return std::unexpected(font_layout.error());
  auto transform_layout = device.create_bind_group_layout(
      {"vector-text-transform-bind-group-layout",
       {{0, ShaderStage::Vertex, r.texture_mode ? BindingType::Texture : BindingType::StorageBuffer}}});
  if (!transform_layout) return std::unexpected(transform_layout.error());
  // The position in this list is the group number, so the font layout must stay second to match
  // the shader's BINDING(1, n).
  const auto layout = device.create_pipeline_layout(
      {"vector-text-pipeline-layout", {camera_layout, *font_layout, *transform_layout}});
  if (!layout) return std::unexpected(layout.error());

  auto plain = vector_pipeline(context, "vector-text-pipeline", *layout, *module, false);
  if (!plain) return std::unexpected(plain.error());
  auto stencil = vector_pipeline(context, "vector-text-pipeline-stencil-test", *layout, *module, true);
  if (!stencil) return std::unexpected(stencil.error());
  r.pipeline = *plain;
  r.pipeline_stencil_test = *stencil;

  // Four corners as x, y, u, v, with uv equal to the position. The vertex shader subtracts 0.5 to
  // centre the quad before scaling it.
  const std::array<float, 16> corners{0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1};
  const std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
  auto vertices = device.create_buffer_init("vector-text-vertex-buffer", gpu::BufferUsage::Vertex,
                                            std::as_bytes(std::span(corners)));
  if (!vertices) return std::unexpected(vertices.error());
  auto index = device.create_buffer_init("vector-text-index-buffer", gpu::BufferUsage::Index,
                                         std::as_bytes(std::span(indices)));
  if (!index) return std::unexpected(index.error());
  auto uniforms = device.create_buffer_init("vector-text-uniform-buffer",
                                            gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst, bytes_of(TextUniforms{}));
  if (!uniforms) return std::unexpected(uniforms.error());
  r.quad_vertices = *vertices;
  r.quad_indices = *index;
  r.uniform_buffer = *uniforms;
  r.font_layout = *font_layout;
  r.transform_layout = *transform_layout;

  const std::vector<ElementTransform> identity(kMinTransformCapacity);
  auto store = create_transform_texture(device, context.queue, r.texture_mode, r.transform_layout, identity,
                                        kMinTransformCapacity, kVectorTransformLabels);
  if (!store) return std::unexpected(store.error());
  r.transforms = std::move(*store);
  // The CPU copy is kept beside the uploaded one, since a rebuild moves records between slots and
  // uploads them again.
  r.transforms.transforms = identity;
  return r;
}

std::expected<void, gpu::Error> make_vector_batch(VectorTextRenderer& r, const gpu::Device& device,
                                                 const gpu::Queue& queue, const FontKey& key, const VectorAtlas& atlas) {
  const std::string suffix = key_label("-", key);
  VectorFontBatch b;
  b.char_map = atlas.char_to_glyph;
  b.advances = atlas.advances;
  b.glyph_boxes = atlas.bounds;
  b.units_per_em = atlas.meta.units_per_em;
  b.glyph_records = atlas.glyphs;
  b.curves = atlas.curves;
  b.grid_infos = atlas.grid_info;
  b.grid = atlas.grid;
  b.grid_width = atlas.meta.grid_width;
  b.grid_height = atlas.meta.grid_height;

  // Holds either kind of resource, so that a single bind group description below serves both
  // modes.
  std::variant<gpu::BufferBinding, gpu::TextureView, gpu::Sampler> glyphs, curves, infos;
  if (r.texture_mode) {
    auto g = data_texture(device, queue, "vector-text-glyph-tex", gpu::TextureFormat::Rgba32Sint,
                          std::as_bytes(std::span(b.glyph_records)), b.glyph_records.size());
    if (!g) return std::unexpected(g.error());
    // One texel holds one point of two floats, hence half the float count. A curve fills three
    // texels, matching load_curve(3 * curve + k).
    auto c = data_texture(device, queue, "vector-text-curve-tex", gpu::TextureFormat::Rg32Float,
                          std::as_bytes(std::span(b.curves)), b.curves.size() / 2);
    if (!c) return std::unexpected(c.error());
    auto i = data_texture(device, queue, "vector-text-grid-info-tex", gpu::TextureFormat::Rgba32Uint,
                          std::as_bytes(std::span(b.grid_infos)), b.grid_infos.size());
    if (!i) return std::unexpected(i.error());
    b.geometry.glyph_tex = g->texture;
    b.geometry.curve_tex = c->texture;
    b.geometry.grid_info_tex = i->texture;
    b.geometry.glyph_view = g->view;
    b.geometry.curve_view = c->view;
    b.geometry.grid_info_view = i->view;
    glyphs = g->view;
    curves = c->view;
    infos = i->view;
  } else {
    auto g = storage(device, "vector-text-glyph-buffer" + suffix, std::as_bytes(std::span(b.glyph_records)));
    if (!g) return std::unexpected(g.error());
    auto c = storage(device, "vector-text-curve-buffer" + suffix, std::as_bytes(std::span(b.curves)));
    if (!c) return std::unexpected(c.error());
    auto i = storage(device, "vector-text-grid-info-buffer" + suffix, std::as_bytes(std::span(b.grid_infos)));
    if (!i) return std::unexpected(i.error());
    b.geometry.glyph_buffer = *g;
    b.geometry.curve_buffer = *c;
    b.geometry.grid_info_buffer = *i;
    glyphs = gpu::BufferBinding{*g, 0, std::nullopt};
    curves = gpu::BufferBinding{*c, 0, std::nullopt};
    infos = gpu::BufferBinding{*i, 0, std::nullopt};
  }

  // A texture cannot have a zero side, so an empty grid gets a 1 x 1 texture that is bound but not
  // written to.
  const std::uint32_t gw = std::max<std::uint32_t>(b.grid_width, 1), gh = std::max<std::uint32_t>(b.grid_height, 1);
  auto grid = device.create_texture({"vector-text-grid-texture" + suffix,
                                     {gw, gh, 1},
                                     1,
                                     1,
                                     gpu::TextureFormat::Rgba8Uint,
                                     gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst,
                                     {}});
  if (!grid) return std::unexpected(grid.error());
  if (b.grid_width > 0 && b.grid_height > 0) {
    const GridUpload up = grid_upload(b.grid, b.grid_width, b.grid_height);
    // A view into either b.grid or `up`, so `up` has to stay alive until the write has been made.
    const std::span<const std::uint8_t> bytes = up.bytes.empty() ? std::span<const std::uint8_t>(b.grid) : up.bytes;
    if (auto w = queue.write_texture({*grid, 0, 0, 0}, std::as_bytes(bytes), {0, up.bytes_per_row, b.grid_height},
                                     {b.grid_width, b.grid_height, 1});
        !w)
      return std::unexpected(w.error());
  }
  b.grid_texture = *grid;

  auto group = device.create_bind_group({"vector-text-bind-group" + suffix,
                                         r.font_layout,
                                         {{0, gpu::BufferBinding{r.uniform_buffer, 0, std::nullopt}},
                                          {1, glyphs},
                                          {2, curves},
                                          {3, infos},
                                          {4, b.grid_texture.create_view()}}});
  if (!group) return std::unexpected(group.error());
  b.bind_group = *group;
  // This buffer is not part of the bind group, so a rebuild can replace it with a larger one and
  // leave the group alone.
  auto instances = device.create_buffer({"vector-text-instance-buffer" + suffix,
                                         std::uint64_t{kVectorMinInstanceCapacity} * sizeof(VectorGlyphInstance),
                                         gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  if (!instances) return std::unexpected(instances.error());
  b.instance_buffer = *instances;
  r.batches.insert_or_assign(key, std::move(b));
  return {};
}

// Overwrites the whole uniform block with the default values.
std::expected<void, gpu::Error> write_vector_uniforms(const VectorTextRenderer& r, const gpu::Queue& queue) {
  return queue.write_buffer(r.uniform_buffer, 0, bytes_of(TextUniforms{}));
}

std::expected<void, gpu::Error> rebuild_vector_batches(VectorTextRenderer& r, const gpu::Device& device,
                                                      const gpu::Queue& queue) {
  // With no fonts loaded the flag stays set, so runs that arrived early are laid out once a batch
  // exists.
  if (!r.layout_dirty || r.batches.empty()) return {};
  if (r.runs.empty()) {
    for (auto& [key, b] : r.batches) b.instances.clear();
    r.layout_dirty = false;
    return {};
  }
  // lay_out_run only appends ranges, so the old ones must go first.
  r.glyph_ranges.clear();

  // Slots in run order from 1; a record moves along with its entity.
  std::map<ecs::Entity, std::uint32_t> slots;
  std::uint32_t next = 1;
  for (const auto& [entity, run] : r.runs)
    if (run.has_entity && !slots.contains(run.entity)) slots[run.entity] = next++;
  std::vector<ElementTransform> transforms(next);
  for (const auto& [entity, slot] : slots)
    if (auto old = r.element_slots.find(entity); old != r.element_slots.end() && old->second < r.transforms.transforms.size())
      transforms[slot] = r.transforms.transforms[old->second];
  // Has to follow the copying above, which needs the old slots, and precede the layout below,
  // which writes the new ones into the instances.
  r.element_slots = std::move(slots);
  r.transforms.transforms = std::move(transforms);
  r.transforms_dirty = true;

  for (auto& [key, b] : r.batches) b.instances.clear();
  for (const auto& [entity, run] : r.runs) {
    const BatchChoice choice = choose_batch(r, run);
    // A run with no usable font is left out without an error; the next layout tries it again.
    if (!choice.key) continue;
    lay_out_run(r, run, *choice.key, r.batches.at(*choice.key), choice.synthetic_italic ? kSyntheticItalicSkew : 0.0f);
  }

  // Uploads wait until all runs are laid out, because several runs may share a batch and its final
  // size is known only now.
  for (auto& [key, b] : r.batches) {
    const auto count = static_cast<std::uint32_t>(b.instances.size());
    if (count == 0) continue;
    if (b.instance_capacity < count) {
      // Doubling leaves room for growth: 300 instances ask for a capacity of 600, unless the
      // minimum is larger. The old contents need no copying, as the full list is written next.
      const std::uint32_t capacity = std::max(kVectorMinInstanceCapacity, 2 * count);
      auto buffer = device.create_buffer({key_label("vector-text-instance-buffer-", key),
                                          std::uint64_t{capacity} * sizeof(VectorGlyphInstance),
                                          gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
      if (!buffer) return std::unexpected(buffer.error());
      b.instance_buffer = *buffer;
      b.instance_capacity = capacity;
    }
    // An early return leaves layout_dirty set, so the next call does the layout again. The slots
    // and records replaced above already agree with each other, so with unchanged runs each entity
    // keeps its slot.
    if (auto w = queue.write_buffer(b.instance_buffer, 0, std::as_bytes(std::span(b.instances))); !w) return w;
  }
  if (r.transforms_dirty || r.transforms.capacity < r.transforms.transforms.size()) {
    if (auto u = upload_vector_transforms(r.transforms, device, queue); !u) return u;
    r.transforms_dirty = false;
  }
  r.layout_dirty = false;
  return {};
}

}  // namespace tarvel::plugin_text_element
