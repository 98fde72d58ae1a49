#pragma once
// The pen strokes' render plugin: every stroke's cubic segments in world
// units, cached with a version so a stroke uploads only when it changed, one
// GPU record per stroke on a pipeline all records share, and the live stroke
// of the pen tool.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/plugins/pen-element/components.hpp"
#include "tarvel/plugins/pen-element/sdf_stroke_gpu.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_pen_element {

using ecs::Entity;

// Segments of world points (8 floats each: p0, c1, c2, p1) and their bounds
// (with handles, the control points too); handle offsets already in world orientation.
struct PenSegments {
  std::vector<float> segments;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
PenSegments pen_segments(std::span<const LinePoint> points, const std::optional<HandleList>& handles);

struct PenStrokeCacheEntry {
  std::vector<float> segments;
  SdfStrokeInfo info;
  std::uint64_t version = 0;
};

class PenElementRenderPlugin final : public scene::RenderPlugin {
 public:
  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  bool redraw_on_tool_state() const override { return false; }
  bool item_bounds_hold_pixels() const override { return true; }
  bool draws_entity(const core::World& world, Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;
  void draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) override;

  const PenStrokeCacheEntry* cache_entry(Entity e) const;
  const SdfStrokeRecord* record(Entity e) const;
  std::size_t record_count() const { return records_.size(); }
  const SdfStrokeRecord* preview_record() const { return preview_ ? &*preview_ : nullptr; }

 private:
  std::optional<SdfStrokeShared> shared_;
  std::optional<SdfStrokeRecord> preview_;
  std::optional<gpu::BindGroupLayout> camera_layout_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::unordered_map<Entity, PenStrokeCacheEntry> cache_;
  std::unordered_map<Entity, std::pair<SdfStrokeRecord, std::uint64_t>> records_;
  std::unordered_set<Entity> warned_;  // strokes drawn reduced, told once
  std::uint64_t version_counter_ = 0;
};

std::unique_ptr<scene::RenderPlugin> make_pen_render_plugin();

}  // namespace tarvel::plugin_pen_element
