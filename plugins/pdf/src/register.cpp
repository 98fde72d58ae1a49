/*
 * Connects the PDF plugin to the host. PdfDescriptor has no state of its own and forwards
 * questions about entities, properties and factories to the functions in page.hpp. register_pdf is
 * the entry point that adds the descriptor, the renderer and, on request, the tool to the plugin
 * set.
 */
#include "tarvel/plugins/pdf/register.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/pdf/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_pdf {

namespace {

class PdfDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_pdf_page(world, e); }
  // Gives nullopt for an entity that is not a page, so the host gets no "pdf" properties for it.
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return pdf_page_element_props(world, e);
  }
  // The host merges every plugin's answer: only pages may claim to be a pdf.
  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    if (!is_pdf_page(world, e)) return {};
    return {"pdf"};
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_pdf_page_factory());
  }
  void register_behaviors(scene::PluginSet& set) const override {
    set.element_behaviors.push_back(pdf_page_behavior_entry());
  }
  void apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch) const override {
    pdf_page_apply_props(world, entities, patch);
  }
  // A page switch still goes through in the host modes that drop other property patches.
  bool handles_props(core::World&, std::span<const core::Entity>, const nlohmann::json& patch) const override {
    // Looks at the keys alone, not at their values or the entities. A patch whose value can't be
    // read is still claimed here, and pdf_page_apply_props then leaves the pages as they are.
    return patch.is_object() && (patch.contains("pageIndex") || patch.contains("svgUrl"));
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<PdfDescriptor>(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  return std::make_unique<PdfRenderer>();
}

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<PdfTool>(); }

void register_pdf(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  // The tool is optional; the descriptor and the renderer are registered either way.
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_pdf
