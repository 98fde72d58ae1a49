#pragma once
// Composition of a local Transform with its parents' placement: a child's
// position is relative to its parent and turns about the parent's box centre.

#include <array>
#include <optional>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {

// The child's world transform under a parent placed at `parent_world`; the
// pivot is the centre of the parent's box, or the origin without one.
Transform compose_child_transform(const Transform& parent_world, const BoundingBox* parent_box,
                                  const Transform& local);

// Parents an element is placed in at most: one deeper is drawn flat, at its own
// transform as a top-level element is, so that no walk up a chain costs more.
inline constexpr std::size_t kMaxParentDepth = 64;

// Walks the Parent chain with `local_of` giving each entity's own transform.
// A parent without one ends the walk: the child then keeps its local
// transform, or gets none when `missing_parent_is_none`. A chain that comes
// back to an entity already on it is cut there, so a loop cannot recurse
// forever; one longer than kMaxParentDepth leaves the entity at its local transform.
template <class LocalOf>
std::optional<Transform> compose_world_transform(const World& world, Entity e, LocalOf&& local_of,
                                                 bool missing_parent_is_none) {
  auto local = local_of(e);
  if (!local) return std::nullopt;
  if (!world.get<Parent>(e)) return local;

  // Most chains are short: keep them on the stack.
  struct Link {
    Entity entity;
    Transform local;
  };
  std::array<Link, 16> inline_links;
  std::vector<Link> more;
  std::size_t count = 0;
  auto at = [&](std::size_t i) -> Link& {
    return i < inline_links.size() ? inline_links[i] : more[i - inline_links.size()];
  };
  auto push = [&](Entity x, const Transform& t) {
    if (count < inline_links.size()) {
      inline_links[count] = Link{x, t};
    } else {
      more.push_back(Link{x, t});
    }
    ++count;
  };

  // Up to one past the bound without looking back: every entity of a loop has a parent and a
  // transform (it had them when first walked), so only a loop or a too deep chain reaches the
  // bound, and the loop is found then.
  push(e, *local);
  bool ended = false;
  for (;;) {
    const auto* parent = world.get<Parent>(at(count - 1).entity);
    if (!parent) break;
    if (count > kMaxParentDepth) {
      ended = true;
      break;
    }
    auto parent_local = local_of(parent->entity);
    if (!parent_local) {
      if (missing_parent_is_none) return std::nullopt;
      break;
    }
    push(parent->entity, *parent_local);
  }
  if (ended) {
    // The walk goes on past the bound. When the last entity was on it before, the chain
    // loops within it (the walk is periodic from its first repeat on) and is cut at that
    // repeat; otherwise it is too deep.
    const Entity last = at(count - 1).entity;
    bool loops = false;
    for (std::size_t i = 0; i + 1 < count && !loops; ++i) loops = at(i).entity == last;
    if (!loops) return local;
    std::size_t cut = count;
    for (std::size_t i = 1; i < count && cut == count; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (at(j).entity == at(i).entity) {
          cut = i;
          break;
        }
    count = cut;
  }
  Transform acc = at(count - 1).local;
  for (std::size_t i = count - 1; i-- > 0;) {
    acc = compose_child_transform(acc, world.get<BoundingBox>(at(i + 1).entity), at(i).local);
  }
  return acc;
}

}  // namespace tarvel::core
