/*
 * Draws filled stroke outlines, self-crossing ones included, by counting windings in the stencil
 * buffer and painting a quad where the count is not zero. prepare places dirty strokes in world
 * space and caches them, draw tessellates them into pieces and joins the pieces of a batch into
 * shared buffers, and record issues the GPU calls. draw_preview takes the same route for the
 * stroke being drawn, without caching. Generation numbers link the caches: a changed stroke gets a
 * new number, which marks its piece and its part of a batch as stale. Nothing is drawn until
 * init_gpu has built all its pipelines.
 */
#include "tarvel/plugins/freedraw/render_plugin.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/freedraw/freedraw_element.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/plugins/freedraw/register.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_freedraw {

namespace {

constexpr std::string_view kBrushLogTarget = "tarvel_plugin_freedraw::renderer";

// The ribbon's width in world units: two pixels, at most 20 units.
float aa_width_at(float zoom) { return 2.0f / std::max(zoom, 0.1f); }

// Both stages share one source, split by TARVEL_VERTEX, and camera comes from the GLSL that
// init_gpu puts in front. The colour output does not matter, because the stencil pipeline masks
// colour writes.
constexpr std::string_view kStencilProgram = R"glsl(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
void vs_stencil() { gl_Position = camera.view_proj * vec4(position, 0.0, 1.0); }
#else
layout(location = 0) out vec4 out_color;
void fs_stencil() { out_color = vec4(0.0); }
#endif
)glsl";

// Vertex colours carry straight alpha and are multiplied by it only after interpolation, to suit
// the premultiplied blend state. Where the ribbon's alpha falls to 0, its colour therefore
// vanishes too.
constexpr std::string_view kColorProgram = R"glsl(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 v_color;
void vs_color() {
  v_color = color;
  gl_Position = camera.view_proj * vec4(position, 0.0, 1.0);
}
#else
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color;
void fs_color() { out_color = vec4(v_color.rgb * v_color.a, v_color.a); }
#endif
)glsl";

// The negated comparison also catches a NaN length, and isfinite catches an overflowing one, so
// the result is a unit vector or exactly zero.
std::pair<float, float> unit_or_zero(float x, float y) {
  const float l = std::sqrt(x * x + y * y);
  if (!(l > 0.0f) || !std::isfinite(l)) return {0.0f, 0.0f};
  return {x / l, y / l};
}

// Depth is neither tested nor written. Only the last operation of each face can change the
// stencil, and only where the comparison passes. The mask serves for reading and writing alike, so
// a mask of 0 leaves the stencil as it is.
gpu::DepthStencilState brush_stencil(gpu::CompareFunction compare, gpu::StencilOperation front, gpu::StencilOperation back,
                                     std::uint32_t mask) {
  gpu::DepthStencilState s;
  s.format = gpu::TextureFormat::Depth24PlusStencil8;
  s.depth_write_enabled = false;
  s.depth_compare = gpu::CompareFunction::Always;
  s.stencil_front = {compare, gpu::StencilOperation::Keep, gpu::StencilOperation::Keep, front};
  s.stencil_back = {compare, gpu::StencilOperation::Keep, gpu::StencilOperation::Keep, back};
  s.stencil_read_mask = mask;
  s.stencil_write_mask = mask;
  return s;
}

template <class T>
std::optional<gpu::Buffer> buffer_of(const gpu::Device& device, const char* label, gpu::BufferUsage usage,
                                     const std::vector<T>& data) {
  // Empty data and a failed creation both come back as no buffer, and record decides what can be
  // drawn without it.
  if (data.empty()) return std::nullopt;
  // Vertex buffers take later writes of a changed stroke.
  if (has_flag(usage, gpu::BufferUsage::Vertex)) usage = usage | gpu::BufferUsage::CopyDst;
  auto b = device.create_buffer_init(label, usage, std::as_bytes(std::span(data)));
  if (!b) return std::nullopt;
  return *b;
}

}  // namespace

// Appends one stroke as three shapes, a stencil fan, a cover quad and an edge ribbon, and records
// where their indices lie. An outline of n points gives n + 1 fan vertices with 3n indices, 4 quad
// vertices with 6 indices and 3n ribbon vertices with 12n indices; for 10 points that is 11 and
// 30, 4 and 6, 30 and 120. The sizes depend on n alone, which update_in_place relies on. Two
// points or fewer append nothing, not even a range.
void freedraw_tessellate_stroke(FreedrawMesh& mesh, std::span<const LinePoint> p, const StrokeColor& c, float w) {
  const std::size_t n = p.size();
  if (n <= 2) return;
  FreedrawStrokeRanges r;
  float x0 = p[0].first, y0 = p[0].second, x1 = x0, y1 = y0, cx = 0, cy = 0;
  for (const LinePoint& q : p) {
    x0 = std::min(x0, q.first);
    y0 = std::min(y0, q.second);
    x1 = std::max(x1, q.first);
    y1 = std::max(y1, q.second);
    cx += q.first;
    cy += q.second;
  }
  // Fan from the centroid: each pixel's stencil counts its winding number.
  const auto base = static_cast<std::uint32_t>(mesh.stencil_vertices.size() / 2);
  // The centre gets index base and outline point j gets base + 1 + j. The centre may lie outside
  // the shape: triangles that reach beyond the outline cover those pixels in both directions, and
  // their counts cancel.
  mesh.stencil_vertices.insert(mesh.stencil_vertices.end(), {cx / float(n), cy / float(n)});
  for (const LinePoint& q : p) mesh.stencil_vertices.insert(mesh.stencil_vertices.end(), {q.first, q.second});
  r.fan_first = static_cast<std::uint32_t>(mesh.stencil_indices.size());
  // The modulo closes the outline: with n = 4 the last triangle is base, base + 4, base + 1.
  for (std::uint32_t j = 0; j < n; ++j) {
    mesh.stencil_indices.insert(mesh.stencil_indices.end(),
                                {base, base + 1 + j, base + 1 + static_cast<std::uint32_t>((j + 1) % n)});
  }
  r.fan_count = static_cast<std::uint32_t>(3 * n);
  // Cover quad over the bounds, grown by two ribbon widths.
  const auto l = static_cast<std::uint32_t>(mesh.color_vertices.size() / 6);
  // The margin of 2w also holds the ribbon, because its corner factor f below is capped at 2 and
  // no ribbon vertex lies further than 2w from its outline point.
  for (const auto& [x, y] : {LinePoint{x0 - 2 * w, y0 - 2 * w}, LinePoint{x1 + 2 * w, y0 - 2 * w},
                             LinePoint{x1 + 2 * w, y1 + 2 * w}, LinePoint{x0 - 2 * w, y1 + 2 * w}}) {
    mesh.color_vertices.insert(mesh.color_vertices.end(), {x, y, c[0], c[1], c[2], c[3]});
  }
  r.cover_first = static_cast<std::uint32_t>(mesh.color_indices.size());
  r.x0 = x0 - 2 * w;
  r.y0 = y0 - 2 * w;
  r.x1 = x1 + 2 * w;
  r.y1 = y1 + 2 * w;
  // The plain box of the outline is kept beside the grown quad, since the run tests compare the
  // quad of one stroke with the outline of another.
  r.bx0 = x0;
  r.by0 = y0;
  r.bx1 = x1;
  r.by1 = y1;
  mesh.color_indices.insert(mesh.color_indices.end(), {l, l + 1, l + 2, l, l + 2, l + 3});
  // Ribbon: the colour at the outline fading to nothing w to either side.
  const auto b = static_cast<std::uint32_t>(mesh.aa_vertices.size() / 6);
  for (std::size_t k = 0; k < n; ++k) {
    // The previous and next points wrap round, as the outline is closed.
    const LinePoint q = p[(k + n - 1) % n], s = p[(k + 1) % n], m = p[k];
    const auto d0 = unit_or_zero(m.first - q.first, m.second - q.second);
    const auto d1 = unit_or_zero(s.first - m.first, s.second - m.second);
    // The normal of the mean direction. Where the path turns straight back, the two directions
    // cancel, the normal is zero and the ribbon has no width at that point.
    const auto nm = unit_or_zero(-(d0.second + d1.second), d0.first + d1.first);
    // Mitre factor: the cross product is the cosine of half the turn. A turn of 90 degrees gives
    // 0.71 and a factor of 1.41, which keeps the ribbon's edge w away from both segments; from 120
    // degrees on, the factor stays at 2 so that sharp corners do not grow spikes.
    const float f = std::min(1.0f / std::max(std::abs(d0.first * nm.second - d0.second * nm.first), 0.5f), 2.0f);
    const float ox = nm.first * f * w, oy = nm.second * f * w;
    // The outer vertices keep the stroke's rgb and lose only their alpha, so that the edge fades
    // without shifting in hue.
    mesh.aa_vertices.insert(mesh.aa_vertices.end(), {m.first - ox, m.second - oy, c[0], c[1], c[2], 0.0f});
    mesh.aa_vertices.insert(mesh.aa_vertices.end(), {m.first, m.second, c[0], c[1], c[2], c[3]});
    mesh.aa_vertices.insert(mesh.aa_vertices.end(), {m.first + ox, m.second + oy, c[0], c[1], c[2], 0.0f});
  }
  r.ribbon_first = static_cast<std::uint32_t>(mesh.aa_indices.size());
  for (std::uint32_t k = 0; k < n; ++k) {
    // e and h are the first of the three vertices at this point and at the next, and the last
    // point joins back to the first. The four triangles form one strip on each side of the
    // outline.
    const std::uint32_t e = b + 3 * k, h = b + (k + 1 == n ? 0 : 3 * (k + 1));
    mesh.aa_indices.insert(mesh.aa_indices.end(),
                           {e, e + 1, h, h, e + 1, h + 1, e + 1, e + 2, h + 1, h + 1, e + 2, h + 2});
  }
  r.ribbon_count = static_cast<std::uint32_t>(12 * n);
  mesh.strokes.push_back(r);
}

// Joins a separately tessellated piece to the mesh. Vertex indices move by the number of vertices
// already there and range starts by the number of indices, so pieces stay reusable with their own
// numbering from zero.
void freedraw_append_piece(FreedrawMesh& mesh, const FreedrawMesh& piece) {
  const auto append = [](std::vector<std::uint32_t>& into, const std::vector<std::uint32_t>& from, std::uint32_t base) {
    for (std::uint32_t i : from) into.push_back(i + base);
  };
  // All six bases have to be read before the inserts, which would otherwise count the piece's own
  // data. A stencil vertex is 2 floats and the other two kinds are 6.
  const auto sv = static_cast<std::uint32_t>(mesh.stencil_vertices.size() / 2);
  const auto cv = static_cast<std::uint32_t>(mesh.color_vertices.size() / 6);
  const auto av = static_cast<std::uint32_t>(mesh.aa_vertices.size() / 6);
  const auto si = static_cast<std::uint32_t>(mesh.stencil_indices.size());
  const auto ci = static_cast<std::uint32_t>(mesh.color_indices.size());
  const auto ai = static_cast<std::uint32_t>(mesh.aa_indices.size());
  mesh.stencil_vertices.insert(mesh.stencil_vertices.end(), piece.stencil_vertices.begin(), piece.stencil_vertices.end());
  mesh.color_vertices.insert(mesh.color_vertices.end(), piece.color_vertices.begin(), piece.color_vertices.end());
  mesh.aa_vertices.insert(mesh.aa_vertices.end(), piece.aa_vertices.begin(), piece.aa_vertices.end());
  // With 11 stencil vertices already present, the piece's index 0 becomes 11.
  append(mesh.stencil_indices, piece.stencil_indices, sv);
  append(mesh.color_indices, piece.color_indices, cv);
  append(mesh.aa_indices, piece.aa_indices, av);
  for (FreedrawStrokeRanges r : piece.strokes) {
    r.fan_first += si;
    r.cover_first += ci;
    r.ribbon_first += ai;
    mesh.strokes.push_back(r);
  }
}

// Splits the strokes, in order, into runs that can share one stencil call and one paint call. A
// stroke joins the open run if its quad misses the outline box of each stroke there and its own
// outline box misses their quads; quads alone may overlap, as a quad paints only where an outline
// left a count. The index ranges must follow each other without gaps, as appending produces them,
// because a run is drawn as one stretch of indices. A run keeps the boxes of its first stroke.
std::vector<FreedrawStrokeRanges> freedraw_pass_groups(std::span<const FreedrawStrokeRanges> strokes) {
  std::vector<FreedrawStrokeRanges> groups;
  if (strokes.empty()) return groups;
  // Quads of the open run, binned in a coarse grid so each new quad meets only its neighbours.
  float cell = std::max({strokes[0].x1 - strokes[0].x0, strokes[0].y1 - strokes[0].y0, 8.0f});
  // Maps a cell to the strokes of the open run whose quads touch it, as indices into strokes.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> grid;
  // Visits each cell the quad touches; with cells of 100 units, a quad from x = -50 to 250 takes
  // columns -1 to 2. Above 4096 cells it visits none and returns false, which bounds the work. The
  // key holds the column in its upper half and the row in its lower half.
  const auto cells_of = [&](const FreedrawStrokeRanges& r, auto&& visit) {
    const auto cx0 = static_cast<std::int64_t>(std::floor(r.x0 / cell)), cx1 = static_cast<std::int64_t>(std::floor(r.x1 / cell));
    const auto cy0 = static_cast<std::int64_t>(std::floor(r.y0 / cell)), cy1 = static_cast<std::int64_t>(std::floor(r.y1 / cell));
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 4096) return false;
    for (std::int64_t y = cy0; y <= cy1; ++y)
      for (std::int64_t x = cx0; x <= cx1; ++x) visit((static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y));
    return true;
  };
  bool open = false;  // the last run takes more strokes
  for (std::uint32_t i = 0; i < strokes.size(); ++i) {
    const FreedrawStrokeRanges& r = strokes[i];
    // Starts as true when no run is open, which makes the first stroke, and the one after an
    // oversized quad, begin a new run.
    bool overlaps = !open;
    const bool binned = cells_of(r, [&](std::uint64_t key) {
      auto it = grid.find(key);
      if (it == grid.end() || overlaps) return;
      for (std::uint32_t j : it->second) {
        const FreedrawStrokeRanges& o = strokes[j];
        // Boxes that only touch count as meeting, since only a strict gap keeps them apart. Each
        // quad contains its own outline box, so outlines that meet are caught here too.
        const bool quad_meets_outline = !(o.bx1 < r.x0 || r.x1 < o.bx0 || o.by1 < r.y0 || r.y1 < o.by0);
        const bool outline_meets_quad = !(o.x1 < r.bx0 || r.bx1 < o.x0 || o.y1 < r.by0 || r.by1 < o.y0);
        overlaps = overlaps || quad_meets_outline || outline_meets_quad;
      }
    });
    if (overlaps || !binned) {
      // Earlier runs are drawn completely before the new one, so their quads no longer matter for
      // the tests.
      grid.clear();
      groups.push_back(r);
    } else {
      FreedrawStrokeRanges& g = groups.back();
      // Counts reach from the start of the run to the end of this stroke: a run from index 0 that
      // takes a stroke with fan_first 30 and fan_count 24 now counts 54.
      g.fan_count = r.fan_first + r.fan_count - g.fan_first;
      g.cover_count = r.cover_first + r.cover_count - g.cover_first;
      g.ribbon_count = r.ribbon_first + r.ribbon_count - g.ribbon_first;
    }
    // A quad too large for the grid stands alone in its run.
    open = binned && cells_of(r, [&](std::uint64_t key) { grid[key].push_back(i); });
  }
  return groups;
}

// Repeats the box tests of freedraw_pass_groups for stroke i against the others of its run, after
// its boxes have changed. Both lists must be in order of fan_first for the binary searches: with
// runs starting at 0 and 54 and a stroke at 30, upper_bound lands on the second run and the one
// before it holds the stroke. Other runs need no test, as they are drawn in calls of their own.
bool freedraw_run_still_apart(std::span<const FreedrawStrokeRanges> runs, std::span<const FreedrawStrokeRanges> strokes,
                              std::size_t i) {
  const std::uint32_t first = strokes[i].fan_first;
  // The run whose fan indices hold the stroke's, and the strokes of that run.
  const auto run = std::ranges::upper_bound(runs, first, {}, &FreedrawStrokeRanges::fan_first);
  if (run == runs.begin()) return false;
  const std::uint32_t begin = std::prev(run)->fan_first, end = begin + std::prev(run)->fan_count;
  const auto from = std::ranges::lower_bound(strokes, begin, {}, &FreedrawStrokeRanges::fan_first);
  const FreedrawStrokeRanges& r = strokes[i];
  for (auto o = from; o != strokes.end() && o->fan_first < end; ++o) {
    // Each stroke has at least nine fan indices, so no two share a fan_first and equality means
    // the stroke itself.
    if (o->fan_first == first) continue;
    const bool quad_meets_outline = !(o->bx1 < r.x0 || r.x1 < o->bx0 || o->by1 < r.y0 || r.y1 < o->by0);
    const bool outline_meets_quad = !(o->x1 < r.bx0 || r.bx1 < o->x0 || o->y1 < r.by0 || r.by1 < o->y0);
    if (quad_meets_outline || outline_meets_quad) return false;
  }
  return true;
}

std::string_view FreedrawRenderer::id() const { return kPluginId; }

// Drops what was built before and creates the camera binding and the pipelines anew. pipelines_ is
// reset first, so any early return leaves it empty and the draw methods do nothing. The outlines
// in cache_ stay, as they do not depend on the device, and draw tessellates them again.
void FreedrawRenderer::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  batches_.clear();
  pieces_.clear();
  pipelines_.reset();
  const auto fail = [](const gpu::Error& e) { utils::log(utils::LogLevel::Error, kBrushLogTarget, e.to_string()); };
  auto buffer = device.create_buffer({"Freedraw Camera Buffer", sizeof(renderer::CameraUniform),
                                      gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  auto layout = device.create_bind_group_layout(
      {"Freedraw Bind Group Layout", {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex, gpu::BindingType::UniformBuffer}}});
  if (!buffer || !layout) return;
  camera_buffer_ = *buffer;
  bind_group_layout_ = *layout;
  // This group is a fallback: draw uses it only when the pass brings no shared camera bind group.
  if (auto g = device.create_bind_group({"Freedraw Camera Bind Group", *layout, {{0, gpu::BufferBinding{*buffer}}}})) {
    camera_bind_group_ = *g;
  }
  auto pipeline_layout = device.create_pipeline_layout({"Freedraw Pipeline Layout", {*layout}});
  auto stencil_module = device.create_shader_module(
      {"Freedraw Stencil Shader", std::string(renderer::kCameraUniformGlsl) + std::string(kStencilProgram)});
  auto color_module = device.create_shader_module(
      {"Freedraw Shader", std::string(renderer::kCameraUniformGlsl) + std::string(kColorProgram)});
  if (!pipeline_layout || !stencil_module || !color_module) {
    if (!stencil_module) fail(stencil_module.error());
    if (!color_module) fail(color_module.error());
    return;
  }
  // Strides and offsets must match the floats written by freedraw_tessellate_stroke: 2 floats or 8
  // bytes for the fan, 6 floats or 24 bytes for the others, with the colour starting at byte 8.
  const gpu::VertexBufferLayout stencil_vertex{8, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x2, 0, 0}}};
  const gpu::VertexBufferLayout color_vertex{
      24, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x4, 8, 1}}};
  // Format and sample count are taken from the target here, so a target that differs in either
  // needs init_gpu again.
  const auto build = [&](const char* label, const gpu::ShaderModule& module, const char* vs, const char* fs,
                         const gpu::VertexBufferLayout& vertex, std::optional<gpu::BlendState> blend,
                         gpu::ColorWrites writes, const gpu::DepthStencilState& ds) -> std::optional<gpu::RenderPipeline> {
    gpu::RenderPipelineDescriptor d;
    d.label = label;
    d.layout = *pipeline_layout;
    d.vertex = {module, vs, {vertex}};
    d.depth_stencil = ds;
    d.sample_count = target.sample_count;
    d.fragment = gpu::FragmentState{module, fs, {gpu::ColorTargetState{target.config.format, blend, writes}}};
    auto p = device.create_render_pipeline(d);
    if (!p) {
      fail(p.error());
      return std::nullopt;
    }
    return *p;
  };
  using gpu::CompareFunction;
  using gpu::StencilOperation;
  // Front faces add one and back faces subtract one. Wrapping lets a count pass below zero and
  // return: 0 goes to 255 and back to 0, whatever the order of the triangles.
  auto stencil = build("Freedraw Stencil Pipeline", *stencil_module, "vs_stencil", "fs_stencil", stencil_vertex,
                       std::nullopt, gpu::ColorWrites::None,
                       brush_stencil(CompareFunction::Always, StencilOperation::IncrementWrap, StencilOperation::DecrementWrap, 0xFF));
  // Any count but 0 is painted, so a stroke stays filled where it crosses itself. The same pass
  // sets the pixel back to 0, so a pixel is painted once even if quads of a run overlap there.
  auto color = build("Freedraw Color Pipeline", *color_module, "vs_color", "fs_color", color_vertex,
                     gpu::BlendState::premultiplied_alpha(), gpu::ColorWrites::All,
                     brush_stencil(CompareFunction::NotEqual, StencilOperation::Zero, StencilOperation::Zero, 0xFF));
  // Neither tests nor changes the stencil, so the ribbon shows on both sides of the outline.
  auto aa = build("Freedraw AA Pipeline", *color_module, "vs_color", "fs_color", color_vertex,
                  gpu::BlendState::premultiplied_alpha(), gpu::ColorWrites::All,
                  brush_stencil(CompareFunction::Always, StencilOperation::Keep, StencilOperation::Keep, 0));
  // Writes no colour; Replace stores the stencil reference, which record sets to 0.
  auto clear = build("Freedraw Stencil Clear Pipeline", *color_module, "vs_color", "fs_color", color_vertex,
                     std::nullopt, gpu::ColorWrites::None,
                     brush_stencil(CompareFunction::Always, StencilOperation::Replace, StencilOperation::Replace, 0xFF));
  // All four or none, because record checks only pipelines_ before it uses them.
  if (stencil && color && aa && clear) pipelines_ = Pipelines{*clear, *stencil, *color, *aa};
  // Only a starting value, since both draw paths adjust it to the zoom before tessellating.
  aa_width_ = 1.5f;
}

// Drops the batches that draw has not used since the previous call, then clears the marks so that
// each remaining batch has to be drawn again to survive the next one.
void FreedrawRenderer::begin_frame() {
  std::erase_if(batches_, [](const auto& kv) { return !kv.second.used; });
  for (auto& [key, u] : batches_) u.used = false;
}

void FreedrawRenderer::update_camera(const core::Camera& camera, renderer::RenderTarget& target) {
  if (!camera_buffer_) return;
  const renderer::CameraUniform u = renderer::camera_uniform_from_camera(camera);
  (void)target.queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));
}

bool FreedrawRenderer::draws_entity(const core::World& world, Entity e) const { return world.has<FreedrawGeometry>(e); }

// The transform, the box and the parent are listed because prepare places the outline with them,
// so a change to one makes the cached points stale.
std::vector<ecs::ComponentId> FreedrawRenderer::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{
      ecs::component_id<FreedrawGeometry>(), ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>(),
      ecs::component_id<core::ZIndex>(),     ecs::component_id<core::ZOrder>(),     ecs::component_id<core::Parent>()};
  return types;
}

const FreedrawCachedStroke* FreedrawRenderer::cached(Entity e) const {
  auto it = cache_.find(e);
  return it == cache_.end() ? nullptr : &it->second;
}

// Refreshes the cache for the dirty strokes and adds a draw item for each one that still has its
// geometry and transform. Strokes outside the dirty list keep their cached points. Tessellation is
// left to draw, because the ribbon width depends on the zoom of the pass.
void FreedrawRenderer::prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
                               std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr) return;
  if (ctx.camera_changed) update_camera(ctx.camera, *ctx.gpu);
  preview_active_ = ctx.tool_state && ctx.tool_state->has_named(kFreedrawPreviewName);
  // Despawned strokes go when the tracker holds a despawn; a sweep now and then catches one
  // whose frame this renderer did not prepare.
  const core::ChangeTracker& tracker = world.tracker();
  // The counter is reached only when the first two tests fail, so without them a sweep comes at
  // the 256th call since the last one.
  if (!tracker.despawned.empty() || tracker.everything_changed || ++prepares_since_sweep_ >= 256) {
    prepares_since_sweep_ = 0;
    std::erase_if(cache_, [&](const auto& kv) { return !world.alive(kv.first); });
    std::erase_if(pieces_, [&](const auto& kv) { return !world.alive(kv.first); });
  }
  for (const Entity e : dirty) {
    const auto* g = world.get<FreedrawGeometry>(e);
    const auto* own = world.get<core::Transform>(e);
    if (g == nullptr || own == nullptr) {
      cache_.erase(e);
      continue;
    }
    const std::optional<core::Transform> t = plugin_pen_element::shown_stroke_transform(ctx.tool_state, world, e);
    // Pivot for scaling and rotation: the centre of the box, or of the raw outline if there is no
    // box. A stroke with a parent keeps (0, 0) as its pivot.
    LinePoint c{0, 0};
    if (!world.has<core::Parent>(e)) {
      const auto* box = world.get<core::BoundingBox>(e);
      const core::BoundingBox b = box ? *box : outline_bounds(g->points);
      c = {(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2};
    }
    FreedrawCachedStroke s;
    s.points.reserve(g->points.size());
    const float cs = std::cos(t->rotation), sn = std::sin(t->rotation);
    for (const LinePoint& p : g->points) {
      // Scale about the pivot first, then rotate, then translate. With pivot (10, 10), scale 2, a
      // quarter turn and no shift, point (11, 10) has the offset (2, 0), which turns into (0, 2)
      // and lands on (10, 12).
      const float dx = (p.first - c.first) * t->scale_x, dy = (p.second - c.second) * t->scale_y;
      s.points.emplace_back(dx * cs - dy * sn + c.first + t->x, dx * sn + dy * cs + c.second + t->y);
    }
    const core::BoundingBox wb = outline_bounds(s.points);
    s.min_x = wb.min_x;
    s.min_y = wb.min_y;
    s.max_x = wb.max_x;
    s.max_y = wb.max_y;
    s.color = g->color;
    // Prepared again unchanged (a refresh, an animating frame): the batch built from it stays valid.
    const auto old = cache_.find(e);
    // Points and colour are compared exactly, and any difference takes the next number. The
    // comparison has to come before the new stroke replaces the old one at the end of the loop.
    s.generation = old != cache_.end() && old->second.points == s.points && old->second.color == s.color
                       ? old->second.generation
                       : ++generation_;
    scene::DrawItem item;
    item.entity = e;
    item.plugin_id = kPluginId;
    // The outline and its fading ribbon.
    const float w = aa_width_at(ctx.camera.zoom);
    item.bounds = {s.min_x - w, s.min_y - w, s.max_x + w, s.max_y + w};
    if (const auto* local_z = world.get<core::LocalZ>(e)) item.z = static_cast<std::int32_t>(local_z->value);
    items.push_back(item);
    // Moved last, as the item's bounds are still read from s above.
    cache_[e] = std::move(s);
  }
  cached_count_ = static_cast<std::uint32_t>(cache_.size());
  std::uint32_t listed = 0;
  if (ctx.visible) {
    // Counts the cached strokes that are in the visible set; without such a set the count stays 0.
    for (const auto& [e, s] : cache_) listed += ctx.visible->contains(e) ? 1u : 0u;
  }
  listed_count_ = listed;
}

// The width is part of the batch key and of the check in piece_of, so each accepted change means
// new pieces and new batches; steps of up to 0.001 are ignored for that reason. The comparison is
// with the last accepted width, so small steps still add up. Zoom 1 gives 2 units and zoom 2 gives
// 1.
void FreedrawRenderer::set_aa_from_zoom(float zoom) {
  const float w = aa_width_at(zoom);
  if (std::abs(w - aa_width_) > 0.001f) aa_width_ = w;
}

// A mesh without strokes gives nothing. A buffer that could not be made is left empty in the
// result, and record checks for it. The ranges, slots and generations that later updates need are
// filled in by draw.
std::optional<FreedrawRenderer::Uploaded> FreedrawRenderer::upload(const gpu::Device& device, const FreedrawMesh& mesh) const {
  if (mesh.strokes.empty()) return std::nullopt;
  Uploaded u;
  u.stencil_vertices = buffer_of(device, "Freedraw Stencil Vertex Buffer", gpu::BufferUsage::Vertex, mesh.stencil_vertices);
  u.stencil_indices = buffer_of(device, "Freedraw Stencil Index Buffer", gpu::BufferUsage::Index, mesh.stencil_indices);
  u.color_vertices = buffer_of(device, "Freedraw Color Vertex Buffer", gpu::BufferUsage::Vertex, mesh.color_vertices);
  u.color_indices = buffer_of(device, "Freedraw Color Index Buffer", gpu::BufferUsage::Index, mesh.color_indices);
  u.aa_vertices = buffer_of(device, "Freedraw AA Vertex Buffer", gpu::BufferUsage::Vertex, mesh.aa_vertices);
  u.aa_indices = buffer_of(device, "Freedraw AA Index Buffer", gpu::BufferUsage::Index, mesh.aa_indices);
  u.strokes = freedraw_pass_groups(mesh.strokes);
  return u;
}

// Draws every run of an uploaded batch and returns the number of draw calls: two runs with ribbons
// make 1 + 2 * 3 = 7. The fan and quad buffers are required and their absence gives 0, while
// missing ribbon buffers only leave out the soft edge.
std::uint32_t FreedrawRenderer::record(gpu::RenderPass& rp, const gpu::BindGroup& camera, const Uploaded& u) const {
  if (!pipelines_ || !u.stencil_vertices || !u.stencil_indices || !u.color_vertices || !u.color_indices) return 0;
  // One clear under every cover quad: a stroke's paint pass zeroes every pixel it paints, so
  // the stencil is clear again for the next stroke without a pass of its own.
  std::uint32_t total_cover = 0;
  // The clear starts at index 0, so the furthest end of any run serves as its count; three quads
  // of 6 indices give 18.
  for (const FreedrawStrokeRanges& r : u.strokes) total_cover = std::max(total_cover, r.cover_first + r.cover_count);
  rp.set_pipeline(pipelines_->clear);
  // Set once for the whole batch: the clear writes this 0, and the paint passes compare the counts
  // with it.
  rp.set_stencil_reference(0);
  rp.set_bind_group(0, camera);
  rp.set_vertex_buffer(0, *u.color_vertices);
  rp.set_index_buffer(*u.color_indices, gpu::IndexFormat::Uint32);
  rp.draw_indexed(total_cover, 1, 0, 0);
  std::uint32_t calls = 1;
  for (const FreedrawStrokeRanges& r : u.strokes) {
    // Count, paint: within a run no stroke's quad reaches another's outline, so each stroke
    // alone decides the colour of its pixels, in batch order.
    rp.set_pipeline(pipelines_->stencil);
    rp.set_bind_group(0, camera);
    rp.set_vertex_buffer(0, *u.stencil_vertices);
    rp.set_index_buffer(*u.stencil_indices, gpu::IndexFormat::Uint32);
    rp.draw_indexed(r.fan_count, 1, r.fan_first, 0);
    rp.set_pipeline(pipelines_->color);
    rp.set_bind_group(0, camera);
    rp.set_vertex_buffer(0, *u.color_vertices);
    rp.set_index_buffer(*u.color_indices, gpu::IndexFormat::Uint32);
    rp.draw_indexed(r.cover_count, 1, r.cover_first, 0);
    calls += 2;
    // The ribbon follows the paint so that its full-strength middle lies over the hard edge of the
    // fill and its outer half fades away from it.
    if (u.aa_vertices && u.aa_indices && r.ribbon_count > 0) {
      rp.set_pipeline(pipelines_->aa);
      rp.set_bind_group(0, camera);
      rp.set_vertex_buffer(0, *u.aa_vertices);
      rp.set_index_buffer(*u.aa_indices, gpu::IndexFormat::Uint32);
      rp.draw_indexed(r.ribbon_count, 1, r.ribbon_first, 0);
      ++calls;
    }
  }
  return calls;
}

// Tessellates a stroke only when its generation or the ribbon width has changed since the last
// time. draw holds pointers to several pieces at once, so pieces_ must keep its elements in place
// while others are added.
const FreedrawMesh& FreedrawRenderer::piece_of(Entity e, const FreedrawCachedStroke& s) {
  Piece& piece = pieces_[e];
  if (piece.generation != s.generation || piece.aa != aa_width_) {
    // The old mesh has to be replaced by an empty one, because tessellation appends to whatever is
    // there.
    piece = Piece{s.generation, aa_width_, {}};
    freedraw_tessellate_stroke(piece.mesh, s.points, s.color, aa_width_);
    ++tessellations_;
  }
  return piece.mesh;
}

// Rewrites the vertex data of the changed strokes inside an existing batch, which spares joining
// and uploading all the others. A return of false means that the batch has to be rebuilt; some
// strokes may already have been written by then, so the caller must not draw the batch as it is.
bool FreedrawRenderer::update_in_place(const gpu::Queue& queue, Uploaded& u, std::span<const Entity> strokes,
                                       std::span<const std::uint64_t> generations) {
  // A batch stored without slots and ranges fails here and is rebuilt.
  if (u.slots.size() != strokes.size() || u.ranges.size() != strokes.size() || !u.stencil_vertices ||
      !u.color_vertices || !u.aa_vertices) {
    return false;
  }
  std::vector<std::size_t> changed;
  const auto write = [&](const gpu::Buffer& b, std::size_t at, const std::vector<float>& data) {
    // Slots count floats and the queue counts bytes, so a slot at 22 is written at byte 88.
    return queue.write_buffer(b, at * sizeof(float), std::as_bytes(std::span(data))).has_value();
  };
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    // The batch key fixes the entities and their order, so position i is the same stroke in both
    // lists.
    if (u.generations[i] == generations[i]) continue;
    const auto it = cache_.find(strokes[i]);
    if (it == cache_.end()) return false;
    const FreedrawMesh& m = piece_of(strokes[i], it->second);
    const Slot& slot = u.slots[i];
    // Same sizes: the same point count, so its indices are what the buffers hold already.
    if (m.strokes.size() != 1 || m.stencil_vertices.size() != slot.stencil_floats ||
        m.color_vertices.size() != slot.color_floats || m.aa_vertices.size() != slot.aa_floats ||
        m.stencil_indices.size() != slot.stencil_indices || m.color_indices.size() != slot.color_indices ||
        m.aa_indices.size() != slot.aa_indices) {
      return false;
    }
    if (!write(*u.stencil_vertices, slot.stencil_at, m.stencil_vertices) ||
        !write(*u.color_vertices, slot.color_at, m.color_vertices) || !write(*u.aa_vertices, slot.aa_at, m.aa_vertices)) {
      return false;
    }
    // Only the boxes are copied. The index starts in u.ranges refer to the joined buffers, while
    // those of the piece count from its own beginning.
    FreedrawStrokeRanges& r = u.ranges[i];
    const FreedrawStrokeRanges& n = m.strokes[0];
    r.x0 = n.x0, r.y0 = n.y0, r.x1 = n.x1, r.y1 = n.y1;
    r.bx0 = n.bx0, r.by0 = n.by0, r.bx1 = n.bx1, r.by1 = n.by1;
    u.generations[i] = generations[i];
    // The test for separate runs waits until the loop is done, since it must see the new boxes of
    // all changed strokes, not a mix of old and new.
    changed.push_back(i);
  }
  // A moved quad may meet another outline of its run now: then the runs are formed again.
  if (!std::ranges::all_of(changed, [&](std::size_t i) { return freedraw_run_still_apart(u.strokes, u.ranges, i); })) {
    // Built from the ranges of the single strokes, because u.strokes holds only merged runs. The
    // buffers stay as they are and just the division into calls changes.
    u.strokes = freedraw_pass_groups(u.ranges);
  }
  return true;
}

// Finds, updates or builds the buffers for this list of strokes and records them into the pass.
// The key is the ribbon width followed by the entities in order, so a panned view finds its batch
// again and an edited stroke may be updated in place, while another width, selection or order
// leads to a new batch.
void FreedrawRenderer::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) {
  const renderer::RenderTarget* target = backend.target();
  if (batch.items.empty() || !pipelines_ || target == nullptr || pass.pass == nullptr) return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  if (camera == nullptr && camera_bind_group_) camera = &*camera_bind_group_;
  if (camera == nullptr) return;
  // Has to run before the key is made, as the key begins with the bits of the width and the pieces
  // are built with it.
  set_aa_from_zoom(pass.camera.zoom);
  std::vector<std::uint64_t> key{std::bit_cast<std::uint32_t>(aa_width_)};
  std::vector<Entity> strokes;
  std::vector<std::uint64_t> generations;
  for (const scene::DrawItem& item : batch.items) {
    auto it = cache_.find(item.entity);
    // Two points or fewer enclose no area. Skipping the stroke here keeps key, strokes and
    // generations in step with each other.
    if (it == cache_.end() || it->second.points.size() <= 2) continue;
    key.push_back(item.entity.to_bits());
    strokes.push_back(item.entity);
    generations.push_back(it->second.generation);
  }
  if (strokes.empty()) return;
  auto found = batches_.find(key);
  if (found != batches_.end() && found->second.generations != generations &&
      !update_in_place(target->queue, found->second, strokes, generations)) {
    // The update failed, possibly after some writes, so the batch is dropped and built again below
    // from current pieces.
    batches_.erase(found);
    found = batches_.end();
  }
  if (found == batches_.end()) {
    std::vector<const FreedrawMesh*> parts;
    parts.reserve(strokes.size());
    // The lookup cannot miss, because strokes holds only entities that the loop above found in
    // cache_.
    for (const Entity e : strokes) parts.push_back(&piece_of(e, cache_.find(e)->second));
    // The totals are reserved up front so that joining many pieces does not keep reallocating the
    // vectors.
    std::size_t sizes[7]{};
    for (const FreedrawMesh* m : parts) {
      sizes[0] += m->stencil_vertices.size();
      sizes[1] += m->stencil_indices.size();
      sizes[2] += m->color_vertices.size();
      sizes[3] += m->color_indices.size();
      sizes[4] += m->aa_vertices.size();
      sizes[5] += m->aa_indices.size();
      sizes[6] += m->strokes.size();
    }
    FreedrawMesh mesh;
    mesh.stencil_vertices.reserve(sizes[0]);
    mesh.stencil_indices.reserve(sizes[1]);
    mesh.color_vertices.reserve(sizes[2]);
    mesh.color_indices.reserve(sizes[3]);
    mesh.aa_vertices.reserve(sizes[4]);
    mesh.aa_indices.reserve(sizes[5]);
    mesh.strokes.reserve(sizes[6]);
    std::vector<Slot> slots;
    slots.reserve(parts.size());
    for (const FreedrawMesh* m : parts) {
      // Taken before the append, while the sizes of the joined mesh are still the offsets at which
      // this piece will start.
      slots.push_back({mesh.stencil_vertices.size(), m->stencil_vertices.size(), mesh.color_vertices.size(),
                       m->color_vertices.size(), mesh.aa_vertices.size(), m->aa_vertices.size(), m->stencil_indices.size(),
                       m->color_indices.size(), m->aa_indices.size()});
      freedraw_append_piece(mesh, *m);
    }
    auto u = upload(target->device, mesh);
    if (!u) return;
    // In-place writes need one range per stroke; a batch with an empty piece is only rebuilt.
    if (mesh.strokes.size() == strokes.size()) {
      // upload has already formed the runs from this list, so it can be moved away now.
      u->ranges = std::move(mesh.strokes);
      u->slots = std::move(slots);
    }
    u->generations = std::move(generations);
    found = batches_.emplace(std::move(key), std::move(*u)).first;
  }
  // Keeps the batch through the next begin_frame.
  found->second.used = true;
  const std::uint32_t calls = record(*pass.pass, *camera, found->second);
  if (pass.draw_counter) *pass.draw_counter += calls;
}

// Goes through draw as a batch of one, so the stroke gets a key and cached buffers of its own.
void FreedrawRenderer::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

// Tessellates and uploads the stroke again on each call, since a preview has no entity or
// generation to cache it by. Its points are used without any transform and so have to be in world
// coordinates already.
void FreedrawRenderer::draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) {
  if (pass.tool_state == nullptr || pass.pass == nullptr || !pipelines_) return;
  const auto* preview = pass.tool_state->named<FreedrawPreview>(kFreedrawPreviewName);
  // Frames keep coming while the tool draws, whether or not a stroke was prepared.
  preview_active_ = preview != nullptr;
  const renderer::RenderTarget* target = backend.target();
  if (preview == nullptr || preview->points.size() <= 2 || target == nullptr) return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  if (camera == nullptr && camera_bind_group_) camera = &*camera_bind_group_;
  if (camera == nullptr) return;
  // Sets the width that the tessellation below uses, so that the preview's edge is as soft as that
  // of finished strokes at this zoom.
  set_aa_from_zoom(pass.camera.zoom);
  FreedrawMesh mesh;
  freedraw_tessellate_stroke(mesh, preview->points, preview->color, aa_width_);
  auto u = upload(target->device, mesh);
  if (!u) return;
  const std::uint32_t calls = record(*pass.pass, *camera, *u);
  if (pass.draw_counter) *pass.draw_counter += calls;
}

std::unique_ptr<scene::RenderPlugin> make_freedraw_render_plugin() { return std::make_unique<FreedrawRenderer>(); }

}  // namespace tarvel::plugin_freedraw
