#include "tarvel/plugins/pdf/register.hpp"

#include <nlohmann/json.hpp>

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_pdf {

namespace {

// A page switch ("pageIndex") still goes through in the host modes that drop
// other property patches.
class PdfDescriptor final : public scene::IdDescriptor {
 public:
  PdfDescriptor() : IdDescriptor(kPluginId) {}
  bool accepts_patch_in_mode(core::World&, std::span<const scene::Entity>, const nlohmann::json& patch) const override {
    return patch.is_object() && patch.contains("pageIndex");
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<PdfDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId);
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"pdf", "pdf", std::nullopt, {}}, "{\"height\":842.25,\"width\":595.5}");
}

void register_pdf(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_pdf
