#pragma once
// The render plugin of the "text-element" kind: it measures changed text elements each frame
// and keeps their BoundingBox equal to the measured box, reports which fonts still load, tells
// the host when the world's fonts are ready and which elements crossed between the SDF and the
// vector renderer. It owns the font store and publishes it into the world for other text layout.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text-element/font_loading_tasks.hpp"
#include "tarvel/plugins/text-element/sdf_renderer.hpp"
#include "tarvel/plugins/text-element/vector_renderer.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_text_element {

using ecs::Entity;

struct TextMeasureEntry {
  std::uint64_t text_hash = 0;
  std::string font_id;
  float font_size = 0.0f;
  std::uint8_t style = 0;  // bit 0 bold, bit 1 italic
  std::optional<float> line_height;
  float width = 0.0f;
  float height = 0.0f;
  float ascent = 0.0f;
  float descent = 0.0f;  // positive, below the baseline
  std::uint32_t line_count = 1;
  float baseline = 0.0f;
  std::array<float, 4> box{};  // 0, -ascent, width, descent
  // From one line's baseline to the next one's, the larger of the two renderers' steps: the
  // box keeps one line's height, the drawn lines after a break lie this far apart below it.
  float line_step = 0.0f;
  std::uint64_t sequence = 0;
  std::uint64_t last_used = 0;
  std::uint8_t source = 0;  // what measured it: measure_source
};

// Render path of an entity: 0 SDF, 1 vector.
inline constexpr std::uint8_t kSdfPath = 0;
inline constexpr std::uint8_t kVectorPath = 1;
// On-screen font size from which the vector renderer draws a text.
inline constexpr float kVectorTextMinScreenSize = 50.0f;

// Measures one line of text with the store: the SDF atlas of (family, style) at the SDF
// renderer's scale (its size factor), else its vector atlas, else the 0.8 / 0.3 / 0.6 estimate.
// What measure_text_line would measure (family, style) with: 0 the estimate, 1 the vector
// atlas, 2 the SDF atlas alone, 3 the SDF atlas with the vector atlas's size factor.
std::uint8_t measure_source(const FontLoader& store, std::string_view family, std::uint8_t style);
TextMeasureEntry measure_text_line(const FontLoader& store, std::string_view text, std::string_view family,
                                   float size, std::uint8_t style);
// The line step of a text of (family, style) at a size with extra line spacing, as the SDF
// renderer (with the SDF atlas at hand) and the vector renderer break lines, the larger of them.
float text_line_step(const FontLoader& store, std::string_view family, float size, std::uint8_t style,
                     float line_spacing);

class TextElementPlugin : public scene::RenderPlugin {
 public:
  // `loading` runs the font loads; without a runtime nothing is fetched.
  explicit TextElementPlugin(FontLoadContext loading = {});

  std::string_view id() const override;
  // Builds the camera objects and both renderers anew, then starts the font configuration
  // load on the current local task set (when the plugin has a runtime to load with).
  void init_gpu(renderer::RenderTarget& target) override;
  void attach_runtime(utils::tasks::Runtime* runtime) override { loading_.runtime = runtime; }
  void attach_world(core::World& world) override;
  void update_world(core::World& world, std::span<const Entity> entities) override;
  bool world_ready(const core::World& world) const override;
  std::pair<std::uint64_t, std::uint64_t> load_progress(const core::World& world) const override;
  // (visible count, candidate count) of the last preparation.
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override { return {visible_count, candidate_count}; }
  bool is_animating() const override;
  // Each text is drawn inside its item's bounds once its fonts are settled; while a font loads,
  // texts change with the store, not with their entities, and frames are drawn whole.
  bool item_bounds_hold_pixels() const override { return !is_animating(); }
  std::vector<Entity> refresh_on_zoom(const core::World& world, const std::unordered_set<Entity>& visible,
                                      const core::Camera& camera) const override;
  bool draws_entity(const core::World& world, Entity e) const override;
  bool keeps_live(const core::World& world, Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  // Font batches, candidates, culling, draw items, runs and element transforms of the frame.
  void prepare(core::World& world, std::span<const Entity> visible, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  // Vector, SDF, clipped vector and clipped SDF phases.
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;

  // Entities waiting for a key that is now ready, then for one that failed (to be drawn with
  // a fallback), each followed by its parent; their keys leave the waiting map.
  void take_entities_with_settled_fonts(const core::World& world, std::vector<Entity>& out);

  const FontStore& font_store() const { return store_; }
  const FontsChangedFlag& fonts_changed() const { return fonts_changed_; }
  const FontLoadContext& load_context() const { return loading_; }
  const std::unordered_map<Entity, TextMeasureEntry>& measure_cache() const { return measure_cache_; }

  // Filled by the preparation; turned into loads by spawn_font_loads.
  std::vector<FontKey> missing_sdf_fonts;
  std::vector<FontKey> missing_vector_fonts;
  // Bookkeeping of the preparation.
  std::unordered_map<Entity, std::uint8_t> render_paths;
  std::unordered_map<FontKey, std::unordered_set<Entity>, FontKeyHash> waiting;
  FontKeySet requested_keys;
  std::unordered_set<Entity> clipped;
  std::unordered_map<Entity, std::uint64_t> content_hashes;
  std::unordered_map<Entity, ElementTransform> element_transforms;
  std::unordered_set<Entity> laid_out;
  // Made by init_gpu.
  std::optional<SdfTextRenderer> sdf_renderer;
  std::optional<VectorTextRenderer> vector_renderer;
  struct CameraObjects {
    gpu::Buffer buffer;
    gpu::BindGroupLayout layout;
    gpu::BindGroup bind_group;
  };
  std::optional<CameraObjects> camera_objects;
  std::uint32_t candidate_count = 0;
  std::uint32_t visible_count = 0;
  float last_zoom = 1.0f;

 private:
  void publish_font_status(core::World& world);
  // The element's measure, from the cache while text, font and size are the same; its
  // BoundingBox is made equal to the measured box. None without a TextContent.
  const TextMeasureEntry* measure_entity(core::World& world, Entity e);
  void forget(Entity e);
  void prepare_candidate(core::World& world, Entity e, const scene::RenderContext& ctx, bool full,
                         std::vector<scene::DrawItem>& items,
                         std::vector<std::pair<Entity, ElementTransform>>& queue);
  std::vector<FontKey> keys_in_use(const core::World& world) const;

  FontLoadContext loading_;
  FontStore store_ = make_font_store();
  FontsChangedFlag fonts_changed_ = make_fonts_changed_flag();
  std::vector<std::string> published_loading_;
  std::unordered_map<Entity, TextMeasureEntry> measure_cache_;
  std::uint64_t frame_counter_ = 0;
  std::uint64_t entry_sequence_ = 0;
  std::uint32_t font_status_counter_ = 0;
  // The keys this preparation needed and found no atlas for.
  std::vector<FontKey> frame_missing_sdf_;
  std::vector<FontKey> frame_missing_vector_;
  std::string hash_bytes_;  // reused by the content hash of every candidate
};

// The text's scale for the element: (sx, sy) with PreserveNonUniformTextScale, else (sy, sy).
std::pair<float, float> text_scale(const core::World& world, Entity e, float sx, float sy);

// Puts the store's handle into the world's resources, replacing an earlier one.
void publish_font_loader(core::World& world, const FontStore& store);

// The families layout asked for become per-variant requests; then spawn_font_loads.
void drain_font_requests(TextElementPlugin& plugin);
// One loading task for the requests neither loaded, loading nor failed; also starts the
// retries of failed loads that are due.
void spawn_font_loads(TextElementPlugin& plugin);

}  // namespace tarvel::plugin_text_element
