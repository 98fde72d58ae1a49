/*
 * Plugs text elements into a scene: the descriptor supplies the plugin id, a component factory and
 * the behaviour entries, and register_text_element hands it to the set together with a new render
 * plugin.
 */
#include "tarvel/plugins/text-element/register.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/text-element/text_element.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_text_element {
namespace {

class TextElementDescriptor : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_text_content_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    // Appends to what the set already holds. Each entry is moved out of the returned range, so it
    // is not usable there afterwards.
    for (auto& entry : text_element_behavior_entries()) set.element_behaviors.push_back(std::move(entry));
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<TextElementDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  return std::make_unique<TextElementPlugin>();
}

void register_text_element(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_text_element
