#pragma once
// The sticker plugin's part in every board frame: keeping notes and stacks'
// derived entities (author labels, stack sheets, sort keys) and hover state
// current, and drawing the top sheet of every stack.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::utils::text {
class Segmenter;
}

namespace tarvel::plugin_sticker {

// One top sheet, the per-instance record of the sheet pipeline (64 bytes).
struct StickerSheetInstance {
  std::array<float, 2> position;
  std::array<float, 2> scale;
  std::array<float, 2> size;
  float rotation;
  float curl;
  std::array<float, 4> color_start;
  std::array<float, 4> color_end;
  friend bool operator==(const StickerSheetInstance&, const StickerSheetInstance&) = default;
};
static_assert(sizeof(StickerSheetInstance) == 64);

struct SheetGpu;  // the pipeline and its buffers

// "#"s stripped, a 32-bit hex number: RRGGBB, or RRGGBBAA when larger; the
// note's yellow when it does not parse.
Color parse_sticker_color(std::string_view text);
Color mix_color(const Color& a, const Color& b, float t);
// The top sheet of a stack placed at `world_transform`: its drawn size (at least 48 × 48),
// curl from the hover progress and colours from the stored colour text.
StickerSheetInstance sheet_instance(const StickerStack& stack, const StickerStackAnimation* animation,
                                    const core::Transform& world_transform);
// Smallest power of two at least n, never below 64.
std::uint64_t sheet_capacity_for(std::uint64_t current, std::uint64_t n);
const char* sticker_sheet_shader_source();

class StickerRenderPlugin final : public scene::RenderPlugin {
 public:
  // The clock times the layout budget of a pass (milliseconds).
  explicit StickerRenderPlugin(std::function<double()> now_ms = {});
  ~StickerRenderPlugin() override;

  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void begin_frame() override;
  void update_world(core::World& world, std::span<const Entity> entities) override;
  bool tracks_hover(const core::World& world, Entity e) const override;
  void set_host_setting(const nlohmann::json& value) override;
  bool redraw_on_setting() const override { return true; }
  bool item_bounds_hold_pixels() const override { return true; }
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override;
  bool is_animating() const override { return animating_; }
  std::pair<bool, double> redraw_interval() const override { return {animating_, 0.0}; }
  bool draws_entity(const core::World& world, Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;

  bool show_authors() const { return show_authors_; }
  bool refresh_all() const { return refresh_all_; }
  std::uint64_t instance_capacity() const { return instance_capacity_; }
  const std::unordered_map<Entity, StickerSheetInstance>& instances() const { return instances_; }
  const std::vector<StickerSheetInstance>& draw_list() const { return draw_list_; }
  bool has_pipeline() const;

 private:
  void handle_stack(core::World& world, Entity e, Entity hovered);
  void handle_note(core::World& world, Entity e, bool baked, double t0, bool& laid_out);

  std::function<double()> now_ms_;
  std::unique_ptr<utils::text::Segmenter> segmenter_;
  bool show_authors_ = false;
  bool refresh_all_ = true;
  bool animating_ = false;

  std::unordered_map<Entity, StickerSheetInstance> instances_;  // keyed by sheet 3
  std::vector<StickerSheetInstance> draw_list_;
  std::uint64_t instance_capacity_ = 64;
  std::unique_ptr<SheetGpu> gpu_;
};

}  // namespace tarvel::plugin_sticker
