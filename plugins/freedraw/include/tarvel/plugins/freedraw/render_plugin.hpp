#pragma once
// The brush strokes' render plugin: each outline filled by the non-zero rule
// through the stencil (a fan counts the winding, a cover quad paints where it
// is not zero) with a thin ribbon that fades the edge over about two pixels.
// Every stroke of a batch gets its own clear, fan and cover in batch order, so
// it is painted in its own colour; a batch is tessellated again only when its
// strokes or the ribbon width changed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_freedraw {

using ecs::Entity;

struct FreedrawCachedStroke {
  std::vector<LinePoint> points;  // world coordinates
  StrokeColor color{0, 0, 0, 1};
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::uint64_t generation = 0;
};

// Index ranges in the shared buffers of a batch: of one stroke, or of a run of strokes
// whose cover quads do not overlap, which share one clear, fan, cover and ribbon pass.
struct FreedrawStrokeRanges {
  std::uint32_t fan_first = 0, fan_count = 0, cover_first = 0, cover_count = 6, ribbon_first = 0, ribbon_count = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;      // the cover quad
  float bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;  // the outline's bounds
};

struct FreedrawMesh {
  std::vector<float> stencil_vertices;  // x, y
  std::vector<std::uint32_t> stencil_indices;
  std::vector<float> color_vertices;    // x, y, r, g, b, a
  std::vector<std::uint32_t> color_indices;
  std::vector<float> aa_vertices;
  std::vector<std::uint32_t> aa_indices;
  std::vector<FreedrawStrokeRanges> strokes;
};

// Whether stroke `i` (its ranges in batch order) still meets no other stroke of the run of
// `runs` that holds it, so that the runs stay valid after it changed.
bool freedraw_run_still_apart(std::span<const FreedrawStrokeRanges> runs, std::span<const FreedrawStrokeRanges> strokes,
                              std::size_t i);

// Appends `piece` (one stroke's mesh, indices from 0) with its indices moved past what `mesh` holds.
void freedraw_append_piece(FreedrawMesh& mesh, const FreedrawMesh& piece);
// Strokes of 2 points or fewer are left out; `aa` is the ribbon's half-width.
void freedraw_tessellate_stroke(FreedrawMesh& mesh, std::span<const LinePoint> points, const StrokeColor& color, float aa);
// Runs of consecutive strokes, in batch order, in which no stroke's cover quad reaches another's outline.
std::vector<FreedrawStrokeRanges> freedraw_pass_groups(std::span<const FreedrawStrokeRanges> strokes);

class FreedrawRenderer final : public scene::RenderPlugin {
 public:
  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void begin_frame() override;
  bool redraw_on_tool_state() const override { return false; }
  bool item_bounds_hold_pixels() const override { return true; }
  void update_camera(const core::Camera& camera, renderer::RenderTarget& target) override;
  bool draws_entity(const core::World& world, Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  // Not animating while the tool's outline shows: the tool's every accepted sample changes the
  // tool state, which brings the next frame; an animating plugin would have all its strokes
  // prepared again each frame.
  bool preview_active() const { return preview_active_; }
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override { return {listed_count_, cached_count_}; }
  void prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;
  void draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) override;

  const FreedrawCachedStroke* cached(Entity e) const;
  float aa_width() const { return aa_width_; }
  std::size_t tessellations() const { return tessellations_; }

 private:
  // Where one stroke's vertices lie in its batch's buffers (in floats) and how many indices it has.
  struct Slot {
    std::size_t stencil_at = 0, stencil_floats = 0, color_at = 0, color_floats = 0, aa_at = 0, aa_floats = 0;
    std::size_t stencil_indices = 0, color_indices = 0, aa_indices = 0;
  };
  struct Uploaded {
    std::optional<gpu::Buffer> stencil_vertices, stencil_indices, color_vertices, color_indices, aa_vertices, aa_indices;
    std::vector<FreedrawStrokeRanges> strokes;  // the pass groups
    std::vector<FreedrawStrokeRanges> ranges;   // one per stroke, before grouping
    std::vector<Slot> slots;
    std::vector<std::uint64_t> generations;  // of the strokes the buffers hold
    bool used = true;
  };
  std::optional<Uploaded> upload(const gpu::Device& device, const FreedrawMesh& mesh) const;
  // Writes the changed strokes of a batch whose strokes kept their sizes into its buffers; false
  // when one did not (the batch is built again).
  bool update_in_place(const gpu::Queue& queue, Uploaded& u, std::span<const Entity> strokes,
                       std::span<const std::uint64_t> generations);
  const FreedrawMesh& piece_of(Entity e, const FreedrawCachedStroke& s);
  std::uint32_t record(gpu::RenderPass& rp, const gpu::BindGroup& camera, const Uploaded& u) const;
  void set_aa_from_zoom(float zoom);

  struct Pipelines {
    gpu::RenderPipeline clear, stencil, color, aa;
  };
  std::optional<Pipelines> pipelines_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::optional<gpu::BindGroupLayout> bind_group_layout_;
  std::unordered_map<Entity, FreedrawCachedStroke> cache_;
  // Batches keyed by their strokes (entity bits) and the ribbon width; a changed stroke of the
  // same size is written into its batch's buffers alone.
  std::map<std::vector<std::uint64_t>, Uploaded> batches_;
  // Each stroke's own mesh for the ribbon width it was made at, so a batch of which one stroke
  // changed tessellates that stroke alone.
  struct Piece {
    std::uint64_t generation = 0;
    float aa = 0;
    FreedrawMesh mesh;
  };
  std::unordered_map<Entity, Piece> pieces_;
  float aa_width_ = 1.5f;
  std::uint64_t generation_ = 0;
  std::size_t tessellations_ = 0;
  std::uint32_t cached_count_ = 0;
  std::uint32_t listed_count_ = 0;
  bool preview_active_ = false;
  std::uint32_t prepares_since_sweep_ = 0;
};

std::unique_ptr<scene::RenderPlugin> make_freedraw_render_plugin();

}  // namespace tarvel::plugin_freedraw
