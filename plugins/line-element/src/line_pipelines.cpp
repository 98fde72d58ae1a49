/*
 * Sets up the GPU side of connector drawing and replays chosen records in the order a caller
 * gives. line_renderer_new fills a LineRenderer with two pipelines that share one camera bind
 * group layout, plus two instance buffers; a failed creation is logged and leaves that member
 * empty. draw_ordered_line_records turns sequence numbers into slots, copies the matching instance
 * ranges out of the renderer and issues at most two draws. It expects those instances to have been
 * built beforehand, and it uploads them into buffers of its own.
 */
#include <string>

#include "tarvel/plugins/line-element/line_renderer.hpp"
#include "tarvel/render_api/depth_stencil.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_line_element {

namespace {

constexpr std::string_view kRendererLogTarget = "tarvel_plugin_line_element::renderer";

// Offsets and locations must mirror both LineInstance and the inputs declared by the line vertex
// shader. A row's index is its shader location, so the row at offset 32 feeds location 4, the vec4
// color; inserting a row renumbers the ones after it.
gpu::VertexBufferLayout line_instance_layout() {
  using gpu::VertexFormat;
  const std::array<std::pair<std::uint64_t, VertexFormat>, 13> rows{{{0, VertexFormat::Float32x2},
                                                                     {8, VertexFormat::Float32x2},
                                                                     {16, VertexFormat::Float32x2},
                                                                     {24, VertexFormat::Float32x2},
                                                                     {32, VertexFormat::Float32x4},
                                                                     {48, VertexFormat::Float32x4},
                                                                     {64, VertexFormat::Float32},
                                                                     {68, VertexFormat::Float32},
                                                                     {72, VertexFormat::Float32},
                                                                     {76, VertexFormat::Float32x2},
                                                                     {84, VertexFormat::Float32x2},
                                                                     {92, VertexFormat::Float32x2},
                                                                     {100, VertexFormat::Float32x4}}};
  gpu::VertexBufferLayout layout{sizeof(LineInstance), gpu::VertexStepMode::Instance, {}};
  for (std::uint32_t i = 0; i < rows.size(); ++i) layout.attributes.push_back({rows[i].second, rows[i].first, i});
  return layout;
}

// Entries are format, offset, location. Each field starts where the previous one ends: the vec4 at
// 16 takes 16 bytes, so thickness follows at 32 and style at 36. Instance stepping gives the six
// vertices of a head the same values.
gpu::VertexBufferLayout arrow_instance_layout() {
  using gpu::VertexFormat;
  return {sizeof(ArrowInstance),
          gpu::VertexStepMode::Instance,
          {{VertexFormat::Float32x2, 0, 0},
           {VertexFormat::Float32x2, 8, 1},
           {VertexFormat::Float32x4, 16, 2},
           {VertexFormat::Float32, 32, 3},
           {VertexFormat::Float32, 36, 4}}};
}


// Turns a failed creation into a log entry and an empty optional, so callers test one value and
// carry on with whatever else could be made.
template <class T>
std::optional<T> logged(std::expected<T, gpu::Error> made) {
  if (!made) {
    utils::log(utils::LogLevel::Error, kRendererLogTarget, made.error().to_string());
    return std::nullopt;
  }
  return std::move(*made);
}

// The format and sample count have to match the render pass that later uses the pipeline. The
// instance layout becomes vertex buffer slot 0, the slot the draw code binds.
std::optional<gpu::RenderPipeline> make_pipeline(const gpu::Device& device, const char* label,
                                                 const gpu::PipelineLayout& layout, const char* vertex_label,
                                                 const char* vertex_source, const char* fragment_label,
                                                 const char* fragment_source, gpu::VertexBufferLayout instances,
                                                 gpu::TextureFormat format, std::uint32_t sample_count) {
  // Both modules are tried before either is checked, so a single run logs the errors of both
  // shaders.
  const auto vs = logged(device.create_shader_module({vertex_label, vertex_source}));
  const auto fs = logged(device.create_shader_module({fragment_label, fragment_source}));
  if (!vs || !fs) return std::nullopt;
  gpu::RenderPipelineDescriptor d;
  d.label = label;
  d.layout = layout;
  d.vertex = {*vs, "vs_main", {std::move(instances)}};
  d.depth_stencil = renderer::ignored_depth_stencil();
  d.sample_count = sample_count;
  d.fragment = gpu::FragmentState{
      *fs, "fs_main", {gpu::ColorTargetState{format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::All}}};
  return logged(device.create_render_pipeline(d));
}

}  // namespace

LineRenderer line_renderer_new(const gpu::Device& device, gpu::TextureFormat format,
                               const gpu::BindGroupLayout& camera_layout, std::uint32_t sample_count) {
  LineRenderer r;
  if (!device) return r;
  const auto layout = logged(device.create_pipeline_layout({"line-pipeline-layout", {camera_layout}}));
  if (layout) {
    r.line_pipeline = make_pipeline(device, "line-pipeline", *layout, "line-vertex-shader",
                                    line_vertex_shader_source(), "line-fragment-shader", line_fragment_shader_source(),
                                    line_instance_layout(), format, sample_count);
    r.arrow_pipeline = make_pipeline(device, "arrow-pipeline", *layout, "arrow-vertex-shader",
                                     arrow_vertex_shader_source(), "arrow-fragment-shader",
                                     arrow_fragment_shader_source(), arrow_instance_layout(), format, sample_count);
  }
  // CopyDst is required for queue writes into a buffer; Vertex alone would allow binding but not
  // filling it.
  const auto usage = gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst;
  r.line_instance_buffer =
      logged(device.create_buffer({"line-instance-buffer", kInitialInstanceCapacity * sizeof(LineInstance), usage}));
  r.arrow_instance_buffer =
      logged(device.create_buffer({"arrow-instance-buffer", kInitialInstanceCapacity * sizeof(ArrowInstance), usage}));
  return r;
}

// A sequence listed twice is drawn twice, and an unknown one is skipped. The result is the number
// of draws issued, from 0 to 2.
std::uint32_t draw_ordered_line_records(LineRenderer& r, gpu::RenderPass& pass, const gpu::BindGroup& camera,
                                        std::span<const std::uint64_t> sequences, const gpu::Device& device,
                                        const gpu::Queue& queue) {
  if (sequences.empty()) return 0;
  std::vector<LineInstance> lines;
  std::vector<ArrowInstance> heads;
  for (const std::uint64_t seq : sequences) {
    const auto it = r.slots.find(seq);
    // queue_line_record adds a slot without touching the instance tables, so a record queued since
    // they were last built can lie beyond their end; it is passed over here.
    if (it == r.slots.end() || it->second >= r.instance_index.size() || it->second >= r.instance_counts.size()) continue;
    const std::uint64_t slot = it->second;
    const std::uint64_t first = r.instance_index[slot], n = r.instance_counts[slot];
    // A range starting at 10 with 4 instances needs at least 14 stored ones. A range that overruns
    // is dropped whole, not shortened.
    if (first + n <= r.instances.size()) {
      lines.insert(lines.end(), r.instances.begin() + static_cast<std::ptrdiff_t>(first),
                   r.instances.begin() + static_cast<std::ptrdiff_t>(first + n));
    }
    if (slot < r.arrow_ranges.size()) {
      const auto [first, n] = r.arrow_ranges[slot];
      // The sum is taken in 64 bits, so narrower range values cannot wrap around and slip past the
      // check.
      if (n != 0 && std::uint64_t{first} + n <= r.arrows.size()) {
        heads.insert(heads.end(), r.arrows.begin() + first, r.arrows.begin() + first + n);
      }
    }
  }
  std::uint32_t draws = 0;
  const auto usage = gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst;
  if (!lines.empty() && r.line_pipeline) {
    if (auto b = device.create_buffer({"line-ordered-instance-buffer", lines.size() * sizeof(LineInstance), usage})) {
      (void)queue.write_buffer(*b, 0, std::as_bytes(std::span(lines)));
      pass.set_pipeline(*r.line_pipeline);
      pass.set_bind_group(0, camera);
      pass.set_vertex_buffer(0, *b);
      // Six vertices form the two triangles of one quad, and the instance count alone grows. The
      // line vertex shader collapses vertex indices from 6 upwards, so the sub-segment has to come
      // from the instance data.
      pass.draw(6, static_cast<std::uint32_t>(lines.size()), 0, 0);
      ++draws;
    }
  }
  // Heads are drawn after the strokes, so within one call they blend over the line ends they
  // cover.
  if (!heads.empty() && r.arrow_pipeline) {
    if (auto b = device.create_buffer({"line-ordered-arrow-buffer", heads.size() * sizeof(ArrowInstance), usage})) {
      (void)queue.write_buffer(*b, 0, std::as_bytes(std::span(heads)));
      pass.set_pipeline(*r.arrow_pipeline);
      pass.set_bind_group(0, camera);
      pass.set_vertex_buffer(0, *b);
      pass.draw(6, static_cast<std::uint32_t>(heads.size()), 0, 0);
      ++draws;
    }
  }
  return draws;
}

}  // namespace tarvel::plugin_line_element
