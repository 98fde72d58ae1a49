#pragma once
// The eleven core component factories, in registration order: "transform",
// "bounds", "locked", "entity_type", "layer.back", "layer.overlay", "parent",
// "group", "group.members", "group.member", "fixed_screen_size".

#include <memory>
#include <vector>

#include "tarvel/core/component_factory.hpp"

namespace tarvel::core {

std::vector<std::unique_ptr<ComponentFactory>> make_core_factories();

}  // namespace tarvel::core
