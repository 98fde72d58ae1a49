#pragma once
// One change to a board's world, its JSON writer and its reader. The entity
// value is either local entity bits or a stable id (both at least 2^32).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/utils/json_box.hpp"

namespace tarvel::core {

struct WorldCommand {
  struct Spawn {
    std::uint64_t entity = 0;
    std::vector<utils::JsonBox> components;
    friend bool operator==(const Spawn&, const Spawn&) = default;
  };
  struct Despawn {
    std::uint64_t entity = 0;
    friend bool operator==(const Despawn&, const Despawn&) = default;
  };
  struct AddComponent {
    std::uint64_t entity = 0;
    utils::JsonBox component;
    friend bool operator==(const AddComponent&, const AddComponent&) = default;
  };
  struct RemoveComponent {
    std::uint64_t entity = 0;
    std::string component_type;
    friend bool operator==(const RemoveComponent&, const RemoveComponent&) = default;
  };
  struct SetComponent {
    std::uint64_t entity = 0;
    utils::JsonBox component;
    friend bool operator==(const SetComponent&, const SetComponent&) = default;
  };
  using Variant = std::variant<Spawn, Despawn, AddComponent, RemoveComponent, SetComponent>;

  Variant value;

  // Not `= default`: clang decides whether the variant is default-constructible while this
  // class is still incomplete, when the nested structs' member initializers are not usable yet.
  WorldCommand() : value(Spawn{}) {}
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  WorldCommand(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: a variant stands in for the command

  std::uint64_t entity() const;
  void set_entity(std::uint64_t value);
  // 0 spawn, 1 despawn, 2 add_component, 3 remove_component, 4 set_component.
  std::size_t tag() const { return value.index(); }
  std::string_view tag_name() const;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const WorldCommand&, const WorldCommand&) = default;
};

std::expected<nlohmann::json, std::string> world_command_to_json(const WorldCommand& command);
// As world_command_to_json; a failed conversion gives an empty object.
nlohmann::json world_command_to_json_value(const WorldCommand& command);
// The same, moving the command's components into the JSON.
nlohmann::json world_command_to_json_value(WorldCommand&& command);
nlohmann::json world_commands_to_json(std::span<const WorldCommand> commands);

std::expected<WorldCommand, std::string> world_command_from_json(nlohmann::json value);
// The first failing element's message; never a partial list.
std::expected<std::vector<WorldCommand>, std::string> world_commands_from_json(nlohmann::json value);

}  // namespace tarvel::core
