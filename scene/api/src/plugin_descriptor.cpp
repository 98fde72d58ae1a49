/*
 * Gives the neutral answer to each descriptor hook defined here: no claim, no data, no change to
 * the world. A descriptor that keeps one of these takes no part in that question. The plugin set
 * calls some of them itself: the two registration hooks while a descriptor is being added,
 * ownership and capabilities when an entity is looked up.
 */
#include "tarvel/scene/plugin_descriptor.hpp"

#include "tarvel/utils/json.hpp"

namespace tarvel::scene {

// With this answer find_plugin_for_entity passes the descriptor over even when its id equals the
// entity's type name; a matching name alone does not make an owner.
bool PluginDescriptor::owns_entity(const core::World&, Entity) const { return false; }
std::optional<nlohmann::json> PluginDescriptor::element_props(const core::World&, Entity) const {
  return std::nullopt;
}
// An empty list adds nothing to the merged result of entity_capabilities.
std::vector<std::string> PluginDescriptor::capabilities(const core::World&, Entity) const { return {}; }
// Called before the descriptor enters the set's map, so an override cannot find itself there by
// id.
void PluginDescriptor::register_factories(core::ComponentRegistry&) const {}
// Runs after register_factories on the same set, so the descriptor's own factories are already in
// the registry.
void PluginDescriptor::register_behaviors(PluginSet&) const {}
void PluginDescriptor::apply_props(core::World&, std::span<const Entity>, const nlohmann::json&) const {}
bool PluginDescriptor::handles_props(core::World&, std::span<const Entity>, const nlohmann::json&) const {
  return false;
}
void PluginDescriptor::apply_setting(core::World&, const nlohmann::json&) const {}
void PluginDescriptor::after_foreign_props(core::World&, std::span<const Entity>, std::string_view) const {}
void PluginDescriptor::on_select_drag_start(core::ToolContext&, std::span<const Entity>) const {}
std::optional<DragRecord> PluginDescriptor::spawn_on_press(core::ToolContext&, Entity, const PressView&) const {
  return std::nullopt;
}
// Answers with the no-opinion constant, not with a target of its own.
std::uint8_t PluginDescriptor::press_target(core::ToolContext&, Entity) const { return kHoverNoOpinion; }
void PluginDescriptor::on_select_drag_move(core::ToolContext&) const {}
void PluginDescriptor::clear_drag_state(core::ToolContext&) const {}
std::optional<core::HostEvent> PluginDescriptor::finish_drag(core::ToolContext&) const { return std::nullopt; }
void PluginDescriptor::assign_drop_target(core::World&, std::optional<Entity>, std::vector<nlohmann::json>&,
                                          std::optional<std::uint64_t>, std::int32_t) const {}
// No target entity, paired with zero.
std::pair<std::optional<Entity>, std::uint32_t> PluginDescriptor::drop_target_at(core::ToolContext&, float,
                                                                                 float) const {
  return {std::nullopt, 0};
}
bool PluginDescriptor::excludes_from_snapping(core::ToolContext&, std::span<const Entity>, Entity) const {
  return false;
}
bool PluginDescriptor::selection_geometry_changed(core::ToolContext&, std::span<const Entity>) const {
  return false;
}
std::uint8_t PluginDescriptor::selection_handle_mode(core::ToolContext&, std::span<const Entity>) const {
  return kNoHandleMode;
}
bool PluginDescriptor::selection_has_container(const core::World&, std::span<const Entity>) const { return false; }
bool PluginDescriptor::claims_selection(const core::World&, std::span<const Entity>) const { return false; }
bool PluginDescriptor::claims_reorder(const core::World&, std::span<const Entity>) const { return false; }
std::vector<Entity> PluginDescriptor::on_despawn(core::World&, std::span<const Entity>) const { return {}; }
void PluginDescriptor::after_despawns(core::World&, std::span<const Entity>) const {}

}  // namespace tarvel::scene
