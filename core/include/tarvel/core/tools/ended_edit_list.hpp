#pragma once

#include <vector>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

// World resource: the elements whose inline text editing ended, in order; a
// world system drains it.
struct EndedEditList {
  std::vector<ecs::Entity> entities;
};

}  // namespace tarvel::core
