#pragma once
// The plugin set's element behaviours as a world resource, for world systems, which are handed
// only the world and the tool state. The frame loop puts it in before it runs them.

#include "tarvel/core/element_behavior_entries.hpp"

namespace tarvel::core {

struct ElementBehaviorsResource {
  ElementBehaviors entries;
};

}  // namespace tarvel::core
