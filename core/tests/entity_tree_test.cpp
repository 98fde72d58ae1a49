/*
 * Checks the walks over an entity's tree: listing it, despawning it with or without its root, and
 * clearing orphans. Edges come from Parent, the GroupMembers list, GroupMember back references and
 * factory-reported children, and the functions do not follow the same set: collect_entity_tree
 * takes back references that despawn_recursive leaves alone. The fixture supplies a World, a
 * registry and short helpers that build these relations. Several cases contain cycles or shared
 * nodes, since a walk has to visit an entity once and end. despawn_entity_tree also uses LinkIndex
 * to strip links to what it removed.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/entity_link.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/world.hpp"

namespace {

using tarvel::core::ComponentRegistry;
using tarvel::core::EntityLink;
using tarvel::core::GroupMember;
using tarvel::core::GroupMembers;
using tarvel::core::LinkIndex;
using tarvel::core::Parent;
using tarvel::core::World;
using tarvel::ecs::Entity;

// A plugin factory that reports extra child entities per owner.
class ChildrenFactory : public tarvel::core::ComponentFactory {
 public:
  // Keeps a reference to the caller's map, so children entered after registration are still seen;
  // the map must outlive any call to child_entities.
  ChildrenFactory(std::string key, std::map<Entity, std::vector<Entity>>& children)
      : key_(std::move(key)), children_(children) {}
  std::string_view component_key() const override { return key_; }
  tarvel::core::ApplyResult insert_from_json(World&, Entity, const nlohmann::json&) const override { return {}; }
  tarvel::core::ApplyResult remove(World&, Entity) const override { return {}; }
  tarvel::core::ApplyResult set_from_json(World&, Entity, const nlohmann::json&) const override { return {}; }
  std::optional<nlohmann::json> to_json(const World&, Entity) const override { return std::nullopt; }
  std::optional<nlohmann::json> to_element_json(const World&, Entity) const override { return std::nullopt; }
  // Hands the list out unfiltered, so dead entities, repeats and the owner itself reach the
  // collector, which has to sort them out.
  std::vector<Entity> child_entities(const World&, Entity e) const override {
    const auto it = children_.find(e);
    return it == children_.end() ? std::vector<Entity>{} : it->second;
  }

 private:
  std::string key_;
  std::map<Entity, std::vector<Entity>>& children_;
};

class EntityTreeTest : public ::testing::Test {
 protected:
  Entity spawn() { return world.spawn_empty_entity(); }
  // A failed ASSERT leaves just this helper, not the test that called it.
  void parent(Entity child, Entity of) { ASSERT_TRUE(world.insert(child, Parent{of})); }
  // Writes both sides of the relation: GroupMember on each entity and the list on the group. The
  // loop comes first because the list is moved away afterwards.
  void members(Entity group, std::vector<Entity> list) {
    for (const Entity m : list) (void)world.insert(m, GroupMember{group});
    ASSERT_TRUE(world.insert(group, GroupMembers{std::move(list)}));
  }
  std::vector<Entity> collect(Entity e) {
    std::vector<Entity> out;
    tarvel::core::collect_entity_tree(world, registry, e, out);
    return out;
  }
  void use_factories() {
    registry.register_component_factory(std::make_unique<ChildrenFactory>("test.a", factory_children_a));
    registry.register_component_factory(std::make_unique<ChildrenFactory>("test.b", factory_children_b));
  }

  World world;
  ComponentRegistry registry = tarvel::core::component_registry_new();
  std::map<Entity, std::vector<Entity>> factory_children_a;
  std::map<Entity, std::vector<Entity>> factory_children_b;
};

TEST_F(EntityTreeTest, CollectListsMembersBeforeTheGroupInPostOrder) {
  const Entity g = spawn(), a = spawn(), b = spawn(), c = spawn(), elsewhere = spawn();
  members(g, {a, b});
  parent(c, a);
  (void)elsewhere;
  // c is a child of a and so comes before it, b follows in list order and the group is last;
  // elsewhere has no relation to g and stays out.
  EXPECT_EQ(collect(g), (std::vector<Entity>{c, a, b, g}));
}

TEST_F(EntityTreeTest, CollectVisitsSharedAndCyclicRelationsOnce) {
  const Entity g = spawn(), x = spawn(), y = spawn();
  members(g, {x});
  parent(x, g);  // member and child at once
  parent(g, y);
  parent(y, x);  // x -> g -> y -> x
  const auto tree = collect(g);
  // From g the walk enters x as a member, then y as the child of x; y's child is g, already
  // visited, so y, x, g are emitted in that order. x comes up again as a child of g and is
  // skipped.
  EXPECT_EQ(tree, (std::vector<Entity>{y, x, g}));

  const Entity p = spawn(), q = spawn();
  parent(p, q);
  parent(q, p);
  EXPECT_EQ(collect(p), (std::vector<Entity>{q, p}));
}

TEST_F(EntityTreeTest, CollectFollowsBackReferencesNotInTheList) {
  const Entity g = spawn(), listed = spawn(), stray = spawn();
  members(g, {listed});
  ASSERT_TRUE(world.insert(stray, GroupMember{g}));
  // stray names g but is missing from g's list; it is still found, after the listed member.
  EXPECT_EQ(collect(g), (std::vector<Entity>{listed, stray, g}));
}

TEST_F(EntityTreeTest, FactoryChildrenAreSortedDedupedAliveAndNotSelf) {
  use_factories();
  const Entity owner = spawn(), k1 = spawn(), k2 = spawn(), dead = spawn();
  ASSERT_TRUE(world.world_despawn(dead));
  factory_children_a[owner] = {k2, k1, owner, dead};
  factory_children_b[owner] = {k1, k2};
  // The first factory reports k2 before k1, yet k1 comes first, so the order is by entity and not
  // by report.
  EXPECT_EQ(collect(owner), (std::vector<Entity>{k1, k2, owner}));
}

TEST_F(EntityTreeTest, DespawnTreeStripsLinksToRemovedEntities) {
  const Entity t = spawn(), s1 = spawn(), s2 = spawn(), plain = spawn();
  LinkIndex& index = world.resources().insert(tarvel::core::link_index_new());
  for (const Entity s : {s1, s2}) {
    ASSERT_TRUE(world.insert(s, EntityLink{"/board/b?entity_id=" + std::to_string(t.to_bits())}));
    tarvel::core::link_index_set(index, s, t);
  }
  ASSERT_TRUE(world.insert(plain, EntityLink{"https://example.org"}));
  // Clears what the inserts above recorded, so that a change found below stems from the despawn.
  world.tracker() = {};

  tarvel::core::despawn_entity_tree(world, registry, t);
  EXPECT_FALSE(world.alive(t));
  for (const Entity s : {s1, s2}) {
    EXPECT_TRUE(world.alive(s));
    EXPECT_FALSE(world.has<EntityLink>(s));
    const auto* changed = world.tracker().tracker_set_for_type(tarvel::ecs::component_id<EntityLink>());
    ASSERT_NE(changed, nullptr);
    EXPECT_TRUE(changed->contains(s));
  }
  EXPECT_TRUE(world.has<EntityLink>(plain));
  EXPECT_TRUE(index.links.empty());
  EXPECT_TRUE(index.backlinks.empty());
}

TEST_F(EntityTreeTest, DespawnTreeWithSourceInsideAndSelfLink) {
  const Entity g = spawn(), target = spawn(), source = spawn(), outside = spawn();
  members(g, {target, source});
  LinkIndex& index = world.resources().insert(tarvel::core::link_index_new());
  tarvel::core::link_index_set(index, source, target);
  tarvel::core::link_index_set(index, g, g);
  // This is the one link from outside the tree. Stripping goes by the index and not by the URL, so
  // the text x is enough for the component below.
  tarvel::core::link_index_set(index, outside, source);
  ASSERT_TRUE(world.insert(outside, EntityLink{"x"}));
  tarvel::core::despawn_entity_tree(world, registry, g);
  for (const Entity e : {g, target, source}) EXPECT_FALSE(world.alive(e));
  EXPECT_TRUE(world.alive(outside));
  EXPECT_FALSE(world.has<EntityLink>(outside));
  EXPECT_TRUE(index.links.empty());
  EXPECT_TRUE(index.backlinks.empty());
}

TEST_F(EntityTreeTest, DespawnTreeWithoutLinkIndexTouchesNoLinks) {
  const Entity g = spawn(), a = spawn(), linked = spawn();
  members(g, {a});
  // The URL names a, yet the link survives: without an index linked is not found, and the despawn
  // does not create one.
  ASSERT_TRUE(world.insert(linked, EntityLink{"/board/b?entity_id=" + std::to_string(a.to_bits())}));
  tarvel::core::despawn_entity_tree(world, registry, g);
  EXPECT_FALSE(world.alive(g));
  EXPECT_FALSE(world.alive(a));
  EXPECT_TRUE(world.has<EntityLink>(linked));
  EXPECT_EQ(world.resources().get<LinkIndex>(), nullptr);
}

TEST_F(EntityTreeTest, DespawnWithChildrenRemovesTheWholeSubtreeLeavingNoOrphans) {
  const Entity root = spawn(), child = spawn(), grandchild = spawn(), great = spawn(), other = spawn();
  parent(child, root);
  parent(grandchild, child);
  parent(great, grandchild);
  tarvel::core::despawn_with_children(world, root);
  EXPECT_TRUE(world.alive(root));
  EXPECT_TRUE(world.alive(other));
  for (const Entity e : {child, grandchild, great}) EXPECT_FALSE(world.alive(e));
  tarvel::core::despawn_orphans(world);
  EXPECT_TRUE(world.alive(root));
  EXPECT_TRUE(world.alive(other));
}

TEST_F(EntityTreeTest, DespawnOrphansRemovesChainsAndOwnedMembersOnly) {
  const Entity a = spawn(), b = spawn(), c = spawn(), d = spawn();
  parent(b, a);
  parent(c, b);
  parent(d, c);
  const Entity g = spawn(), owned = spawn(), plain = spawn(), owned_child = spawn();
  members(g, {owned, plain});
  // The marker decides: owned goes with its dead group and takes owned_child along, while plain
  // outlives the same group.
  ASSERT_TRUE(world.insert(owned, tarvel::core::OwnedGroupMember{}));
  parent(owned_child, owned);
  const Entity keeper = spawn(), kept = spawn();
  parent(kept, keeper);

  // world_despawn removes one entity and not its children, so b is left with a dead parent; c and
  // d become orphans in turn as the sweep goes on.
  ASSERT_TRUE(world.world_despawn(a));
  ASSERT_TRUE(world.world_despawn(g));
  tarvel::core::despawn_orphans(world);
  for (const Entity e : {b, c, d, owned, owned_child}) EXPECT_FALSE(world.alive(e));
  for (const Entity e : {plain, keeper, kept}) EXPECT_TRUE(world.alive(e));
}

TEST_F(EntityTreeTest, DespawnRecursiveRemovesMembersAndChildrenAndEndsOnCycles) {
  const Entity g = spawn(), a = spawn(), b = spawn(), c = spawn(), stray = spawn(), other = spawn();
  members(g, {a, b});
  parent(c, a);
  ASSERT_TRUE(world.insert(stray, GroupMember{g}));  // not in the list: not removed here
  tarvel::core::despawn_recursive(world, g);
  for (const Entity e : {g, a, b, c}) EXPECT_FALSE(world.alive(e));
  EXPECT_TRUE(world.alive(stray));
  EXPECT_TRUE(world.alive(other));

  const Entity p = spawn(), q = spawn();
  members(p, {q});
  parent(p, q);  // p holds q, q holds p
  tarvel::core::despawn_recursive(world, p);
  EXPECT_FALSE(world.alive(p));
  EXPECT_FALSE(world.alive(q));
}

// A chain as deep as a board is long: collected, despawned and orphaned in one walk each, on a
// stack of the walk's own.
TEST_F(EntityTreeTest, AFiftyThousandDeepChainIsWalkedWithoutTheCallStack) {
  constexpr std::size_t kDeep = 50'000;
  std::vector<Entity> chain{spawn()};
  // Entity i hangs under entity i - 1, so chain.back() is the deepest and comes first in
  // post-order.
  for (std::size_t i = 1; i < kDeep; ++i) {
    chain.push_back(spawn());
    parent(chain.back(), chain[i - 1]);
  }
  const auto tree = collect(chain.front());
  ASSERT_EQ(tree.size(), kDeep);
  EXPECT_EQ(tree.front(), chain.back());
  EXPECT_EQ(tree.back(), chain.front());

  // The middle, 25000, stays as the root of the cut; 25001 to 49999 go.
  tarvel::core::despawn_with_children(world, chain[kDeep / 2]);
  EXPECT_TRUE(world.alive(chain[kDeep / 2]));
  EXPECT_FALSE(world.alive(chain[kDeep / 2 + 1]));
  EXPECT_FALSE(world.alive(chain.back()));

  ASSERT_TRUE(world.world_despawn(chain.front()));
  // Read after the manual despawn, so that one is not counted. The orphans are chain[1] to
  // chain[25000], which makes kDeep / 2 = 25000 changes.
  const auto changes = world.change_count();
  tarvel::core::despawn_orphans(world);
  for (std::size_t i = 0; i <= kDeep / 2; ++i) ASSERT_FALSE(world.alive(chain[i])) << i;
  // One despawn per orphan: none is reached twice.
  EXPECT_EQ(world.change_count() - changes, kDeep / 2);

  // The first chain is gone by now, so the recursive walk needs one of its own.
  const Entity root = spawn();
  Entity at = root;
  for (std::size_t i = 1; i < kDeep; ++i) {
    const Entity next = spawn();
    parent(next, at);
    at = next;
  }
  tarvel::core::despawn_recursive(world, root);
  EXPECT_FALSE(world.alive(root));
  EXPECT_FALSE(world.alive(at));
}

}  // namespace
