#include "tarvel/scene/plugin_descriptor.hpp"

#include <nlohmann/json.hpp>

namespace tarvel::scene {

bool PluginDescriptor::owns_entity(const core::World&, Entity) const { return false; }
std::optional<nlohmann::json> PluginDescriptor::element_props(const core::World&, Entity) const {
  return std::nullopt;
}
std::vector<std::string> PluginDescriptor::capabilities(const core::World&, Entity) const { return {}; }
void PluginDescriptor::register_factories(core::ComponentRegistry&) const {}
void PluginDescriptor::register_behaviors(PluginSet&) const {}
void PluginDescriptor::apply_props(core::World&, std::span<const Entity>, const nlohmann::json&) const {}
bool PluginDescriptor::accepts_patch_in_mode(core::World&, std::span<const Entity>, const nlohmann::json&) const {
  return false;
}
void PluginDescriptor::apply_setting(core::World&, const nlohmann::json&) const {}
void PluginDescriptor::after_apply_props(core::World&, std::span<const Entity>, std::string_view) const {}
void PluginDescriptor::clear_drag_state(core::ToolState&) const {}
void PluginDescriptor::on_props_applied(core::World&, std::span<const Entity>) const {}
bool PluginDescriptor::accepts_drop(core::World&, std::span<const Entity>, Entity) const { return false; }
bool PluginDescriptor::handles_selection_edit(const core::World&, std::span<const Entity>) const { return false; }
std::uint8_t PluginDescriptor::selection_action(const core::World&, std::span<const Entity>) const { return 255; }
bool PluginDescriptor::wants_relayout(const core::World&, std::span<const Entity>) const { return false; }
bool PluginDescriptor::claims_selection(const core::World&, std::span<const Entity>) const { return false; }
std::vector<Entity> PluginDescriptor::on_despawn(core::World&, Entity) const { return {}; }
void PluginDescriptor::after_despawns(core::World&, std::span<const Entity>) const {}

}  // namespace tarvel::scene
