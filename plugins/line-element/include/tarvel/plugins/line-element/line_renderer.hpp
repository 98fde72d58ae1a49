#pragma once
// The connector line renderer: connectors cut into render records (straight
// pieces, cubics, miter corners), kept in one ordered list; records become
// 116-byte line instances (a cubic one per sub-segment, so every instance is
// one quad) and 40-byte arrow instances, written in full or only in the runs
// of slots that changed, and drawn by two instanced pipelines.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

struct RenderPoint {
  std::optional<LinePoint> in;   // offset from the point
  std::optional<LinePoint> out;  // offset from the point
  LinePoint p;
  friend bool operator==(const RenderPoint&, const RenderPoint&) = default;
};

// One polyline connector in world space, ready to be cut into records.
struct LineRenderInput {
  std::vector<RenderPoint> points;
  LineColor color{0, 0, 0, 1};
  std::optional<LineColor> fill;  // carried for the caller
  LinePattern pattern = kPatternSolid;
  ArrowMode arrow = kArrowNone;
  ArrowStyle arrow_style = 0;
  float thickness = 2.0f;
  float spacing = 0.0f;  // 0 the shader default; negative marks a curved path
  float corner_radius = 8.0f;
  bool joint_rounded = false;
  bool round_caps = false;
  bool closed = false;
  bool has_handles = false;
};

enum class RecordKind : std::uint8_t { straight = 0, curve = 1, miter = 2 };

// cap_mode: which ends get a flat anti-aliased end.
inline constexpr std::uint8_t kCapBoth = 0;
inline constexpr std::uint8_t kCapStart = 1;
inline constexpr std::uint8_t kCapNeither = 2;
inline constexpr std::uint8_t kCapEnd = 3;

// One drawn piece. A miter corner keeps the corner in p0 and the incoming and
// outgoing unit directions in p1 and p2.
struct LineRenderRecord {
  std::uint64_t group_present = 0;
  std::uint64_t group = 0;
  std::uint64_t sequence = 0;
  LinePoint p0{}, p1{}, p2{}, p3{};
  LineColor color{0, 0, 0, 1};
  std::array<float, 4> gap{};  // centre x, y, half width, half height
  LinePoint start_clip{};
  LinePoint end_clip{};
  ArrowMode arrow = kArrowNone;
  LinePattern pattern = kPatternSolid;
  ArrowStyle arrow_style = 0;
  float thickness = 2.0f;
  float pattern_offset = 0.0f;
  float spacing = 0.0f;
  float gap_rotation = 0.0f;
  bool round_caps = false;
  bool changed = true;
  RecordKind kind = RecordKind::straight;
  std::uint8_t cap_mode = kCapBoth;
};

struct LineInstance {
  std::array<float, 2> p0{}, p1{}, p2{}, p3{};
  std::array<float, 4> color{};
  // thickness, sub-segment (count + kSubSegmentStride x index), arrow mode (-1 miter), arrow style
  std::array<float, 4> line_params{};
  float line_pattern = 0.0f;
  float pattern_offset = 0.0f;
  float pattern_spacing = 0.0f;
  std::array<float, 2> arrow_dir_start{};
  std::array<float, 2> arrow_dir_end{};
  std::array<float, 2> caps_stroke{};  // cap flags, gap rotation
  std::array<float, 4> gap_data{};
  friend bool operator==(const LineInstance&, const LineInstance&) = default;
};
static_assert(sizeof(LineInstance) == 116);

struct ArrowInstance {
  std::array<float, 2> tip{};
  std::array<float, 2> direction{};
  std::array<float, 4> color{};
  float thickness = 0.0f;
  float style = 0.0f;
  friend bool operator==(const ArrowInstance&, const ArrowInstance&) = default;
};
static_assert(sizeof(ArrowInstance) == 40);

inline constexpr std::uint64_t kInitialInstanceCapacity = 64;
// line_params[1] of a sub-segment instance packs its index above the count (counts stay below it).
inline constexpr std::uint32_t kSubSegmentStride = 1024;

// What the last upload did, for callers that count GPU traffic.
struct LineUploadReport {
  enum class Kind : std::uint8_t { none, full, incremental } kind = Kind::none;
  std::uint64_t line_bytes = 0;
  std::uint64_t arrow_bytes = 0;
  std::uint32_t runs = 0;
};

struct LineRenderer {
  std::vector<ArrowInstance> arrows;
  std::vector<LineRenderRecord> records;  // in draw order; an index is a slot
  std::vector<std::uint32_t> instance_index;   // first instance per slot
  std::vector<std::uint32_t> instance_counts;  // instances per slot (a cubic's sub-segments)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> arrow_ranges;  // (first, count) per slot
  std::vector<LineInstance> instances;
  std::vector<std::uint64_t> changed_slots;
  std::optional<gpu::RenderPipeline> line_pipeline;
  std::optional<gpu::Buffer> line_instance_buffer;
  std::optional<gpu::RenderPipeline> arrow_pipeline;
  std::optional<gpu::Buffer> arrow_instance_buffer;
  std::unordered_map<std::uint64_t, std::uint64_t> slots;  // sequence -> slot
  std::uint64_t line_capacity = kInitialInstanceCapacity;
  std::uint64_t arrow_capacity = kInitialInstanceCapacity;
  float zoom = 1.0f;
  bool full_rebuild = false;
  LineUploadReport last_upload;
};

// The next value of this thread's sequence counter (starts at 1).
std::uint64_t next_line_sequence();

LineRenderInput polyline_render_input(const PolylineGeometry& path);
// The input of a polyline mapped to the world about its pivot, its spacing signed.
LineRenderInput polyline_world_render_input(const PolylineGeometry& path,
                                            const std::optional<core::Transform>& transform, LinePoint pivot);
LineRenderRecord straight_line_record(LinePoint start, LinePoint end, const LineColor& color, float thickness);
LineRenderRecord line_geometry_record(const LineGeometry& line);
std::vector<std::uint64_t> build_line_records(LineRenderer& renderer, LineRenderInput input);
std::vector<LineRenderRecord> build_sharp_polyline_records(const LineRenderInput& input);
LinePoint joint_clip_normal(LinePoint d1, LinePoint d2);
std::uint64_t queue_line_record(LineRenderer& renderer, const LineRenderRecord& record);
void remove_line_records(LineRenderer& renderer, std::uint64_t sequence);
void reset_line_renderer_state(LineRenderer& renderer);
std::uint32_t curve_segment_count(float zoom);

// GPU side. Without a device the renderer keeps its lists and capacities but owns no GPU objects.
LineRenderer line_renderer_new(const gpu::Device& device, gpu::TextureFormat format,
                               const gpu::BindGroupLayout& camera_layout, std::uint32_t sample_count);
LineInstance line_record_to_gpu_instance(const LineRenderRecord& record, std::uint32_t segment_count);
// The instances of one record: one, or one per sub-segment of a cubic, each with its
// sub-segment packed into line_params[1] and the arc length before it in pattern_offset.
void append_record_instances(const LineRenderRecord& record, std::uint32_t curve_segments,
                             std::vector<LineInstance>& out);
LinePoint arrow_direction_on_cubic(LinePoint p0, LinePoint p1, LinePoint p2, LinePoint p3, float arrow_length);
bool vec2_is_nonzero(LinePoint v);
// The arrows of one record: the end arrow first.
std::vector<ArrowInstance> record_arrows(const LineRenderRecord& record);
void upload_line_instances(LineRenderer& renderer, const gpu::Device& device, const gpu::Queue& queue);
std::uint32_t draw_ordered_line_records(LineRenderer& renderer, gpu::RenderPass& pass,
                                        const gpu::BindGroup& camera, std::span<const std::uint64_t> sequences,
                                        const gpu::Device& device, const gpu::Queue& queue);

// Runs of consecutive indices (sorted, repeats dropped) as (first, count).
std::vector<std::pair<std::uint32_t, std::uint32_t>> index_runs(std::vector<std::uint32_t> indices);
// Ranges sorted by start and merged where they touch or overlap.
std::vector<std::pair<std::uint32_t, std::uint32_t>> merge_ranges(
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges);

// The GLSL of the four modules: entries vs_main and fs_main in each.
const char* line_vertex_shader_source();
const char* line_fragment_shader_source();
const char* arrow_vertex_shader_source();
const char* arrow_fragment_shader_source();

}  // namespace tarvel::plugin_line_element
