#include "tarvel/plugins/animation/render_plugin.hpp"

#include <nlohmann/json.hpp>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/animation/behavior.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_animation {

void AnimationRenderPlugin::set_host_setting(const nlohmann::json& value) {
  if (const auto* v = utils::json_member(value, "tabVisible"); v && v->is_boolean()) tab_visible = v->get<bool>();
  if (const auto* v = utils::json_member(value, "windowFocused"); v && v->is_boolean()) window_focused = v->get<bool>();
}

bool AnimationRenderPlugin::is_animating() const { return advanced_count != 0 || loads_pending(); }

std::pair<bool, double> AnimationRenderPlugin::redraw_interval() const {
  if (loads_pending()) return {true, 0.0};
  if (next_wake_ms) return {true, *next_wake_ms};
  return {false, 0.0};
}

bool AnimationRenderPlugin::draws_entity(const core::World& world, ecs::Entity e) const { return has_animation(world, e); }

std::vector<ecs::ComponentId> AnimationRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{ecs::component_id<Animation>(), ecs::component_id<core::Transform>(),
                                                   ecs::component_id<core::BoundingBox>(),
                                                   ecs::component_id<core::ZIndex>()};
  return types;
}

}  // namespace tarvel::plugin_animation
