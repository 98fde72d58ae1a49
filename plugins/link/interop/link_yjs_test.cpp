// The "link" component through the yjs npm peer of the board document: the peer's link on a
// shape reaches the world, a change of "faviconUrl" alone changes only the favicon, the peer's
// removal drops the link; the link we write reads back from yjs field by field.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/entity_link.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/link/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

// Both ids lie above 4294967295, so code that squeezed an entity id into 32 bits would turn them
// into 45 and 46 and the lookups below would miss.
constexpr std::uint64_t kPeerShape = 4294967341, kOurShape = 4294967342;

// One shape goes through spawn, a single-field change and removal on the yjs side, with the world
// checked after each step. A second shape then travels the other way. The steps depend on each
// other: the entity resolved after the spawn is reused until the link is gone.
TEST(LinkYjs, ALinkGoesBothWaysFieldByField) {
  YjsProcess process;
  YjsDoc yjs(process, "links", 7, board_modes());
  yjs.apply(service_base());
  scene::PluginSet set = scene::plugin_set_new();
  plugin_link::register_link(set, scene::Tools::without);
  // Starts from the same service_base() state that yjs has just applied, so each later update
  // builds on content both sides already hold.
  OurPeer peer(service_base(), 11);
  core::World world;
  // Every update from yjs takes this one path into the world, with the components registered in
  // set, so the link is read by the plugin's own factory.
  const auto receive = [&](const Bytes& update) { receive_into_world(peer, world, set.components, update); };
  receive(yjs.commit(json::array({json{{"op", "spawn"},
                                       {"entity", kPeerShape},
                                       {"components",
                                        {{{"type", "transform"}, {"position", {10, 20}}},
                                         {{"type", "link"}, {"url", "https://site.test/a"},
                                          {"faviconUrl", "https://api.test/link/favicon?url=a"}}}}}})));
  // A fatal assertion inside a helper leaves only that helper. Without this check the test would
  // go on with a world that missed the update.
  if (::testing::Test::HasFatalFailure()) return;
  const auto e = world.resolve_entity(kPeerShape);
  ASSERT_TRUE(e);
  ASSERT_TRUE(world.has<core::EntityLink>(*e));
  EXPECT_EQ(*world.get<core::EntityLink>(*e),
            (core::EntityLink{"https://site.test/a", "https://api.test/link/favicon?url=a"}));

  // Only "faviconUrl" is sent here, so the unchanged url in the comparison below shows that a
  // field update keeps the rest of the link.
  receive(yjs.commit(json::array({json{{"op", "set_field"},
                                       {"entity", kPeerShape},
                                       {"component", "link"},
                                       {"field", "faviconUrl"},
                                       {"value", "https://api.test/link/favicon?url=b"}}})));
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(*world.get<core::EntityLink>(*e),
            (core::EntityLink{"https://site.test/a", "https://api.test/link/favicon?url=b"}));

  receive(yjs.commit(json::array({json{{"op", "remove_component"}, {"entity", kPeerShape}, {"component", "link"}}})));
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_FALSE(world.has<core::EntityLink>(*e));

  // Ours reaches yjs as the two fields.
  const json link{{"type", "link"}, {"url", "https://site.test/b"}, {"faviconUrl", "https://api.test/f"}};
  yjs.apply(peer.commit(std::vector<std::pair<std::uint64_t, core::WorldCommand>>{
      {kOurShape, core::WorldCommand::Spawn{kOurShape, {utils::JsonBox(json{{"type", "transform"}, {"position", {1, 2}}}),
                                                        utils::JsonBox(link)}}}}));
  const json in_yjs = by_id(yjs.snapshot());
  // Compares the whole object, "type" included, so a lost, renamed or extra field fails as well as
  // a wrong value.
  EXPECT_EQ(in_yjs[std::to_string(kOurShape)]["link"], link) << in_yjs.dump();
}

}  // namespace
