/*
 * Ties freedraw strokes into a scene's plugin set. The descriptor holds no state and forwards
 * queries and edits to the freedraw element functions, while register_freedraw hands a new
 * descriptor and renderer to the set and, on request, a tool.
 */
#include "tarvel/plugins/freedraw/register.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/freedraw/freedraw_element.hpp"
#include "tarvel/plugins/freedraw/render_plugin.hpp"
#include "tarvel/plugins/freedraw/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_freedraw {

namespace {

class FreedrawDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_freedraw_entity(world, e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return freedraw_element_props(world, e);
  }
  // Both arguments are ignored: the list is empty for whichever entity is asked about.
  std::vector<std::string> capabilities(const core::World&, core::Entity) const override { return {}; }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_freedraw_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    // Uses the same test as owns_entity, so that the behaviour applies to exactly the entities
    // this descriptor claims.
    set.element_behaviors.push_back(core::ElementBehaviorEntry{&is_freedraw_entity, freedraw_element_behavior()});
  }
  void apply_props(core::World& world, std::span<const core::Entity> entities,
                   const nlohmann::json& patch) const override {
    freedraw_apply_props(world, entities, patch);
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<FreedrawDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return make_freedraw_render_plugin(); }

std::unique_ptr<core::ToolHandler> make_tool() { return make_freedraw_tool(); }

// The descriptor and the renderer go in together whatever the tools argument says; only the tool
// depends on it, so a set without tools still draws existing strokes.
void register_freedraw(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_freedraw
