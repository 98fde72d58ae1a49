/*
 * Turns marker strokes into cubic segments in world space, cuts them into chunks with a bounded
 * number of pieces, and paints each chunk as a quad with the distance shader. prepare rebuilds a
 * stroke's cache entry when its transform or geometry changed, stamps it with a new generation and
 * uploads records whose generation is behind; draw reads only those records. Overlapping chunks of
 * one stroke share a stencil bit, so translucent ink is not blended twice. The live preview goes
 * past cache and chunks with a single record rebuilt at each draw. init_gpu has to succeed before
 * anything is uploaded or drawn.
 */
#include "tarvel/plugins/highlighter/render_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "highlighter_shader.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_highlighter {

namespace {

namespace ink = plugin_pen_element;

constexpr std::string_view kMarkerLogTarget = "tarvel_plugin_highlighter::render";

constexpr ink::SdfStrokeLabels kMarkerLabels{
    "highlighter-stroke-info-buffer", "highlighter-segments-buffer",     "highlighter-cell-offsets-buffer",
    "highlighter-cell-segments-buffer", "highlighter-segments-tex",      "highlighter-cell-offsets-tex",
    "highlighter-cell-segments-tex",  "highlighter-sdf-bind-group"};

struct Box {
  float x0, y0, x1, y1;
  float w() const { return x1 - x0; }
  float h() const { return y1 - y0; }
  Box merged(const Box& o) const { return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)}; }
  // Boxes that only share an edge count as touching: 0..10 and 10..20 do.
  bool touches(const Box& o) const { return !(o.x1 < x0 || x1 < o.x0 || o.y1 < y0 || y1 < o.y0); }
};

// Box of the four control points. A cubic stays inside the hull of its controls, so this holds the
// curve, though it can be larger than the curve.
Box hull_of(const float* s) {
  return {std::min({s[0], s[2], s[4], s[6]}), std::min({s[1], s[3], s[5], s[7]}), std::max({s[0], s[2], s[4], s[6]}),
          std::max({s[1], s[3], s[5], s[7]})};
}

// Writes one record of twelve floats: four points as x, y pairs, the start and end cap flags at
// indices 8 and 9, and two zeros. kMarkerStride has to equal this length, and the fragment program
// reads the record as three vec4 texels, with the flags in the third.
void push_segment(std::vector<float>& out, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1, float sc, float ec) {
  for (float v : {p0.first, p0.second, c1.first, c1.second, c2.first, c2.second, p1.first, p1.second, sc, ec, 0.0f, 0.0f}) {
    out.push_back(v);
  }
}

// At u = 1 the first three weights are 0 and the last is 1, so the last cut of a segment lands on
// its end point and the next segment joins without a gap.
LinePoint bezier(const float* s, float u) {
  const float v = 1.0f - u;
  const float a = v * v * v, b = 3 * v * v * u, c = 3 * v * u * u, d = u * u * u;
  return {a * s[0] + b * s[2] + c * s[4] + d * s[6], a * s[1] + b * s[3] + c * s[5] + d * s[7]};
}

// `thirds` places missing controls a third along the chord; else 0.33 of it.
std::vector<float> segments_of(std::span<const LinePoint> q, const std::optional<HandleList>& handles, bool preview) {
  std::vector<float> out;
  // A stroke needs two points to have a segment; one point or none gives an empty list.
  if (q.size() < 2) return out;
  out.reserve((q.size() - 1) * kMarkerStride);
  const std::size_t n = q.size();
  for (std::size_t i = 1; i < n; ++i) {
    const LinePoint p0 = q[i - 1], p1 = q[i];
    const LinePoint d{p1.first - p0.first, p1.second - p0.second};
    LinePoint c1{p0.first + d.first / 3.0f, p0.second + d.second / 3.0f};
    LinePoint c2{p1.first - d.first / 3.0f, p1.second - d.second / 3.0f};
    if (handles) {
      // The handle list may be shorter than the points; a point past its end counts as one without
      // handles.
      const PointHandles* h0 = i - 1 < handles->size() ? &(*handles)[i - 1] : nullptr;
      const PointHandles* h1 = i < handles->size() ? &(*handles)[i] : nullptr;
      // With a handle list, a side that has no handle puts its control on the end point in the
      // preview and 0.33 of the chord along in a placed stroke: 0 or 33 units for a chord of 100.
      // Without a list both use exact thirds.
      const float f = preview ? 0.0f : 0.33f;
      c1 = h0 && h0->out ? LinePoint{p0.first + h0->out->first, p0.second + h0->out->second}
                         : LinePoint{p0.first + f * d.first, p0.second + f * d.second};
      c2 = h1 && h1->in ? LinePoint{p1.first + h1->in->first, p1.second + h1->in->second}
                        : LinePoint{p1.first - f * d.first, p1.second - f * d.second};
    }
    // Only the stroke's two ends are caps; a stroke of one segment has both flags set. The shader
    // paints hard-edged around the other ends, where segments join.
    push_segment(out, p0, c1, c2, p1, i == 1 ? 1.0f : 0.0f, i == n - 1 ? 1.0f : 0.0f);
  }
  return out;
}

const gpu::BindGroup* camera_of(const scene::PassContext& pass, const std::optional<gpu::BindGroup>& own) {
  if (pass.shared_camera_bind_group) return pass.shared_camera_bind_group;
  return own ? &*own : nullptr;
}

void reset_scissor(const scene::PassContext& pass) {
  const scene::PixelRect s = pass.scissor_or_target();
  pass.pass->set_scissor_rect(s.x, s.y, s.width, s.height);
}

// Both faces get the same test, and pixels that fail it keep their value. The write mask holds
// just the marker's bit, so the other stencil bits are left as they were.
gpu::DepthStencilState marker_stencil(gpu::CompareFunction compare, gpu::StencilOperation pass_op, std::uint32_t read) {
  gpu::DepthStencilState state = ink::board_pass_passthrough_stencil();
  const gpu::StencilFaceState face{compare, gpu::StencilOperation::Keep, gpu::StencilOperation::Keep, pass_op};
  state.stencil_front = face;
  state.stencil_back = face;
  state.stencil_read_mask = read;
  state.stencil_write_mask = kMarkerStencilBit;
  return state;
}

}  // namespace

std::vector<float> marker_segments(std::span<const LinePoint> q, const std::optional<HandleList>& handles) {
  return segments_of(q, handles, true);
}

std::vector<float> marker_world_segments(const HighlighterGeometry& g, const core::Transform& t, LinePoint c) {
  std::vector<LinePoint> placed;
  placed.reserve(g.points.size());
  for (const LinePoint& p : g.points) placed.push_back(ink::place_stroke_point(p, t, c));
  std::optional<HandleList> turned = g.handles;
  // Handles are offsets from their point, so they are scaled and then rotated but not moved. With
  // scale 2 and a quarter turn, the handle (10, 0) becomes (0, 20).
  if (turned) {
    const float cs = std::cos(t.rotation), sn = std::sin(t.rotation);
    const auto turn = [&](std::optional<LinePoint>& side) {
      if (!side) return;
      const float dx = side->first * t.scale_x, dy = side->second * t.scale_y;
      side = LinePoint{dx * cs - dy * sn, dx * sn + dy * cs};
    };
    for (PointHandles& h : *turned) {
      turn(h.in);
      turn(h.out);
    }
  }
  return segments_of(placed, turned, false);
}

// The box covers the control points alone, without the band's width; users add half the thickness
// themselves. Without segments the box keeps its default values.
SdfStrokeInfo marker_info(std::span<const float> segments, const StrokeColor& color, float thickness) {
  SdfStrokeInfo info;
  const std::size_t n = segments.size() / kMarkerStride;
  if (n > 0) {
    Box b = hull_of(segments.data());
    for (std::size_t s = 1; s < n; ++s) b = b.merged(hull_of(segments.data() + s * kMarkerStride));
    info.bbox_min[0] = b.x0;
    info.bbox_min[1] = b.y0;
    info.bbox_max[0] = b.x1;
    info.bbox_max[1] = b.y1;
  }
  std::copy(color.begin(), color.end(), info.color);
  info.thickness = thickness;
  info.segment_count = static_cast<std::uint32_t>(n);
  return info;
}

// Cuts segments into short pieces, groups the pieces by tile and returns one chunk for each tile
// that owns some. Here m is the band's width in world units. The result is empty for no segments
// and for coordinates that became infinite; reduced, when given, tells that pieces were left out.
std::vector<StrokeChunk> chunk_marker_segments(std::span<const float> segments, float m, const StrokeColor& color,
                                              bool* reduced) {
  if (reduced) *reduced = false;
  // Target length of a piece: three band widths, held between 48 and 72. A width of 8 gives 48, 20
  // gives 60 and 40 gives 72.
  const float q = std::clamp(3.0f * m, 48.0f, 72.0f);
  std::vector<float> pieces;
  const std::size_t n = segments.size() / kMarkerStride;
  // Long curves are cut into at most 16 pieces, fewer when the stroke is long, so the pieces stay bounded.
  const int most = static_cast<int>(std::clamp<std::size_t>(kMaxMarkerPieces / std::max<std::size_t>(n, 1), 1, 16));
  for (std::size_t s = 0; s < n; ++s) {
    const float* seg = segments.data() + s * kMarkerStride;
    const Box h = hull_of(seg);
    const float parts = std::ceil(std::max(h.w(), h.h()) / q);
    // The negated comparison also sends NaN and infinity to `most`, so they never reach the cast
    // to int, where they would be undefined. A hull 300 wide with q = 60 gives 5 pieces if `most`
    // allows it; a hull of size 0 gives 1.
    const int k = !(parts < static_cast<float>(most)) ? most : std::max(1, static_cast<int>(parts));
    if (k == 1) {
      // A segment that needs no cut is copied as it is and stays curved; the cut ones below become
      // straight chords.
      pieces.insert(pieces.end(), seg, seg + kMarkerStride);
      continue;
    }
    LinePoint from{seg[0], seg[1]};
    for (int j = 1; j <= k; ++j) {
      const LinePoint to = bezier(seg, static_cast<float>(j) / static_cast<float>(k));
      const LinePoint d{to.first - from.first, to.second - from.second};
      // Controls at the thirds make the cubic a straight line. The first piece takes over the
      // segment's start flag and the last its end flag; the cuts between them are joins, not caps.
      push_segment(pieces, from, {from.first + d.first / 3.0f, from.second + d.second / 3.0f},
                   {from.first + 2.0f * d.first / 3.0f, from.second + 2.0f * d.second / 3.0f}, to,
                   j == 1 && seg[8] > 0.5f ? 1.0f : 0.0f, j == k && seg[9] > 0.5f ? 1.0f : 0.0f);
      from = to;
    }
  }
  const std::size_t count = pieces.size() / kMarkerStride;
  if (count == 0) return {};
  std::vector<Box> hulls(count);
  float far = 0;
  for (std::size_t i = 0; i < count; ++i) {
    hulls[i] = hull_of(pieces.data() + i * kMarkerStride);
    far = std::max({far, std::abs(hulls[i].x0), std::abs(hulls[i].y0), std::abs(hulls[i].x1), std::abs(hulls[i].y1)});
  }
  // A chunk's quad reaches half a band past its box, and a neighbour's ink half a band from its
  // own line, so pieces up to about one width away can colour a chunk's pixels.
  const float reach = std::max(m, 1.0f);
  // Points a transform threw past the floats' range draw nothing.
  if (!std::isfinite(far) || !std::isfinite(q) || !std::isfinite(reach)) {
    if (reduced) *reduced = true;
    return {};
  }

  // Chunks are square tiles of the plane: a piece belongs to the tile of its centre, and a chunk
  // also holds the pieces of other tiles within reach of its own. Tiles grow until each piece
  // touches a few of them and the chunks are bounded, so the work stays linear in the pieces.
  float tile = std::max({q, reach, far / 1073741824.0f});
  using Key = std::uint64_t;
  // The tile is at least far / 2^30, which keeps an index near ±2^30 at most and leaves room in 32
  // bits once `key` has shifted it. Doubling the tile only makes indices smaller.
  const auto cell = [&](float v) { return static_cast<std::int64_t>(std::floor(v / tile)); };
  // Packs x into the high and y into the low 32 bits, each shifted by 2^31 so negative indices
  // sort before positive ones. The cell (-1, 0) becomes 2147483647 and 2147483648. Sorted keys
  // therefore run by x and then y, which the neighbour scan below relies on.
  const auto key = [](std::int64_t x, std::int64_t y) {
    return (static_cast<Key>(x + (std::int64_t{1} << 31)) << 32) | static_cast<Key>(y + (std::int64_t{1} << 31));
  };
  std::vector<std::pair<Key, std::uint32_t>> owners(count);
  // For 1,000 pieces this allows 8,096 entries. The budget can be met by doubling: once a tile is
  // larger than all coordinates, only the four cells around the origin remain, so a piece touches
  // at most 4.
  const std::uint64_t touch_budget = 4 * std::uint64_t{count} + 4096;
  for (;;) {
    std::uint64_t touches = 0;
    for (const Box& h : hulls) {
      touches += std::uint64_t(cell(h.x1) - cell(h.x0) + 1) * std::uint64_t(cell(h.y1) - cell(h.y0) + 1);
      if (touches > touch_budget) break;
    }
    if (touches <= touch_budget) {
      for (std::size_t i = 0; i < count; ++i) {
        const Box& h = hulls[i];
        // The centre lies in one cell, so each piece has exactly one owner even when its hull
        // spans several tiles.
        owners[i] = {key(cell((h.x0 + h.x1) / 2), cell((h.y0 + h.y1) / 2)), static_cast<std::uint32_t>(i)};
      }
      std::ranges::sort(owners);
      std::size_t tiles = 0;
      // Sorting put equal keys side by side, so counting the places where the key changes counts
      // the tiles.
      for (std::size_t i = 0; i < count; ++i) tiles += i == 0 || owners[i].first != owners[i - 1].first ? 1 : 0;
      if (tiles <= kMaxMarkerChunks) break;
    }
    tile *= 2.0f;
  }
  std::vector<std::pair<Key, std::uint32_t>> bins;
  // Lists a piece under each cell its hull touches. The loop above already kept this total within
  // touch_budget.
  for (std::size_t i = 0; i < count; ++i) {
    const Box& h = hulls[i];
    for (std::int64_t x = cell(h.x0); x <= cell(h.x1); ++x)
      for (std::int64_t y = cell(h.y0); y <= cell(h.y1); ++y) bins.emplace_back(key(x, y), static_cast<std::uint32_t>(i));
  }
  std::ranges::sort(bins);

  struct Group {
    std::size_t begin, end;  // in `owners`
    Box box;
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i;
    Box box = hulls[owners[i].second];
    while (j < count && owners[j].first == owners[i].first) box = box.merged(hulls[owners[j++].second]);
    // The box is that of the owned pieces, not of the tile, so it can stick out of the tile or be
    // much smaller.
    groups.push_back({i, j, box});
    i = j;
  }
  // In stroke order: the chunk of the stroke's start comes first.
  std::ranges::sort(groups, {}, [&](const Group& g) { return owners[g.begin].second; });

  // Picks `room` of `all` evenly; true when some were left out.
  const auto thin = [](std::vector<std::uint32_t>& all, std::size_t room) {
    if (all.size() <= room) return false;
    std::vector<std::uint32_t> kept;
    kept.reserve(room);
    // Ten entries with room for four keep those at 0, 2, 5 and 7, spread over the stroke rather
    // than cut off at its end.
    for (std::size_t r = 0; r < room; ++r) kept.push_back(all[r * all.size() / room]);
    all = std::move(kept);
    return true;
  };
  std::vector<StrokeChunk> chunks;
  chunks.reserve(groups.size());
  std::vector<std::uint32_t> seen(count, 0);
  std::vector<std::uint32_t> own, near_ones;
  for (std::size_t c = 0; c < groups.size(); ++c) {
    const Group& g = groups[c];
    // Stamps start at 1 because `seen` starts at 0. A new stamp for each chunk makes older marks
    // stale without clearing the array.
    const auto stamp = static_cast<std::uint32_t>(c + 1);
    own.clear();
    near_ones.clear();
    for (std::size_t i = g.begin; i < g.end; ++i) {
      own.push_back(owners[i].second);
      seen[owners[i].second] = stamp;
    }
    std::ranges::sort(own);
    // The first chunk to paint a pixel claims it in the stencil, even with a soft, partly covered
    // edge. Each chunk therefore needs the neighbouring pieces too, or the pixels where chunks
    // meet would keep that faint edge.
    const Box near{g.box.x0 - reach, g.box.y0 - reach, g.box.x1 + reach, g.box.y1 + reach};
    const std::int64_t ty0 = cell(near.y0), ty1 = cell(near.y1);
    std::size_t scanned = 0;
    for (std::int64_t x = cell(near.x0); x <= cell(near.x1) && scanned < kMaxChunkScan; ++x) {
      // Within one column x the cells from ty0 to ty1 form one unbroken run of keys, so a single
      // search finds its start. Entries count towards the scan limit even if their piece was
      // already seen.
      auto it = std::ranges::lower_bound(bins, std::pair<Key, std::uint32_t>{key(x, ty0), 0});
      for (; it != bins.end() && it->first <= key(x, ty1) && scanned < kMaxChunkScan; ++it, ++scanned) {
        const std::uint32_t i = it->second;
        if (seen[i] == stamp) continue;
        seen[i] = stamp;
        // Sharing a cell only means being roughly close; the box test decides.
        if (near.touches(hulls[i])) near_ones.push_back(i);
      }
      if (scanned >= kMaxChunkScan && reduced) *reduced = true;
    }
    std::ranges::sort(near_ones);
    // Owned pieces take at most three quarters of the room and neighbours whatever is left, so the
    // two together never exceed kMaxChunkPieces.
    bool cut = thin(own, kMaxChunkPieces * 3 / 4);
    // thin comes first in the expression on purpose: after `cut ||` it would be skipped whenever
    // the owned pieces had been thinned, and the neighbours would stay unbounded.
    cut = thin(near_ones, kMaxChunkPieces - own.size()) || cut;
    if (cut && reduced) *reduced = true;
    StrokeChunk chunk;
    chunk.segments.reserve((own.size() + near_ones.size()) * kMarkerStride);
    for (const auto* list : {&own, &near_ones}) {
      for (std::uint32_t i : *list) {
        const float* p = pieces.data() + std::size_t{i} * kMarkerStride;
        chunk.segments.insert(chunk.segments.end(), p, p + kMarkerStride);
      }
    }
    // The quad is sized by the owned pieces alone. Neighbours are in the segments and in the
    // count, so they shape the distance but do not widen the area this chunk paints.
    chunk.info = marker_info({}, color, m);
    chunk.info.bbox_min[0] = g.box.x0;
    chunk.info.bbox_min[1] = g.box.y0;
    chunk.info.bbox_max[0] = g.box.x1;
    chunk.info.bbox_max[1] = g.box.y1;
    chunk.info.segment_count = static_cast<std::uint32_t>(chunk.segments.size() / kMarkerStride);
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

std::string_view HighlighterRenderer::id() const { return kPluginId; }

void HighlighterRenderer::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  auto camera = ink::make_sdf_camera(device, "highlighter_element");
  if (!camera) return;
  camera_layout_ = camera->layout;
  camera_buffer_ = camera->buffer;
  camera_bind_group_ = camera->bind_group;
  // The painting pipeline passes only where the marker's bit is not yet set and then sets it; the
  // clearing one always passes and zeroes it.
  const ink::SdfPipelineSpec spec{
      "highlighter-sdf",
      "highlighter-sdf-pipeline",
      "highlighter-sdf-pipeline-layout",
      "highlighter-sdf-bind-group-layout",
      "highlighter-sdf-webgl2-compat-vertex-buffer",
      kHighlighterFragmentBody,
      marker_stencil(gpu::CompareFunction::NotEqual, gpu::StencilOperation::Replace, kMarkerStencilBit),
      gpu::BlendState::premultiplied_alpha(),
      marker_stencil(gpu::CompareFunction::Always, gpu::StencilOperation::Zero, 0)};
  shared_ = ink::make_sdf_shared(target, *camera_layout_, spec, kMarkerStride, false, kMarkerLabels);
  // Records belong to the device they were made on. With none left, the next prepare uploads all
  // cached strokes again.
  gpu_strokes_.clear();
  preview_.reset();
  if (shared_) preview_.emplace(device, *shared_);
}

bool HighlighterRenderer::draws_entity(const core::World& world, Entity e) const {
  return world.has<HighlighterGeometry>(e);
}

// The bounding box is watched as well because prepare takes from it the centre used to place the
// points.
std::vector<ecs::ComponentId> HighlighterRenderer::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<HighlighterGeometry>(),
                                                   ecs::component_id<core::Transform>(),
                                                   ecs::component_id<core::BoundingBox>()};
  return types;
}

const StrokeCacheEntry* HighlighterRenderer::cache_entry(Entity e) const {
  auto it = strokes_.find(e);
  return it == strokes_.end() ? nullptr : &it->second;
}

// Null means nothing was uploaded for the entity; a stroke with fewer than two points can have an
// empty list instead.
const std::vector<SdfStrokeRecord>* HighlighterRenderer::records(Entity e) const {
  auto it = gpu_strokes_.find(e);
  return it == gpu_strokes_.end() ? nullptr : &it->second.first;
}

void HighlighterRenderer::prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
                                  std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr) return;
  if (ctx.tool_state == nullptr) {
    last_preview_points_ = 0;
  } else if (const auto* p = ctx.tool_state->named<HighlighterStrokePreview>(kHighlighterPreviewName);
             p && p->points.size() != last_preview_points_) {
    last_preview_points_ = p->points.size();
  }
  for (const Entity e : dirty) {
    const auto* g = world.get<HighlighterGeometry>(e);
    if (g == nullptr) continue;
    const std::optional<core::Transform> t = ink::shown_stroke_transform(ctx.tool_state, world, e);
    if (!t) continue;
    StrokeCacheEntry& entry = strokes_[e];
    // Generation 0 marks an entry that strokes_[e] has just created, since real generations start
    // at 1.
    const bool same = entry.generation != 0 && entry.key_transform == *t && entry.key_geometry == *g;
    if (!same) {
      const auto* box = world.get<core::BoundingBox>(e);
      const LinePoint c = ink::box_center(box ? *box : ink::stroke_local_bounds(g->points, g->handles, g->thickness));
      // The band has one width, so the larger absolute scale sets it: scales 2 and -3 with
      // thickness 20 give 60.
      const float m = std::max(std::abs(t->scale_x), std::abs(t->scale_y)) * g->thickness;
      if (g->points.size() >= 2) {
        const std::vector<float> world_segments = marker_world_segments(*g, *t, c);
        entry.info = marker_info(world_segments, g->color, m);
        bool reduced = false;
        entry.chunks = chunk_marker_segments(world_segments, m, g->color, &reduced);
        // warned_ is shared with the check after the upload, so a stroke is logged once, whichever
        // limit it hits first.
        if (reduced && warned_.insert(e).second) {
          utils::log(utils::LogLevel::Warn, kMarkerLogTarget,
                     "marker stroke " + std::to_string(e.to_bits()) + " is drawn reduced: too many pieces in one place");
        }
      } else {
        entry.info = marker_info({}, g->color, g->thickness);
        entry.chunks.clear();
      }
      entry.generation = ++generation_;
      entry.key_transform = *t;
      entry.key_geometry = *g;
      pending_.push_back(e);
    }
    scene::DrawItem item;
    item.entity = e;
    item.plugin_id = kPluginId;
    // Half the band and the soft edge of about two pixels past it, as the quad reaches.
    const float h = entry.info.thickness * 0.5f + ink::sdf_soft_edge(ctx.camera);
    item.bounds = {entry.info.bbox_min[0] - h, entry.info.bbox_min[1] - h, entry.info.bbox_max[0] + h,
                   entry.info.bbox_max[1] + h};
    if (const auto* local_z = world.get<core::LocalZ>(e)) item.z = static_cast<std::int32_t>(local_z->value);
    items.push_back(item);
  }
  // Records of despawned strokes go when the tracker holds a despawn; a sweep now and then
  // catches one whose frame this renderer did not prepare.
  const core::ChangeTracker& tracker = world.tracker();
  if (!tracker.despawned.empty() || tracker.everything_changed || ++prepares_since_sweep_ >= 256) {
    // The counter only advances on calls without another reason to sweep, and each sweep starts it
    // again.
    prepares_since_sweep_ = 0;
    std::erase_if(strokes_, [&](const auto& kv) { return !world.alive(kv.first); });
    std::erase_if(gpu_strokes_, [&](const auto& kv) { return !world.alive(kv.first); });
    std::erase_if(warned_, [&](Entity e) { return !world.alive(e); });
  }
  std::vector<Entity> pending = std::exchange(pending_, {});
  if (!shared_) return;
  const gpu::Device& device = ctx.gpu->device;
  // Only the strokes rebuilt here upload, unless records are missing (a new device, the first frame).
  if (gpu_strokes_.size() != strokes_.size()) {
    // Both maps are keyed by entity and swept together, so differing sizes mean a cached stroke
    // has no records. Queueing all of them is cheap, as the generation check below skips the
    // current ones. This also picks up strokes whose pending list was dropped while there was no
    // pipeline.
    pending.clear();
    for (const auto& kv : strokes_) pending.push_back(kv.first);
  }
  for (const Entity e : pending) {
    auto found = strokes_.find(e);
    if (found == strokes_.end()) continue;
    StrokeCacheEntry& entry = found->second;
    auto& [recs, generation] = gpu_strokes_[e];
    if (generation == entry.generation) continue;
    // Existing records are kept and refilled; only the difference in number is removed or created.
    if (recs.size() > entry.chunks.size()) recs.resize(entry.chunks.size());
    while (recs.size() < entry.chunks.size()) recs.emplace_back(device, *shared_);
    for (std::size_t i = 0; i < entry.chunks.size(); ++i) {
      // Copied, not moved: the cache entry has to keep its chunks for a later upload to a new
      // device.
      recs[i].segments = entry.chunks[i].segments;
      recs[i].info = entry.chunks[i].info;
      recs[i].dirty = true;
      recs[i].upload(device, ctx.gpu->queue, *shared_);
      // Whether the grid was reduced is asked only after upload.
      if (recs[i].grid().reduced && warned_.insert(e).second) {
        utils::log(utils::LogLevel::Warn, kMarkerLogTarget,
                   "marker stroke " + std::to_string(e.to_bits()) + " is drawn reduced: too many pieces in one place");
      }
    }
    generation = entry.generation;
  }
}

// Paints one stroke and returns its number of painted quads, without those that clear the stencil.
// With clip each record gets a scissor around its own reach, and records out of view are dropped;
// otherwise the whole pass area is used. Callers check clear_pipeline first, since the stencil
// path dereferences it.
std::uint32_t HighlighterRenderer::draw_stroke(std::span<const SdfStrokeRecord> recs, gpu::RenderPass& rp,
                                               const gpu::BindGroup& camera, const scene::PassContext& pass, bool clip,
                                               PassState& state) {
  const core::Camera& cam = pass.camera;
  const float zoom = cam.zoom > 0 ? cam.zoom : 1.0f;
  // The visible world rectangle: a viewport 100 wide at zoom 2 around x = 50 shows 25 to 75.
  const float vx0 = cam.x - cam.viewport_width / 2 / zoom, vx1 = cam.x + cam.viewport_width / 2 / zoom;
  const float vy0 = cam.y - cam.viewport_height / 2 / zoom, vy1 = cam.y + cam.viewport_height / 2 / zoom;
  // Within the pass's own scissor: a repaint's rectangle stays the most a chunk may touch.
  const scene::PixelRect area = pass.scissor_or_target();
  std::vector<std::pair<const SdfStrokeRecord*, Scissor>>& drawn = scratch_;
  drawn.clear();
  for (const SdfStrokeRecord& r : recs) {
    if (!r.drawable()) continue;
    Scissor s{area.x, area.y, area.width, area.height};
    if (clip) {
      // The quad's reach: half the band and the soft edge.
      const float h = r.info.thickness / 2 + ink::sdf_soft_edge(cam);
      const float x0 = std::max(r.info.bbox_min[0] - h, vx0), x1 = std::min(r.info.bbox_max[0] + h, vx1);
      const float y0 = std::max(r.info.bbox_min[1] - h, vy0), y1 = std::min(r.info.bbox_max[1] + h, vy1);
      if (!(x0 < x1) || !(y0 < y1)) continue;
      const auto sx = [&](float x) { return (cam.viewport_width / 2 + (x - cam.x) * zoom) * pass.scale_factor; };
      const auto sy = [&](float y) { return (cam.viewport_height / 2 + (y - cam.y) * zoom) * pass.scale_factor; };
      // Clamping to the pass area comes before the casts below, so a negative position is never
      // converted to unsigned.
      const float left = std::max(sx(x0), float(area.x)), top = std::max(sy(y0), float(area.y));
      const float right = std::min(sx(x1), float(area.x + area.width));
      const float bottom = std::min(sy(y1), float(area.y + area.height));
      if (!(left < right) || !(top < bottom)) continue;
      // Rounds outwards to keep partly covered pixels: 10.3 to 20.2 becomes 10 to 21, a width of
      // 11.
      const auto l = static_cast<std::uint32_t>(std::floor(left)), t = static_cast<std::uint32_t>(std::floor(top));
      const auto rr = static_cast<std::uint32_t>(std::ceil(right)), b = static_cast<std::uint32_t>(std::ceil(bottom));
      if (l >= rr || t >= b) continue;
      s = {l, t, rr - l, b - t};
    }
    drawn.emplace_back(&r, s);
  }
  if (drawn.empty()) return 0;
  // One quad paints each of its pixels once by itself; only chunks that overlap need the bit.
  if (drawn.size() == 1 && shared_->plain_pipeline) {
    const auto& [r, sc] = drawn.front();
    // Stays set from stroke to stroke, so a run of single-quad strokes binds pipeline, camera and
    // vertex buffer once.
    if (!state.plain_bound) {
      rp.set_pipeline(*shared_->plain_pipeline);
      rp.set_bind_group(0, camera);
      rp.set_vertex_buffer(0, shared_->compat_buffer);
      state.plain_bound = true;
    }
    rp.set_scissor_rect(sc.x, sc.y, sc.w, sc.h);
    state.scissored = true;
    (void)r->draw_bound(rp);
    return 1;
  }
  // The draws below are given their own pipeline state, so the next plain stroke has to bind
  // again.
  state.plain_bound = false;
  rp.set_stencil_reference(kMarkerStencilBit);
  for (const auto& [r, sc] : drawn) {
    rp.set_scissor_rect(sc.x, sc.y, sc.w, sc.h);
    (void)r->draw(rp, camera, *shared_);
  }
  // The bit goes again under the same quads, so the next stroke paints freely.
  for (const auto& [r, sc] : drawn) {
    // Uses the same scissors as the painting loop, so the clearing covers the pixels that loop
    // could have marked.
    rp.set_scissor_rect(sc.x, sc.y, sc.w, sc.h);
    (void)r->draw(rp, camera, *shared_, &*shared_->clear_pipeline);
  }
  rp.set_scissor_rect(area.x, area.y, area.width, area.height);
  return static_cast<std::uint32_t>(drawn.size());
}

void HighlighterRenderer::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch,
                               scene::PassContext& pass) {
  if (backend.target() == nullptr || pass.pass == nullptr || !shared_ || !shared_->clear_pipeline) return;
  const gpu::BindGroup* camera = camera_of(pass, camera_bind_group_);
  if (camera == nullptr) return;
  PassState state;
  std::uint32_t n = 0;
  for (const scene::DrawItem& item : batch.items) {
    auto it = gpu_strokes_.find(item.entity);
    // An item whose stroke has no records yet is skipped.
    if (it == gpu_strokes_.end()) continue;
    n += draw_stroke(it->second.first, *pass.pass, *camera, pass, true, state);
  }
  // The next renderer finds the scissor the pass held.
  if (state.scissored) reset_scissor(pass);
  if (pass.draw_counter) *pass.draw_counter += n;
}

void HighlighterRenderer::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                     scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

void HighlighterRenderer::draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) {
  if (pass.tool_state == nullptr || pass.pass == nullptr || !preview_ || !shared_ || !shared_->clear_pipeline) return;
  const auto* p = pass.tool_state->named<HighlighterStrokePreview>(kHighlighterPreviewName);
  const renderer::RenderTarget* target = backend.target();
  if (p == nullptr || p->points.size() < 2 || target == nullptr) return;
  const gpu::BindGroup* camera = camera_of(pass, camera_bind_group_);
  if (camera == nullptr) return;
  // The whole live stroke is one record without chunks, so it can take the single-quad path. Its
  // points are used as they are, with no transform.
  preview_->segments = marker_segments(p->points, p->handles);
  preview_->info = marker_info(preview_->segments, p->color, p->thickness);
  // The live stroke's box is grown by half its band.
  const float h = p->thickness / 2;
  preview_->info.bbox_min[0] -= h;
  preview_->info.bbox_min[1] -= h;
  preview_->info.bbox_max[0] += h;
  preview_->info.bbox_max[1] += h;
  preview_->dirty = true;
  preview_->upload(target->device, target->queue, *shared_);
  PassState state;
  const std::uint32_t n = draw_stroke(std::span(&*preview_, 1), *pass.pass, *camera, pass, false, state);
  // Only the single-quad path sets this flag; the stencil path puts the scissor back itself.
  if (state.scissored) reset_scissor(pass);
  if (pass.draw_counter) *pass.draw_counter += n;
}

std::unique_ptr<scene::RenderPlugin> make_highlighter_render_plugin() { return std::make_unique<HighlighterRenderer>(); }

}  // namespace tarvel::plugin_highlighter
