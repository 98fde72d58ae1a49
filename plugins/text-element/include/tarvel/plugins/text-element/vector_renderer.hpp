#pragma once
// The vector text renderer: large text drawn as one unit-quad instance per glyph whose coverage
// the GPU computes from the glyph's quadratic outline, one instance batch per font variant,
// placed through per-element transforms.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarvel/ecs/entity.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/text-element/sdf_renderer.hpp"

namespace tarvel::plugin_text_element {

struct VectorGlyphInstance {
  std::array<float, 2> centre{};  // local frame
  std::array<float, 2> size{};
  float glyph_index = 0.0f;  // a fraction above 0.25 marks a line bar
  float rotation = 0.0f;     // about the glyph centre, radians
  float skew = 0.0f;         // italic shear
  std::uint32_t element_id = 0;
  std::array<float, 4> color{};  // straight alpha
  friend bool operator==(const VectorGlyphInstance&, const VectorGlyphInstance&) = default;
};
static_assert(sizeof(VectorGlyphInstance) == 48);

struct TextUniforms {
  std::array<float, 16> model{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 4> color{0, 0, 0, 1};
  float anti_aliasing_window_size = 0.9f;
  float gamma = 2.2f;
  float enable_subpixel = 0.0f;
  float multi_sample_count = 8.0f;
  float enable_early_exit = 1.0f;
  float italic_skew = 0.0f;
  float min_line_thickness_world = 0.0f;
  float pad = 0.0f;
};
static_assert(sizeof(TextUniforms) == 112);

inline constexpr std::uint32_t kVectorMinInstanceCapacity = 256;
inline constexpr float kSyntheticItalicSkew = 0.2f;

// The grid as it is written to its texture: rows of width × 4 bytes, each padded with zeros to
// a multiple of 256 bytes when it is not one.
struct GridUpload {
  std::vector<std::uint8_t> bytes;  // empty: write the atlas's grid as it is
  std::uint32_t bytes_per_row = 0;
};
GridUpload grid_upload(std::span<const std::uint8_t> grid, std::uint32_t width, std::uint32_t height);

// Glyph records, curves and grid-info records on the GPU: storage buffers, or data textures
// 2048 texels wide where the backend has no storage buffers.
struct VectorGeometry {
  std::optional<gpu::Buffer> glyph_buffer, curve_buffer, grid_info_buffer;
  std::optional<gpu::Texture> glyph_tex, curve_tex, grid_info_tex;
  std::optional<gpu::TextureView> glyph_view, curve_view, grid_info_view;
};

struct VectorFontBatch {
  std::unordered_map<char32_t, std::uint32_t> char_map;
  std::vector<float> advances;                     // font units, per glyph index
  std::vector<std::array<float, 4>> glyph_boxes;   // min x, min y, max x, max y
  std::uint16_t units_per_em = 0;
  std::vector<GlyphRecord> glyph_records;
  std::vector<float> curves;
  std::vector<GridInfoRecord> grid_infos;
  std::vector<std::uint8_t> grid;
  std::uint32_t grid_width = 0;
  std::uint32_t grid_height = 0;
  VectorGeometry geometry;
  gpu::Texture grid_texture;
  gpu::BindGroup bind_group;
  std::vector<VectorGlyphInstance> instances;
  gpu::Buffer instance_buffer;
  std::uint32_t instance_capacity = kVectorMinInstanceCapacity;
};

struct VectorTextRenderer {
  TransformStorage transforms;  // its array is indexed by element slot
  std::string default_family = default_font_family();
  gpu::RenderPipeline pipeline;
  gpu::RenderPipeline pipeline_stencil_test;
  gpu::Buffer quad_vertices;  // four corners (position, uv)
  gpu::Buffer quad_indices;   // 0 1 2 0 2 3
  gpu::Buffer uniform_buffer;
  gpu::BindGroupLayout font_layout;       // group 1
  gpu::BindGroupLayout transform_layout;  // group 2
  std::map<FontKey, VectorFontBatch> batches;
  std::map<ecs::Entity, std::uint32_t> element_slots;
  std::map<ecs::Entity, std::vector<GlyphRange>> glyph_ranges;
  std::map<ecs::Entity, TextRun> runs;
  bool texture_mode = false;
  bool transforms_dirty = false;
  bool layout_dirty = false;
};

// The vector program for the backend, its layouts and two pipelines, the quad, the uniform
// buffer and the transform store of 256 identity records. `camera_layout` is group 0's.
std::expected<VectorTextRenderer, gpu::Error> create_vector_renderer(const TextGpuContext& context,
                                                                    const gpu::BindGroupLayout& camera_layout);

// The batch of a loaded vector atlas: geometry, grid texture, bind group, instance buffer.
// The caller runs the SDF size-factor hook for the key.
std::expected<void, gpu::Error> make_vector_batch(VectorTextRenderer& renderer, const gpu::Device& device,
                                                 const gpu::Queue& queue, const FontKey& key, const VectorAtlas& atlas);

std::expected<void, gpu::Error> write_vector_uniforms(const VectorTextRenderer& renderer, const gpu::Queue& queue);
// Lays every run out into its batch's instances, reassigns the element slots, uploads.
std::expected<void, gpu::Error> rebuild_vector_batches(VectorTextRenderer& renderer, const gpu::Device& device,
                                                      const gpu::Queue& queue);

}  // namespace tarvel::plugin_text_element
