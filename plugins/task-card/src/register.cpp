#include "tarvel/plugins/task-card/register.hpp"

#include <nlohmann/json.hpp>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_task_card {
namespace {

class TaskCardDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return world.has<TaskCard>(e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return task_card_element_props(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_task_card_factory());
  }
  void apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch) const override {
    task_card_apply_props(world, entities, patch);
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<TaskCardDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId);
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"task-card", "task-card", std::nullopt, {}}, "{\"color\":\"#4C6FFF\"}");
}

void register_task_card(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_task_card
