/*
 * Checks how entities get the stable ids that clients share, and how entity bits inside JSON
 * commands and commits are turned into those ids. A ClientIdAllocation hands out nothing until it
 * has an ordinal; entities spawned before that go by their bits, and bind_commit_entities later
 * gives them ids and rewrites the commits naming them. Commits are bound in order, so one that has
 * to wait holds back those after it. The last test covers the iterator that finds entities spawned
 * by pending commands.
 */
#include <gtest/gtest.h>

#include <random>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/commit_entities.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/pending_commands.hpp"
#include "tarvel/ecs/first_generation.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::core {
namespace {

using nlohmann::json;
// Ids handed out here lie from 2^32 up to but not including 2^33, so an expected value is this
// constant plus a low word.
constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;

TEST(ClientIds, AllocationFromOrdinal) {
  World w;
  ClientIdAllocation ids;
  EXPECT_EQ(next_client_entity_id(ids, w), std::nullopt);
  const Entity plain = spawn_client_entity(ids, w);
  EXPECT_FALSE(w.entity_stable_id(plain).has_value()) << "no ordinal: no stable id";

  // The allocation starts above the largest low word among the world's ids, whatever their high
  // word: for ordinal 2 the first low word is 2 * 65536 + 65536 + 10 = 196618.
  w.resolve_or_reserve_entity(k2p32 * 3 + 10);  // low word 10
  ids.set_client_ordinal(2);
  EXPECT_EQ(next_client_entity_id(ids, w), k2p32 + 2 * 65536 + 65536 + 10);
  EXPECT_EQ(next_client_entity_id(ids, w), k2p32 + 2 * 65536 + 65536 + 11);
  const Entity bound = spawn_client_entity(ids, w);
  // The ids ending in 10 and 11 were only handed out; this one, with low word 196620, is also
  // bound to an entity, so it is the one the next ordinal starts above.
  EXPECT_EQ(w.entity_stable_id(bound), k2p32 + 2 * 65536 + 65536 + 12);
  EXPECT_TRUE(w.is_settled_stable_entity(bound));

  ids.set_client_ordinal(0);  // a new ordinal restarts from the world's ids
  EXPECT_EQ(next_client_entity_id(ids, w), k2p32 + 65536 + (2 * 65536 + 65536 + 12));
}

TEST(ClientIds, AllocationWrapsIntoTheClientRange) {
  World w;
  ClientIdAllocation ids;
  struct Case {
    std::uint64_t ordinal;
    std::uint64_t low;
    std::uint64_t expected;
  };
  // Also the saturated value of the third case: 2^48 - 2 times 65536, plus 65536, is 2^64 - 65536,
  // and adding 70000 would pass the top. It stops at 2^64 - 1, whose low word is 2^32 - 1; a wrap
  // would have given 4464.
  const std::uint64_t max = ~std::uint64_t{0};
  const Case cases[] = {
      {65535, 0, k2p32 + 0},  // 65535*65536 + 65536 = 2^32: wraps to the bottom of the range
      {max, 0, k2p32 + 0},    // the multiplication and first addition wrap modulo 2^64
      {max / 65536 - 1, 70000, k2p32 + (max % k2p32)},  // the last addition saturates
  };
  for (const auto& c : cases) {
    World world;
    if (c.low != 0) world.resolve_or_reserve_entity(k2p32 + c.low);
    // One allocation serves all the cases, so setting the ordinal must also discard the counter
    // left by the case before.
    ids.set_client_ordinal(c.ordinal);
    const auto id = next_client_entity_id(ids, world);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, c.expected) << c.ordinal;
    EXPECT_GE(*id, k2p32);
    EXPECT_LT(*id, 2 * k2p32);
  }
}

TEST(ClientIds, ResolveEntityIdAndOutwardValues) {
  World w;
  const Entity bound = w.resolve_or_reserve_entity(k2p32 + 99);
  const Entity plain = w.spawn_empty_entity();
  EXPECT_EQ(stable_id_or_entity_bits(w, bound), k2p32 + 99);
  EXPECT_EQ(stable_id_or_entity_bits(w, plain), plain.to_bits());
  EXPECT_EQ(resolve_entity_id(w, k2p32 + 99), bound);
  EXPECT_EQ(resolve_entity_id(w, plain.to_bits()), plain);
  // Neither a bound id nor the bits of a live entity. The two lines below use index 40, which this
  // world never made, so even bits with a valid first generation resolve to none.
  EXPECT_EQ(resolve_entity_id(w, 5), std::nullopt);
  EXPECT_EQ(resolve_entity_id(w, Entity(40, 1).to_bits()), std::nullopt);
  EXPECT_EQ(resolve_entity_id(w, Entity(40, ecs::kFirstGeneration).to_bits()), std::nullopt);
}

// What a live entity's bits were while generations began at 1.
std::uint64_t bits_when_generations_began_at_one(Entity e) {
  // Shifts the generation so that the first one becomes 1 and later ones keep their distance from
  // it; the index stays.
  return Entity(e.index(), e.generation() - ecs::kFirstGeneration + 1).to_bits();
}

// Values that once read two ways: a stable id equal to another live entity's
// bits (bound, unbound, or made by another writer among the entity bits). The
// value sent out for an entity resolves back to exactly that entity, and an
// unbound id resolves to none.
TEST(ClientIds, InterfaceValuesNameOneEntity) {
  World w;
  std::vector<Entity> live;
  for (int i = 0; i < 4; ++i) live.push_back(w.spawn_empty_entity());
  // The stable id is chosen to equal what live[0]'s bits would have been with generations from 1.
  // It must lead to this entity and not to live[0].
  const Entity bound = w.resolve_or_reserve_entity(bits_when_generations_began_at_one(live[0]));
  const Entity foreign = w.resolve_or_reserve_entity(live[2].to_bits());  // an id among the entity bits
  live.push_back(bound);
  live.push_back(foreign);
  for (const Entity e : live) {
    EXPECT_EQ(resolve_entity_id(w, stable_id_or_entity_bits(w, e)), e) << e.debug_string();
  }
  EXPECT_EQ(stable_id_or_entity_bits(w, bound), bits_when_generations_began_at_one(live[0]));
  // Sending this entity's stable id would name live[2], whose current bits are the same number, so
  // its own bits go out instead.
  EXPECT_EQ(stable_id_or_entity_bits(w, foreign), foreign.to_bits()) << "an id among the entity bits is not sent";
  EXPECT_EQ(resolve_entity_id(w, bits_when_generations_began_at_one(live[1])), std::nullopt) << "unbound";
  ASSERT_TRUE(w.world_despawn(bound).has_value());
  // The id must not fall back to being read as live[0] once its owner is gone.
  EXPECT_EQ(resolve_entity_id(w, bits_when_generations_began_at_one(live[0])), std::nullopt)
      << "the id of a despawned element names no other entity";
}

TEST(ClientIds, OutwardRewriteOfCommitActions) {
  ComponentRegistry registry = component_registry_new();
  World w;
  const Entity bound = w.resolve_or_reserve_entity(k2p32 + 7);
  const Entity plain = w.spawn_empty_entity();
  const auto b = std::to_string(bound.to_bits());
  const auto p = std::to_string(plain.to_bits());
  // Puts bound and plain in places that are rewritten and in places that are not. The number 5,
  // the string "x", the object {"deep":1}, a forward that is no list and an action that is no
  // object must all pass through unchanged.
  json actions = json::parse(R"([{"forward":[
      {"type":"spawn","entity":)" + b + R"(,"components":[{"type":"parent","entity":)" + b + R"(},
                                                       {"type":"group.members","members":[)" + b + "," + p + R"(,5,"x"]},
                                                       {"type":"nope","entity":)" + b + R"(},
                                                       {"entity":)" + b + R"(}]},
      {"type":"add_component","entity":)" + p + R"(,"component":{"type":"group.member","group":)" + b + R"(}},
      {"type":"despawn","entity":5},
      {"type":"despawn","entity":"x","component":{"type":"parent","entity":)" + b + R"(}}],
    "inverse":[{"type":"set_component","entity":)" + b + R"(,"component":{"type":"parent","entity":{"deep":1}}}]},
    {"forward":{}}, 3])");
  // 4294967303 is 2^32 + 7. The bits of bound remain inside the component of unknown type, the one
  // without a type and the one attached to a despawn; plain has no stable id and keeps its bits
  // everywhere.
  const json expected = json::parse(R"([{"forward":[
      {"type":"spawn","entity":4294967303,"components":[{"type":"parent","entity":4294967303},
                                                       {"type":"group.members","members":[4294967303,)" + p + R"(,5,"x"]},
                                                       {"type":"nope","entity":)" + b + R"(},
                                                       {"entity":)" + b + R"(}]},
      {"type":"add_component","entity":)" + p + R"(,"component":{"type":"group.member","group":4294967303}},
      {"type":"despawn","entity":5},
      {"type":"despawn","entity":"x","component":{"type":"parent","entity":)" + b + R"(}}],
    "inverse":[{"type":"set_component","entity":4294967303,"component":{"type":"parent","entity":{"deep":1}}}]},
    {"forward":{}}, 3])");
  commit_actions_to_stable_ids(w, &registry, actions);
  EXPECT_TRUE(utils::json_strict_equal(actions, expected)) << actions.dump();

  json no_registry = json::parse(R"({"type":"add_component","entity":)" + b +
                                 R"(,"component":{"type":"parent","entity":)" + b + "}}");
  // Without a registry there is nothing to say which component fields refer to entities, so the
  // command's own entity is rewritten and the component is left as it was.
  command_entities_to_stable_ids(w, nullptr, no_registry);
  EXPECT_EQ(no_registry["entity"], k2p32 + 7);
  EXPECT_EQ(no_registry["component"]["entity"], bound.to_bits());
}

TEST(ClientIds, EntityPathThroughNestedMembers) {
  World w;
  const Entity bound = w.resolve_or_reserve_entity(k2p32 + 1);
  const auto b = bound.to_bits();
  json binding = {{"type", "line.binding"}, {"start", {{"target", b}}}, {"end", {{"target", json::array({b, "a"})}}}};
  // A path ends at a single value or at an array. In the array the number is replaced and the
  // string "a" stays; a path that is not there must not be created.
  entity_path_bits_to_stable_ids(w, binding, "start.target");
  entity_path_bits_to_stable_ids(w, binding, "end.target");
  entity_path_bits_to_stable_ids(w, binding, "middle.target");
  EXPECT_EQ(binding["start"]["target"], k2p32 + 1);
  EXPECT_EQ(binding["end"]["target"], json::array({k2p32 + 1, "a"}));
  EXPECT_FALSE(binding.contains("middle"));
}

// Elements made before the host has an ordinal go by their entity bits in the commits that
// name them. Without an ordinal the commits from the first naming one wait; with one, they
// get client ids in the order the commits name them, and every place that names them says so.
TEST(ClientIds, CommitEntitiesBoundOnceTheOrdinalIsThere) {
  ComponentRegistry registry = component_registry_new();
  World w;
  ClientIdAllocation ids;
  const Entity settled = w.resolve_or_reserve_entity(k2p32 + 9);
  const Entity group = spawn_client_entity(ids, w);
  const Entity member = spawn_client_entity(ids, w);
  const Entity gone = spawn_client_entity(ids, w);
  const auto g = std::to_string(group.to_bits()), m = std::to_string(member.to_bits());
  const auto x = std::to_string(gone.to_bits()), s = std::to_string(settled.to_bits());
  // Writes one commit with the given ids in the places a binding rewrites, so it makes both the
  // input and the expected output. The bits of group in history_selection_after and in the field
  // "other" are fixed, because binding leaves those two places alone.
  const auto commit = [&](const std::string& made, const std::string& member_id, const std::string& gone_id,
                          const std::string& settled_id) {
    return json::parse(R"({"client_event_id":"c1","history_selection_after":[)" + g + R"(],
      "actions":[{"forward":[{"type":"spawn","entity":)" + made + R"(,"components":[{"type":"group.members","members":[)" + member_id + "," + settled_id + R"(]}]},
                             {"type":"spawn","entity":)" + gone_id + R"(,"components":[]}],
                  "inverse":[{"type":"despawn","entity":)" + made + R"(}],
                  "ops":[{"op":"create","entity":)" + member_id + R"(}]}],
      "ops":[{"op":"set_field","entity":)" + made + R"(,"component":"group.members","field":"members","value":[)" + member_id + R"(]},
             {"op":"set_opaque","entity":)" + member_id + R"(,"component":"parent","value":{"type":"parent","entity":)" + made + R"(}},
             {"op":"set_field","entity":)" + member_id + R"(,"component":"group.members","field":"other","value":)" + g + "}]}");
  };
  const json untouched = {{"client_event_id", "s1"}, {"actions", {{{"forward", {{{"type", "despawn"}, {"entity", k2p32 + 9}}}}}}}};
  // Names the despawned entity again, to show that an id given in one commit is kept for the next.
  const json removal = {{"actions", {{{"forward", {{{"type", "despawn"}, {"entity", gone.to_bits()}}}}}}}};
  ASSERT_TRUE(w.world_despawn(gone).has_value());  // made and removed before any id came
  std::vector<json> commits = {untouched, commit(g, m, x, s), removal};
  const std::vector<json> made = commits;

  // The first commit names a stable id and is ready. The second names bits without an id, so the
  // count stops at 1, and neither it nor the third is changed or bound.
  EXPECT_EQ(bind_commit_entities(ids, w, &registry, commits), 1u) << "no ordinal yet: the first waits from the second on";
  for (std::size_t i = 0; i < commits.size(); ++i) EXPECT_TRUE(utils::json_strict_equal(commits[i], made[i])) << i;
  EXPECT_FALSE(w.entity_stable_id(group).has_value());

  ids.set_client_ordinal(0);
  // Ids follow the order of naming: group as the first spawn, member in its member list, then gone
  // in the second spawn. The despawned entity uses up an id as well, so its spawn and its later
  // removal still agree.
  EXPECT_EQ(bind_commit_entities(ids, w, &registry, commits), 3u);
  const std::uint64_t first = k2p32 + 65536 + 9;  // the ordinal's band above the ids the world has
  EXPECT_EQ(w.entity_stable_id(group), first);
  EXPECT_EQ(w.resolve_entity(first), group);
  EXPECT_EQ(w.entity_stable_id(member), first + 1);
  EXPECT_FALSE(w.resolve_entity(first + 2).has_value()) << "a despawned entity is not bound";
  const auto id = [](std::uint64_t v) { return std::to_string(v); };
  EXPECT_TRUE(utils::json_strict_equal(commits[0], untouched));
  EXPECT_TRUE(utils::json_strict_equal(commits[1], commit(id(first), id(first + 1), id(first + 2), id(k2p32 + 9))))
      << commits[1].dump();
  EXPECT_EQ(commits[2]["actions"][0]["forward"][0]["entity"], first + 2) << "the same id in a later commit";

  // A commit made before the binding that names only entities bound since needs no ordinal.
  std::vector<json> later = {json{{"actions", {{{"forward", {{{"type", "despawn"}, {"entity", member.to_bits()}}}}}}}}};
  // Having no ordinal does not matter here: member was bound above, so its id is looked up and
  // none has to be handed out.
  ClientIdAllocation none;
  EXPECT_EQ(bind_commit_entities(none, w, &registry, later), 1u);
  EXPECT_EQ(later[0]["actions"][0]["forward"][0]["entity"], first + 1);
}

// One seeded round of commits on a world of its own: entities with stable ids, entities made
// before any ordinal (bits, some despawned since), an ordinal or none, and commits that name
// stable ids only with components without references, or bits and references anywhere.
struct BindRound {
  World world;
  ClientIdAllocation ids;
  std::vector<Entity> entities;
  std::vector<json> commits;
  // One entry for each commit, in the same order; bind_commit_entities takes it beside the
  // commits.
  std::vector<CommitEntityValues> known;
  int marked = 0;
};

// Everything random comes from the seed, so two calls with the same seed build equal rounds.
// Adding, dropping or reordering a draw changes what all the seeds produce, and with it the totals
// checked at the end of the test.
void build_bind_round(BindRound& r, std::uint32_t seed, const std::vector<std::string>& plain_types) {
  std::mt19937 rng(seed);
  for (std::uint64_t i = 0; i < 3; ++i) r.entities.push_back(r.world.resolve_or_reserve_entity(k2p32 + 100 + i));
  // Entities below this index have stable ids; the three spawned next and the despawned one after
  // them are known by bits.
  const std::size_t settled = r.entities.size();
  for (int i = 0; i < 3; ++i) r.entities.push_back(spawn_client_entity(r.ids, r.world));
  const Entity gone = spawn_client_entity(r.ids, r.world);
  r.entities.push_back(gone);
  (void)r.world.world_despawn(gone);
  // About two rounds in three get an ordinal, from 0 to 3; the others leave commits that name bits
  // waiting.
  if (rng() % 3) r.ids.set_client_ordinal(rng() % 4);
  const auto stable = [&]() -> std::uint64_t {
    // One draw in four gives an id from 2^32 + 900 to 902, which belongs to no entity of this
    // world: a stable id may be unknown here and still has to pass through.
    return rng() % 4 ? *r.world.entity_stable_id(r.entities[rng() % settled]) : k2p32 + 900 + rng() % 3;
  };
  const auto any_value = [&]() -> std::uint64_t {
    return rng() % 2 ? stable() : r.entities[settled + rng() % (r.entities.size() - settled)].to_bits();
  };
  const auto plain_component = [&] {
    return json{{"type", plain_types[rng() % plain_types.size()]}, {"x", static_cast<int>(rng() % 5)}};
  };
  const auto ref_component = [&] {
    return rng() % 2 ? json{{"type", "parent"}, {"entity", any_value()}}
                     : json{{"type", "group.members"}, {"members", {any_value(), any_value()}}};
  };
  const std::size_t count = 1 + rng() % 5;
  for (std::size_t c = 0; c < count; ++c) {
    // A qualifying commit takes stable ids and components without references throughout, which is
    // what the mark promises. Other commits choose anew for each value, so they may happen to
    // contain no bits at all.
    const bool qualifies = rng() % 2;
    const auto entity = [&] { return qualifies || rng() % 2 ? stable() : any_value(); };
    const auto component = [&] { return qualifies || rng() % 2 ? plain_component() : ref_component(); };
    const auto op = [&] {
      const json value = component();
      if (rng() % 2) return json{{"op", "set_opaque"}, {"entity", entity()}, {"component", value["type"]}, {"value", value}};
      // Object keys are sorted, so "type" comes after "entity" and "members" but before "x".
      // Stepping past it when it is first picks the one other field in either case.
      const auto field = value.begin().key() == "type" ? std::next(value.begin()) : value.begin();
      return json{{"op", "set_field"}, {"entity", entity()}, {"component", value["type"]}, {"field", field.key()},
                  {"value", *field}};
    };
    json actions = json::array();
    for (std::size_t a = 0, n = 1 + rng() % 3; a < n; ++a) {
      const std::uint64_t e = entity();
      actions.push_back({{"forward", {{{"type", "set_component"}, {"entity", e}, {"component", component()}}}},
                         {"inverse", {{{"type", "set_component"}, {"entity", e}, {"component", component()}}}},
                         {"ops", {op(), op()}},
                         {"inverse_ops", {op()}}});
    }
    json commit = {{"client_event_id", "c" + std::to_string(c)},
                   {"actions", std::move(actions)},
                   {"history_selection_after", {stable()}}};
    if (rng() % 2) commit["ops"] = {op()};
    r.commits.push_back(std::move(commit));
    // One qualifying commit in four stays unknown, so the walk also meets commits that have
    // nothing to bind. A commit that does not qualify must never be marked, since its bits would
    // then be left in place.
    const bool marked = qualifies && rng() % 4;
    r.marked += marked;
    r.known.push_back(marked ? CommitEntityValues::stable_ids_only : CommitEntityValues::unknown);
  }
}

// A commit its maker marks as naming stable ids only is not walked: on seeded rounds the marked
// binding leaves every commit, every id handed out and every entity's binding as the walk over
// all of them does, and answers the same count of ready commits.
TEST(ClientIds, CommitsMarkedAsStableIdsBindAsTheWalkOverAll) {
  const ComponentRegistry registry = component_registry_new();
  std::vector<std::string> plain_types;
  registry.for_each_factory([&](const ComponentFactory& f) {
    // Types with reference fields are left out, because a marked commit may carry none of them.
    if (f.entity_ref_fields().empty()) plain_types.emplace_back(f.component_key());
  });
  ASSERT_FALSE(plain_types.empty());
  // The rounds build references with these two types; if the registry did not know them, the walk
  // would find nothing to bind inside components.
  ASSERT_TRUE(registry.lookup("parent") && registry.lookup("group.members"));
  int marked = 0, bound = 0, waited = 0;
  for (std::uint32_t round = 0; round < 500; ++round) {
    // Binding changes the world, the allocation and the commits, so each way of binding needs a
    // round of its own.
    BindRound fast, plain;
    build_bind_round(fast, 7100 + round, plain_types);
    build_bind_round(plain, 7100 + round, plain_types);
    const std::size_t fast_ready = bind_commit_entities(fast.ids, fast.world, &registry, fast.commits, fast.known);
    const std::size_t plain_ready = bind_commit_entities(plain.ids, plain.world, &registry, plain.commits);
    ASSERT_EQ(fast_ready, plain_ready) << round;
    ASSERT_EQ(fast.commits.size(), plain.commits.size());
    for (std::size_t i = 0; i < fast.commits.size(); ++i)
      EXPECT_EQ(fast.commits[i].dump(), plain.commits[i].dump()) << round << " commit " << i;
    // Equal counters show that both ways handed out the same number of ids, including any used up
    // by despawned entities.
    EXPECT_EQ(fast.ids.client_id_counter, plain.ids.client_id_counter) << round;
    for (std::size_t i = 0; i < fast.entities.size(); ++i)
      EXPECT_EQ(fast.world.entity_stable_id(fast.entities[i]), plain.world.entity_stable_id(plain.entities[i])) << round;
    marked += fast.marked;
    bound += plain.ids.client_id_counter.has_value() && plain_ready > 0;
    waited += plain_ready < plain.commits.size();
  }
  // These totals guard against rounds that compare nothing of interest. With 3 commits a round on
  // average, half of them qualifying and three quarters of those marked, about 560 marks are to be
  // expected over 500 rounds.
  EXPECT_GT(marked, 300);
  EXPECT_GT(bound, 50);
  EXPECT_GT(waited, 50);
}

TEST(PendingCommands, SpawnedEntitiesOfForwardLists) {
  World w;
  for (int i = 0; i < 8; ++i) w.spawn_empty_entity();
  const Entity e7(7, ecs::kFirstGeneration), e3(3, ecs::kFirstGeneration);
  const auto b7 = std::to_string(e7.to_bits()), b3 = std::to_string(e3.to_bits());
  // The same index one generation on, which is not live in this world.
  const auto stale3 = std::to_string(Entity(3, ecs::kFirstGeneration + 1).to_bits());
  // Only two spawns count: e7 in the third item and e3 in the last. The first item's forward is an
  // object and not a list; in the third, a despawn, the number 7, a float, a negative number, a
  // command without a type and a stale generation are passed over.
  std::vector<json> items = {
      json::parse(R"({"forward":{"type":"spawn","entity":)" + b7 + "}}"),
      json::parse(R"({"inverse":[]})"),
      json::parse(R"({"forward":[{"type":"spawn","entity":)" + b7 + R"(,"components":[]},
                                 {"type":"despawn","entity":)" + b3 + R"(},
                                 {"type":"spawn","entity":7},
                                 {"type":"spawn","entity":)" + b7 + R"(.0},
                                 {"type":"spawn","entity":-)" + b7 + R"(},
                                 {"entity":)" + b3 + R"(},
                                 {"type":"spawn","entity":)" + stale3 + R"(}], "inverse":[]})"),
      json::parse(R"({"forward":[{"type":"spawn","entity":)" + b3 + "}]}"),
  };
  auto collect = [&] {
    // A new iterator for each call, so the second call reads the same items against the world as
    // it is by then.
    std::vector<Entity> out;
    NextPendingSpawnedEntity it(w, items);
    while (auto e = it.next()) out.push_back(*e);
    return out;
  };
  EXPECT_EQ(collect(), (std::vector<Entity>{e7, e3}));
  w.world_despawn(e7);
  // The items still name e7, but an entity that is no longer live is skipped.
  EXPECT_EQ(collect(), (std::vector<Entity>{e3}));
}

}  // namespace
}  // namespace tarvel::core
