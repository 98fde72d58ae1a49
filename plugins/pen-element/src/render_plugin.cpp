/*
 * Turns pen strokes into cubic segments in world space and draws them through the shared
 * distance-field code. prepare places each dirty stroke by its shown transform, stores the result
 * in cache_ with a new version and emits a draw item, then uploads the cached strokes whose
 * version differs from the one in records_. draw only looks up those records, so prepare must have
 * run first. The stroke in progress takes its own path through draw_preview, with a single
 * reusable record.
 */
#include "tarvel/plugins/pen-element/render_plugin.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "pen_shader.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/plugins/pen-element/stroke_json.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_pen_element {

namespace {

constexpr std::string_view kPenLogTarget = "tarvel_plugin_pen_element::render";

constexpr SdfStrokeLabels kPenLabels{"pen-sdf-stroke-info-buffer", "pen-sdf-segments-buffer",
                                     "pen-sdf-cell-offsets-buffer", "pen-sdf-cell-segments-buffer",
                                     "pen-sdf-segments-tex",       "pen-sdf-cell-offsets-tex",
                                     "pen-sdf-cell-segments-tex",  "pen-sdf-bind-group"};

// Fills only what the segments and style determine; the grid fields are set later, when the record
// is uploaded. Eight floats make one segment, so 24 floats count as 3.
SdfStrokeInfo pen_info(const PenSegments& s, const StrokeColor& color, float thickness) {
  SdfStrokeInfo info;
  info.bbox_min[0] = s.min_x;
  info.bbox_min[1] = s.min_y;
  info.bbox_max[0] = s.max_x;
  info.bbox_max[1] = s.max_y;
  std::copy(color.begin(), color.end(), info.color);
  info.thickness = thickness;
  info.segment_count = static_cast<std::uint32_t>(s.segments.size() / 8);
  return info;
}

// Scales first, then rotates, with no translation because a handle is relative to its point. With
// scale 2 and a quarter turn, (0, 5) becomes (-10, 0).
LinePoint turn_offset(LinePoint d, const core::Transform& t) {
  const float dx = d.first * t.scale_x, dy = d.second * t.scale_y;
  const float cs = std::cos(t.rotation), sn = std::sin(t.rotation);
  return {dx * cs - dy * sn, dx * sn + dy * cs};
}

}  // namespace

// Makes one cubic per pair of neighbouring points, stored as eight floats: start, two control
// points, end. Fewer than two points give no segments and the default box.
PenSegments pen_segments(std::span<const LinePoint> q, const std::optional<HandleList>& handles) {
  PenSegments out;
  if (q.size() < 2) return out;
  out.min_x = out.max_x = q[0].first;
  out.min_y = out.max_y = q[0].second;
  const auto add = [&](LinePoint p) {
    out.min_x = std::min(out.min_x, p.first);
    out.min_y = std::min(out.min_y, p.second);
    out.max_x = std::max(out.max_x, p.first);
    out.max_y = std::max(out.max_y, p.second);
  };
  out.segments.reserve((q.size() - 1) * 8);
  for (std::size_t i = 0; i + 1 < q.size(); ++i) {
    const LinePoint a = q[i], b = q[i + 1];
    const LinePoint d{b.first - a.first, b.second - a.second};
    // Straight pieces are written as cubics too, with control points at 0.33 and 0.66 of the way,
    // so the shader has one kind of segment to handle.
    LinePoint c1{a.first + 0.33f * d.first, a.second + 0.33f * d.second};
    LinePoint c2{a.first + 0.66f * d.first, a.second + 0.66f * d.second};
    if (handles) {
      // The handle list may be shorter than the point list; points past its end are treated as
      // having no handles.
      const PointHandles* h0 = i < handles->size() ? &(*handles)[i] : nullptr;
      const PointHandles* h1 = i + 1 < handles->size() ? &(*handles)[i + 1] : nullptr;
      c1 = h0 && h0->out ? LinePoint{a.first + h0->out->first, a.second + h0->out->second} : c1;
      // With a handle list present but no incoming handle here, the control point sits 0.33 back
      // from the end. From x = 0 to x = 100 that is 67, against 66 when there is no list at all.
      c2 = h1 && h1->in ? LinePoint{b.first + h1->in->first, b.second + h1->in->second}
                        : LinePoint{b.first - 0.33f * d.first, b.second - 0.33f * d.second};
      // A cubic stays within the hull of its four control points, so adding these to the box is
      // enough to contain the curve. Without handles they lie on the line between a and b and
      // cannot widen it.
      add(c1);
      add(c2);
    }
    add(a);
    add(b);
    for (float v : {a.first, a.second, c1.first, c1.second, c2.first, c2.second, b.first, b.second}) out.segments.push_back(v);
  }
  return out;
}

std::string_view PenElementRenderPlugin::id() const { return kPluginId; }

void PenElementRenderPlugin::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  auto camera = make_sdf_camera(device, "pen_element");
  // The pipeline layout below needs the camera layout, so nothing further is built without it. The
  // camera's buffer and bind group may still be empty.
  if (!camera) return;
  camera_layout_ = camera->layout;
  camera_buffer_ = camera->buffer;
  camera_bind_group_ = camera->bind_group;
  const SdfPipelineSpec spec{"pen-sdf",
                             "pen-sdf-pipeline",
                             "pen-sdf-pipeline-layout",
                             "pen-sdf-bind-group-layout",
                             "pen-sdf-webgl2-compat-vertex-buffer",
                             kPenFragmentBody,
                             board_pass_passthrough_stencil(),
                             gpu::BlendState::alpha_blending(),
                             std::nullopt};
  // The 8 is the number of floats per segment and must match what pen_segments writes; true
  // selects the doubling growth of the buffers.
  shared_ = make_sdf_shared(target, *camera_layout_, spec, 8, true, kPenLabels);
  // Records hold objects of the device they were made on, so they are dropped here. cache_ stays,
  // and prepare makes a record for each entry lacking one, even for strokes that are not dirty.
  records_.clear();
  preview_.reset();
  if (shared_) preview_.emplace(device, *shared_);
}

bool PenElementRenderPlugin::draws_entity(const core::World& world, Entity e) const { return world.has<PenGeometry>(e); }

std::vector<ecs::ComponentId> PenElementRenderPlugin::watched_component_types() const {
  // These are the components prepare reads to shape a stroke: the box counts because its centre is
  // the pivot for scale and rotation.
  static const std::vector<ecs::ComponentId> types{ecs::component_id<PenGeometry>(), ecs::component_id<core::Transform>(),
                                                   ecs::component_id<core::BoundingBox>()};
  return types;
}

// The pointer leads into cache_, whose entries prepare may erase, so do not hold it across a
// prepare.
const PenStrokeCacheEntry* PenElementRenderPlugin::cache_entry(Entity e) const {
  auto it = cache_.find(e);
  return it == cache_.end() ? nullptr : &it->second;
}

const SdfStrokeRecord* PenElementRenderPlugin::record(Entity e) const {
  auto it = records_.find(e);
  return it == records_.end() ? nullptr : &it->second.first;
}

void PenElementRenderPlugin::prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
                                     std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr) return;
  for (const Entity e : dirty) {
    const auto* g = world.get<PenGeometry>(e);
    if (g == nullptr) continue;
    const std::optional<core::Transform> t = shown_stroke_transform(ctx.tool_state, world, e);
    // Uses the transform shown for the current tool state, which may be absent; the stroke then
    // gets no draw item in this call and its cache entry is left as it was.
    if (!t) continue;
    const auto* box = world.get<core::BoundingBox>(e);
    const LinePoint c = box_center(box ? *box : stroke_local_bounds(g->points, g->handles, g->thickness));
    PenSegments s;
    float thickness = g->thickness;
    if (g->points.size() >= 2) {
      std::vector<LinePoint> placed;
      placed.reserve(g->points.size());
      // The transform goes into the points on the CPU, so the shader receives world coordinates
      // and needs no matrix per stroke.
      for (const LinePoint& p : g->points) placed.push_back(place_stroke_point(p, *t, c));
      std::optional<HandleList> turned = g->handles;
      if (turned) {
        for (PointHandles& h : *turned) {
          if (h.in) h.in = turn_offset(*h.in, *t);
          if (h.out) h.out = turn_offset(*h.out, *t);
        }
      }
      s = pen_segments(placed, turned);
      // Uses the same rule as pen_bake_transform, so the width stays the same once the transform
      // is baked. Thickness 2 with scales -3 and 1.5 gives 6.
      thickness *= std::max(std::abs(t->scale_x), std::abs(t->scale_y));
    }
    PenStrokeCacheEntry& entry = cache_[e];
    entry.info = pen_info(s, g->color, thickness);
    entry.segments = std::move(s.segments);
    // A fresh number marks the entry as newer than its uploaded copy, which is what makes the loop
    // below send it again.
    entry.version = ++version_counter_;
    scene::DrawItem item;
    item.entity = e;
    item.plugin_id = kPluginId;
    // Half the band and the soft edge of about two pixels past it, as the quad reaches.
    const float h = thickness * 0.5f + sdf_soft_edge(ctx.camera);
    item.bounds = {entry.info.bbox_min[0] - h, entry.info.bbox_min[1] - h, entry.info.bbox_max[0] + h,
                   entry.info.bbox_max[1] + h};
    if (const auto* local_z = world.get<core::LocalZ>(e)) item.z = static_cast<std::int32_t>(local_z->value);
    items.push_back(item);
  }
  // Dead entities are dropped before the upload loop, which would otherwise go on keeping and
  // making records for them.
  std::erase_if(cache_, [&](const auto& kv) { return !world.alive(kv.first); });
  std::erase_if(records_, [&](const auto& kv) { return !world.alive(kv.first); });
  std::erase_if(warned_, [&](Entity w) { return !world.alive(w); });
  // Without pipelines the cache and draw items are still filled; only the upload is skipped.
  if (!shared_) return;
  const gpu::Device& device = ctx.gpu->device;
  for (auto& [e, entry] : cache_) {
    auto it = records_.find(e);
    if (it == records_.end()) it = records_.emplace(e, std::pair{SdfStrokeRecord(device, *shared_), 0}).first;
    auto& [rec, uploaded] = it->second;
    // The loop runs over the whole cache, so this test is what keeps unchanged strokes from being
    // binned and uploaded again.
    if (uploaded == entry.version) continue;
    rec.segments = entry.segments;
    rec.info = entry.info;
    rec.dirty = true;
    rec.upload(device, ctx.gpu->queue, *shared_);
    uploaded = entry.version;
    // The insert succeeds once per entity, so a crowded stroke is logged once and not at each
    // edit.
    if (rec.grid().reduced && warned_.insert(e).second) {
      utils::log(utils::LogLevel::Warn, kPenLogTarget,
                 "pen stroke " + std::to_string(e.to_bits()) + " is drawn reduced: too many segments in one place");
    }
  }
}

void PenElementRenderPlugin::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch,
                                  scene::PassContext& pass) {
  if (backend.target() == nullptr || pass.pass == nullptr || !shared_) return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  // The pass's shared camera comes first; the plugin's own serves only when the pass brings none.
  if (camera == nullptr && camera_bind_group_) camera = &*camera_bind_group_;
  if (camera == nullptr) return;
  for (const scene::DrawItem& item : batch.items) {
    auto it = records_.find(item.entity);
    // An item may have no record, for example when prepare ran without pipelines; it is passed
    // over.
    if (it == records_.end()) continue;
    if (it->second.first.draw(*pass.pass, *camera, *shared_) && pass.draw_counter) ++*pass.draw_counter;
  }
}

void PenElementRenderPlugin::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                        scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

// The stroke in progress is read from the tool state and has no entity, so it bypasses the cache.
// Its points are used as they are, with no Transform applied.
void PenElementRenderPlugin::draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) {
  if (pass.tool_state == nullptr || pass.pass == nullptr || !preview_ || !shared_) return;
  const auto* preview = pass.tool_state->named<PenStrokePreview>(kPenPreviewName);
  const renderer::RenderTarget* target = backend.target();
  if (preview == nullptr || preview->points.size() < 2 || target == nullptr) return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  if (camera == nullptr && camera_bind_group_) camera = &*camera_bind_group_;
  if (camera == nullptr) return;
  PenSegments s = pen_segments(preview->points, preview->handles);
  preview_->info = pen_info(s, preview->color, preview->thickness);
  preview_->segments = std::move(s.segments);
  // Set on each call, as there is no version to compare, so the preview's grid and data are
  // rebuilt every time it is drawn.
  preview_->dirty = true;
  preview_->upload(target->device, target->queue, *shared_);
  if (preview_->draw(*pass.pass, *camera, *shared_) && pass.draw_counter) ++*pass.draw_counter;
}

std::unique_ptr<scene::RenderPlugin> make_pen_render_plugin() { return std::make_unique<PenElementRenderPlugin>(); }

}  // namespace tarvel::plugin_pen_element
