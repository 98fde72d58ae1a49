#pragma once
// Everything a board knows about its element kinds: the component registry,
// one descriptor per plugin id, render plugins, tools, world systems,
// edit-preview hooks and element-behaviour entries, with the lookups over
// the descriptors.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/systems/world_system.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/scene/edit_preview_hook.hpp"
#include "tarvel/scene/plugin_descriptor.hpp"
#include "tarvel/scene/plugin_registration.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::scene {

// Descriptors keyed by their static id. Iteration order is the hash map's.
struct PluginDescriptorMap {
  std::unordered_map<std::string_view, std::unique_ptr<PluginDescriptor>> by_id;

  std::size_t size() const { return by_id.size(); }
  bool contains(std::string_view id) const { return by_id.contains(id); }
};

struct PluginSet {
  std::vector<core::ElementBehaviorEntry> element_behaviors;
  std::vector<std::unique_ptr<core::systems::WorldSystem>> world_systems;
  std::vector<std::unique_ptr<EditPreviewHook>> edit_preview_hooks;
  core::ComponentRegistry components;
  PluginDescriptorMap plugins;
  std::vector<std::unique_ptr<RenderPlugin>> render_plugins;
  std::vector<std::unique_ptr<core::ToolHandler>> tools;
};

// Empty lists and map; the registry holds the core factories.
PluginSet plugin_set_new();

// Factories, then behaviours, then the descriptor itself (replacing one of the same id).
void register_plugin(PluginSet& set, std::unique_ptr<PluginDescriptor> descriptor);
void register_plugin_with_renderer(PluginSet& set, std::unique_ptr<PluginDescriptor> descriptor,
                                   std::unique_ptr<RenderPlugin> renderer);
void push_world_system(PluginSet& set, std::unique_ptr<core::systems::WorldSystem> system);
void push_edit_preview_hook(PluginSet& set, std::unique_ptr<EditPreviewHook> hook);
void push_tool(PluginSet& set, std::unique_ptr<core::ToolHandler> tool);

// The descriptor of the entity's EntityType when it owns the entity, else the
// first descriptor in map order that does.
const PluginDescriptor* find_plugin_for_entity(const PluginDescriptorMap& plugins, const core::World& world,
                                               Entity e);
// Every descriptor's capabilities, sorted byte-wise and without repeats.
std::vector<std::string> entity_capabilities(const PluginDescriptorMap& plugins, const core::World& world,
                                             Entity e);
const PluginDescriptor* plugin_by_id(const PluginDescriptorMap& plugins, std::string_view id);
// The entity's EntityType, else the id of the plugin that handles it.
std::optional<std::string> entity_type_name(const core::World& world, const PluginDescriptorMap& plugins, Entity e);

}  // namespace tarvel::scene
