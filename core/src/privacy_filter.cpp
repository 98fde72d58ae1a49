/*
 * Decides whether an entity is hidden by comparing its owner with the filter's; entities without a
 * known owner stay visible.
 */
#include "tarvel/core/privacy_filter.hpp"

#include "tarvel/core/world.hpp"

namespace tarvel::core {

bool privacy_hides(const World& world, ecs::Entity e) {
  const PrivacyFilter* filter = world.resources().get<PrivacyFilter>();
  if (!filter || !filter->enabled) return false;
  const EntityOwner* owner = world.get<EntityOwner>(e);
  if (!owner) {
    // Falls back one level only: a grandparent's owner is not looked up.
    if (const Parent* parent = world.get<Parent>(e)) owner = world.get<EntityOwner>(parent->entity);
  }
  if (!owner || owner->user_id.empty()) return false;
  return filter->owner_id.empty() || owner->user_id != filter->owner_id;
}

}  // namespace tarvel::core
