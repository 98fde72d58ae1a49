#include "tarvel/plugins/shape/register.hpp"

#include "tarvel/plugins/shape/behavior.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_shape {

namespace {

// Registers the shape behaviours; the rest of the descriptor comes with the shape element.
class ShapeDescriptor final : public scene::IdDescriptor {
 public:
  ShapeDescriptor() : IdDescriptor(kPluginId) {}
  void register_behaviors(scene::PluginSet& set) const override { register_shape_behaviors(set); }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<ShapeDescriptor>(); }

std::unique_ptr<core::systems::WorldSystem> make_shape_system() {
  return std::make_unique<scene::EmptyWorldSystem>("shape_system");
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"shape", "shapes", std::nullopt, {"shapeType"}});
}

void register_shape(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_shape_system());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_shape
