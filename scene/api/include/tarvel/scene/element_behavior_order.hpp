#pragma once
// Placing a plugin's element-behaviour entry in the plugin set's list: the
// first entry whose matcher accepts an entity answers for it.

#include <vector>

#include "tarvel/core/element_behavior_entries.hpp"

namespace tarvel::scene {

// Before every entry registered so far, so it is matched first.
void prepend_element_behavior(std::vector<core::ElementBehaviorEntry>& list, core::ElementBehaviorEntry entry);

}  // namespace tarvel::scene
