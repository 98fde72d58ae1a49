// Deterministic fuzzing of the command reader and the applier: random and
// mutated JSON documents must never crash, and a command that fails to apply
// must leave the world exactly as it was.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include <random>

#include "tarvel/core/apply_command.hpp"
#include "tarvel/utils/json_equal.hpp"
#include "world_snapshot.hpp"

namespace tarvel::core {
namespace {

using nlohmann::json;

// Source of the random documents. Everything is drawn from one engine with a given seed, so a
// failing round comes back on every run, as long as no draw is added or moved before it.
class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  // n must be at least 1: for 0 the upper bound n - 1 would wrap to the largest size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin(int percent) { return pick(100) < static_cast<std::size_t>(percent); }

  json number() {
    // Values at the edges of number handling: around 2^32, where the ids used here begin, 2^53 and
    // the next integer, which a double cannot hold, the largest 64-bit value, and 2^32 written as
    // a float.
    static const json kNumbers[] = {0,
                                    1,
                                    5,
                                    -1,
                                    4294967295u,
                                    4294967296u,
                                    4294967303u,
                                    8589934593u,
                                    std::uint64_t{1} << 53,
                                    (std::uint64_t{1} << 53) + 1,
                                    ~std::uint64_t{0},
                                    std::int64_t{-4294967296},
                                    4294967296.0,
                                    0.5,
                                    -2.5,
                                    1e300};
    if (coin(30)) return std::uniform_int_distribution<std::uint64_t>(0, ~std::uint64_t{0})(rng_);
    return kNumbers[pick(std::size(kNumbers))];
  }

  json string() {
    // Besides real tags and component types, the list holds a tag in the wrong case, an empty
    // string and bytes that are not valid UTF-8.
    static const char* const kStrings[] = {"spawn", "despawn", "add_component", "remove_component", "set_component",
                                           "Spawn", "",        "transform",     "bounds",           "parent",
                                           "group", "group.members", "group.member", "entity_type", "locked",
                                           "layer.back", "fixed_screen_size", "nope", "\xff\xfe", "type"};
    return kStrings[pick(std::size(kStrings))];
  }

  json key() {
    static const char* const kKeys[] = {"type",   "entity", "components", "component", "component_type",
                                        "position", "scale", "rotation",  "min",       "max",
                                        "size",   "members", "group",     "entity_type", "x"};
    return kKeys[pick(std::size(kKeys))];
  }

  json value(int depth) {
    // Below depth 3 only the four scalar cases can be drawn, which bounds the recursion. Above
    // that, objects come up twice as often as arrays, since two of the seven numbers lead to the
    // default.
    switch (pick(depth > 3 ? 4 : 7)) {
      case 0:
        return nullptr;
      case 1:
        return coin(50);
      case 2:
        return number();
      case 3:
        return string();
      case 4: {
        json a = json::array();
        for (std::size_t i = pick(5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // A key drawn twice overwrites its first value, so the object may end up with fewer
        // members than were drawn.
        for (std::size_t i = pick(5); i > 0; --i) o[key().get<std::string>()] = value(depth + 1);
        return o;
      }
    }
  }

  json component() {
    // The references point to 2^32 and the two ids after it, all within the twelve that
    // valid_command() uses, so they often name an entity the world has.
    static const char* const kComponents[] = {
        R"({"type":"transform","position":[1,2],"rotation":0.5,"scale":[2,2]})",
        R"({"type":"bounds","min":[0,0],"max":[4,4]})",
        R"({"type":"bounds","size":[3,1]})",
        R"({"type":"locked"})",
        R"({"type":"entity_type","entity_type":"shape"})",
        R"({"type":"parent","entity":4294967297})",
        R"({"type":"group"})",
        R"({"type":"group.members","members":[4294967296,4294967298]})",
        R"({"type":"group.member","group":4294967296})",
        R"({"type":"layer.back"})",
        R"({"type":"fixed_screen_size"})",
    };
    return json::parse(kComponents[pick(std::size(kComponents))]);
  }

  json valid_command() {
    static const char* const kTags[] = {"spawn", "despawn", "add_component", "remove_component", "set_component"};
    const std::string tag = kTags[pick(5)];
    // Twelve possible ids keep collisions frequent: spawns of ids already in use and changes to
    // entities that exist both come up.
    json c = {{"type", tag}, {"entity", (std::uint64_t{1} << 32) + pick(12)}};
    if (tag == "spawn") {
      json list = json::array();
      for (std::size_t i = pick(4); i > 0; --i) list.push_back(component());
      c["components"] = std::move(list);
    } else if (tag == "add_component" || tag == "set_component") {
      c["component"] = component();
    } else if (tag == "remove_component") {
      c["component_type"] = component()["type"];
    }
    return c;
  }

  // Mutates one spot of a document: drop, replace or add a member, or an element.
  void mutate(json& doc, int depth = 0) {
    if (doc.is_object() && !doc.empty()) {
      auto it = doc.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(pick(doc.size())));
      switch (pick(4)) {
        case 0:
          doc.erase(it);
          return;
        case 1:
          *it = value(depth);
          return;
        case 2:
          doc[key().get<std::string>()] = value(depth);
          return;
        default:
          // At depth 4 the choice to descend does nothing, so a mutation may leave the document as
          // it was.
          if (depth < 4) mutate(*it, depth + 1);
          return;
      }
    }
    if (doc.is_array() && !doc.empty()) {
      const auto i = pick(doc.size());
      switch (pick(3)) {
        case 0:
          doc.erase(doc.begin() + static_cast<std::ptrdiff_t>(i));
          return;
        case 1:
          doc[i] = value(depth);
          return;
        default:
          if (depth < 4) mutate(doc[i], depth + 1);
          return;
      }
    }
    // Reached for a scalar or an empty container, which has no member to pick; the whole value is
    // replaced.
    doc = value(depth);
  }

  // The tag-first array form of an object-form command.
  static json as_array(const json& c) {
    // The position of a value carries its meaning here, so the order of the list below matters. A
    // despawn becomes its tag followed by the entity.
    json a = json::array({c.value("type", json())});
    for (const char* k : {"entity", "components", "component", "component_type"}) {
      if (c.contains(k)) a.push_back(c[k]);
    }
    return a;
  }

 private:
  std::mt19937 rng_;
};

TEST(CommandFuzz, RandomAndMutatedDocumentsNeverCrashOrHalfApply) {
  Gen gen(20261215);
  const ComponentRegistry registry = component_registry_new();
  std::unique_ptr<World> world;
  int read_ok = 0, applied = 0, rejected = 0;
  for (int round = 0; round < 4000; ++round) {
    // A new world every 200 rounds, 20 in all, so that changes pile up for a while without one
    // world deciding the whole run.
    if (round % 200 == 0) {
      world = std::make_unique<World>();
      for (int i = 0; i < 12; ++i) {
        json spawn = gen.valid_command();
        spawn["type"] = "spawn";
        spawn["components"] = json::array({gen.component(), gen.component()});
        // The outcome is ignored: the draws may repeat an id or bring components that do not
        // apply, and the rounds need a populated world, not a particular one.
        if (auto c = world_command_from_json(spawn)) (void)apply_world_command_core(registry, *world, *c);
      }
    }
    json doc;
    // Four equally likely kinds: any JSON at all, an intact command, a command with one to three
    // mutations, and the array form, mutated in 70 of 100 cases.
    switch (gen.pick(4)) {
      case 0:
        doc = gen.value(0);
        break;
      case 1:
        doc = gen.valid_command();
        break;
      case 2:
        doc = gen.valid_command();
        for (std::size_t i = 1 + gen.pick(3); i > 0; --i) gen.mutate(doc);
        break;
      default:
        doc = Gen::as_array(gen.valid_command());
        if (gen.coin(70)) gen.mutate(doc);
        break;
    }
    // The list reader sees the same document on its own and inside a list.
    (void)world_commands_from_json(doc);
    (void)world_commands_from_json(json::array({doc, doc}));

    auto command = world_command_from_json(doc);
    if (!command) {
      EXPECT_FALSE(command.error().empty());
      continue;
    }
    ++read_ok;
    // Round trip through the writer.
    const auto again = world_command_from_json(world_command_to_json_value(*command));
    ASSERT_TRUE(again.has_value()) << doc.dump();
    EXPECT_EQ(*again, *command) << doc.dump();

    // Local form only for small indices: a local spawn makes exactly that
    // index live, so a huge one would grow the entity table to it.
    std::optional<WorldCommand> local;
    if ((command->entity() & 0xFFFFFFFFu) < 64) {
      local = *command;
    } else {
      const std::vector<WorldCommand> batch{*command};
      // A spawn needs its entity reserved before the command can be put into local form. Both
      // steps may change the world, so they come before the snapshot that a failed apply is
      // compared with.
      reserve_spawn_entities(*world, batch);
      local = localize_world_command(*world, registry, *command);
    }
    // A command without a local form has nothing to apply; it counts as read, but neither as
    // applied nor as rejected.
    if (!local) continue;
    const json before = testing::world_snapshot(registry, *world);
    auto inverse = apply_world_command_with_inverse(registry, *world, *local);
    if (!inverse) {
      ++rejected;
      EXPECT_TRUE(utils::json_strict_equal(testing::world_snapshot(registry, *world), before))
          << doc.dump() << " half-applied with " << inverse.error().debug_string();
      continue;
    }
    ++applied;
    run_component_change_hooks(registry, *world, *local);
    // The undo runs for its own sake, on top of whatever the hooks did. Its results are not
    // checked, and nothing here compares the world with the snapshot afterwards.
    for (const auto& undo : *inverse) (void)apply_world_command_core(registry, *world, undo);
  }
  // The mix must reach every stage, or the test proves nothing.
  EXPECT_GT(read_ok, 1000);
  EXPECT_GT(applied, 300);
  EXPECT_GT(rejected, 50);
}

}  // namespace
}  // namespace tarvel::core
