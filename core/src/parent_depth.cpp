#include "tarvel/core/parent_depth.hpp"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"

namespace tarvel::core {

std::size_t count_past_parent_depth(const World& world) {
  constexpr std::uint32_t kOnWalk = std::numeric_limits<std::uint32_t>::max();
  std::unordered_map<Entity, std::uint32_t> depth;  // parents above, for the entities with one
  std::vector<Entity> walk;
  std::size_t past = 0;
  world.view<Parent>().each([&](Entity start, const Parent&) {
    // Up to an entity whose depth is known, one without a parent, or one already on this walk.
    std::uint32_t above = 0;
    for (Entity at = start;;) {
      const auto known = depth.find(at);
      if (known != depth.end()) {
        above = known->second == kOnWalk ? 0 : known->second;
        break;
      }
      const auto* parent = world.get<Parent>(at);
      if (!parent) break;
      depth.emplace(at, kOnWalk);
      walk.push_back(at);
      at = parent->entity;
    }
    // Each entity's depth from its parent's, top down; held to one past the bound.
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      above = std::min<std::uint32_t>(above + 1, kMaxParentDepth + 1);
      depth[*it] = above;
      if (above > kMaxParentDepth) ++past;
    }
    walk.clear();
  });
  return past;
}

}  // namespace tarvel::core
