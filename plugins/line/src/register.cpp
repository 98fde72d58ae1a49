#include "tarvel/plugins/line/register.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/line-element/factories.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_line {

namespace {

// The connector element's own plugin: it owns "line.binding", whose ends name the elements a connector joins.
class LineDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(plugin_line_element::make_line_binding_factory());
  }
};

// Resolves the line and handle under a "handle_edit_preview" state; the
// connector's edit geometry fills it in.
class LineEditPreviewHook final : public scene::EditPreviewHook {
 public:
  void resolve_edit_preview(core::World&, core::ToolState&) const override {}
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<LineDescriptor>();
}

std::unique_ptr<core::systems::WorldSystem> make_connector_edit_system() {
  return std::make_unique<scene::EmptyWorldSystem>("connector_edit_system");
}

std::unique_ptr<scene::EditPreviewHook> make_edit_preview_hook() {
  return std::make_unique<LineEditPreviewHook>();
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"line", "minus", std::nullopt, {"lineType", "arrow"}});
}

void register_line(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_connector_edit_system());
  scene::push_edit_preview_hook(set, make_edit_preview_hook());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_line
