#pragma once
// The icon render plugin: one atlas cache per board session, the atlas loads it starts on the
// board runtime, one instance per visible icon kept across frames, and the readiness answers
// while atlases load. Icons of one atlas share a batch key; an instance remembers the atlas it
// was made from, so an icon whose atlas changed never draws with another atlas's curves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tarvel/gpu/objects.hpp"
#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/loader.hpp"
#include "tarvel/plugins/svg/renderers/stroke.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::utils::tasks {
class Runtime;
}

namespace tarvel::plugin_svg {

// An atlas's GPU-side state; the geometry is kept on the CPU for the grids.
struct StrokeAtlasGpu {
  StrokeGeometry geometry;
  std::vector<gpu::Buffer> buffers;    // curves, paths, glyphs, grid, gradients (storage mode)
  std::vector<gpu::Texture> textures;  // the same as data textures
  std::vector<gpu::TextureView> views;
  std::vector<std::vector<std::uint32_t>> grid_blocks;  // per glyph; empty until built
  std::vector<bool> grid_refused;                        // per glyph: over the grid build cap, never retried
  std::optional<gpu::BindGroup> bind_group;
  std::optional<gpu::Buffer> instance_buffer;
  std::uint32_t glyph_count = 0;
  std::uint32_t capacity = 256;  // instances
  std::uint32_t used = 0;        // instances written this frame
  std::uint64_t draw_offset = 0;
  std::uint32_t draw_count = 0;
};

struct AtlasLoading {};
struct AtlasLoaded {
  IconAtlas atlas;
  std::optional<StrokeAtlasGpu> gpu;
  bool stroke_build_skipped = false;
  picture::PictureBudget::Lease lease = nullptr;  // the board's bytes it holds
};
struct AtlasFailed {
  std::string error;
};
using AtlasEntry = std::variant<AtlasLoading, AtlasLoaded, AtlasFailed>;

// The renderer's device-side choices, fixed at init_gpu.
struct StrokeRenderer {
  bool data_textures = false;
  StrokeLimits limits;
  std::optional<gpu::RenderPipeline> pipeline;
  std::optional<gpu::BindGroupLayout> layout;
  std::optional<gpu::Buffer> uniforms;
  std::optional<gpu::Buffer> quad;
};

// The instances one draw call takes: a batch's instances split by the atlas each was made from.
struct InstanceGroup {
  std::string atlas;
  std::vector<StrokeIconInstance> instances;
};

class SvgRenderPlugin final : public scene::RenderPlugin {
 public:
  // Loads run on `runtime`'s blocking pool; without one no atlas can arrive and each request fails.
  explicit SvgRenderPlugin(utils::tasks::Runtime* runtime = nullptr);
  // The board hands over its runtime once, as to every loading render plugin.
  void attach_runtime(utils::tasks::Runtime* runtime) override { runtime_ = runtime; }
  void attach_picture_budget(std::shared_ptr<picture::PictureBudget> budget) override {
    if (budget) budget_ = std::move(budget);
  }

  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void begin_frame() override;
  void preload(core::World& world, std::span<const scene::Entity> entities) override;
  void attach_world(core::World& world) override;
  void update_world(core::World& world, std::span<const scene::Entity> entities) override;
  bool world_ready(const core::World& world) const override;
  bool tracks_hover(const core::World& world, scene::Entity e) const override;
  void set_host_setting(const nlohmann::json& value) override;
  bool is_animating() const override;
  // Every icon's bounds hold the quad its shader draws in.
  bool item_bounds_hold_pixels() const override { return true; }
  std::vector<scene::Entity> refresh_on_zoom(const core::World& world, const std::unordered_set<scene::Entity>& visible,
                                             const core::Camera& camera) const override;
  bool draws_entity(const core::World& world, scene::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const scene::Entity> visible, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  // The icon tool's placement preview; it never asks for an atlas itself.
  void draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) override;

  void request_atlas(const std::string& url);
  // True when the atlas has its GPU data afterwards.
  bool build_svg_stroke_data(const std::string& url);

  const AtlasEntry* atlas_entry(const std::string& url) const;
  const std::pair<std::string, StrokeIconInstance>* instance_of(scene::Entity e) const;
  std::vector<InstanceGroup> instance_groups(const scene::DrawBatch& batch) const;
  const std::unordered_map<std::string, std::unordered_set<scene::Entity>>& waiting() const { return waiting_; }
  // For loads the tests hand in themselves.
  const LoadedAtlases& loaded_list() const { return loaded_; }
  const FailedAtlases& failed_list() const { return failed_; }

 private:
  void take_over_results();
  void draw_group(const renderer::RenderTarget& target, const InstanceGroup& group, const gpu::BindGroup& camera,
                  scene::PassContext& pass);
  const gpu::BindGroup* camera_for(const scene::PassContext& pass) const;
  void record_draw(const StrokeAtlasGpu& atlas, const gpu::Buffer& instances, std::uint64_t offset, std::uint32_t count,
                   const gpu::BindGroup& camera, scene::PassContext& pass) const;

  utils::tasks::Runtime* runtime_;
  std::shared_ptr<picture::PictureBudget> budget_ = std::make_shared<picture::PictureBudget>();
  std::optional<StrokeRenderer> renderer_;
  const renderer::RenderTarget* target_ = nullptr;  // the device the atlases upload to
  std::optional<gpu::BindGroupLayout> camera_layout_;
  std::optional<gpu::Buffer> camera_buffer_;
  std::optional<gpu::BindGroup> camera_bind_group_;
  std::optional<gpu::Buffer> preview_buffer_;
  std::vector<std::string> newly_loaded_;  // atlases taken over since the last prepare
  std::unordered_map<std::string, AtlasEntry> atlases_;
  LoadedAtlases loaded_;
  FailedAtlases failed_;
  std::unordered_map<scene::Entity, std::pair<std::string, StrokeIconInstance>> instances_;
  std::unordered_map<std::string, std::unordered_set<scene::Entity>> waiting_;
  std::unordered_set<std::string> preload_atlases_;
  bool preload_recorded_ = false;
  bool preload_done_ = false;
};

// The batch key of an atlas URL: equal URLs, equal keys.
std::uint64_t atlas_batch_key(std::string_view url);

}  // namespace tarvel::plugin_svg
