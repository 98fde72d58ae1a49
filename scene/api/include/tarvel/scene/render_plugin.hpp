#pragma once
// The drawing side of a plugin: its part in every board frame. The operations
// keep the interface order; each one a plugin does not provide has the shared
// default (nothing, false, true, an empty list, both backends, (0, 0)).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/camera.hpp"
#include "tarvel/ecs/component_id.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/scene/render_records.hpp"

namespace tarvel::core {
class World;
}
namespace tarvel::utils::tasks {
class Runtime;
}
namespace tarvel::picture {
class PictureBudget;
}

namespace tarvel::scene {

using ecs::Entity;

class RenderPlugin {
 public:
  virtual ~RenderPlugin() = default;

  virtual std::string_view id() const = 0;                                            // 1
  // Typed access: callers downcast the result with dynamic_cast.
  virtual const RenderPlugin& as_any() const { return *this; }                         // 2
  virtual RenderPlugin& as_any_mut() { return *this; }                                 // 3
  virtual std::vector<std::uint8_t> supported_backends() const { return {0, 1}; }      // 4
  virtual void init_gpu(renderer::RenderTarget& target);                               // 5
  virtual void begin_frame();                                                          // 6
  virtual void resize_targets(renderer::RenderTarget& target, std::uint32_t width, std::uint32_t height);  // 7
  virtual void preload(core::World& world, std::span<const Entity> entities);          // 8
  virtual void attach_world(core::World& world);                                       // 9
  virtual void update_world(core::World& world, std::span<const Entity> entities);     // 10
  virtual bool wants_update() const { return false; }                                  // 11
  virtual bool world_ready(const core::World& world) const;                            // 12
  // (ready, total) of the resources the world's entities need.
  virtual std::pair<std::uint64_t, std::uint64_t> load_progress(const core::World& world) const;  // 13
  virtual bool assets_ready(const core::World& world) const;                           // 14
  virtual bool tracks_hover(const core::World& world, Entity e) const;                 // 15
  // Channels in [0, 1]; true when the plugin took the colour.
  virtual bool set_background_color(double r, double g, double b, double a);           // 16
  virtual void set_host_setting(const nlohmann::json& value);                          // 17
  virtual bool redraw_on_setting() const { return false; }                             // 18
  virtual std::pair<std::uint32_t, std::uint32_t> instance_counts() const { return {0, 0}; }  // 19
  virtual bool is_animating() const { return false; }                                  // 20
  virtual std::vector<Entity> active_entities() const { return {}; }                   // 21
  // (wanted, interval in milliseconds).
  virtual std::pair<bool, double> redraw_interval() const { return {false, 0.0}; }     // 22
  virtual void update_camera(const core::Camera& camera, renderer::RenderTarget& target);  // 23
  virtual bool redraw_on_camera_change() const { return false; }                       // 24
  virtual std::vector<Entity> refresh_on_zoom(const core::World& world, const std::unordered_set<Entity>& visible,
                                              const core::Camera& camera) const;       // 25
  virtual bool redraw_on_tool_state() const { return true; }                           // 26
  virtual bool items_need_order_keys() const { return true; }                          // 27
  virtual bool draws_entity(const core::World& world, Entity e) const;                 // 28
  virtual bool keeps_live(const core::World& world, Entity e) const;                   // 29
  virtual bool breaks_drag_cache(const core::World& world, Entity e) const;            // 30
  // Built once, the same list on every call.
  virtual std::vector<ecs::ComponentId> watched_component_types() const = 0;           // 31
  // `dirty` is sorted by entity value without repeats.
  virtual void prepare(core::World& world, std::span<const Entity> dirty, RenderContext& ctx,
                       std::vector<DrawItem>& items);                                  // 32
  virtual void draw(renderer::RenderBackend& backend, const DrawBatch& batch, PassContext& pass);  // 33
  // Plugins that draw wrap the item into a one-item batch; the default drops it.
  virtual void draw_boxed(renderer::RenderBackend& backend, const DrawItem& item, PassContext& pass);  // 34
  virtual bool clear_when_idle() const { return false; }                               // 35
  virtual bool prepare_on_pan() const { return true; }                                 // 36
  virtual void draw_preview(renderer::RenderBackend& backend, PassContext& pass);      // 37
  virtual bool contributes_to_bounds() const { return true; }                          // 38
  // True when every item's bounds hold all the pixels its draw touches (antialiasing aside; an
  // item without bounds may draw anywhere) and nothing it draws changes unless its entity is
  // prepared again: the host then repaints only the part of the board a change damaged. A plugin
  // that cannot promise both keeps whole redraws.
  virtual bool item_bounds_hold_pixels() const { return false; }                      // 39
  // The board's runtime, for plugins that load assets on its blocking pool; handed over once,
  // before the scene is built, and outliving the plugin's tasks. Without it nothing is loaded.
  virtual void attach_runtime(utils::tasks::Runtime* runtime);                         // 40
  // The board's one budget for every picture a peer can name, shared by every plugin that
  // draws pictures; handed over once, before the scene is built. A plugin without it keeps its own.
  virtual void attach_picture_budget(std::shared_ptr<picture::PictureBudget> budget);  // 41
  // Whether its items show the tool state's overlays: it prepares them again when they alone change.
  virtual bool draws_overlays() const { return false; }                               // 42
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
