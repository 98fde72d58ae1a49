#pragma once
// The marker strokes' render plugin: every stroke in world units, long curves
// cut into short straight pieces grouped into chunks (one quad each, clipped
// to the screen by a scissor), cached per entity, and the live stroke of the
// marker tool. A stroke paints each pixel once: its chunks test and set one
// stencil bit no other renderer uses, which is cleared again under them after
// the stroke, so strokes, batches and what other renderers left never block it.

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/pen-element/sdf_stroke_gpu.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_highlighter {

using ecs::Entity;
using plugin_pen_element::SdfStrokeInfo;
using plugin_pen_element::SdfStrokeRecord;

inline constexpr std::size_t kMarkerStride = 12;  // floats per segment: p0, c1, c2, p1, caps, padding
inline constexpr std::uint32_t kMarkerStencilBit = 0x80;

struct StrokeChunk {
  std::vector<float> segments;
  SdfStrokeInfo info;
};

struct StrokeCacheEntry {
  std::vector<StrokeChunk> chunks;
  SdfStrokeInfo info;  // the whole stroke: its world box of all control points, not grown
  std::uint64_t generation = 0;
  core::Transform key_transform;
  HighlighterGeometry key_geometry;  // the points and handles too: a moved point rebuilds
};

// What one marker stroke may cost, whatever a peer wrote: the pieces its curves are cut into,
// its chunks (one quad and one grid each), the pieces one chunk holds and the bins a chunk
// looks through for its neighbours. Past them the stroke is drawn reduced.
inline constexpr std::size_t kMaxMarkerPieces = 1 << 17;
inline constexpr std::size_t kMaxMarkerChunks = 4096;
inline constexpr std::size_t kMaxChunkPieces = 1024;
inline constexpr std::size_t kMaxChunkScan = 16 * kMaxChunkPieces;

// The chunks of world segments (kMarkerStride floats each) at world thickness m, built in
// O(n log n); `reduced` tells whether a bound left pieces out.
std::vector<StrokeChunk> chunk_marker_segments(std::span<const float> segments, float m, const StrokeColor& color,
                                              bool* reduced = nullptr);
// World segments of local points placed by `t` about `c` (handles turned likewise).
std::vector<float> marker_world_segments(const HighlighterGeometry& g, const core::Transform& t, LinePoint c);
// Marker segments of world points as they are.
std::vector<float> marker_segments(std::span<const LinePoint> q, const std::optional<HandleList>& handles);
SdfStrokeInfo marker_info(std::span<const float> segments, const StrokeColor& color, float thickness);

class HighlighterRenderer final : public scene::RenderPlugin {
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

  const StrokeCacheEntry* cache_entry(Entity e) const;
  std::size_t record_count() const { return gpu_strokes_.size(); }
  const std::vector<SdfStrokeRecord>* records(Entity e) const;

 private:
  // Paints the records then clears the stencil bit under them; the number of quads drawn.
  // What the pass holds already within one batch, so that consecutive one-chunk strokes record
  // only their own bind group, scissor and draw.
  struct PassState {
    bool plain_bound = false;
    bool scissored = false;
  };
  std::uint32_t draw_stroke(std::span<const SdfStrokeRecord> records, gpu::RenderPass& rp, const gpu::BindGroup& camera,
                            const scene::PassContext& pass, bool clip, PassState& state);

  struct Scissor {
    std::uint32_t x, y, w, h;
  };
  std::vector<std::pair<const SdfStrokeRecord*, Scissor>> scratch_;
  std::vector<Entity> pending_;  // strokes rebuilt since their records last uploaded
  std::unordered_set<Entity> warned_;  // strokes drawn reduced, told once
  std::uint32_t prepares_since_sweep_ = 0;
  std::optional<plugin_pen_element::SdfStrokeShared> shared_;
  std::optional<SdfStrokeRecord> preview_;
  std::optional<gpu::BindGroupLayout> camera_layout_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::unordered_map<Entity, StrokeCacheEntry> strokes_;
  std::unordered_map<Entity, std::pair<std::vector<SdfStrokeRecord>, std::uint64_t>> gpu_strokes_;
  std::uint64_t generation_ = 0;
  std::size_t last_preview_points_ = 0;
};

std::unique_ptr<scene::RenderPlugin> make_highlighter_render_plugin();

}  // namespace tarvel::plugin_highlighter
