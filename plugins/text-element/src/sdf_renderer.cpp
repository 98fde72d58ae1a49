/*
 * Lays out text runs as textured quads and keeps the GPU state for drawing them.
 * create_sdf_renderer comes first and builds the pipelines, layouts and shared buffers;
 * make_sdf_batch then adds a batch per font key with its atlas texture, glyph table and vertex
 * buffer. When layout_dirty is set, rebuild_sdf_batches numbers the transform slots, picks a batch
 * for each run, appends its quads and uploads the result. Vertices carry a slot number instead of
 * the element's transform, so slots and vertices have to be rebuilt together.
 */
#include "tarvel/plugins/text-element/sdf_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "tarvel/plugins/text-element/sdf_program.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"
#include "text_gpu_common.hpp"

namespace tarvel::plugin_text_element {
namespace {

using gpu::BlendComponent;
using gpu::BlendFactor;
using gpu::BlendOperation;

using detail::bytes_of;
using detail::each_scalar;
using detail::key_label;
using detail::text_depth_stencil;

// Offsets must match SdfGlyphVertex, and the location numbers must match the vertex inputs in the
// shader tail. The attributes end at byte 48; the stride of 56 covers the two padding floats that
// lay_out_run writes last.
gpu::VertexBufferLayout sdf_vertex_layout() {
  using F = gpu::VertexFormat;
  return {56,
          gpu::VertexStepMode::Vertex,
          {{F::Float32x2, 0, 0},
           {F::Float32x2, 8, 1},
           {F::Float32, 16, 2},
           {F::Float32, 20, 3},
           {F::Float32x4, 24, 4},
           {F::Uint32, 40, 5},
           {F::Float32, 44, 6}}};
}

std::expected<gpu::RenderPipeline, gpu::Error> sdf_pipeline(const TextGpuContext& context, const std::string& label,
                                                           const gpu::PipelineLayout& layout,
                                                           const gpu::ShaderModule& module, bool subpixel,
                                                           bool stencil_test) {
  gpu::BlendState blend;
  blend.color = subpixel ? BlendComponent{BlendFactor::Constant, BlendFactor::OneMinusSrc, BlendOperation::Add}
                         : BlendComponent{BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
  blend.alpha = {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
  gpu::RenderPipelineDescriptor d;
  d.label = label;
  d.layout = layout;
  d.vertex = {module, "vs_main", {sdf_vertex_layout()}};
  // No culling, because a negative element scale can mirror a quad and reverse its winding.
  d.primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None};
  d.depth_stencil = text_depth_stencil(stencil_test);
  d.sample_count = context.sample_count;
  d.fragment = gpu::FragmentState{module, "fs_main", {gpu::ColorTargetState{context.color_format, blend}}};
  return context.device.create_render_pipeline(d);
}

// The batch a run draws from, with its synthetic-bold flag.
struct BatchChoice {
  // Points at the key stored in r.batches, so it is valid only while that entry stays there. Null
  // when no fallback is loaded.
  const FontKey* key = nullptr;
  bool synthetic_bold = false;
};

// Takes the first loaded font in the order of the tries: the exact variant, then for bold italic
// the bold font or the italic one with added weight, then the family's variant 0, and at last the
// default family. With only variants 0 and 2 loaded, a bold italic run gets variant 2 and
// synthetic_bold true.
BatchChoice choose_batch(const SdfTextRenderer& r, const TextRun& run) {
  const std::uint8_t variant = wanted_variant(run.bold, run.italic);
  const bool both = run.bold && run.italic;
  struct Try {
    FontKey key;
    bool allowed;
    bool synthetic_bold;
  };
  const Try tries[] = {
      {{run.family, variant}, true, false},
      {{run.family, 1}, both, false},
      {{run.family, 2}, both, true},
      {{run.family, 0}, true, run.bold},
      {{r.default_family, variant}, true, false},
      {{r.default_family, 0}, true, run.bold},
  };
  for (const auto& t : tries) {
    if (!t.allowed) continue;
    if (auto it = r.batches.find(t.key); it != r.batches.end()) return {&it->first, t.synthetic_bold};
  }
  return {};
}

float round_half_away(float v) { return std::round(v); }

void lay_out_run(SdfTextRenderer& r, const TextRun& run, const FontKey& key, SdfFontBatch& b, float weight) {
  const auto& m = b.metrics;
  // font_size sets the height of capitals: 14 with cap height 0.7 and factor 1 gives l = 20. If
  // ascent, descent and line gap add up to 1.1 and line spacing is 2, the line advance is 22 + 2 =
  // 24.
  const float l = run.font_size / m.cap_height * b.size_factor;
  const float line_advance = round_half_away(l * (m.ascent + m.descent + m.line_gap) + run.line_spacing);
  const float g = m.aspect * l;
  float x = run.origin_x, y = run.origin_y;
  // Slot 0 is the shared record for runs without an entity; rebuild_sdf_batches numbers entities
  // from 1 and leaves slot 0 at its default.
  std::uint32_t slot = 0;
  if (run.has_entity)
    if (auto it = r.element_slots.find(run.entity); it != r.element_slots.end()) slot = it->second;
  const float px = run.has_pivot ? run.pivot_x : run.origin_x, py = run.has_pivot ? run.pivot_y : run.origin_y;
  const float c = std::cos(run.rotation), s = std::sin(run.rotation);
  // Turns a corner about the pivot, or about the run's origin when it has none. The result is
  // baked into the vertices, ahead of the element transform in the shader. A quarter turn takes
  // the offset (10, 0) to (0, 10).
  auto place = [&](float vx, float vy) -> std::array<float, 2> {
    if (run.rotation == 0.0f) return {vx, vy};
    const float dx = vx - px, dy = vy - py;
    return {px + dx * c - dy * s, py + dx * s + dy * c};
  };
  const auto before = static_cast<std::uint32_t>(b.vertices.size());
  each_scalar(run.text, [&](char32_t ch) {
    if (ch == U' ') {
      x += l * m.aspect * m.space_advance;
      return;
    }
    if (ch == U'\n') {
      y += line_advance;
      x = run.origin_x;
      return;
    }
    auto it = b.glyphs.find(ch);
    // A character without a glyph draws nothing and does not move the pen.
    if (it == b.glyphs.end()) return;
    const SdfGlyph& gl = it->second;
    const float left = x + g * (gl.bearing_x - m.ix);
    const float right = left + g * (gl.rect[2] - gl.rect[0]);
    // y is the baseline and grows downwards. Top and bottom do not depend on the glyph, so quads
    // on one line have equal height: l = 20 and row_height 1.3 give 26.
    const float top = y - l * (m.iy + m.ascent);
    const float bottom = top + l * m.row_height;
    auto vertex = [&](float vx, float vy, float u, float v) {
      b.vertices.push_back({place(vx, vy), {u, v}, l, m.iy, run.color, slot, weight, {0.0f, 0.0f}});
    };
    // Two triangles that share the diagonal from top left to bottom right. rect holds the left,
    // top, right and bottom texture coordinates in that order.
    vertex(left, bottom, gl.rect[0], gl.rect[3]);
    vertex(right, bottom, gl.rect[2], gl.rect[3]);
    vertex(left, top, gl.rect[0], gl.rect[1]);
    vertex(left, top, gl.rect[0], gl.rect[1]);
    vertex(right, bottom, gl.rect[2], gl.rect[3]);
    vertex(right, top, gl.rect[2], gl.rect[1]);
    x += l * m.aspect * gl.advance_x;
  });
  const auto after = static_cast<std::uint32_t>(b.vertices.size());
  // The range is half-open and indexes the whole batch, since runs share one vertex list. An
  // entity gets a range for each of its runs that drew something.
  if (after > before && run.has_entity) r.glyph_ranges[run.entity].push_back({key, before, after});
}

}  // namespace

std::expected<SdfTextRenderer, gpu::Error> create_sdf_renderer(const TextGpuContext& context,
                                                              const gpu::BindGroupLayout& camera_layout) {
  const gpu::Device& device = context.device;
  SdfTextRenderer r;
  // Has to be set first: the shader text, the bind group layout and the transform store all choose
  // between texture and storage buffer by it and must agree.
  r.texture_mode = context.backend_kind == 1;
  auto module = device.create_shader_module({"sdf-text-shader", assemble_sdf_program(r.texture_mode)});
  if (!module) return std::unexpected(module.error());

  using gpu::BindingType;
  using gpu::ShaderStage;
  auto font_layout = device.create_bind_group_layout(
      {"sdf-bind-group-layout",
       {{0, ShaderStage::Vertex | ShaderStage::Fragment, BindingType::UniformBuffer},
        {1, ShaderStage::Fragment, BindingType::Texture, true, 0, 2u},
        {2, ShaderStage::Fragment, BindingType::Sampler}}});
  if (!font_layout) return std::unexpected(font_layout.error());
  auto transform_layout = device.create_bind_group_layout(
      {"sdf-transform-bind-group-layout",
       {{0, ShaderStage::Vertex, r.texture_mode ? BindingType::Texture : BindingType::StorageBuffer}}});
  if (!transform_layout) return std::unexpected(transform_layout.error());
  // The order gives the group numbers: the font layout must be 1 and the transform layout 2 to
  // match BINDING(1, ...) and BINDING(2, 0) in the shader.
  const auto layout =
      device.create_pipeline_layout({"sdf-pipeline-layout", {camera_layout, *font_layout, *transform_layout}});
  if (!layout) return std::unexpected(layout.error());

  struct Variant {
    const char* label;
    bool subpixel, stencil;
    gpu::RenderPipeline* out;
  };
  for (const Variant v : {Variant{"sdf-pipeline", false, false, &r.pipeline},
                          Variant{"sdf-pipeline-subpixel", true, false, &r.pipeline_subpixel},
                          Variant{"sdf-pipeline-stencil-test", false, true, &r.pipeline_stencil_test},
                          Variant{"sdf-pipeline-subpixel-stencil-test", true, true, &r.pipeline_subpixel_stencil_test}}) {
    auto p = sdf_pipeline(context, v.label, *layout, *module, v.subpixel, v.stencil);
    if (!p) return std::unexpected(p.error());
    *v.out = *p;
  }
  auto uniforms = device.create_buffer_init("sdf-uniform-buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                            bytes_of(SdfUniforms{}));
  if (!uniforms) return std::unexpected(uniforms.error());
  r.uniform_buffer = *uniforms;
  r.font_layout = *font_layout;
  r.transform_layout = *transform_layout;

  const std::vector<ElementTransform> identity(kMinTransformCapacity);
  auto store = create_transform_texture(device, context.queue, r.texture_mode, r.transform_layout, identity,
                                        kMinTransformCapacity, kSdfTransformLabels);
  if (!store) return std::unexpected(store.error());
  r.transforms = std::move(*store);
  r.transforms.transforms = identity;
  return r;
}

// Builds the batch in a local and stores it last, so a failed step leaves an existing batch under
// this key as it was. A replacement starts without vertices and with the default size factor, and
// layout_dirty is not set here, so the caller has to see to both.
std::expected<void, gpu::Error> make_sdf_batch(SdfTextRenderer& r, const gpu::Device& device, const gpu::Queue& queue,
                                              const FontKey& key, const SdfAtlas& atlas) {
  SdfFontBatch b;
  b.glyphs = atlas.glyphs;
  b.metrics = static_cast<const SdfMetadata&>(atlas);
  b.metrics.glyphs.clear();
  b.width = atlas.width;
  b.height = atlas.height;
  auto texture = device.create_texture({key_label("sdf-font-texture-", key),
                                        {b.width, b.height, 1},
                                        1,
                                        1,
                                        gpu::TextureFormat::R8Unorm,
                                        gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst,
                                        {}});
  if (!texture) return std::unexpected(texture.error());
  if (auto w = queue.write_texture({*texture, 0, 0, 0}, std::as_bytes(std::span(atlas.texture)), {0, b.width, b.height},
                                   {b.width, b.height, 1});
      !w)
    return std::unexpected(w.error());
  b.texture = *texture;
  // Clamping matters because the shader also samples one texel beyond the current point, which
  // must not wrap round to the opposite edge.
  auto sampler = device.create_sampler({"sdf-font-sampler", gpu::AddressMode::ClampToEdge, gpu::AddressMode::ClampToEdge,
                                        gpu::AddressMode::ClampToEdge, gpu::FilterMode::Linear, gpu::FilterMode::Linear,
                                        gpu::FilterMode::Linear, 0.0f, 32.0f, 1});
  if (!sampler) return std::unexpected(sampler.error());
  b.sampler = *sampler;
  auto group = device.create_bind_group({key_label("sdf-bind-group-", key),
                                         r.font_layout,
                                         {{0, gpu::BufferBinding{r.uniform_buffer, 0, std::nullopt}},
                                          {1, b.texture.create_view()},
                                          {2, b.sampler}}});
  if (!group) return std::unexpected(group.error());
  b.bind_group = *group;
  auto vertices = device.create_buffer({key_label("sdf-vertex-buffer-", key),
                                        std::uint64_t{kSdfMinVertexCapacity} * sizeof(SdfGlyphVertex),
                                        gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  if (!vertices) return std::unexpected(vertices.error());
  b.vertex_buffer = *vertices;
  r.batches.insert_or_assign(key, std::move(b));
  return {};
}

// Affects later layouts only, since lay_out_run bakes the factor into the vertices. Without a
// batch or a stored factor nothing changes.
void apply_sdf_size_factor(SdfTextRenderer& r, const FontLoader& store, const FontKey& key) {
  auto it = r.batches.find(key);
  if (it == r.batches.end()) return;
  if (auto f = store.sdf_size_factor(key.family, key.variant)) it->second.size_factor = *f;
}

// The batches share one uniform buffer, which gets the first batch's values and defaults for the
// other fields. The shader tail takes the texture size from textureSize and the border from each
// vertex, so atlases of different sizes can share it.
std::expected<void, gpu::Error> write_sdf_uniforms(const SdfTextRenderer& r, const gpu::Queue& queue) {
  if (r.batches.empty()) return {};
  const SdfFontBatch& b = r.batches.begin()->second;
  SdfUniforms u;
  u.sdf_tex_size = {static_cast<float>(b.width), static_cast<float>(b.height)};
  u.sdf_border_size = b.metrics.iy;
  return queue.write_buffer(r.uniform_buffer, 0, bytes_of(u));
}

std::expected<void, gpu::Error> rebuild_sdf_batches(SdfTextRenderer& r, const gpu::Device& device,
                                                   const gpu::Queue& queue) {
  // An early return leaves layout_dirty set, so a rebuild asked for before the first font is
  // loaded still happens later.
  if (r.batches.empty() || r.runs.empty() || !r.layout_dirty) return {};
  r.glyph_ranges.clear();

  // Slots in run order from 1; a record moves along with its entity.
  std::map<ecs::Entity, std::uint32_t> slots;
  // Runs of entities A, B, A give A slot 1 and B slot 2; next ends at 3, which makes three records
  // including slot 0.
  std::uint32_t next = 1;
  for (const auto& [entity, run] : r.runs)
    if (run.has_entity && !slots.contains(run.entity)) slots[run.entity] = next++;
  std::vector<ElementTransform> transforms(next);
  // Needs the old element_slots, so it has to come before they are replaced. An entity seen for
  // the first time keeps the default record.
  for (const auto& [entity, slot] : slots)
    if (auto old = r.element_slots.find(entity); old != r.element_slots.end() && old->second < r.transforms.transforms.size())
      transforms[slot] = r.transforms.transforms[old->second];
  r.element_slots = std::move(slots);
  r.transforms.transforms = std::move(transforms);
  r.transforms_dirty = true;

  std::set<std::string> bold_families;
  for (const auto& [key, batch] : r.batches)
    if (key.variant % 2 == 1) bold_families.insert(key.family);
  for (auto& [key, batch] : r.batches) batch.vertices.clear();

  for (const auto& [entity, run] : r.runs) {
    const BatchChoice choice = choose_batch(r, run);
    if (!choice.key) continue;
    const float weight = choice.synthetic_bold || (run.bold && !bold_families.contains(run.family)) ? kSyntheticBoldWeight : 0.0f;
    lay_out_run(r, run, *choice.key, r.batches.at(*choice.key), weight);
  }

  for (auto& [key, b] : r.batches) {
    const auto count = static_cast<std::uint32_t>(b.vertices.size());
    if (count == 0) continue;
    if (b.vertex_capacity < count) {
      // Asks for twice the need so that growing text does not force a new buffer on every rebuild:
      // 100 glyphs make 600 vertices and room for at least 1200. The old contents need no copy,
      // because the full list is written below.
      const std::uint32_t capacity = std::max(kSdfMinVertexCapacity, 2 * count);
      auto buffer = device.create_buffer({"sdf-vertex-buffer", std::uint64_t{capacity} * sizeof(SdfGlyphVertex),
                                          gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
      if (!buffer) return std::unexpected(buffer.error());
      b.vertex_buffer = *buffer;
      b.vertex_capacity = capacity;
    }
    // A failure returns with layout_dirty still set, so the next call repeats the whole layout.
    if (auto w = queue.write_buffer(b.vertex_buffer, 0, std::as_bytes(std::span(b.vertices))); !w) return w;
  }
  if (r.transforms_dirty || r.transforms.capacity < r.transforms.transforms.size()) {
    if (auto u = upload_sdf_transforms(r.transforms, device, queue); !u) return u;
    r.transforms_dirty = false;
  }
  r.layout_dirty = false;
  return {};
}

}  // namespace tarvel::plugin_text_element
