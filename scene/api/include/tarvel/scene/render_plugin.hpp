#pragma once
// The drawing side of a plugin. GPU work goes through contexts that the
// renderer defines; this interface only names them. Every operation but id,
// the typed access and the watched types has the default of a plugin that
// does not provide it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/ecs/component_id.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::scene {

using ecs::Entity;

// Defined by the renderer.
struct GpuContext;
struct FrameContext;
struct DrawContext;
struct CameraContext;

// One visible entity of a frame, as the frame loop sorts it.
struct DrawItem {
  Entity entity;
  std::uint8_t layer = 1;  // 0 back, 1 normal, 2 overlay
  std::int32_t z = 0;
  std::uint32_t level = 0;
  friend bool operator==(const DrawItem&, const DrawItem&) = default;
};

enum class RenderTargetKind : std::uint8_t { board = 0, drag_cache = 1 };

class RenderPlugin {
 public:
  virtual ~RenderPlugin() = default;

  virtual std::string_view id() const = 0;
  // Typed access: callers downcast the result with dynamic_cast.
  virtual const RenderPlugin& as_any() const { return *this; }
  virtual RenderPlugin& as_any_mut() { return *this; }
  virtual std::vector<RenderTargetKind> render_targets() const {
    return {RenderTargetKind::board, RenderTargetKind::drag_cache};
  }
  virtual void init_gpu(GpuContext& gpu);
  virtual void begin_frame(FrameContext& frame);
  virtual void resize_targets(std::uint32_t width, std::uint32_t height);
  virtual void preload() {}
  virtual void attach_world(core::World& world);
  virtual void update_world(core::World& world);
  virtual bool wants_update() const { return false; }
  virtual bool fonts_ready() const { return true; }
  virtual std::size_t pending_glyph_count() const { return 0; }
  virtual bool assets_ready() const { return true; }
  virtual bool needs_entity_refresh(const core::World& world, Entity e) const;
  // Four channels, premultiplied or not as the plugin decides; true when taken.
  virtual bool set_background_color(float r, float g, float b, float a);
  virtual void set_host_setting(std::string_view name, const nlohmann::json& value);
  virtual bool redraw_on_setting() const { return false; }
  virtual std::pair<std::uint32_t, std::uint32_t> instance_counts() const { return {0, 0}; }
  virtual bool is_animating() const { return false; }
  virtual std::vector<std::string> asset_urls(const nlohmann::json& value) const;
  virtual std::pair<bool, float> media_overlay() const { return {false, 0.0f}; }
  virtual void update_camera(const CameraContext& camera);
  virtual bool draws_over_content() const { return false; }
  virtual std::vector<Entity> hidden_entities() const { return {}; }
  virtual bool draws_in_drag_cache() const { return true; }
  virtual bool draws_in_board_pass() const { return true; }
  virtual bool draws_entity(const core::World& world, Entity e) const;
  virtual bool draws_entity_text(const core::World& world, Entity e) const;
  virtual bool draws_entity_decoration(const core::World& world, Entity e) const;
  virtual std::vector<ecs::ComponentId> watched_component_types() const = 0;
  virtual void prepare(FrameContext& frame);
  virtual void draw(DrawContext& ctx, std::span<const DrawItem> items);
  // Plugins that draw wrap the item into a one-item batch; the default drops it.
  virtual void draw_boxed(DrawContext& ctx, DrawItem item);
  virtual bool draws_on_top() const { return false; }
  virtual bool uses_shared_camera() const { return true; }
  virtual void draw_preview(DrawContext& ctx);
  virtual bool contributes_to_bounds() const { return true; }
};

// Lazy step: items of layer 2 exactly when `wanted` is set, other items when
// their entity's membership in `set` equals `wanted`.
class NextDrawItemByMembership {
 public:
  NextDrawItemByMembership(std::span<const DrawItem> items, const std::unordered_set<Entity>& set, bool wanted)
      : items_(items), set_(set), wanted_(wanted) {}
  std::optional<DrawItem> next();

 private:
  std::span<const DrawItem> items_;
  const std::unordered_set<Entity>& set_;
  bool wanted_;
  std::size_t at_ = 0;
};

// Lazy step: items not of layer 2 whose entity is in `set`.
class NextDrawItemInSet {
 public:
  NextDrawItemInSet(std::span<const DrawItem> items, const std::unordered_set<Entity>& set)
      : items_(items), set_(set) {}
  std::optional<DrawItem> next();

 private:
  std::span<const DrawItem> items_;
  const std::unordered_set<Entity>& set_;
  std::size_t at_ = 0;
};

}  // namespace tarvel::scene
