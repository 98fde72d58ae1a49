/*
 * Adds the grid to a plugin set: a component factory that puts the Grid marker on an entity, and
 * the renderer that draws entities carrying it. register_grid hands a descriptor and a renderer to
 * the set; the descriptor in turn registers the factory, after which the JSON key "grid" can be
 * looked up in the set's components.
 */
#include "tarvel/plugins/grid/register.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/grid/renderer.hpp"

namespace tarvel::plugin_grid {

namespace {

// The "grid" marker: read from JSON, never written back, so it stays local.
class GridFactory final : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "grid"; }
  // The JSON argument is unnamed because the marker takes no values from it: whatever the object
  // holds, the entity gets a default Grid.
  core::ApplyResult insert_from_json(core::World& world, core::Entity e, const nlohmann::json&) const override {
    if (auto r = world.insert(e, components::Grid{}); !r) {
      return std::unexpected(core::ApplyError::parse_error("Failed to insert grid: " + r.error().debug_string()));
    }
    return {};
  }
  core::ApplyResult remove(core::World& world, core::Entity e) const override {
    world.remove<components::Grid>(e);
    return {};
  }
  // Setting is the same as inserting, as there are no fields to update.
  core::ApplyResult set_from_json(core::World& world, core::Entity e, const nlohmann::json& json) const override {
    return insert_from_json(world, e, json);
  }
  std::optional<nlohmann::json> to_json(const core::World&, core::Entity) const override { return std::nullopt; }
  std::optional<nlohmann::json> to_element_json(const core::World&, core::Entity) const override {
    return std::nullopt;
  }
};

class GridDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(std::make_unique<GridFactory>());
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<GridDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<GridRenderer>(); }

// The tools argument goes unused, since the grid brings no tool.
void register_grid(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_grid
