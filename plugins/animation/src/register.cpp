/*
 * Hooks animations into a scene's plugin set through one call, register_animation. The descriptor
 * tells which entities carry an animation and adds the component factory and the element
 * behaviour; the render plugin is registered together with it. Each make function hands its caller
 * a fresh object that nothing here keeps.
 */
#include "tarvel/plugins/animation/register.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/animation/behavior.hpp"
#include "tarvel/plugins/animation/factory.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/plugins/animation/tool.hpp"

namespace tarvel::plugin_animation {

namespace {

class AnimationDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return has_animation(world, e); }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_animation_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    set.element_behaviors.push_back(animation_behavior_entry());
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<AnimationDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<AnimationRenderPlugin>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<AnimationTool>(); }

void register_animation(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  // Any other value of tools leaves the set with the descriptor and the renderer alone.
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_animation
