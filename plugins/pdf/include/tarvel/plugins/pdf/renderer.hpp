#pragma once
// The pdf plugin's render plugin: page loading (one load at a time, debounced), the GPU state
// of every page element built once per element and page URL, the fit of the page into its
// element's box, and the draw of paper, images, meshes and glyphs with a low-detail form.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/plugins/pdf/page_loading.hpp"
#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"
#include "tarvel/scene/render_plugin.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_pdf {

using scene::Entity;

struct DeferredLoad {
  std::string url;
  double due_ms = 0;
};

// The "Loading…" card of a page without GPU state: a shape and a text box, children of the page.
struct PdfPlaceholder {
  Entity background;
  Entity text;
};

struct CameraKey {
  float x = 0, y = 0, zoom = 0;
  friend bool operator==(const CameraKey&, const CameraKey&) = default;
};

class PdfRenderer final : public scene::RenderPlugin {
 public:
  explicit PdfRenderer(PdfLoadContext load = {});

  // Starts loading `url` on the current thread's local task set, unless the page has an entry
  // (in any state) or another load is in flight; a refused request leaves no trace.
  void request_page_load(std::string url);
  void set_load_context(PdfLoadContext load) { load_ = load; }
  // The debounce clock; tests set it.
  std::function<double()> clock;

  std::string_view id() const override;
  // Page downloads and builds run on the board runtime's pool.
  void attach_runtime(utils::tasks::Runtime* runtime) override { load_.runtime = runtime; }
  void init_gpu(renderer::RenderTarget& target) override;
  void update_world(core::World& world, std::span<const Entity> entities) override;
  bool assets_ready(const core::World& world) const override;
  // Also while a page picture waits for its scale to settle or for its share of a frame.
  bool is_animating() const override { return has_pending_work() || placeholders_dirty || pictures_pending_; }
  // Every view change prepares the pages in view: their pictures follow the view's scale.
  bool redraw_on_camera_change() const override { return true; }
  bool draws_entity(const core::World& world, Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;

  bool has_pending_work() const;
  // A page picture waits for its scale to settle or for a frame's share.
  bool pictures_pending() const { return pictures_pending_; }

  LoadResults results = utils::make_shared_cell<std::vector<LoadResult>>();
  std::unordered_map<std::string, PageLoadState> pages;
  std::optional<std::string> in_flight_url;
  PdfPasses passes;
  std::unordered_map<Entity, PdfPageGpu> page_gpu;
  std::unordered_map<Entity, std::string> wanted_urls;
  std::unordered_map<Entity, std::string> ready_urls;
  std::unordered_map<std::string, std::vector<Entity>> url_waiters;
  std::unordered_map<Entity, DeferredLoad> deferred_loads;
  std::unordered_set<std::string> referenced_urls;
  std::deque<std::string> recent_urls;
  std::optional<CameraKey> last_camera;
  std::unordered_map<Entity, PdfPlaceholder> placeholders;
  bool placeholders_dirty = false;
  // Pages the host handed update_world last: prepare runs placement over all of them.
  std::vector<Entity> world_entities;
  std::uint64_t builds = 0;  // build_page_gpu calls, for tests and figures
  std::uint64_t picture_renders = 0;  // pages drawn into pictures, for tests and figures
  bool low_detail_allowed = true;  // off: every page in full detail, the peer of the low-detail figures
  bool pictures_allowed = true;    // off: every page drawn directly, the peer of the picture figures

 private:
  void frame_step(core::World& world, std::span<const Entity> entities, scene::RenderContext& ctx,
                  std::vector<scene::DrawItem>* items, const std::unordered_set<Entity>& emit);
  // The pictures of a page on screen (page_picture.hpp): drawn when missing, again once the
  // shown scale has settled, tiles of the part in view; `spent` counts this frame's texels.
  void update_pictures(Entity e, PdfPageGpu& page, bool prepared, scene::RenderContext& ctx, std::uint64_t& spent);
  // Whether the draw shows the page's pictures (a base of the page's form, or tiles over all of
  // it in view); when it cannot on screen, asks the next frame for them.
  bool shows_pictures(const PdfPageGpu& page, const core::Camera& camera, bool on_screen);
  bool tiles_cover(const PdfPageGpu& page, const core::Camera& camera) const;
  void draw_pictures(gpu::RenderPass& pass, PdfPageGpu& page, const gpu::BindGroup& camera_group,
                     const core::Camera& camera, float scale_factor, std::uint32_t* counter);
  // Drops the least recently drawn pictures not drawn lately until `texels` more fit the budget.
  void make_room(std::uint64_t texels);
  void mark_placeholder(Entity e) {
    if (placeholders.contains(e)) placeholders_dirty = true;
  }
  std::uint64_t frames_ = 0;  // prepared frames, the pictures' clock of use
  bool pictures_pending_ = false;
  PdfLoadContext load_;
  utils::text::Segmenter segmenter_;
  gpu::Device device_;
  gpu::Queue queue_;
};

}  // namespace tarvel::plugin_pdf
