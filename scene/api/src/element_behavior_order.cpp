/*
 * Puts an entry ahead of those already listed, which keep their relative order.
 */
#include "tarvel/scene/element_behavior_order.hpp"

#include <utility>

namespace tarvel::scene {

void prepend_element_behavior(std::vector<core::ElementBehaviorEntry>& list, core::ElementBehaviorEntry entry) {
  list.insert(list.begin(), std::move(entry));
}

}  // namespace tarvel::scene
