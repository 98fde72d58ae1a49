// Icons between our board document and the yjs npm peer: the icon we write is one opaque value
// with our writer's keys; the peer's icon, written with "name" and "atlas_url", is read here, and
// its move (the "transform") and a rewrite of its value each reach our world apart.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/factory.hpp"
#include "tarvel/plugins/svg/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

constexpr std::uint64_t kIconId = 4294967307;
constexpr const char* kAtlas = "/assets/svg/icons.atlas";

json modes() {
  json m = board_modes();
  m[plugin_svg::kIconComponentKey] = "opaque";
  return m;
}

struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {
    auto schema = board_schema();
    schema.storage_modes[plugin_svg::kIconComponentKey] = core::StorageMode::opaque;
    peer.state.schema = std::make_shared<const core::yrs_map::DocSchemaTable>(std::move(schema));
  }

  void receive(const Bytes& update) { receive_into_world(peer, world, set.components, update); }
  core::Entity icon() const { return world.resolve_entity(kIconId).value_or(core::Entity{}); }
  const plugin_svg::SvgIconSource* source() const { return world.get<plugin_svg::SvgIconSource>(icon()); }
  const core::Transform* transform() const { return world.get<core::Transform>(icon()); }

  OurPeer peer;
  const scene::PluginSet& set;
  core::World world;
};

class SvgYjs : public ::testing::Test {
 protected:
  SvgYjs() : yjs(process, "icons", 7, modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_svg::register_svg(set, scene::Tools::without);
  }
  json peer_icon() {
    const json entities = by_id(yjs.snapshot());
    const std::string id = std::to_string(kIconId);
    return entities.contains(id) && entities[id].contains(plugin_svg::kIconComponentKey)
               ? entities[id][plugin_svg::kIconComponentKey]
               : json();
  }

  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
};

TEST_F(SvgYjs, OurIconReachesThePeerAsOneValueWithOurKeys) {
  core::World scratch;
  const auto e = scratch.spawn_empty_entity();
  ASSERT_TRUE(plugin_svg::svg_icon_insert_from_json(
      scratch, e, json{{"type", "svg.icon"}, {"icon", "star"}, {"atlas", kAtlas}, {"x", 100}, {"y", 50},
                       {"width", 48}, {"height", 48}, {"color", "#FF0000"}, {"opacity", 0.5}}));
  const json written = *plugin_svg::svg_icon_to_json(scratch, e);
  Client ours(11, set);
  const std::pair<std::uint64_t, core::WorldCommand> spawn{kIconId, core::WorldCommand::Spawn{kIconId, {written}}};
  yjs.apply(ours.peer.commit(std::span(&spawn, 1)));
  EXPECT_EQ(peer_icon(), written) << peer_icon().dump();
  EXPECT_EQ(peer_icon(), json::parse(R"({"type": "svg.icon", "icon": "star", "atlas": "/assets/svg/icons.atlas",
    "width": 48, "height": 48, "x": 100, "y": 50, "color": "#FF0000", "opacity": 0.5})"))
      << peer_icon().dump();

  // A second client of ours reads it back to the same component.
  Client other(12, set);
  other.receive(yjs.diff(other.peer.state_vector()));
  if (HasFatalFailure()) return;
  ASSERT_NE(other.source(), nullptr);
  EXPECT_EQ(*other.source(), *scratch.get<plugin_svg::SvgIconSource>(e));
}

TEST_F(SvgYjs, ThePeersIconIsReadAndItsMoveAndRewriteArriveApart) {
  Client ours(11, set);
  ours.receive(yjs.commit(json::array({json{
      {"op", "spawn"},
      {"entity", kIconId},
      {"components",
       {{{"type", "svg.icon"}, {"name", "badge"}, {"atlas_url", kAtlas}, {"x", 250}, {"y", 450}, {"width", 32},
         {"height", 32}, {"opacity", "half"}},
        {{"type", "transform"}, {"position", {250, 450}}, {"rotation", 0}, {"scale", {1, 1}}}}}}})));
  if (HasFatalFailure()) return;
  ASSERT_NE(ours.source(), nullptr);
  EXPECT_EQ(*ours.source(), (plugin_svg::SvgIconSource{"badge", kAtlas, 32, 32, std::nullopt, 1.0f}))
      << "an opacity of the wrong kind reads as missing";
  ASSERT_NE(ours.transform(), nullptr);
  EXPECT_EQ(ours.transform()->x, 250.0f);

  // The peer moves it as our moves are written: the transform alone changes.
  ours.receive(yjs.commit(json::array({json{
      {"op", "set_field"}, {"entity", kIconId}, {"component", "transform"}, {"field", "position"}, {"value", {450, 460}}}})));
  if (HasFatalFailure()) return;
  EXPECT_EQ(ours.transform()->x, 450.0f);
  EXPECT_EQ(ours.transform()->y, 460.0f);
  EXPECT_EQ(ours.source()->icon, "badge");

  // The peer recolours it with a whole new value whose x and y are stale: the icon is green
  // and stays where the transform put it.
  ours.receive(yjs.commit(json::array({json{
      {"op", "set_opaque"},
      {"entity", kIconId},
      {"component", "svg.icon"},
      {"value", {{"type", "svg.icon"}, {"name", "badge"}, {"atlas_url", kAtlas}, {"x", 250}, {"y", 450},
                 {"width", 32}, {"height", 32}, {"color", "#00FF00"}}}}})));
  if (HasFatalFailure()) return;
  EXPECT_EQ(ours.source()->color, (std::array<float, 4>{0, 1, 0, 1}));
  EXPECT_EQ(ours.transform()->x, 450.0f);
}

}  // namespace
