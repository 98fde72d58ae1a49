/*
 * Checks how a board link becomes an entity and how the link index keeps up with it. The URL cases
 * go through entity_id_from_link_url, which takes origin and board id from the World's LinkContext
 * resource and the target from the entity_id query part. The index cases first drive
 * link_index_set and link_index_remove directly, then let refresh_entity_link derive the entries
 * from the EntityLink component. The tests refresh after each change to that component; a target
 * bound later completes a waiting link without a refresh.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/entity_link.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/world.hpp"

namespace {

using tarvel::core::EntityLink;
using tarvel::core::LinkContext;
using tarvel::core::LinkIndex;
using tarvel::ecs::Entity;

const std::string O = "https://boards.example";
const std::string B = "b0ard-7";
const std::string N = "4294967301";  // generation 1, index 5

// A new World per call gets just the context: parse spawns nothing and binds no stable id, so a
// hit comes from the bits of the number itself, and the entity need not be alive.
std::optional<Entity> parse(const std::string& url, LinkContext context = {O, B}) {
  tarvel::core::World world;
  world.resources().insert(context);
  return tarvel::core::entity_id_from_link_url(world, url);
}

TEST(EntityIdFromLinkUrl, Cases) {
  struct Case {
    const char* what;
    std::string url;
    std::optional<Entity> want;
  };
  const Entity five(5, 1);
  // The number splits at 32 bits: 4294967301 is 1 * 2^32 + 5, so generation 1 and index 5. A value
  // below 2^32, such as 5, would have generation 0 and is refused, while the largest u64 fills
  // both halves with 0xFFFFFFFF.
  const Case cases[] = {
      {"full link", O + "/board/" + B + "?entity_id=" + N, five},
      {"path on the current origin", "/board/" + B + "?entity_id=" + N, five},
      {"first part with = decides", O + "/board/" + B + "?x=1&entity_id=" + N, std::nullopt},
      {"parts without = are skipped", O + "/board/" + B + "?flag&entity_id=" + N, five},
      {"later parts are not looked at", O + "/board/" + B + "?entity_id=" + N + "&x=1", five},
      {"value keeps everything after the first =", O + "/board/" + B + "?entity_id=" + N + "=1", std::nullopt},
      {"trailing slash", O + "/board/" + B + "/?entity_id=" + N, std::nullopt},
      {"board id in another case", O + "/board/B0ARD-7?entity_id=" + N, std::nullopt},
      {"another board", O + "/board/other?entity_id=" + N, std::nullopt},
      {"below 2^32", O + "/board/" + B + "?entity_id=5", std::nullopt},
      {"negative", O + "/board/" + B + "?entity_id=-4294967301", std::nullopt},
      {"empty value", O + "/board/" + B + "?entity_id=", std::nullopt},
      {"just a plus", O + "/board/" + B + "?entity_id=+", std::nullopt},
      {"one past u64", O + "/board/" + B + "?entity_id=18446744073709551616", std::nullopt},
      {"largest u64", O + "/board/" + B + "?entity_id=18446744073709551615", Entity(0xFFFFFFFFu, 0xFFFFFFFFu)},
      {"leading plus", O + "/board/" + B + "?entity_id=+" + N, five},
      {"two pluses", O + "/board/" + B + "?entity_id=++" + N, std::nullopt},
      {"digits then junk", O + "/board/" + B + "?entity_id=" + N + "x", std::nullopt},
      {"no query", O + "/board/" + B, std::nullopt},
      {"neither origin nor slash", "board/" + B + "?entity_id=" + N, std::nullopt},
      {"another origin", "https://evil.example/board/" + B + "?entity_id=" + N, std::nullopt},
      {"origin as a prefix of a longer host", O + ".evil/board/" + B + "?entity_id=" + N, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.url), c.want) << c.what << ": " << c.url;
}

TEST(EntityIdFromLinkUrl, NeedsACompleteContext) {
  const std::string url = O + "/board/" + B + "?entity_id=" + N;
  EXPECT_EQ(parse(url, {"", B}), std::nullopt);
  EXPECT_EQ(parse(url, {O, ""}), std::nullopt);
  // Here the LinkContext resource is absent altogether, and the answer is nullopt as well.
  tarvel::core::World world;
  EXPECT_EQ(tarvel::core::entity_id_from_link_url(world, url), std::nullopt);
}

TEST(EntityLinkUrl, RoundTrips) {
  const std::string url = tarvel::core::entity_link_url(O, B, Entity(5, 1).to_bits());
  EXPECT_EQ(url, O + "/board/" + B + "?entity_id=" + N);
  EXPECT_EQ(parse(url), Entity(5, 1));
}

TEST(LinkIndex, SetReplacesTheOldTargetBothWays) {
  const Entity s(1, 1), t1(2, 1), t2(3, 1), s2(4, 1);
  // A source has one target, a target can have several sources. After the first two calls t1 is
  // backed by {s, s2}; setting s to t2 must also take s out of t1's set, leaving {s2}.
  LinkIndex index = tarvel::core::link_index_new();
  tarvel::core::link_index_set(index, s, t1);
  tarvel::core::link_index_set(index, s2, t1);
  tarvel::core::link_index_set(index, s, t2);
  EXPECT_EQ(index.links.at(s), t2);
  EXPECT_EQ(index.backlinks.at(t1), std::unordered_set<Entity>{s2});
  EXPECT_EQ(index.backlinks.at(t2), std::unordered_set<Entity>{s});
  tarvel::core::link_index_remove(index, s2);
  // When the last source goes, the target's key goes too, so no empty set stays behind.
  EXPECT_FALSE(index.backlinks.contains(t1));
  tarvel::core::link_index_remove(index, Entity(9, 1));  // unknown: nothing happens
  EXPECT_EQ(index.links.size(), 1u);
  // An entity may link to itself.
  tarvel::core::link_index_set(index, s, s);
  // Moving s from t2 to itself empties t2's set, so that key must vanish as well.
  EXPECT_EQ(index.backlinks.at(s), std::unordered_set<Entity>{s});
  EXPECT_FALSE(index.backlinks.contains(t2));
}

// The application's links carry the element's stable id: it names the element bound to it.
TEST(EntityIdFromLinkUrl, AStableIdNamesItsElement) {
  tarvel::core::World world;
  world.resources().insert(LinkContext{O, B});
  const Entity target = world.spawn_empty_entity();
  // Read as bits the number would be Entity(5, 1); the binding makes it name target. The second
  // lookup shows that an entity's own bits keep working in the same World.
  world.bind_stable_id(4294967301, target);
  EXPECT_EQ(tarvel::core::entity_id_from_link_url(world, O + "/board/" + B + "?entity_id=4294967301"), target);
  EXPECT_EQ(tarvel::core::entity_id_from_link_url(world, O + "/board/" + B + "?entity_id=" + std::to_string(target.to_bits())),
            target);
}

TEST(RefreshEntityLink, FollowsTheComponent) {
  tarvel::core::World world;
  world.resources().insert(LinkContext{O, B});
  const Entity target = world.spawn_empty_entity();
  const Entity source = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(source, EntityLink{tarvel::core::entity_link_url(O, B, target.to_bits())}));

  tarvel::core::refresh_entity_link(world, source);  // inserts the index
  // The pointer is kept over the later refreshes, so those must update the resource in place.
  const LinkIndex* index = world.resources().get<LinkIndex>();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->links.at(source), target);

  // A URL that names no entity here must drop the old entry in both directions.
  world.get_mut<EntityLink>(source)->url = "https://example.org/page";
  tarvel::core::refresh_entity_link(world, source);
  EXPECT_TRUE(index->links.empty());
  EXPECT_TRUE(index->backlinks.empty());

  // Link again first, this time by the path form, so that the refresh after the removal has an
  // entry to drop.
  world.get_mut<EntityLink>(source)->url = "/board/" + B + "?entity_id=" + std::to_string(target.to_bits());
  tarvel::core::refresh_entity_link(world, source);
  ASSERT_TRUE(world.remove<EntityLink>(source));
  tarvel::core::refresh_entity_link(world, source);
  EXPECT_TRUE(index->links.empty());
}


// A link can arrive before its target (a peer's document in any order, a paste): it waits under
// the stable id and gets its entry when an element is bound to that id, by any of the World's
// three ways of binding one; deleting the target then takes the link.
TEST(LinkIndex, ALinkWhoseTargetArrivesLaterGetsItsEntry) {
  using tarvel::core::World;
  // Read as bits this is generation 2^20, index 7, far from the few entities spawned here, so the
  // id has to resolve through a binding.
  constexpr std::uint64_t kTargetId = (std::uint64_t{1} << 52) + 7;
  struct Case {
    const char* how;
    Entity (*arrive)(World&);
  };
  const Case cases[] = {
      {"a spawn command", [](World& w) { return w.resolve_or_reserve_entity(kTargetId); }},
      {"a reference first", [](World& w) { return w.resolve_or_create_pending(kTargetId); }},
      {"a local bind", [](World& w) {
         const Entity e = w.spawn_empty_entity();
         w.bind_stable_id(kTargetId, e);
         return e;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    World world;
    world.resources().insert(LinkContext{O, B});
    const Entity source = world.spawn_empty_entity();
    const Entity gone = world.spawn_empty_entity();
    for (const Entity s : {source, gone}) {
      ASSERT_TRUE(world.insert(s, EntityLink{tarvel::core::entity_link_url(O, B, kTargetId)}));
      tarvel::core::refresh_entity_link(world, s);
    }
    const LinkIndex& index = *world.resources().get<LinkIndex>();
    EXPECT_TRUE(index.links.empty());
    // A link that leaves while it waits gets nothing later.
    ASSERT_TRUE(world.remove<EntityLink>(gone));
    // The refresh sees the component missing and ends the wait, which is why one entry, not two,
    // is expected below.
    tarvel::core::refresh_entity_link(world, gone);

    // No refresh follows the arrival: the binding itself has to move source from the waiting maps
    // into links and backlinks.
    const Entity target = c.arrive(world);
    ASSERT_EQ(index.links.size(), 1u);
    EXPECT_EQ(index.links.at(source), target);
    EXPECT_EQ(index.backlinks.at(target), std::unordered_set<Entity>{source});
    EXPECT_TRUE(index.waiting.empty());
    EXPECT_TRUE(index.waiting_for.empty());

    tarvel::core::ComponentRegistry registry;
    // source lies outside target's tree and is reached through the index, which is how it loses
    // its EntityLink.
    tarvel::core::despawn_entity_tree(world, registry, target);
    EXPECT_FALSE(world.has<EntityLink>(source));
  }
}

}  // namespace
