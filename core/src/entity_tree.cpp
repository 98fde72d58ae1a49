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

struct TreeWalk {
  const World& world;
  const ComponentRegistry& registry;
  std::vector<Entity>& out;
  std::unordered_set<Entity> visited;

  void step(Entity e) {
    if (!visited.insert(e).second) return;
    for (const Entity m : group_members(world, e)) step(m);
    for (const Entity m : world.group_members_of(e)) step(m);
    for (const Entity c : world.children_of(e)) step(c);

    std::vector<Entity> extra;
    registry.for_each_factory([&](const ComponentFactory& factory) {
      const auto found = factory.child_entities(world, e);
      extra.insert(extra.end(), found.begin(), found.end());
    });
    std::sort(extra.begin(), extra.end(), [](Entity a, Entity b) { return a.to_bits() < b.to_bits(); });
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    for (const Entity c : extra) {
      if (c != e && world.alive(c)) step(c);
    }
    out.push_back(e);
  }
};

struct RecursiveDespawn {
  World& world;
  std::unordered_set<Entity> visited;

  void run(Entity e) {
    if (!visited.insert(e).second) return;
    for (const Entity m : group_members(world, e)) run(m);
    for (const Entity c : world.children_of(e)) run(c);
    (void)world.world_despawn(e);  // an entity already gone is fine
  }
};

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
  RecursiveDespawn walk{world, {entity}};
  for (const Entity c : world.children_of(entity)) walk.run(c);
}

void despawn_recursive(World& world, Entity entity) { RecursiveDespawn{world, {}}.run(entity); }

void collect_entity_tree(const World& world, const ComponentRegistry& registry, Entity entity,
                         std::vector<Entity>& out) {
  TreeWalk{world, registry, out, {}}.step(entity);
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
    std::vector<Entity> owned;
    world.view<GroupMember, OwnedGroupMember>().each([&](Entity e, GroupMember& m, OwnedGroupMember&) {
      if (!world.alive(m.group)) owned.push_back(e);
    });
    if (orphans.empty() && owned.empty()) return;
    for (const Entity e : orphans) (void)world.world_despawn(e);
    for (const Entity e : owned) (void)world.world_despawn(e);
  }
}

}  // namespace tarvel::core
