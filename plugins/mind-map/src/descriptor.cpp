/*
 * Connects mind-map nodes to the plugin host. The descriptor forwards the host's questions about
 * entities, properties and selections to the plugin's free functions, and registers the node
 * factory and the selection behaviour. The world comes in with each call, so the only thing kept
 * between calls is a text segmenter, which the two property methods share.
 */
#include "tarvel/plugins/mind-map/descriptor.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/plugins/mind-map/factory.hpp"
#include "tarvel/plugins/mind-map/hooks.hpp"
#include "tarvel/plugins/mind-map/lib.hpp"
#include "tarvel/plugins/mind-map/register.hpp"
#include "tarvel/plugins/mind-map/renderer/behavior.hpp"

namespace tarvel::plugin_mind_map {

namespace {

class MindMapDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  // Ownership rests on the node component alone, so roots and children are owned alike.
  bool owns_entity(const core::World& world, core::Entity e) const override { return world.has<MindMapNode>(e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return mindmap_element_props(world, e);
  }
  std::vector<std::string> capabilities(const core::World& world, core::Entity e) const override {
    return mindmap_capabilities(world, e);
  }
  void apply_props(core::World& world, std::span<const core::Entity> entities,
                   const nlohmann::json& patch) const override {
    // The method is const, yet the segmenter can be changed, because the constness of the
    // shared_ptr does not reach the object it points to.
    apply_mindmap_props(world, entities, patch, *segmenter_);
  }
  void after_foreign_props(core::World& world, std::span<const core::Entity> entities,
                           std::string_view applied_by) const override {
    mindmap_after_foreign_props(world, entities, applied_by, *segmenter_);
  }
  bool selection_geometry_changed(core::ToolContext& ctx, std::span<const core::Entity> entities) const override {
    return mindmap_selection_geometry_changed(ctx.world, entities);
  }
  std::uint8_t selection_handle_mode(core::ToolContext& ctx, std::span<const core::Entity> entities) const override {
    return mindmap_selection_handle_mode(ctx.world, entities);
  }
  bool claims_selection(const core::World& world, std::span<const core::Entity> selected) const override {
    return mindmap_claims_selection(world, selected);
  }
  // Node JSON is read and written through this factory, so it has to be registered before nodes
  // can be built from commands or documents.
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_mindmap_node_factory());
  }
  // First in the list: nodes also carry a shape's geometry and a text box.
  void register_behaviors(scene::PluginSet& set) const override {
    set.element_behaviors.insert(set.element_behaviors.begin(), mindmap_behavior_entry());
  }

 private:
  std::shared_ptr<utils::text::Segmenter> segmenter_ = std::make_shared<utils::text::Segmenter>();  // main thread only
};

}  // namespace

// The caller owns the descriptor, and each one has a segmenter of its own.
std::unique_ptr<scene::PluginDescriptor> make_mindmap_descriptor() { return std::make_unique<MindMapDescriptor>(); }

}  // namespace tarvel::plugin_mind_map
