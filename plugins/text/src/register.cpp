#include "tarvel/plugins/text/register.hpp"

#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_text {
namespace {

class TextDescriptor : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  void register_behaviors(scene::PluginSet& set) const override {
    set.element_behaviors.push_back(text_box_behavior_entry());
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<TextDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  scene::RenderFlags flags;
  flags.prepare_on_pan = false;
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, flags, std::vector<std::string_view>{});
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"text", "", std::string_view("KeyT"), {}});
}

void register_text(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_text
