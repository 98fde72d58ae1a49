#pragma once
// One ink stroke component from a peer, through the real registry: read as an
// insert and as a set, prepared for drawing as the renderer does without a
// device (`prepare`), written back and read again, patched with the same text
// as a toolbar patch, its props taken, removed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_descriptor.hpp"

namespace tarvel::fuzz {

inline int fuzz_ink_component(const scene::PluginDescriptor& descriptor, std::string_view key, const std::uint8_t* data,
                              std::size_t size, void (*prepare)(const core::World&, core::Entity) = nullptr) {
  auto json = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (json.is_discarded()) return 0;
  if (json.is_object()) json["type"] = key;
  core::ComponentRegistry registry = core::component_registry_new();
  descriptor.register_factories(registry);
  const core::ComponentFactory* factory = registry.lookup(key);
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  (void)factory->insert_from_json(world, e, json);
  (void)factory->set_from_json(world, e, json);
  if (prepare) prepare(world, e);
  if (auto written = factory->to_json(world, e)) {
    const core::Entity again = world.spawn_empty_entity();
    (void)factory->insert_from_json(world, again, *written);
    (void)written->dump();
  }
  const core::Entity list[] = {e};
  descriptor.apply_props(world, list, json);
  if (auto props = descriptor.element_props(world, e)) (void)props->dump();
  (void)factory->remove(world, e);
  return 0;
}

}  // namespace tarvel::fuzz
