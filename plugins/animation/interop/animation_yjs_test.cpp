// Animation elements between our board document and the yjs npm peer: what we write reaches
// the peer with optional keys only where they differ from the defaults, the peer's elements are
// read here, a peer's element without a file path is skipped while the rest of the board stays, and
// a peer's live edit of "speed" and "playing" changes how our element plays.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/animation/components.hpp"
#include "tarvel/plugins/animation/factory.hpp"
#include "tarvel/plugins/animation/register.hpp"
#include "tarvel/plugins/animation/render_plugin.hpp"
#include "tarvel/scene/render_records.hpp"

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

// The peer edits one field of the element's map at a time, as a web client does while ours plays
// it. Our plugin's clock is driven by the test on a target without a device: the clock needs only
// the document's frame rate and span, so the document's timing stands in for a finished load.
TEST_F(AnimationYjs, APeersLiveEditOfSpeedAndPlayingChangesPlayback) {
  Client ours(11, set);
  ASSERT_TRUE(ours.receive(yjs.commit(json::array({json{
      {"op", "spawn"},
      {"entity", kFirstId},
      {"components", {{{"type", "animation"}, {"filePath", "Chemistry.json"}, {"x", 0}, {"y", 0}, {"size", 100}}}}}})))
                  .empty());
  const auto e = ours.world.resolve_entity(kFirstId);
  ASSERT_TRUE(e);

  double now = 1000.0;
  plugin_animation::AnimationRenderPlugin plugin([&] { return now; });
  plugin_animation::PreparedAnimation timing;
  timing.frame_rate = 30.0f, timing.out_point = 600.0f, timing.width = 100.0f, timing.height = 100.0f;
  plugin.models.emplace("Chemistry.json", timing);
  renderer::RenderTarget target;
  scene::RenderContext ctx;
  ctx.gpu = &target;
  ctx.camera = core::Camera{400.0f, 300.0f, 0.0f, 0.0f, 1.0f};
  // One prepare 20 ms on moves the frame by 20 ms of the document's 30 frames a second, times the
  // speed (the first prepare counts 16 ms, short of a step of 1/60 s; the second takes both).
  auto frame_after_step = [&] {
    now += 20.0;
    std::vector<scene::DrawItem> items;
    const ecs::Entity dirty[] = {*e};
    plugin.prepare(ours.world, dirty, ctx, items);
    EXPECT_EQ(items.size(), 1u);
    return plugin.playback.at(*e).frame;
  };
  auto peer_sets = [&](const char* field, json value) {
    EXPECT_TRUE(ours.receive(yjs.commit(json::array({json{{"op", "set_field"},
                                                          {"entity", kFirstId},
                                                          {"component", "animation"},
                                                          {"field", field},
                                                          {"value", value}}})))
                    .empty())
        << field;
  };

  EXPECT_FLOAT_EQ(frame_after_step(), 0.0f);
  EXPECT_NEAR(frame_after_step(), 1.08f, 1e-4f);
  EXPECT_NEAR(frame_after_step(), 1.68f, 1e-4f);

  peer_sets("speed", 2);
  EXPECT_EQ(ours.world.get<plugin_animation::Animation>(*e)->speed, 2.0f);
  EXPECT_NEAR(frame_after_step(), 2.88f, 1e-4f);
  EXPECT_NEAR(frame_after_step(), 4.08f, 1e-4f);
  EXPECT_TRUE(plugin.is_animating());

  peer_sets("playing", false);
  EXPECT_FALSE(ours.world.get<plugin_animation::Animation>(*e)->playing);
  EXPECT_NEAR(frame_after_step(), 4.08f, 1e-4f);
  EXPECT_NEAR(frame_after_step(), 4.08f, 1e-4f);
  // Paused: no wake-up is asked for, so the board's frame loop can idle.
  EXPECT_FALSE(plugin.is_animating());
  EXPECT_EQ(plugin.redraw_interval(), (std::pair<bool, double>{false, 0.0}));

  // Playing again, it goes on from where it stopped, at the peer's speed.
  peer_sets("playing", true);
  EXPECT_NEAR(frame_after_step(), 5.28f, 1e-4f);
  // The peer's edits moved nothing else: the element is where the peer placed it, the same size.
  EXPECT_EQ(ours.element(kFirstId), (json{{"type", "animation"}, {"filePath", "Chemistry.json"}, {"x", 0.0},
                                          {"y", 0.0}, {"size", 100.0}, {"speed", 2.0}}));
}

}  // namespace
