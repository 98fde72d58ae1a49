#pragma once

#include <string>

namespace tarvel::core {

// The element type in kebab-case ("shape", "table-cell", ...).
struct EntityType {
  static constexpr const char* component_name = "EntityType";
  std::string name;
  friend bool operator==(const EntityType&, const EntityType&) = default;
};

}  // namespace tarvel::core
