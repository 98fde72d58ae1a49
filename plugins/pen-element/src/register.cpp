/*
 * Hooks the pen element into the scene by pairing a descriptor with a renderer and adding both to
 * the plugin set. PenDescriptor holds no state: it forwards property reads, patches and ownership
 * tests to the pen functions, and hands over the component factory and behaviour when asked to
 * register them.
 */
#include "tarvel/plugins/pen-element/register.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/pen-element/pen_element.hpp"
#include "tarvel/plugins/pen-element/render_plugin.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_pen_element {

namespace {

class PenDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_pen_entity(world, e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return pen_element_props(world, e);
  }
  // Pen strokes report no capabilities, whatever the entity.
  std::vector<std::string> capabilities(const core::World&, core::Entity) const override { return {}; }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_pen_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    // The entry pairs the ownership test with the shared behaviour object, so both use the same
    // rule: the entity carries PenGeometry.
    set.element_behaviors.push_back(core::ElementBehaviorEntry{&is_pen_entity, pen_element_behavior()});
  }
  void apply_props(core::World& world, std::span<const core::Entity> entities,
                   const nlohmann::json& patch) const override {
    pen_apply_props(world, entities, patch);
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<PenDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return make_pen_render_plugin(); }

// The tools argument is unnamed because registration here does not use it.
void register_pen_element(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_pen_element
