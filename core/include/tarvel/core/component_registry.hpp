#pragma once
// All component factories of a plugin set, keyed by component key, and the
// operations that turn an entity's components into JSON through them.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"

namespace tarvel::core {

class ComponentRegistry {
 public:
  ComponentRegistry() = default;
  ComponentRegistry(ComponentRegistry&&) noexcept = default;
  ComponentRegistry& operator=(ComponentRegistry&&) noexcept = default;
  ~ComponentRegistry();

  // Replaces (and drops) an older factory under the same key.
  void register_component_factory(std::unique_ptr<ComponentFactory> factory);
  const ComponentFactory* lookup(std::string_view key) const;
  // The primary component key of an element type.
  std::optional<std::string_view> element_type_component(std::string_view element_type) const;
  std::size_t size() const { return in_order_.size(); }
  std::size_t element_type_count() const { return element_types_.size(); }

  // Factories in iteration order (registration order; a replacement keeps
  // the place of the factory it replaced).
  template <class Fn>
  void for_each_factory(Fn&& fn) const {
    for (const ComponentFactory* factory : in_order_) fn(*factory);
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<ComponentFactory>, Hash, std::equal_to<>> factories_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> element_types_;
  // The factories of `factories_` in iteration order: walked on every entity's way to JSON,
  // so without a lookup by key for each.
  std::vector<const ComponentFactory*> in_order_;
};

// A registry holding the eleven core factories.
ComponentRegistry component_registry_new();

std::uint8_t component_storage_mode(const ComponentRegistry& registry, std::string_view key);
std::optional<std::vector<std::string_view>> element_declared_component_keys(const ComponentRegistry& registry,
                                                                           const World& world, Entity e);
std::vector<nlohmann::json> entity_components_to_json(const ComponentRegistry& registry, const World& world,
                                                      Entity e);
std::optional<nlohmann::json> component_json_by_key(const ComponentRegistry& registry, const World& world, Entity e,
                                                    std::string_view key);
std::optional<nlohmann::json> group_member_to_json(const ComponentRegistry& registry, const World& world, Entity e);
std::optional<Entity> find_owner_entity(const ComponentRegistry& registry, const World& world, Entity e);
// Copies the list; primary components whose factory takes a z index get "zIndex": z.
std::vector<nlohmann::json> with_z_index_in_components(const ComponentRegistry& registry,
                                                       std::span<const nlohmann::json> components, std::int32_t z);

// The factory named by a component JSON's "type".
std::expected<const ComponentFactory*, ApplyError> dispatch_component(const ComponentRegistry& registry,
                                                                      const nlohmann::json& component);

// Lazy step over keys: the next (key, JSON) for which the entity has a value.
class NextComponentJsonByKey {
 public:
  NextComponentJsonByKey(const ComponentRegistry& registry, const World& world, Entity e,
                         std::span<const std::string_view> keys)
      : registry_(registry), world_(world), entity_(e), keys_(keys) {}
  std::optional<std::pair<std::string, nlohmann::json>> next();

 private:
  const ComponentRegistry& registry_;
  const World& world_;
  Entity entity_;
  std::span<const std::string_view> keys_;
  std::size_t at_ = 0;
};

// Lazy step over a taken list: the next value whose "type" is a string, as
// (type, value); other values are dropped.
class NextTypedComponent {
 public:
  explicit NextTypedComponent(std::vector<nlohmann::json> values);
  ~NextTypedComponent();
  std::optional<std::pair<std::string, nlohmann::json>> next();

 private:
  std::vector<nlohmann::json> values_;
  std::size_t at_ = 0;
};

// Rewrites the entity references at a dotted path through `mapping`.
void remap_entity_refs_at_path(nlohmann::json& json, std::string_view path, const RefMapping& mapping);
// The normaliser shared by nearly every factory: "x", "y" and "position" moved and written as f32.
void normalize_component_json(nlohmann::json& json, float dx, float dy);

}  // namespace tarvel::core
