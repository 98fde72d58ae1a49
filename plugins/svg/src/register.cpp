/*
 * Connects the SVG icon code to the scene's plugin system. The descriptor answers for entities
 * that carry an icon and hands over the component factory and the element behavior, while the
 * renderer is registered beside it in the same call.
 */
#include "tarvel/plugins/svg/register.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/svg/factory.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/plugins/svg/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_svg {
namespace {

class SvgDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return has_svg_icon(world, e); }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_svg_icon_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    set.element_behaviors.push_back(svg_icon_behavior_entry());
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<SvgDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  return std::make_unique<SvgRenderPlugin>();
}

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<IconTool>(); }

// Fresh objects are built here and their ownership is passed on, so a second call with the same
// set hands over a second descriptor and renderer.
void register_svg(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_svg
