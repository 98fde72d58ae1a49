/*
 * Connects the embed to the scene's plugin system. The descriptor holds no state and forwards its
 * calls to the embed functions for ownership, properties, factory, behaviour and preview patches.
 * register_iframe_element pairs it with the renderer that draws the cards and, on request, adds
 * the placing tool.
 */
#include "tarvel/plugins/iframe-element/register.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/iframe-element/factory.hpp"
#include "tarvel/plugins/iframe-element/preview.hpp"
#include "tarvel/plugins/iframe-element/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_iframe_element {
namespace {

class IframeDescriptor final : public scene::PluginDescriptor {
 public:
  // The same id is returned by IframeRenderPlugin, which ties descriptor and renderer to one name.
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_embed(world, e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return embed_element_props(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_iframe_source_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override { set.element_behaviors.push_back(embed_behavior_entry()); }
  void apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch) const override {
    embed_apply_preview_patch(world, entities, patch);
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<IframeDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<IframeRenderPlugin>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<IframeTool>(); }

// The renderer is registered either way; the tool is added just for Tools::with, so a host that
// only displays boards can leave it out.
void register_iframe_element(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_iframe_element
