#pragma once
// One serialized component kind: reads its JSON into an entity, removes it,
// writes it back and answers questions about it. Factories are stateless;
// every operation has a shared default except the ones that are pure virtual.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/apply_error.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;
using ecs::Entity;
using ApplyResult = std::expected<void, ApplyError>;
// Maps one entity-reference number to another (stable id <-> entity bits).
using RefMapping = std::function<std::uint64_t(std::uint64_t)>;

enum class StorageMode : std::uint8_t { field_lww = 0, opaque = 1, crdt_text = 2 };
// One change of an element that leaves all else as it was: its stacking value, or its position.
enum class ElementChange : std::uint8_t { stacking, position };

class ComponentFactory {
 public:
  virtual ~ComponentFactory() = default;

  virtual std::string_view component_key() const = 0;
  // Whether the component's JSON takes a "zIndex".
  virtual bool has_z_index() const { return true; }
  // A Spawn with this component gets no undo-history record.
  virtual bool excluded_from_history() const { return false; }
  virtual std::vector<std::string> changed_fields(const nlohmann::json& old_json, const nlohmann::json& new_json) const;
  virtual std::uint8_t storage_mode() const { return static_cast<std::uint8_t>(StorageMode::field_lww); }
  virtual std::uint16_t apply_order() const { return 10; }
  // Keys of components that this component's insert produces itself.
  virtual std::span<const std::string_view> linked_components() const { return {}; }

  virtual ApplyResult insert_from_json(World& world, Entity e, const nlohmann::json& json) const = 0;
  virtual ApplyResult remove(World& world, Entity e) const = 0;
  virtual ApplyResult set_from_json(World& world, Entity e, const nlohmann::json& json) const = 0;
  virtual std::optional<nlohmann::json> to_json(const World& world, Entity e) const = 0;
  virtual std::optional<nlohmann::json> to_element_json(const World& world, Entity e) const = 0;
  // What to_element_json gives now that only `change` happened to the entity since `written`
  // was its JSON (of to_json or to_element_json); none when only writing it again can tell.
  virtual std::optional<nlohmann::json> element_json_after(const World& world, Entity e, const nlohmann::json& written,
                                                           ElementChange change) const;
  // Moves a component JSON by (dx, dy), numbers written as f32; (0, 0) only normalises it.
  // The default is normalize_component_json.
  virtual void normalize_json(nlohmann::json& json, float dx, float dy) const;

  virtual bool accepts_components(std::span<const nlohmann::json> components) const;
  // Runs after a command touched this component on the entity.
  virtual void on_changed(World& world, Entity e) const;
  virtual void on_child_text_changed(World& world, Entity element, Entity child) const;
  // A plugin command changed `child`, which `owner` holds.
  virtual void sync_owner_from_child(World& world, Entity owner, Entity child) const;
  virtual std::optional<Entity> owner_entity(const World& world, Entity e) const;
  // An edited child of `owner`: the owner's component JSON before and after
  // the edit is taken into it; none when this factory does not hold the child.
  virtual std::optional<std::pair<nlohmann::json, nlohmann::json>> owner_edit_json(World& world, Entity owner,
                                                                                 Entity child) const;
  virtual std::vector<Entity> child_entities(const World& world, Entity e) const;
  // The content that goes with the entity as a whole.
  virtual std::vector<Entity> contained_entities(const World& world, Entity e) const;
  // The component key that `key` is grouped under.
  virtual std::string owner_component_key(std::string_view key) const { return std::string(key); }
  // The element type whose primary component this is.
  virtual std::optional<std::string_view> element_type() const { return std::nullopt; }
  // The element type's component keys in writing order.
  virtual std::optional<std::vector<std::string_view>> element_component_keys() const { return std::nullopt; }
  virtual bool is_standalone_element(const World& world, Entity e) const;
  // Dotted paths of the fields that hold entity references.
  virtual std::span<const std::string_view> entity_ref_fields() const { return {}; }
  virtual bool remap_entity_refs(nlohmann::json& json, const RefMapping& mapping) const;

  // Captures this component of the entity so that a failed command can put
  // it back exactly. The default goes through to_json / set_from_json.
  virtual std::function<void(World&)> snapshot(const World& world, Entity e) const;
};

}  // namespace tarvel::core
