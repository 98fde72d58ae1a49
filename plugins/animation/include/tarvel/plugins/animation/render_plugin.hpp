#pragma once
// The render plugin of animation elements: the host settings that pause the clocks, and what it
// tells the host about playing elements and pending loads. It draws nothing yet.

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_animation {

// (file path, JSON text) pairs the load tasks hand back on the frame's thread.
using LoadedQueue = std::vector<std::pair<std::string, std::string>>;

class AnimationRenderPlugin final : public scene::RenderPlugin {
 public:
  std::string_view id() const override { return "animation"; }
  void set_host_setting(const nlohmann::json& value) override;
  bool is_animating() const override;
  std::vector<ecs::Entity> active_entities() const override { return advanced_entities; }
  std::pair<bool, double> redraw_interval() const override;
  // The culling of the view needs a prepare whenever the view moves.
  bool redraw_on_camera_change() const override { return true; }
  bool draws_entity(const core::World& world, ecs::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;

  bool loads_pending() const { return !loaded->empty() || !loading.empty(); }

  bool tab_visible = true;
  bool window_focused = true;
  std::vector<ecs::Entity> advanced_entities;
  std::uint32_t advanced_count = 0;
  std::optional<double> next_wake_ms;
  std::shared_ptr<LoadedQueue> loaded = std::make_shared<LoadedQueue>();
  std::unordered_set<std::string> loading;
};

}  // namespace tarvel::plugin_animation
