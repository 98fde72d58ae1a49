#include "tarvel/plugins/line-element/register.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/factories.hpp"
#include "tarvel/plugins/line-element/render_plugin.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_line_element {

namespace {

class LineElementDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  void register_factories(core::ComponentRegistry& registry) const override {
    for (auto& factory : line_element_factories()) registry.register_component_factory(std::move(factory));
  }
  void register_behaviors(scene::PluginSet& set) const override { register_line_element_behaviors(set); }
};

}  // namespace

bool LineElementBehavior::is_connector() const { return true; }

bool has_line_geometry(const core::World& world, core::Entity e) {
  return world.alive(e) && world.has<LineGeometry>(e);
}

bool has_polyline_geometry(const core::World& world, core::Entity e) {
  return world.alive(e) && world.has<PolylineGeometry>(e);
}

void register_line_element_behaviors(scene::PluginSet& set) {
  set.element_behaviors.push_back(
      core::ElementBehaviorEntry{&has_line_geometry, std::make_shared<const LineElementBehavior>()});
  set.element_behaviors.push_back(
      core::ElementBehaviorEntry{&has_polyline_geometry, std::make_shared<const LineElementBehavior>()});
}

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<LineElementDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<LineElementRenderPlugin>(); }

void register_line_element(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_line_element
