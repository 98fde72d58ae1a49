/*
 * Bins a stroke's cubic segments into a uniform grid and keeps the GPU objects that draw the
 * stroke as one quad, so a pixel measures distances only to the segments listed for its cell.
 * make_sdf_shared builds the shader and pipelines that records share, and each SdfStrokeRecord
 * holds one stroke's data. A caller fills segments and info and sets dirty; upload then bins,
 * writes and binds the data, and draw issues the quad. WebGL2 reads the arrays from textures,
 * other backends from storage buffers, through loader functions with the same names.
 */
#include "tarvel/plugins/pen-element/sdf_stroke_gpu.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_pen_element {

namespace {

constexpr std::string_view kSdfLogTarget = "tarvel_plugin_pen_element::sdf";

// Saturating float to u32: negatives and NaN give 0.
std::uint32_t sat_u32(float v) {
  if (!(v > 0.0f)) return 0;
  // 4294967040 is the largest float below 2^32. Casting a float outside the target's range is
  // undefined in C++, so larger values and infinity are caught here.
  if (v >= 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// upload copies SdfStrokeInfo byte for byte into this block, so the struct must match its std140
// layout: the colour starts at byte 16, thickness at 32, grid_origin at 40 and cell_size at 48,
// and the padding float brings the size to 64.
constexpr std::string_view kStrokeInfoGlsl = R"glsl(
layout(std140, binding = BINDING(1, 0)) uniform StrokeInfo {
  vec2 bbox_min;
  vec2 bbox_max;
  vec4 color;
  float thickness;
  uint segment_count;
  vec2 grid_origin;
  float cell_size;
  uint grid_width;
  uint grid_height;
  float info_pad;
} info;
)glsl";

constexpr std::string_view kStorageLoaders = R"glsl(
layout(std430, binding = BINDING(1, 1)) readonly buffer Segments { vec4 segments[]; };
layout(std430, binding = BINDING(1, 2)) readonly buffer CellOffsets { uint cell_offsets[]; };
layout(std430, binding = BINDING(1, 3)) readonly buffer CellSegments { uint cell_segments[]; };
vec4 load_segment(uint i) { return segments[i]; }
uint load_cell_offset(uint i) { return cell_offsets[i]; }
uint load_cell_segment(uint i) { return cell_segments[i]; }
)glsl";

// Offers the same three functions as kStorageLoaders, so a fragment body need not know which kind
// of storage it reads. A change to one set must be made in the other.
constexpr std::string_view kTextureLoaders = R"glsl(
layout(binding = BINDING(1, 1)) uniform sampler2D segments_tex;
layout(binding = BINDING(1, 2)) uniform usampler2D cell_offsets_tex;
layout(binding = BINDING(1, 3)) uniform usampler2D cell_segments_tex;
vec4 load_segment(uint i) { return texelFetch(segments_tex, data_coord(i), 0); }
uint load_cell_offset(uint i) { return texelFetch(cell_offsets_tex, data_coord(i), 0).x; }
uint load_cell_segment(uint i) { return texelFetch(cell_segments_tex, data_coord(i), 0).x; }
)glsl";

// The quad over the stroke's box, grown by half the width and about two pixels.
constexpr std::string_view kVertexGlsl = R"glsl(
layout(location = 0) VARYING vec2 world_pos;
#ifdef TARVEL_VERTEX
layout(location = 0) in float compat_position;
const vec2 QUAD_POS[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 1.0),
                                 vec2(0.0, 1.0));
void vs_main() {
  vec2 quad = QUAD_POS[VERTEX_INDEX] + vec2(compat_position, 0.0);
  float expand = info.thickness * 0.5 + 2.0 / camera.zoom;
  world_pos = mix(info.bbox_min - vec2(expand), info.bbox_max + vec2(expand), quad);
  gl_Position = camera.view_proj * vec4(world_pos, 0.0, 1.0);
}
#endif
)glsl";

}  // namespace

// Returns the grid in compressed rows: the segments of cell i are cells[offsets[i]] up to, but not
// including, cells[offsets[i + 1]]. The cell size is settled first, then one pass counts the
// entries per cell and a second writes them. The first eight floats of each stride must be the
// four control points.
SdfGrid build_sdf_grid(std::span<const float> segments, std::size_t stride, const SdfStrokeInfo& info) {
  SdfGrid g;
  const std::size_t n = stride == 0 ? 0 : segments.size() / stride;
  const float minx = info.bbox_min[0], miny = info.bbox_min[1], maxx = info.bbox_max[0], maxy = info.bbox_max[1];
  const float t = info.thickness;
  // Aims at one cell per ten segments, but no smaller than four widths. A 100 by 100 box with 40
  // segments and thickness 2 gives sqrt(10000 / 4) = 50, well above the floor of 8.
  float cell = std::sqrt((maxy - miny) * (maxx - minx) / std::max(static_cast<float>(n) / 10.0f, 1.0f));
  cell = std::isnan(cell) ? 4.0f * t : std::max(cell, 4.0f * t);
  // A zero width over a line or a point: keep the cell positive so the grid stays small.
  if (!(cell > 0.0f)) cell = std::max(std::max(maxx - minx, maxy - miny) / 16.0f, 1e-3f);
  // The margin keeps half the stroke's width inside the grid. With cell 50 and thickness 2 it is 6
  // on each side, so a box 100 wide spans 112 and takes ceil(2.24) = 3 columns.
  const float pad = 0.1f * cell + t / 2.0f;
  g.origin_x = minx - pad;
  g.origin_y = miny - pad;
  g.cell = cell;
  g.width = std::max<std::uint32_t>(1, sat_u32(std::ceil((maxx + pad - g.origin_x) / cell)));
  g.height = std::max<std::uint32_t>(1, sat_u32(std::ceil((maxy + pad - g.origin_y) / cell)));
  // A stroke's box never needs more cells than its segments can fill; bound the grid.
  constexpr std::uint64_t kMaxCells = 1u << 20;
  // The product is taken in 64 bits because both sides may be saturated 32-bit values. Four times
  // too many cells gives grow = 2, and the extra one percent leaves room for rounding up.
  if (std::uint64_t{g.width} * g.height > kMaxCells) {
    const float grow = std::sqrt(static_cast<float>(std::uint64_t{g.width} * g.height) / kMaxCells);
    g.cell = cell = cell * grow * 1.01f;
    g.width = std::max<std::uint32_t>(1, sat_u32(std::ceil((maxx + pad - g.origin_x) / cell)));
    g.height = std::max<std::uint32_t>(1, sat_u32(std::ceil((maxy + pad - g.origin_y) / cell)));
  }
  // Cell columns x0 to x1 and rows y0 to y1, with the upper ends excluded.
  struct Range {
    std::uint32_t x0, x1, y0, y1;
  };
  std::vector<Range> ranges(n);
  // The cell entries the ranges make, saturated; the grid grows coarser until they fit.
  const auto bin = [&](float cell_size) {
    // Half the width covers the ink, and one further cell leaves room for the soft edge.
    const float reach = t / 2.0f + cell_size;
    std::uint64_t total = 0;
    for (std::size_t s = 0; s < n; ++s) {
      const float* p = segments.data() + s * stride;
      const float hx0 = std::min({p[0], p[2], p[4], p[6]}), hx1 = std::max({p[0], p[2], p[4], p[6]});
      const float hy0 = std::min({p[1], p[3], p[5], p[7]}), hy1 = std::max({p[1], p[3], p[5], p[7]});
      Range& r = ranges[s];
      // Low ends round down and high ends round up, then both are held to the grid. Negative
      // positions become 0 through sat_u32, so a range cannot start before the first cell.
      r = {std::min(g.width, sat_u32(std::floor((hx0 - reach - g.origin_x) / cell_size))),
           std::min(g.width, sat_u32(std::ceil((hx1 + reach - g.origin_x) / cell_size))),
           std::min(g.height, sat_u32(std::floor((hy0 - reach - g.origin_y) / cell_size))),
           std::min(g.height, sat_u32(std::ceil((hy1 + reach - g.origin_y) / cell_size)))};
      // Widened to 64 bits before multiplying, since the entries of one large segment could
      // overflow 32 bits.
      if (r.x1 > r.x0 && r.y1 > r.y0) total += std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0);
    }
    return total;
  };
  // bin also refills ranges for the current cell size, so the ranges match the grid when the loop
  // ends. A grid of one cell cannot get coarser, which is why that case stops the loop.
  while (bin(cell) > kMaxSdfGridEntries && (g.width > 1 || g.height > 1)) {
    g.cell = cell = cell * 2.0f;
    g.width = std::max<std::uint32_t>(1, sat_u32(std::ceil((maxx + pad - g.origin_x) / cell)));
    g.height = std::max<std::uint32_t>(1, sat_u32(std::ceil((maxy + pad - g.origin_y) / cell)));
  }
  // A segment goes only into the cells it comes near, not every cell of its box: a long
  // diagonal would fill a cell's room with segments that never reach it. The curve lies in the
  // hull of its control points, so it keeps within `slack` of its chord.
  struct Chord {
    // The straight line from a segment's start to its end, with the inverse of its squared length
    // and the farthest distance of a control point from it.
    float ax, ay, dx, dy, inv_len2, slack;
  };
  std::vector<Chord> chords(n);
  const auto chord_distance2 = [](const Chord& c, float px, float py) {
    // Clamping measures to the chord's nearest end when the point lies beyond it, so control
    // points that overshoot the ends still add to the slack.
    const float h = std::clamp(((px - c.ax) * c.dx + (py - c.ay) * c.dy) * c.inv_len2, 0.0f, 1.0f);
    const float ex = px - c.ax - c.dx * h, ey = py - c.ay - c.dy * h;
    return ex * ex + ey * ey;
  };
  for (std::size_t s = 0; s < n; ++s) {
    const float* p = segments.data() + s * stride;
    Chord& c = chords[s];
    c = {p[0], p[1], p[6] - p[0], p[7] - p[1], 0.0f, 0.0f};
    const float len2 = c.dx * c.dx + c.dy * c.dy;
    // A segment that starts and ends at one point gets 0 here, which makes the distance that to
    // the start point and avoids dividing by zero.
    c.inv_len2 = len2 > 0.0f ? 1.0f / len2 : 0.0f;
    c.slack = std::sqrt(std::max(chord_distance2(c, p[2], p[3]), chord_distance2(c, p[4], p[5])));
  }
  std::uint64_t cells = 0, visits = 0;
  // Every cell of its box a segment comes near, row by row: only the columns its chord, widened
  // by the slack, half the cell's diagonal, half the width and a cell for the edge's smoothing,
  // crosses in each row are looked at. At most kMaxSdfGridEntries visits.
  const auto visit_near = [&](auto&& take) {
    // Both passes depend on visiting the same cells in the same order and stopping at the same
    // place, because the second places entries by the counts of the first. Neither the ranges nor
    // the cell size may change between them.
    visits = 0;
    for (std::size_t s = 0; s < n && visits < kMaxSdfGridEntries; ++s) {
      const Range& r = ranges[s];
      const Chord& c = chords[s];
      // 1.7072 is half the diagonal of a unit cell, about 0.7071, plus one cell. With cell 8,
      // thickness 2 and no slack the margin is about 14.66.
      const float most = c.slack + 1.7072f * cell + t / 2.0f;
      for (std::uint32_t y = r.y0; y < r.y1 && visits < kMaxSdfGridEntries; ++y) {
        const float lo = g.origin_y + float(y) * cell - most, hi = g.origin_y + float(y + 1) * cell + most;
        float h0 = 0.0f, h1 = 1.0f;
        // Solves for the part of the chord, from 0 at its start to 1 at its end, that lies between
        // lo and hi. Taking the smaller and larger of the two crossings handles chords running
        // either way.
        if (c.dy != 0.0f) {
          const float a = (lo - c.ay) / c.dy, b = (hi - c.ay) / c.dy;
          h0 = std::max(h0, std::min(a, b));
          h1 = std::min(h1, std::max(a, b));
        } else if (c.ay < lo || c.ay > hi) {
          continue;
        }
        // An empty overlap means the chord misses this row. Written as a negation, the test also
        // skips the row if a bound is NaN.
        if (!(h0 <= h1)) continue;
        const float xa = c.ax + c.dx * std::min(h0, h1), xb = c.ax + c.dx * std::max(h0, h1);
        // Held to the segment's own range, so the chord test can only narrow the box found by bin.
        const std::uint32_t x0 = std::max(r.x0, sat_u32(std::floor((std::min(xa, xb) - most - g.origin_x) / cell)));
        const std::uint32_t x1 = std::min(r.x1, sat_u32(std::ceil((std::max(xa, xb) + most - g.origin_x) / cell)));
        for (std::uint32_t x = x0; x < x1 && visits < kMaxSdfGridEntries; ++x, ++visits)
          take(s, std::uint64_t{y} * g.width + x);
      }
    }
  };
  std::vector<std::uint32_t> counts;
  // The segments near each cell; answers the fullest cell's count.
  const auto count = [&] {
    // Taken afresh on each call, because the grid's size changes between calls.
    cells = std::uint64_t{g.width} * g.height;
    counts.assign(cells, 0);
    visit_near([&](std::size_t, std::uint64_t i) { ++counts[i]; });
    return cells == 0 ? 0u : *std::ranges::max_element(counts);
  };
  // A cell fuller than its room is split finer, a few times and within the grid's bounds, so that
  // a scribble's cells keep segments that do cover them.
  const auto set_cell = [&](float c) {
    g.cell = cell = c;
    g.width = std::max<std::uint32_t>(1, sat_u32(std::ceil((maxx + pad - g.origin_x) / cell)));
    g.height = std::max<std::uint32_t>(1, sat_u32(std::ceil((maxy + pad - g.origin_y) / cell)));
  };
  // count comes first in the condition, so it runs after each halving, the third included, and
  // counts describes the final cell size when the loop ends.
  for (int split = 0; count() > kMaxSdfCellSegments && split < 3; ++split) {
    const float coarse = cell;
    set_cell(cell / 2.0f);
    // A halving makes up to about four times as many cells. The bin call is also needed for its
    // effect: it refits the ranges to the finer grid before the next count.
    if (std::uint64_t{g.width} * g.height > kMaxCells || bin(cell) > kMaxSdfGridEntries) {
      // Going back to the coarser cell means refilling the ranges and counts too, since both may
      // already describe the finer grid and the code below reads them.
      set_cell(coarse);
      (void)bin(cell);
      (void)count();
      break;
    }
  }
  // A cell keeps at most kMaxSdfCellSegments of the segments through it, spread over the stroke.
  g.offsets.assign(cells + 1, 0);
  for (std::uint64_t i = 0; i < cells; ++i) {
    // A running sum of the capped counts. The array has one more entry than there are cells,
    // because the shader reads the offset after its own to find where the list ends.
    g.offsets[i + 1] = g.offsets[i] + std::min<std::uint32_t>(counts[i], kMaxSdfCellSegments);
    if (counts[i] > kMaxSdfCellSegments) g.reduced = true;
  }
  // Reaching the visit limit can leave segments out of cells they touch, so this also counts as
  // reduced.
  if (visits >= kMaxSdfGridEntries) g.reduced = true;
  // Holds at least one entry even if no segment reached a cell, so the buffer or texture made from
  // it is not empty.
  g.cells.assign(std::max<std::uint32_t>(1, g.offsets[cells]), 0);
  std::vector<std::uint32_t> seen(cells, 0);
  visit_near([&](std::size_t s, std::uint64_t i) {
    // rank is this segment's position among those that reach the cell, in stroke order.
    const std::uint64_t total = counts[i], rank = seen[i]++;
    const std::uint64_t room = std::min<std::uint64_t>(total, kMaxSdfCellSegments);
    // The rank-th of `total` takes a place when it starts a new share of the cell's room.
    const std::uint64_t place = rank * room / total;
    // With room 4 and total 10, ranks 0 to 9 map to places 0 0 0 1 1 2 2 2 3 3, so ranks 0, 3, 5
    // and 8 are kept. When the total fits the room, place equals rank and every segment stays.
    if (rank != 0 && place == (rank - 1) * room / total) return;
    g.cells[g.offsets[i] + place] = static_cast<std::uint32_t>(s);
  });
  return g;
}

// GLSL needs a name declared before its use, so the camera and stroke blocks precede the vertex
// code, and the loaders and TEXELS_PER_SEGMENT precede the body. The loaders and body are compiled
// for the fragment stage only.
std::string sdf_program_source(bool data_textures, std::size_t texels_per_segment, std::string_view body) {
  std::string out = "#ifdef TARVEL_VERTEX\n#define VARYING out\n#else\n#define VARYING in\n#endif\n";
  out += renderer::kCameraUniformGlsl;
  out += kStrokeInfoGlsl;
  out += kVertexGlsl;
  out += "#ifdef TARVEL_FRAGMENT\n";
  if (data_textures) {
    out += renderer::kDataTextureGlsl;
    out += kTextureLoaders;
  } else {
    out += kStorageLoaders;
  }
  out += "const uint TEXELS_PER_SEGMENT = " + std::to_string(texels_per_segment) + "u;\n";
  out += body;
  out += "\n#endif\n";
  return out;
}

std::optional<SdfStrokeShared> make_sdf_shared(const renderer::RenderTarget& target,
                                               const gpu::BindGroupLayout& camera_layout, const SdfPipelineSpec& spec,
                                               std::size_t stride, bool doubling_growth, SdfStrokeLabels labels) {
  const gpu::Device& device = target.device;
  // This choice must agree in the bind group layout, the shader source and each record's upload;
  // it is kept in the shared state so that records follow it.
  const bool textures = target.backend_kind == renderer::kBackendWebGl2;
  const auto fail = [&](const gpu::Error& e) {
    utils::log(utils::LogLevel::Error, kSdfLogTarget, std::string(spec.prefix) + ": " + e.to_string());
    return std::nullopt;
  };
  using gpu::BindingType;
  using gpu::ShaderStage;
  const BindingType data = textures ? BindingType::Texture : BindingType::StorageBuffer;
  auto layout = device.create_bind_group_layout(
      {std::string(spec.bind_layout_label),
       {{0, ShaderStage::Vertex | ShaderStage::Fragment, BindingType::UniformBuffer},
        {1, ShaderStage::Fragment, data},
        {2, ShaderStage::Fragment, data},
        {3, ShaderStage::Fragment, data}}});
  if (!layout) return fail(layout.error());
  auto pipeline_layout = device.create_pipeline_layout({std::string(spec.layout_label), {camera_layout, *layout}});
  if (!pipeline_layout) return fail(pipeline_layout.error());
  // A texel holds four floats, so a stride of 8 makes two texels per segment.
  auto module = device.create_shader_module(
      {std::string(spec.prefix) + "-shader", sdf_program_source(textures, stride / 4, spec.fragment_body)});
  if (!module) return fail(module.error());
  // One float for each of the six quad vertices. The vertex shader adds it to the corner's x, so
  // the values must be zero to leave the quad in place.
  const std::array<float, 6> zeros{};
  auto compat = device.create_buffer_init(std::string(spec.compat_label), gpu::BufferUsage::Vertex,
                                          std::as_bytes(std::span(zeros)));
  if (!compat) return fail(compat.error());
  const auto build = [&](std::string label, std::string_view entry, const gpu::DepthStencilState& ds,
                         std::optional<gpu::BlendState> blend, gpu::ColorWrites writes) {
    gpu::RenderPipelineDescriptor d;
    d.label = std::move(label);
    d.layout = *pipeline_layout;
    d.vertex = {*module, "vs_main", {gpu::VertexBufferLayout{4, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32, 0, 0}}}}};
    d.depth_stencil = ds;
    d.sample_count = target.sample_count;
    d.fragment = gpu::FragmentState{*module, std::string(entry), {gpu::ColorTargetState{target.config.format, blend, writes}}};
    return device.create_render_pipeline(d);
  };
  auto pipeline = build(std::string(spec.pipeline_label), "fs_main", spec.depth_stencil, spec.blend, gpu::ColorWrites::All);
  if (!pipeline) return fail(pipeline.error());
  SdfStrokeShared shared{*layout, *pipeline, std::nullopt, std::nullopt, *compat, textures, stride, doubling_growth,
                         doubling_growth ? 256u : 64u, labels};
  // With this state set, the fragment body must also define fs_clear. That pipeline writes no
  // colour, and a second one draws the stroke with the passthrough stencil.
  if (spec.clear_depth_stencil) {
    auto clear = build(std::string(spec.pipeline_label) + "-stencil-clear", "fs_clear", *spec.clear_depth_stencil,
                       std::nullopt, gpu::ColorWrites::None);
    if (!clear) return fail(clear.error());
    shared.clear_pipeline = *clear;
    auto plain = build(std::string(spec.pipeline_label) + "-plain", "fs_main", board_pass_passthrough_stencil(), spec.blend,
                       gpu::ColorWrites::All);
    if (!plain) return fail(plain.error());
    shared.plain_pipeline = *plain;
  }
  return shared;
}

SdfStrokeRecord::SdfStrokeRecord(const gpu::Device& device, const SdfStrokeShared& shared) {
  // If creation fails the member stays empty, and upload returns early for a stroke that has
  // segments.
  if (auto b = device.create_buffer({std::string(shared.labels.info_buffer), sizeof(SdfStrokeInfo),
                                     gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst})) {
    info_buffer_ = *b;
  }
  // Data textures are made to measure on each upload, so there is nothing to allocate ahead.
  if (shared.data_textures) return;
  const std::array<std::string_view, 3> labels{shared.labels.segments_buffer, shared.labels.offsets_buffer,
                                               shared.labels.cells_buffer};
  for (std::size_t i = 0; i < 3; ++i) {
    // Bytes per element: a whole segment for the first buffer, one 32-bit index for the other two.
    // At a stride of 8 and a capacity of 256 the segment buffer takes 256 * 32 = 8192 bytes.
    const std::uint64_t element = i == 0 ? shared.stride * 4 : 4;
    if (auto b = device.create_buffer({std::string(labels[i]), shared.initial_capacity * element,
                                       gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst})) {
      buffers_[i] = *b;
      capacities_[i] = shared.initial_capacity;
    }
  }
}

std::size_t SdfStrokeRecord::segment_count() const { return info.segment_count; }

// The caller must have set the box, thickness and colour in info. The segment count and grid
// fields are overwritten here.
void SdfStrokeRecord::upload(const gpu::Device& device, const gpu::Queue& queue, const SdfStrokeShared& shared) {
  if (!dirty) return;
  const std::size_t n = segments.size() / shared.stride;
  if (n == 0) {
    // An emptied stroke gives up its bind group, so that the old segments are not left bound.
    bind_group_.reset();
    dirty = false;
    return;
  }
  if (!info_buffer_) return;
  // The grid must be built before info is written, since its origin, cell size and dimensions
  // travel in the same uniform.
  grid_ = build_sdf_grid(segments, shared.stride, info);
  info.segment_count = static_cast<std::uint32_t>(n);
  info.grid_origin[0] = grid_.origin_x;
  info.grid_origin[1] = grid_.origin_y;
  info.cell_size = grid_.cell;
  info.grid_width = grid_.width;
  info.grid_height = grid_.height;
  (void)queue.write_buffer(*info_buffer_, 0, std::as_bytes(std::span(&info, 1)));
  const std::array<std::span<const std::byte>, 3> arrays{std::as_bytes(std::span(segments)),
                                                         std::as_bytes(std::span(grid_.offsets)),
                                                         std::as_bytes(std::span(grid_.cells))};
  // Counted in elements, to match the capacities: whole segments first, then single indices.
  const std::array<std::size_t, 3> counts{n, grid_.offsets.size(), grid_.cells.size()};
  std::vector<gpu::BindGroupEntry> entries{{0, gpu::BufferBinding{*info_buffer_}}};
  if (shared.data_textures) {
    const std::array<std::string_view, 3> labels{shared.labels.segments_tex, shared.labels.offsets_tex,
                                                 shared.labels.cells_tex};
    for (std::size_t i = 0; i < 3; ++i) {
      auto t = i == 0 ? renderer::create_data_texture(device, queue, std::string(labels[i]), gpu::TextureFormat::Rgba32Float,
                                                      arrays[0], static_cast<std::uint32_t>(n * shared.stride / 4))
                      : renderer::create_data_texture_r32u(device, queue, std::string(labels[i]),
                                                           i == 1 ? std::span<const std::uint32_t>(grid_.offsets)
                                                                  : std::span<const std::uint32_t>(grid_.cells));
      if (!t) {
        utils::log(utils::LogLevel::Error, kSdfLogTarget, t.error().to_string());
        return;
      }
      textures_[i] = std::move(*t);
      entries.push_back({static_cast<std::uint32_t>(i + 1), textures_[i]->view});
    }
    // The textures were replaced above, and the old bind group still refers to the former ones.
    bind_group_.reset();
  } else {
    const std::array<std::string_view, 3> labels{shared.labels.segments_buffer, shared.labels.offsets_buffer,
                                                 shared.labels.cells_buffer};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint64_t element = i == 0 ? shared.stride * 4 : 4;
      // A buffer with enough room is reused and its bind group stays valid, so most small edits
      // only rewrite contents.
      if (!buffers_[i] || capacities_[i] < counts[i]) {
        const auto need = static_cast<std::uint32_t>(counts[i]);
        // For 300 elements doubling gives 600, while the other policy rounds up to the next power
        // of two, 512. Doubling does not go below 256.
        const std::uint32_t cap = shared.doubling_growth ? std::max<std::uint32_t>(256, 2 * need)
                                                         : std::max<std::uint32_t>(1, std::bit_ceil(need));
        auto b = device.create_buffer({std::string(labels[i]), cap * element,
                                       gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
        if (!b) return;
        buffers_[i] = *b;
        capacities_[i] = cap;
        // The bind group names the old buffer, so it has to be rebuilt whenever one is replaced.
        bind_group_.reset();
      }
      (void)queue.write_buffer(*buffers_[i], 0, arrays[i]);
      entries.push_back({static_cast<std::uint32_t>(i + 1), gpu::BufferBinding{*buffers_[i]}});
    }
  }
  if (!bind_group_) {
    if (auto g = device.create_bind_group({std::string(shared.labels.bind_group), shared.stroke_layout, entries})) {
      bind_group_ = *g;
    }
  }
  dirty = false;
}

// Sets all the state the quad needs, so it can follow other drawing in the pass. Returns false
// without touching the pass when the record is not drawable.
bool SdfStrokeRecord::draw(gpu::RenderPass& pass, const gpu::BindGroup& camera, const SdfStrokeShared& shared,
                           const gpu::RenderPipeline* pipeline) const {
  if (!drawable()) return false;
  pass.set_pipeline(pipeline ? *pipeline : shared.pipeline);
  pass.set_bind_group(0, camera);
  pass.set_bind_group(1, *bind_group_);
  pass.set_vertex_buffer(0, shared.compat_buffer);
  pass.draw(6, 1, 0, 0);
  return true;
}

// Sets only the stroke's own bind group. The pipeline, the camera at group 0 and the vertex buffer
// must already be set on the pass, as draw does.
bool SdfStrokeRecord::draw_bound(gpu::RenderPass& pass) const {
  if (!drawable()) return false;
  pass.set_bind_group(1, *bind_group_);
  pass.draw(6, 1, 0, 0);
  return true;
}

// Only a failed layout makes the whole result empty. If the buffer or bind group fails, the layout
// is still returned, so callers must check those two before use.
std::optional<SdfCamera> make_sdf_camera(const gpu::Device& device, std::string_view prefix) {
  const std::string p(prefix);
  auto layout = device.create_bind_group_layout(
      {p + "_camera_bind_group_layout",
       {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                  gpu::BindingType::UniformBuffer}}});
  if (!layout) return std::nullopt;
  SdfCamera out{*layout, std::nullopt, std::nullopt};
  // A fixed camera fills the buffer at creation, so its contents are defined before anything else
  // is written to it.
  const renderer::CameraUniform camera = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  if (auto b = device.create_buffer_init(p + "_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                         std::as_bytes(std::span(&camera, 1)))) {
    out.buffer = *b;
    if (auto g = device.create_bind_group({p + "_camera_bind_group", *layout, {{0, gpu::BufferBinding{*b}}}})) {
      out.bind_group = *g;
    }
  }
  return out;
}

// Lets a pipeline run in a pass that has a depth and stencil attachment without changing it: depth
// always passes and is not written, and the zero masks keep stencil bits from being compared or
// changed.
gpu::DepthStencilState board_pass_passthrough_stencil() {
  gpu::DepthStencilState state;
  state.format = gpu::TextureFormat::Depth24PlusStencil8;
  state.depth_write_enabled = false;
  state.depth_compare = gpu::CompareFunction::Always;
  state.stencil_read_mask = 0;
  state.stencil_write_mask = 0;
  return state;
}

}  // namespace tarvel::plugin_pen_element
