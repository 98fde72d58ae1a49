#include "tarvel/plugins/layout/register.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/layout/factory.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_layout {

namespace {

class LayoutDescriptor final : public scene::IdDescriptor {
 public:
  LayoutDescriptor() : IdDescriptor(kPluginId) {}
  void register_factories(core::ComponentRegistry& registry) const override { register_layout_factories(registry); }
  void clear_drag_state(core::ToolContext& ctx) const override { ctx.state.remove_named("layout.drag"); }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<LayoutDescriptor>(); }

std::unique_ptr<core::systems::WorldSystem> make_layout_system() {
  return std::make_unique<scene::EmptyWorldSystem>("layout_system");
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"layout", "", std::string_view("KeyL"), {}});
}

void register_layout(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_layout_system());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_layout
