/*
 * Ties the plugin's factories, element behaviour and renderer to a plugin set.
 * register_shape_element hands a descriptor and a renderer to the shared helper; the descriptor in
 * turn registers the component factories and the behaviour entry when its methods are called.
 */
#include "tarvel/plugins/shape-element/register.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/factories.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"

namespace tarvel::plugin_shape_element {

namespace {

class ShapeElementDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  void register_factories(core::ComponentRegistry& registry) const override {
    // The vector is a temporary of this loop, so each factory is moved out and the registry takes
    // over its ownership.
    for (auto& factory : shape_element_factories()) registry.register_component_factory(std::move(factory));
  }
  void register_behaviors(scene::PluginSet& set) const override { register_shape_element_behaviors(set); }
};

}  // namespace

bool is_shape_element_entity(const core::World& world, core::Entity e) {
  // Having a Geometry is what makes an entity a shape element; fill and stroke play no part in the
  // test.
  return world.alive(e) && world.has<Geometry>(e);
}

void register_shape_element_behaviors(scene::PluginSet& set) {
  set.element_behaviors.push_back(
      core::ElementBehaviorEntry{&is_shape_element_entity, std::make_shared<const core::ElementBehavior>()});
}

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<ShapeElementDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<ShapeElementRenderer>(); }

void register_shape_element(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_shape_element
