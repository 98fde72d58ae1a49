#pragma once
// The world resource privacy mode sets: while enabled, the text of elements
// owned by anyone but `owner_id` is not shown.

#include <string>

#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;

struct PrivacyFilter {
  std::string owner_id;
  bool enabled = false;
};

// Whether the filter hides the element's content: it is on, and the element's
// owner (its own EntityOwner, else its Parent's) is a non-empty id other than
// `owner_id` (an empty `owner_id` matches nobody).
bool privacy_hides(const World& world, ecs::Entity e);

}  // namespace tarvel::core
