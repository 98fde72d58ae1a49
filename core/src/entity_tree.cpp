#include "tarvel/core/entity_tree.hpp"

#include <algorithm>
#include <unordered_set>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/entity_link.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {
namespace {

using ecs::Entity;

std::vector<Entity> group_members(const World& world, Entity e) {
  if (const GroupMembers* members = world.get<GroupMembers>(e)) return members->members;
  return {};
}

// What the walk takes in below `e`, in its order: group members, entities whose
// GroupMember names it, children by Parent, then the live factory children.
std::vector<Entity> tree_below(const World& world, const ComponentRegistry& registry, Entity e) {
  std::vector<Entity> below = group_members(world, e);
  for (const Entity m : world.group_members_of(e)) below.push_back(m);
  for (const Entity c : world.children_of(e)) below.push_back(c);
  std::vector<Entity> extra;
  registry.for_each_factory([&](const ComponentFactory& factory) {
    const auto found = factory.child_entities(world, e);
    extra.insert(extra.end(), found.begin(), found.end());
  });
  std::sort(extra.begin(), extra.end(), [](Entity a, Entity b) { return a.to_bits() < b.to_bits(); });
  extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
  for (const Entity c : extra) {
    if (c != e && world.alive(c)) below.push_back(c);
  }
  return below;
}

// Post-order on a stack of its own: a chain as deep as the board is long takes no call stack.
void walk_tree(const World& world, const ComponentRegistry& registry, Entity root, std::vector<Entity>& out) {
  struct Step {
    Entity entity;
    std::vector<Entity> below;
    std::size_t next = 0;
  };
  std::unordered_set<Entity> visited{root};
  std::vector<Step> stack;
  stack.push_back(Step{root, tree_below(world, registry, root)});
  while (!stack.empty()) {
    Step& top = stack.back();
    if (top.next == top.below.size()) {
      out.push_back(top.entity);
      stack.pop_back();
      continue;
    }
    const Entity c = top.below[top.next++];
    if (visited.insert(c).second) stack.push_back(Step{c, tree_below(world, registry, c)});
  }
}

// Depth first, members before children, each entity despawned after what is below it. The
// children are looked up once the members are gone, as they are the ones still pointing at it.
void despawn_tree(World& world, std::unordered_set<Entity>& visited, Entity root) {
  struct Step {
    Entity entity;
    bool children = false;
    std::vector<Entity> below;
    std::size_t next = 0;
  };
  if (!visited.insert(root).second) return;
  std::vector<Step> stack;
  stack.push_back(Step{root, false, group_members(world, root)});
  while (!stack.empty()) {
    Step& top = stack.back();
    if (top.next == top.below.size()) {
      if (!top.children) {
        top.children = true;
        top.below = world.children_of(top.entity);
        top.next = 0;
        continue;
      }
      (void)world.world_despawn(top.entity);  // an entity already gone is fine
      stack.pop_back();
      continue;
    }
    const Entity c = top.below[top.next++];
    if (visited.insert(c).second) stack.push_back(Step{c, false, group_members(world, c)});
  }
}

// Takes every link to `e` off its sources and `e`'s own link out of the index.
void strip_links_to(World& world, LinkIndex& index, Entity e) {
  link_index_remove(index, e);
  const auto back = index.backlinks.find(e);
  if (back == index.backlinks.end()) return;
  const std::unordered_set<Entity> sources = std::move(back->second);
  index.backlinks.erase(back);
  for (const Entity s : sources) index.links.erase(s);
  for (const Entity s : sources) {
    if (s == e || !world.alive(s)) continue;
    (void)world.remove<EntityLink>(s);
    world.tracker().mark_changed<EntityLink>(s);
  }
}

}  // namespace

void despawn_with_children(World& world, Entity entity) {
  // One walk for all children, so an entity shared by two subtrees goes once
  // and the parent is never reached again through a cycle.
  std::unordered_set<Entity> visited{entity};
  for (const Entity c : world.children_of(entity)) despawn_tree(world, visited, c);
}

void despawn_recursive(World& world, Entity entity) {
  std::unordered_set<Entity> visited;
  despawn_tree(world, visited, entity);
}

void collect_entity_tree(const World& world, const ComponentRegistry& registry, Entity entity,
                         std::vector<Entity>& out) {
  walk_tree(world, registry, entity, out);
}

void despawn_entity_tree(World& world, const ComponentRegistry& registry, Entity entity) {
  std::vector<Entity> tree;
  collect_entity_tree(world, registry, entity, tree);
  for (const Entity e : tree) {
    if (LinkIndex* index = world.resources().get<LinkIndex>()) strip_links_to(world, *index, e);
    (void)world.world_despawn(e);
  }
}

void despawn_orphans(World& world) {
  for (;;) {
    std::vector<Entity> orphans;
    world.view<Parent>().each([&](Entity e, Parent& p) {
      if (!world.alive(p.entity)) orphans.push_back(e);
    });
    world.view<GroupMember, OwnedGroupMember>().each([&](Entity e, GroupMember& m, OwnedGroupMember&) {
      if (!world.alive(m.group)) orphans.push_back(e);
    });
    if (orphans.empty()) return;
    // What pointed at a despawned entity is an orphan now: followed from it, not found by
    // another scan of the world, so a chain goes in one pass however deep it is.
    for (std::size_t i = 0; i < orphans.size(); ++i) {
      const Entity e = orphans[i];
      if (!world.alive(e)) continue;
      const std::vector<Entity> children = world.children_of(e);
      std::vector<Entity> owned;
      for (const Entity m : world.group_members_of(e))
        if (world.has<OwnedGroupMember>(m)) owned.push_back(m);
      (void)world.world_despawn(e);
      orphans.insert(orphans.end(), children.begin(), children.end());
      orphans.insert(orphans.end(), owned.begin(), owned.end());
    }
  }
}

}  // namespace tarvel::core
