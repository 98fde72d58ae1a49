/*
 * Holds the component factories by key and routes JSON work to them: writing an entity's
 * components, choosing the factory for incoming JSON, and editing component JSON in place. Lookups
 * go through the key map, while a second list of raw pointers keeps registration order. An
 * entity's type name leads to its primary component, whose factory declares the keys to write.
 * Callers that meet an unknown key mostly skip it or return nothing; dispatch_component reports it
 * as an error.
 */
#include "tarvel/core/component_registry.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "json_fields.hpp"
#include "tarvel/core/components/core_factories.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {

using nlohmann::json;

ComponentRegistry::~ComponentRegistry() = default;

void ComponentRegistry::register_component_factory(std::unique_ptr<ComponentFactory> factory) {
  std::string key(factory->component_key());
  if (const auto type = factory->element_type()) element_types_[std::string(*type)] = key;
  std::unique_ptr<ComponentFactory>& slot = factories_[key];
  if (slot) {
    // A replacement takes over the old factory's position in the order. This must run before the
    // move below, which destroys the old factory and empties `factory`.
    std::ranges::replace(in_order_, slot.get(), factory.get());
  } else {
    // This pointer does not own the factory; the map entry filled below does.
    in_order_.push_back(factory.get());
  }
  slot = std::move(factory);
}

const ComponentFactory* ComponentRegistry::lookup(std::string_view key) const {
  const auto it = factories_.find(key);
  return it == factories_.end() ? nullptr : it->second.get();
}

std::optional<std::string_view> ComponentRegistry::element_type_component(std::string_view element_type) const {
  const auto it = element_types_.find(element_type);
  if (it == element_types_.end()) return std::nullopt;
  // The view refers to the string stored in the registry, so it must not outlive the registry or a
  // change to that entry.
  return std::string_view(it->second);
}

ComponentRegistry component_registry_new() {
  ComponentRegistry registry;
  for (auto& factory : make_core_factories()) registry.register_component_factory(std::move(factory));
  return registry;
}

std::uint8_t component_storage_mode(const ComponentRegistry& registry, std::string_view key) {
  const auto* factory = registry.lookup(key);
  return factory == nullptr ? 0 : factory->storage_mode();
}

// Goes from the entity's type name to its primary component key and then to that factory's
// declared keys. A gap in this chain gives nullopt, which differs from an empty list:
// entity_components_to_json falls back to trying the registered factories for nullopt, but writes
// nothing for an empty list.
std::optional<std::vector<std::string_view>> element_declared_component_keys(const ComponentRegistry& registry,
                                                                           const World& world, Entity e) {
  const auto* type = world.get<EntityType>(e);
  if (type == nullptr) return std::nullopt;
  const auto primary = registry.element_type_component(type->name);
  if (!primary) return std::nullopt;
  const auto* factory = registry.lookup(*primary);
  if (factory == nullptr) return std::nullopt;
  return factory->element_component_keys();
}

std::vector<json> entity_components_to_json(const ComponentRegistry& registry, const World& world, Entity e) {
  std::vector<json> out;
  // The declared keys decide both which components are written and their order. Keys without a
  // factory and components without JSON are left out.
  if (const auto keys = element_declared_component_keys(registry, world, e)) {
    for (const auto key : *keys) {
      const auto* factory = registry.lookup(key);
      if (factory == nullptr) continue;
      if (auto value = factory->to_element_json(world, e)) out.push_back(std::move(*value));
    }
    return out;
  }
  registry.for_each_factory([&](const ComponentFactory& factory) {
    if (auto value = factory.to_element_json(world, e)) out.push_back(std::move(*value));
  });
  return out;
}

std::optional<json> component_json_by_key(const ComponentRegistry& registry, const World& world, Entity e,
                                          std::string_view key) {
  const auto* factory = registry.lookup(key);
  if (factory == nullptr) return std::nullopt;
  return factory->to_element_json(world, e);
}

std::optional<json> group_member_to_json(const ComponentRegistry& registry, const World& world, Entity e) {
  const auto* factory = registry.lookup("group.member");
  if (factory == nullptr) return std::nullopt;
  // Uses to_json and not to_element_json, unlike component_json_by_key.
  return factory->to_json(world, e);
}

std::optional<Entity> find_owner_entity(const ComponentRegistry& registry, const World& world, Entity e) {
  std::optional<Entity> found;
  registry.for_each_factory([&](const ComponentFactory& factory) {
    // The walk does not stop at the first owner, but this test keeps a later factory from
    // replacing it.
    if (!found) found = factory.owner_entity(world, e);
  });
  return found;
}

std::vector<json> with_z_index_in_components(const ComponentRegistry& registry, std::span<const json> components,
                                             std::int32_t z) {
  std::vector<json> out(components.begin(), components.end());
  for (auto& value : out) {
    if (!value.is_object()) continue;
    const auto type = value.find("type");
    if (type == value.end() || !type->is_string()) continue;
    const auto* factory = registry.lookup(type->get_ref<const std::string&>());
    // Only a component that belongs to an element type and carries a stacking value gets `zIndex`.
    // The others pass through unchanged, so the output keeps the input's length and order.
    if (factory == nullptr || !factory->element_type() || !factory->has_z_index()) continue;
    value["zIndex"] = z;
  }
  return out;
}

std::expected<const ComponentFactory*, ApplyError> dispatch_component(const ComponentRegistry& registry,
                                                                      const json& component) {
  const json* type = json_fields::member(component, "type");
  if (type == nullptr || !type->is_string()) return std::unexpected(ApplyError::parse_error("Missing 'type' field"));
  const auto& key = type->get_ref<const std::string&>();
  const auto* factory = registry.lookup(key);
  if (factory == nullptr) return std::unexpected(ApplyError::unknown_type(key));
  return factory;
}

std::optional<std::pair<std::string, json>> NextComponentJsonByKey::next() {
  while (at_ < keys_.size()) {
    // The position advances before the lookup, so a key without a value is passed over once and
    // not retried. With keys a, b, c and no value for b, the calls give a, then c, then nullopt.
    const auto key = keys_[at_++];
    if (auto value = component_json_by_key(registry_, world_, entity_, key)) {
      return std::pair{std::string(key), std::move(*value)};
    }
  }
  return std::nullopt;
}

NextTypedComponent::NextTypedComponent(std::vector<json> values) : values_(std::move(values)) {}
NextTypedComponent::~NextTypedComponent() = default;

std::optional<std::pair<std::string, json>> NextTypedComponent::next() {
  while (at_ < values_.size()) {
    json value = std::move(values_[at_++]);
    const json* type = json_fields::member(value, "type");
    if (type == nullptr || !type->is_string()) continue;
    // The key is copied out before `value` is moved, because `type` points into `value`.
    std::string key = type->get<std::string>();
    return std::pair{std::move(key), std::move(value)};
  }
  return std::nullopt;
}

// Walks the dotted path one object at a time: "a.b" takes member "a", then "b" inside it. If a
// step is missing or is not an object, the JSON stays as it was. At the end of the path, a single
// reference or an array of references is mapped.
void remap_entity_refs_at_path(json& value, std::string_view path, const RefMapping& mapping) {
  json* at = &value;
  while (true) {
    const auto dot = path.find('.');
    const auto head = path.substr(0, dot);
    if (!at->is_object()) return;
    const auto it = at->find(head);
    if (it == at->end()) return;
    at = &*it;
    if (dot == std::string_view::npos) break;
    path = path.substr(dot + 1);
  }
  if (const auto bits = json_fields::unsigned_integer(*at)) {
    *at = mapping(*bits);
  } else if (at->is_array()) {
    for (auto& element : *at) {
      // Elements that are not unsigned integers keep their value and place in the array.
      if (const auto bits = json_fields::unsigned_integer(element)) element = mapping(*bits);
    }
  }
}

// Adds the offset to `x` and `y` and to the first two elements of `position`, whichever are
// present. With dx 5 and dy -3, a position of [10, 20] becomes [15, 17]. Values that do not read
// as numbers are left alone.
void normalize_component_json(json& value, float dx, float dy) {
  if (!value.is_object()) return;
  const auto shift = [](json& number, float d) {
    if (const auto n = utils::json_f32_number(number, "position")) number = json_fields::f32(*n + d);
  };
  if (auto it = value.find("x"); it != value.end()) shift(*it, dx);
  if (auto it = value.find("y"); it != value.end()) shift(*it, dy);
  if (auto it = value.find("position"); it != value.end() && it->is_array() && it->size() >= 2) {
    shift((*it)[0], dx);
    shift((*it)[1], dy);
  }
}

}  // namespace tarvel::core
