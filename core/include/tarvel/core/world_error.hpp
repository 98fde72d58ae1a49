#pragma once

#include <string>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

// The one failure of the world: the entity is not live.
struct WorldError {
  ecs::Entity entity;

  std::string message() const { return "entity not found"; }
  // "EntityNotFound(Entity(5v1))"
  std::string debug_string() const { return "EntityNotFound(" + entity.debug_string() + ")"; }
  friend bool operator==(const WorldError&, const WorldError&) = default;
};

}  // namespace tarvel::core
