/*
 * Builds a plugin set and answers questions about entities from its descriptors. Registration lets
 * a descriptor add its factories and behaviours, then files it by id; the push functions append to
 * the other lists and ignore null. Lookups return raw pointers that the set still owns, so
 * replacing a descriptor invalidates pointers to the old one.
 */
#include "tarvel/scene/plugin_set.hpp"

#include <algorithm>

#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::scene {

PluginSet plugin_set_new() {
  PluginSet set;
  set.components = core::component_registry_new();
  return set;
}

void register_plugin(PluginSet& set, std::unique_ptr<PluginDescriptor> descriptor) {
  if (!descriptor) return;
  descriptor->register_factories(set.components);
  descriptor->register_behaviors(set);
  // The key views the descriptor's own id, so the older entry goes first
  // rather than keeping a key into a destroyed descriptor.
  const std::string_view id = descriptor->id();
  set.plugins.by_id.erase(id);
  // Moving the pointer leaves the descriptor where it is, so the id view taken above stays valid
  // as the key.
  set.plugins.by_id.emplace(id, std::move(descriptor));
}

void register_plugin_with_renderer(PluginSet& set, std::unique_ptr<PluginDescriptor> descriptor,
                                   std::unique_ptr<RenderPlugin> renderer) {
  // Only the descriptor is replaced by id. The renderer is appended, even when the descriptor is
  // null.
  register_plugin(set, std::move(descriptor));
  if (renderer) set.render_plugins.push_back(std::move(renderer));
}

void push_world_system(PluginSet& set, std::unique_ptr<core::systems::WorldSystem> system) {
  if (system) set.world_systems.push_back(std::move(system));
}

void push_edit_preview_hook(PluginSet& set, std::unique_ptr<EditPreviewHook> hook) {
  if (hook) set.edit_preview_hooks.push_back(std::move(hook));
}

void push_tool(PluginSet& set, std::unique_ptr<core::ToolHandler> tool) {
  if (tool) set.tools.push_back(std::move(tool));
}

const PluginDescriptor* find_plugin_for_entity(const PluginDescriptorMap& plugins, const core::World& world,
                                               Entity e) {
  if (const auto* type = world.get<core::EntityType>(e)) {
    // The type name picks the first candidate, but that descriptor must still confirm ownership;
    // otherwise the whole map is searched.
    if (const auto* d = plugin_by_id(plugins, type->name); d && d->owns_entity(world, e)) return d;
  }
  for (const auto& [id, d] : plugins.by_id) {
    if (d->owns_entity(world, e)) return d.get();
  }
  return nullptr;
}

std::vector<std::string> entity_capabilities(const PluginDescriptorMap& plugins, const core::World& world,
                                             Entity e) {
  std::vector<std::string> out;
  for (const auto& [id, d] : plugins.by_id) {
    auto caps = d->capabilities(world, e);
    out.insert(out.end(), std::make_move_iterator(caps.begin()), std::make_move_iterator(caps.end()));
  }
  // unique drops only neighbouring repeats, so sorting comes first: "b", "a", "a" becomes "a",
  // "a", "b", then "a", "b".
  std::ranges::stable_sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

const PluginDescriptor* plugin_by_id(const PluginDescriptorMap& plugins, std::string_view id) {
  auto it = plugins.by_id.find(id);
  return it == plugins.by_id.end() ? nullptr : it->second.get();
}

std::optional<std::string> entity_type_name(const core::World& world, const PluginDescriptorMap& plugins, Entity e) {
  // The stored name is returned even when no descriptor has that id.
  if (const auto* type = world.get<core::EntityType>(e)) return type->name;
  if (const auto* d = find_plugin_for_entity(plugins, world, e)) return std::string(d->id());
  return std::nullopt;
}

}  // namespace tarvel::scene

namespace tarvel::scene {

// Searches the configurable plugins only, not always_last. The result points into the table's own
// storage, or is null for an unknown id.
const PluginRegistration* find_registration(const PluginTable& table, std::string_view id) {
  for (const auto& entry : table.plugins) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace tarvel::scene
