/*
 * Plugs file cards into a plugin set. register_file hands over a descriptor, a system that lays
 * out the card's parts and, when asked for, a placing tool. The descriptor holds no state and
 * passes its calls on to this plugin's free functions, so a card's data stays in the world's
 * components.
 */
#include "tarvel/plugins/file/register.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/plugins/file/behavior.hpp"
#include "tarvel/plugins/file/factory.hpp"
#include "tarvel/plugins/file/layout_system.hpp"
#include "tarvel/plugins/file/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_file {
namespace {

class FileDescriptor final : public scene::PluginDescriptor {
 public:
  std::string_view id() const override { return kPluginId; }
  bool owns_entity(const core::World& world, core::Entity e) const override { return is_file_card(world, e); }
  std::optional<nlohmann::json> element_props(const core::World& world, core::Entity e) const override {
    return file_element_props(world, e);
  }
  void register_factories(core::ComponentRegistry& registry) const override {
    registry.register_component_factory(make_file_factory());
  }
  // First in the list: a card's entity also carries a shape, whose behaviour must not win.
  void register_behaviors(scene::PluginSet& set) const override {
    // Goes ahead of the entries already there; one that a later plugin puts at the front in the
    // same way would come before this one.
    set.element_behaviors.insert(set.element_behaviors.begin(), file_behavior_entry());
  }
  void apply_props(core::World& world, std::span<const core::Entity> entities,
                   const nlohmann::json& patch) const override {
    file_apply_props(world, entities, patch);
  }
};

}  // namespace

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return std::make_unique<FileDescriptor>(); }

std::unique_ptr<core::systems::WorldSystem> make_file_system() { return make_file_card_layout_system(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<FileTool>(); }

void register_file(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_file_system());
  // Tools::without drops only the tool: cards are still read, laid out and patched.
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_file
