// An image through the yjs npm peer of the board document: the peer's "image.source" fields
// build the image, and its move, written as our moves are (the "transform" component), moves it.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

// 2^32 + 11, so the id does not fit in 32 bits; cut short anywhere on the way it would come out as
// 11.
constexpr std::uint64_t kImageId = 4294967307;

TEST(ImageYjs, APeersImageAndItsMoveReachTheWorld) {
  YjsProcess process;
  YjsDoc yjs(process, "images", 7, board_modes());
  // Both peers start from the same base document, so the updates sent later build on state our
  // peer already holds.
  yjs.apply(service_base());
  scene::PluginSet set = scene::plugin_set_new();
  plugin_image_element::register_image_element(set, scene::Tools::without);
  OurPeer peer(service_base(), 11);
  core::World world;
  const auto receive = [&](const Bytes& update) { receive_into_world(peer, world, set.components, update); };
  receive(yjs.commit(json::array({json{{"op", "spawn"},
                                       {"entity", kImageId},
                                       {"components",
                                        {{{"type", "image.source"}, {"url", "https://cdn.test/a.png"},
                                          {"object_key", "k"}, {"filename", "a.png"}, {"width", 640},
                                          {"height", 480}, {"x", 10}, {"y", 20}, {"zIndex", 2}}}}}})));
  // A fatal failure inside a helper only returns from that helper, so the test has to stop itself
  // before it looks at a half-built world.
  if (::testing::Test::HasFatalFailure()) return;
  const auto e = world.resolve_entity(kImageId);
  ASSERT_TRUE(e);
  // The last field, 0, is not in the spawned JSON and keeps its default; "zIndex" 2 goes to a
  // component of its own.
  EXPECT_EQ(*world.get<plugin_image_element::ImageSource>(*e),
            (plugin_image_element::ImageSource{"https://cdn.test/a.png", "k", "a.png", 640, 480, 0}));
  // No "transform" was sent, so this position can only come from the "x" of "image.source".
  EXPECT_EQ(world.get<core::Transform>(*e)->x, 10);

  // Only the transform is written: the position must follow it, and the size must stay as spawned.
  receive(yjs.commit(json::array({json{{"op", "set_field"},
                                       {"entity", kImageId},
                                       {"component", "transform"},
                                       {"field", "position"},
                                       {"value", {300, 200}}}})));
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(world.get<core::Transform>(*e)->x, 300);
  EXPECT_EQ(world.get<core::Transform>(*e)->y, 200);
  EXPECT_EQ(world.get<plugin_image_element::ImageSource>(*e)->width, 640);
}

}  // namespace
