#pragma once

#include <string>

namespace tarvel::core {

// The element type in kebab-case ("shape", "table-cell", ...).
struct EntityType {
  static constexpr const char* component_name = "EntityType";
  std::string name;
  friend bool operator==(const EntityType&, const EntityType&) = default;
};

// The id of the user who owns the element.
struct EntityOwner {
  static constexpr const char* component_name = "EntityOwner";
  std::string user_id;
  friend bool operator==(const EntityOwner&, const EntityOwner&) = default;
};

}  // namespace tarvel::core
