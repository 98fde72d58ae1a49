#pragma once
// The SDF text renderer: small text drawn as glyph quads sampled from each font variant's
// signed-distance atlas, one vertex batch per variant, placed through per-element transforms.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarvel/ecs/entity.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text-element/transform_data.hpp"

namespace tarvel::plugin_text_element {

// What the GPU initialisation of the text renderers reads of the host's context.
struct TextGpuContext {
  gpu::Device device;
  gpu::Queue queue;
  gpu::TextureFormat color_format = gpu::TextureFormat::Rgba8UnormSrgb;
  std::uint32_t sample_count = 1;
  std::uint8_t backend_kind = 0;  // 0 storage buffers, 1 data textures 2048 texels wide
};

// One element's text as a renderer lays it out, in the element's local frame.
struct TextRun {
  bool has_entity = false;
  ecs::Entity entity;
  std::string text;
  std::string family;
  float origin_x = 0.0f;
  float origin_y = 0.0f;
  std::array<float, 4> color{0.0f, 0.0f, 0.0f, 1.0f};
  bool has_pivot = false;
  float pivot_x = 0.0f;
  float pivot_y = 0.0f;
  float font_size = 24.0f;
  float line_spacing = 0.0f;
  float rotation = 0.0f;
  bool bold = false;
  bool italic = false;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// Where an entity's glyphs sit in a batch: [first, end) vertices.
struct GlyphRange {
  FontKey key;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  friend bool operator==(const GlyphRange&, const GlyphRange&) = default;
};

struct SdfGlyphVertex {
  std::array<float, 2> position{};
  std::array<float, 2> tex_coord{};
  float scale = 0.0f;
  float sdf_border = 0.0f;
  std::array<float, 4> color{};
  std::uint32_t element_id = 0;
  float weight = 0.0f;
  std::array<float, 2> unused{};  // written as zero
  friend bool operator==(const SdfGlyphVertex&, const SdfGlyphVertex&) = default;
};
static_assert(sizeof(SdfGlyphVertex) == 56);

struct SdfUniforms {
  std::array<float, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 4> font_color{0, 0, 0, 1};
  std::array<float, 2> sdf_tex_size{1024, 1024};
  float sdf_border_size = 16.0f;
  float hint_amount = 1.0f;
  float subpixel_amount = 1.0f;
  float font_weight = 0.0f;
  float softness = 1.0f;
  float pad2 = 0.0f;
};
static_assert(sizeof(SdfUniforms) == 112);

inline constexpr std::uint32_t kSdfMinVertexCapacity = 1024;
inline constexpr float kSyntheticBoldWeight = 0.2f;

struct SdfFontBatch {
  std::unordered_map<char32_t, SdfGlyph> glyphs;
  SdfMetadata metrics;  // its glyph table stays empty: `glyphs` holds them
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::Texture texture;
  gpu::Sampler sampler;
  gpu::BindGroup bind_group;
  std::vector<SdfGlyphVertex> vertices;
  gpu::Buffer vertex_buffer;
  std::uint32_t vertex_capacity = kSdfMinVertexCapacity;
  float size_factor = 1.0f;
};

struct SdfTextRenderer {
  TransformStorage transforms;  // its array is indexed by element slot
  std::string default_family = default_font_family();
  gpu::RenderPipeline pipeline;
  gpu::RenderPipeline pipeline_subpixel;
  gpu::RenderPipeline pipeline_stencil_test;
  gpu::RenderPipeline pipeline_subpixel_stencil_test;
  gpu::Buffer uniform_buffer;
  gpu::BindGroupLayout font_layout;       // group 1
  gpu::BindGroupLayout transform_layout;  // group 2
  std::map<FontKey, SdfFontBatch> batches;
  std::map<ecs::Entity, std::uint32_t> element_slots;
  std::map<ecs::Entity, std::vector<GlyphRange>> glyph_ranges;
  std::map<ecs::Entity, TextRun> runs;
  bool texture_mode = false;
  bool transforms_dirty = false;
  bool layout_dirty = false;
  bool subpixel = false;
};

// The SDF program for the backend, its layouts and four pipelines, the uniform buffer and the
// transform store of 256 identity records. `camera_layout` is group 0's.
std::expected<SdfTextRenderer, gpu::Error> create_sdf_renderer(const TextGpuContext& context,
                                                              const gpu::BindGroupLayout& camera_layout);

// The batch of a loaded SDF atlas: texture (written once), sampler, bind group, vertex buffer.
std::expected<void, gpu::Error> make_sdf_batch(SdfTextRenderer& renderer, const gpu::Device& device,
                                              const gpu::Queue& queue, const FontKey& key, const SdfAtlas& atlas);
// With both atlases of the key loaded, the batch takes the store's sdf_size_factor.
void apply_sdf_size_factor(SdfTextRenderer& renderer, const FontLoader& store, const FontKey& key);

std::expected<void, gpu::Error> write_sdf_uniforms(const SdfTextRenderer& renderer, const gpu::Queue& queue);
// Lays every run out into its batch's vertices, reassigns the element slots, uploads.
std::expected<void, gpu::Error> rebuild_sdf_batches(SdfTextRenderer& renderer, const gpu::Device& device,
                                                   const gpu::Queue& queue);

}  // namespace tarvel::plugin_text_element
