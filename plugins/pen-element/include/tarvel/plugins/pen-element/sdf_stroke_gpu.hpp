#pragma once
// The GPU side the pen and marker share: a stroke's cubic segments binned into
// a grid of square cells (offsets and index lists), uploaded to storage
// buffers or data textures, and drawn as one quad whose fragment shader
// measures the distance to the segments of its cell. One pipeline, layout and
// compatibility buffer per renderer serve all of its records.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/core/camera.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/render_api/data_texture.hpp"

namespace tarvel::renderer {
struct RenderTarget;
}

namespace tarvel::plugin_pen_element {

// Mirrors the shaders' StrokeInfo block byte for byte (std140, 64 bytes).
struct SdfStrokeInfo {
  float bbox_min[2]{0, 0};
  float bbox_max[2]{0, 0};
  float color[4]{0, 0, 0, 1};
  float thickness = 2.0f;
  std::uint32_t segment_count = 0;
  float grid_origin[2]{0, 0};
  float cell_size = 1.0f;
  std::uint32_t grid_width = 1;
  std::uint32_t grid_height = 1;
  float pad = 0.0f;
};
static_assert(sizeof(SdfStrokeInfo) == 64);

// How far past half its band a stroke's quad reaches in world units: the soft edge of two
// pixels the shader gives it.
inline float sdf_soft_edge(const core::Camera& camera) { return 2.0f / (camera.zoom > 0 ? camera.zoom : 1.0f); }

// What one stroke's grid may hold: a fragment looks through one cell's segments, so a cell
// keeps at most kMaxSdfCellSegments of them, and all cells together kMaxSdfGridEntries.
inline constexpr std::uint32_t kMaxSdfCellSegments = 128;
inline constexpr std::uint64_t kMaxSdfGridEntries = std::uint64_t{1} << 22;

struct SdfGrid {
  float origin_x = 0, origin_y = 0, cell = 1;
  std::uint32_t width = 1, height = 1;
  std::vector<std::uint32_t> offsets;  // width * height + 1
  std::vector<std::uint32_t> cells;    // at least one entry
  bool reduced = false;                // a bound left segments out of some cells
};

// `segments` holds `stride` floats per segment, p0, c1, c2, p1 first; O(n log n) in them
// (the grid grows coarser rather than past the bounds).
SdfGrid build_sdf_grid(std::span<const float> segments, std::size_t stride, const SdfStrokeInfo& info);

struct SdfStrokeLabels {
  std::string_view info_buffer, segments_buffer, offsets_buffer, cells_buffer;
  std::string_view segments_tex, offsets_tex, cells_tex, bind_group;
};

// What every record of one renderer uses.
struct SdfStrokeShared {
  gpu::BindGroupLayout stroke_layout;
  gpu::RenderPipeline pipeline;
  std::optional<gpu::RenderPipeline> clear_pipeline;  // the marker's stencil-bit reset
  std::optional<gpu::RenderPipeline> plain_pipeline;  // the same paint without the stencil
  gpu::Buffer compat_buffer;
  bool data_textures = false;
  std::size_t stride = 8;      // floats per segment
  bool doubling_growth = true;  // storage capacity max(256, 2n); else the next power of two
  std::uint32_t initial_capacity = 256;
  SdfStrokeLabels labels;
};

struct SdfPipelineSpec {
  std::string_view prefix;  // "pen-sdf" or "highlighter-sdf"
  std::string_view pipeline_label, layout_label, bind_layout_label, compat_label;
  std::string_view fragment_body;  // GLSL of the distance and fs_main
  gpu::DepthStencilState depth_stencil;
  gpu::BlendState blend;
  std::optional<gpu::DepthStencilState> clear_depth_stencil;
};

// The fragment source: camera and StrokeInfo blocks, the mode's loaders, then `body`.
std::string sdf_program_source(bool data_textures, std::size_t texels_per_segment, std::string_view body);

std::optional<SdfStrokeShared> make_sdf_shared(const renderer::RenderTarget& target,
                                               const gpu::BindGroupLayout& camera_layout, const SdfPipelineSpec& spec,
                                               std::size_t stride, bool doubling_growth, SdfStrokeLabels labels);

class SdfStrokeRecord {
 public:
  SdfStrokeRecord() = default;
  // Storage mode creates the three buffers at the shared initial capacity.
  SdfStrokeRecord(const gpu::Device& device, const SdfStrokeShared& shared);

  std::vector<float> segments;
  SdfStrokeInfo info;
  bool dirty = false;

  // Rebuilds the grid and uploads when dirty and holding segments; an empty record drops its bind group.
  void upload(const gpu::Device& device, const gpu::Queue& queue, const SdfStrokeShared& shared);
  // One quad, with the shared pipeline or `pipeline`; false when nothing could be drawn.
  bool draw(gpu::RenderPass& pass, const gpu::BindGroup& camera, const SdfStrokeShared& shared,
            const gpu::RenderPipeline* pipeline = nullptr) const;
  // The quad alone, for a pass whose pipeline, camera and compatibility buffer are set already.
  bool draw_bound(gpu::RenderPass& pass) const;
  bool drawable() const { return bind_group_.has_value() && info.segment_count > 0; }
  std::size_t segment_count() const;
  std::uint32_t segment_capacity() const { return capacities_[0]; }
  std::uint64_t segments_buffer_size() const { return buffers_[0] ? buffers_[0]->size() : 0; }
  std::uint32_t segments_texture_rows() const { return textures_[0] ? textures_[0]->texture.height() : 0; }
  const SdfGrid& grid() const { return grid_; }

 private:
  std::optional<gpu::Buffer> info_buffer_;
  std::optional<gpu::Buffer> buffers_[3];
  std::uint32_t capacities_[3]{0, 0, 0};
  std::optional<renderer::DataTexture> textures_[3];
  std::optional<gpu::BindGroup> bind_group_;
  SdfGrid grid_;
};

// A renderer's own camera: its layout, and a buffer and bind group holding the camera at (0, 0),
// zoom 1, 800 × 600, for frames that bring no shared camera. Labels "<prefix>_camera_…".
struct SdfCamera {
  gpu::BindGroupLayout layout;
  std::optional<gpu::Buffer> buffer;
  std::optional<gpu::BindGroup> bind_group;
};
std::optional<SdfCamera> make_sdf_camera(const gpu::Device& device, std::string_view prefix);

// The depth-stencil state a pipeline needs to join the board pass; stencil untouched.
gpu::DepthStencilState board_pass_passthrough_stencil();

}  // namespace tarvel::plugin_pen_element
