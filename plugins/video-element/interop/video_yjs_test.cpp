// A video card through the yjs npm peer of the board document: the peer's "video.source" card
// reaches the world with its texts and play action, a peer's change of one field changes that
// field alone, and the card we write reads back from yjs key by key.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/video-element/components.hpp"
#include "tarvel/plugins/video-element/factory.hpp"
#include "tarvel/plugins/video-element/register.hpp"
#include "tarvel/plugins/video-element/renderer.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_video_element::VideoSource;

// These are 2^32 + 15 and 2^32 + 16, so an id cut to 32 bits on the way would come out as 15 or 16
// and fail the lookups below.
constexpr std::uint64_t kPeerCard = 4294967311, kOurCard = 4294967312;

TEST(VideoYjs, CardsGoBothWaysKeyByKey) {
  YjsProcess process;
  YjsDoc yjs(process, "videos", 7, board_modes());
  // Both sides load the same base document before any exchange, so the updates that follow build
  // on a history each of them has.
  yjs.apply(service_base());
  scene::PluginSet set = scene::plugin_set_new();
  // Registration has to come before the first receive: set.components is what receive_into_world
  // is given to turn a "video.source" entry into components.
  plugin_video_element::register_video_element(set, scene::Tools::without);
  OurPeer peer(service_base(), 11);
  core::World world;
  const auto receive = [&](const Bytes& update) { receive_into_world(peer, world, set.components, update); };
  receive(yjs.commit(json::array({json{{"op", "spawn"},
                                       {"entity", kPeerCard},
                                       {"components",
                                        {{{"type", "video.source"}, {"url", "https://cdn.test/clip.mp4"},
                                          {"poster_url", "https://cdn.test/p.png"}, {"object_key", "k"},
                                          {"poster_object_key", "pk"}, {"filename", "clip.mp4"},
                                          {"duration", 75.5}, {"width", 640}, {"height", 360}, {"x", 10},
                                          {"y", 20}, {"zIndex", 2}}}}}})));
  // A fatal assertion inside a called helper ends only that helper, so the test has to look for it
  // and stop by itself; the same holds after the second receive.
  if (::testing::Test::HasFatalFailure()) return;
  const auto e = world.resolve_entity(kPeerCard);
  ASSERT_TRUE(e);
  // The initializer follows the member order of VideoSource, with duration last. 75.5 is exact in
  // a float, so plain equality holds. x, y and zIndex are missing here because they belong to the
  // placement, not to this record.
  EXPECT_EQ(*world.get<VideoSource>(*e), (VideoSource{"https://cdn.test/clip.mp4", "https://cdn.test/p.png", "k", "pk",
                                                      "clip.mp4", 640, 360, 75.5f}));
  plugin_video_element::VideoRenderPlugin renderer;
  // The play action is made by the world update, not by the reader, so it exists only after this
  // call. The update needs no init_gpu and ignores its entity list, hence the empty span.
  renderer.update_world(world, {});
  const auto* action = world.get<core::ClickAction>(*e);
  ASSERT_TRUE(action && action->payload);
  EXPECT_EQ(action->payload->get()["entity"], kPeerCard) << "the payload names the card by its stable id";

  receive(yjs.commit(json::array({json{{"op", "set_field"},
                                       {"entity", kPeerCard},
                                       {"component", "video.source"},
                                       {"field", "poster_url"},
                                       {"value", "https://cdn.test/q.png"}}})));
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(world.get<VideoSource>(*e)->poster_url, "https://cdn.test/q.png");
  EXPECT_EQ(world.get<VideoSource>(*e)->filename, "clip.mp4");
  // The position is kept in the Transform, outside VideoSource, so it needs its own check that the
  // one-field change left it alone.
  EXPECT_EQ(world.get<core::Transform>(*e)->x, 10);

  // Ours, written as the tool and the writer make it, reaches yjs field by field.
  core::World mine;
  const core::Entity card = mine.spawn_empty_entity();
  // Only url is required by the reader; the fields left out here keep their defaults. The empty
  // poster_url and the outer spaces of " a b " have to survive the trip unchanged.
  ASSERT_TRUE(plugin_video_element::read_video_card(
      mine, card, {{"url", "u"}, {"poster_url", ""}, {"filename", " a b "}, {"duration", 2}, {"x", -5}}));
  const auto written = plugin_video_element::write_video_card(mine, card);
  ASSERT_TRUE(written);
  yjs.apply(peer.commit(std::vector<std::pair<std::uint64_t, core::WorldCommand>>{
      {kOurCard, core::WorldCommand::Spawn{kOurCard, {utils::JsonBox(*written)}}}}));
  const json in_yjs = by_id(yjs.snapshot());
  // Comparing the whole component catches a key that was lost, added or altered, not just the ones
  // set above.
  EXPECT_EQ(in_yjs[std::to_string(kOurCard)]["video.source"], *written) << in_yjs.dump();
}

}  // namespace
