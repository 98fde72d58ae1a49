/*
 * Plugs shapes into the scene. The descriptor holds no state and forwards queries and edits about
 * an entity to the shape functions, while register_shape adds that descriptor, the per-frame
 * system and, on request, the drawing tool to a plugin set.
 */
#include "tarvel/plugins/shape/register.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape/behavior.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/shape/plugin.hpp"
#include "tarvel/plugins/shape/system.hpp"
#include "tarvel/plugins/shape/tool.hpp"

namespace tarvel::plugin_shape {

namespace {

class ShapeDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  // Ownership rests on the Geometry component, not on the type name, so a layout entity with a
  // Geometry is owned here although shape_capabilities returns nothing for it.
  bool owns_entity(const core::World& world, core::Entity e) const override {
    return world.has<plugin_shape_element::Geometry>(e);
  }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return shape_element_props(world, e);
  }
  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    return shape_capabilities(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    // Factories are moved, so the registry takes them over and the range is left with emptied
    // entries.
    for (auto& factory : shape_factories()) registry.register_component_factory(std::move(factory));
  }
  void register_behaviors(scene::PluginSet& set) const override { register_shape_behaviors(set); }
  void apply_props(core::World& world, std::span<const core::Entity> entities,
                   const nlohmann::json& patch) const override {
    shape_apply_props(world, entities, patch);
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<ShapeDescriptor>(); }

std::unique_ptr<core::systems::WorldSystem> make_shape_system() { return std::make_unique<ShapeWorldSystem>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<ShapeToolHandler>(); }

void register_shape(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_shape_system());
  // Without tools the set still gets the descriptor and the frame system, so existing shapes can
  // be edited and refreshed but not drawn by hand.
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_shape
