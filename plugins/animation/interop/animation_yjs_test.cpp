// Animation elements between our board document and the yjs npm peer: what we write reaches
// the peer with optional keys only where they differ from the defaults, the peer's elements are
// read here, and a peer's element without a file path is skipped while the rest of the board stays.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/animation/components.hpp"
#include "tarvel/plugins/animation/factory.hpp"
#include "tarvel/plugins/animation/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

constexpr std::uint64_t kFirstId = 4294967305;

struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {}

  // Applies what the update hands out; the texts of the commands that failed.
  std::vector<std::string> receive(const Bytes& update) {
    std::vector<std::string> failures;
    auto changes = core::yrs_map::apply_remote_update(peer.state, update);
    EXPECT_TRUE(changes.has_value()) << changes.error().message();
    if (!changes) return failures;
    core::reserve_spawn_entities(world, changes->commands);
    for (const auto& command : changes->commands) {
      auto local = core::localize_world_command(world, set.components, command);
      if (!local) {
        failures.push_back("unlocalised");
        continue;
      }
      if (auto applied = core::apply_world_command_core(set.components, world, *local); !applied)
        failures.push_back(applied.error().text);
    }
    return failures;
  }
  std::optional<json> element(std::uint64_t id) const {
    const auto e = world.resolve_entity(id);
    return e ? plugin_animation::animation_to_json(world, *e) : std::nullopt;
  }

  OurPeer peer;
  const scene::PluginSet& set;
  core::World world;
};

class AnimationYjs : public ::testing::Test {
 protected:
  AnimationYjs() : yjs(process, "animations", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_animation::register_animation(set, scene::Tools::without);
  }
  json peer_component(std::uint64_t entity) {
    const json entities = by_id(yjs.snapshot());
    const std::string id = std::to_string(entity);
    return entities.contains(id) && entities[id].contains("animation") ? entities[id]["animation"] : json();
  }

  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
};

TEST_F(AnimationYjs, OurElementsReachThePeerWithOnlyTheKeysThatDiffer) {
  const std::vector<json> placed{
      json{{"type", "animation"}, {"x", 300}, {"y", 120}, {"size", 200}, {"filePath", "Chemistry.json"}},
      json{{"type", "animation"}, {"filePath", "laughing cat.json"}, {"speed", 1.5}, {"looping", false}, {"zIndex", 2}},
  };
  Client ours(11, set);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    core::World scratch;
    const auto e = scratch.spawn_empty_entity();
    ASSERT_TRUE(plugin_animation::animation_insert_from_json(scratch, e, placed[i]));
    const json written = *plugin_animation::animation_to_json(scratch, e);
    const std::pair<std::uint64_t, core::WorldCommand> spawn{kFirstId + i, core::WorldCommand::Spawn{kFirstId + i, {written}}};
    yjs.apply(ours.peer.commit(std::span(&spawn, 1)));
  }
  EXPECT_EQ(peer_component(kFirstId), (json{{"type", "animation"}, {"filePath", "Chemistry.json"}, {"x", 300.0},
                                            {"y", 120.0}, {"size", 200.0}}));
  EXPECT_EQ(peer_component(kFirstId + 1),
            (json{{"type", "animation"}, {"filePath", "laughing cat.json"}, {"x", 0.0}, {"y", 0.0}, {"size", 200.0},
                  {"speed", 1.5}, {"looping", false}, {"zIndex", 2}}));

  // A second client of ours reads them back from the peer.
  Client other(12, set);
  EXPECT_TRUE(other.receive(yjs.diff(other.peer.state_vector())).empty());
  EXPECT_EQ(other.element(kFirstId), peer_component(kFirstId));
  EXPECT_EQ(other.element(kFirstId + 1), peer_component(kFirstId + 1));
}

TEST_F(AnimationYjs, ThePeersElementsAreReadAndOneWithoutAPathIsSkipped) {
  Client ours(11, set);
  const auto failures = ours.receive(yjs.commit(json::array({
      json{{"op", "spawn"},
           {"entity", kFirstId},
           {"components",
            {{{"type", "animation"}, {"filePath", "Paper_plane.json"}, {"x", 10}, {"y", -20}, {"size", 80},
              {"speed", 1.5}, {"playing", false}, {"looping", false}}}}},
      json{{"op", "spawn"}, {"entity", kFirstId + 1}, {"components", {{{"type", "animation"}, {"size", 80}}}}},
      json{{"op", "spawn"},
           {"entity", kFirstId + 2},
           {"components", {{{"type", "animation"}, {"filePath", "No Internet.json"}}}}},
  })));
  EXPECT_EQ(failures, std::vector<std::string>{"Missing 'filePath' field"});
  const auto e = ours.world.resolve_entity(kFirstId);
  ASSERT_TRUE(e);
  const auto* a = ours.world.get<plugin_animation::Animation>(*e);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->file_path, "Paper_plane.json");
  EXPECT_EQ(a->speed, 1.5f);
  EXPECT_FALSE(a->playing);
  EXPECT_FALSE(a->looping);
  EXPECT_EQ(*ours.world.get<core::BoundingBox>(*e), (core::BoundingBox{-40, -40, 40, 40}));
  EXPECT_EQ(ours.world.get<core::Transform>(*e)->y, -20.0f);
  EXPECT_FALSE(ours.element(kFirstId + 1));
  EXPECT_TRUE(ours.element(kFirstId + 2));
}

}  // namespace
