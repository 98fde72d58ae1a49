/*
 * Registers the button with a plugin set: a descriptor that supplies the component factory and
 * behaviours, and a render plugin, handed over in one call. Ownership and capabilities rest on the
 * same is_button_entity test, so an entity the descriptor does not own gets an empty capability
 * list from it.
 */
#include "tarvel/plugins/button/register.hpp"

#include "tarvel/plugins/button/button.hpp"

namespace tarvel::plugin_button {

namespace {

class ButtonDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_button_entity(world, e); }
  // Only buttons are buttons: every other element's capabilities stay its own.
  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    if (!is_button_entity(world, e)) return {};
    return {"button"};
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_button_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override { register_button_behaviors(set); }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<ButtonDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<ButtonRenderPlugin>(); }

// The tools argument is unnamed and ignored: either value registers the same two objects.
void register_button(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_button
