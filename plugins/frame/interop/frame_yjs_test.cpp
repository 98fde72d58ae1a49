// A frame's stacking comes from its kind alone, so every client sees the same
// z: a frame a yjs peer writes with a "zIndex" (a host stacks the spawns of
// new elements with one) and the same frame reloaded from the peer's document
// both sit at -1000 on the back layer.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/frame/register.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/text/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

constexpr std::uint64_t kFrameId = 4294967305;
constexpr core::ZIndex kFrameZ{-1000, core::kBackLayer};

// One client: its document and the world built from what the document hands out.
struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {}

  void receive(const Bytes& update) { receive_into_world(peer, world, set.components, update); }
  const core::ZIndex* frame_z() const {
    const auto e = world.resolve_entity(kFrameId);
    return e ? world.get<core::ZIndex>(*e) : nullptr;
  }

  OurPeer peer;
  const scene::PluginSet& set;
  core::World world;
};

class FrameYjs : public ::testing::Test {
 protected:
  FrameYjs() : yjs(process, "frames", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_line_element::register_line_element(set, scene::Tools::without);
    plugin_text::register_text(set, scene::Tools::without);
    plugin_frame::register_frame(set, scene::Tools::without);
  }

  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
};

TEST_F(FrameYjs, ZIsTheSameLiveAndAfterAReload) {
  Client live(11, set);
  live.receive(yjs.commit(json::array({json{
      {"op", "spawn"},
      {"entity", kFrameId},
      {"components",
       {{{"type", "transform"}, {"x", 10}, {"y", 20}},
        {{"type", "frame"}, {"title", "Plan"}, {"width", 300}, {"height", 200}, {"zIndex", 7}}}}}})));
  if (HasFatalFailure()) return;
  ASSERT_NE(live.frame_z(), nullptr);
  EXPECT_EQ(*live.frame_z(), kFrameZ);

  // The peer restyles it; the live client follows, and a client that loads
  // the whole document afresh builds the same z.
  live.receive(yjs.commit(json::array(
      {json{{"op", "set_field"}, {"entity", kFrameId}, {"component", "frame"}, {"field", "zIndex"}, {"value", 12}},
       json{{"op", "set_field"}, {"entity", kFrameId}, {"component", "frame"}, {"field", "title"}, {"value", "B"}}})));
  if (HasFatalFailure()) return;
  Client reloaded(12, set);
  reloaded.receive(yjs.diff(reloaded.peer.state_vector()));
  if (HasFatalFailure()) return;
  ASSERT_NE(reloaded.frame_z(), nullptr);
  EXPECT_EQ(*reloaded.frame_z(), kFrameZ);
  EXPECT_EQ(*live.frame_z(), *reloaded.frame_z());
}

}  // namespace
