// A file card through the yjs npm peer of the board document: the label colours, which the card
// writes as arrays of four numbers, survive a peer's rewrite of another field and a reload.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/file/components.hpp"
#include "tarvel/plugins/file/register.hpp"
#include "tarvel/plugins/shape-element/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

// The id is 2^32 + 10, too large for 32 bits, so it has to travel through the JSON commands and
// the lookup as a 64-bit integer.
constexpr std::uint64_t kCardId = 4294967306;

// One reader of the document: a peer that starts from the same service_base() the test applies to
// the yjs document, and the world its updates are written into.
struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {}

  void receive(const Bytes& update) { receive_into_world(peer, world, set.components, update); }
  // Looks the card up anew on each call, because an update may replace the component; null when
  // the id resolves to no entity or the entity has no file component.
  const plugin_file::FileElement* card() const {
    const auto e = world.resolve_entity(kCardId);
    return e ? world.get<plugin_file::FileElement>(*e) : nullptr;
  }

  OurPeer peer;
  // Held by reference, so the set must outlive the client.
  const scene::PluginSet& set;
  core::World world;
};

TEST(FileYjs, LabelColoursSurviveAPeersRewriteAndAReload) {
  YjsProcess process;
  YjsDoc yjs(process, "files", 7, board_modes());
  yjs.apply(service_base());
  scene::PluginSet set = scene::plugin_set_new();
  plugin_shape_element::register_shape_element(set, scene::Tools::without);
  plugin_file::register_file(set, scene::Tools::without);

  Client live(11, set);
  live.receive(yjs.commit(json::array({json{
      {"op", "spawn"},
      {"entity", kCardId},
      {"components",
       {{{"type", "file"}, {"x", 10}, {"y", 20}, {"fileName", "report.pdf"}, {"sizeBytes", 1536},
         {"labelTextColor", {1.0, 0.0, 0.0, 1.0}}, {"labelFillColor", {0.0, 0.0, 1.0, 1.0}}}}}}})));
  // A fatal assertion inside a helper ends that helper alone; without this check the test would go
  // on with a half-updated world.
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NE(live.card(), nullptr);
  EXPECT_EQ(live.card()->label_text_color, (plugin_file::Color{1, 0, 0, 1}));

  // The peer renames the file: the whole component is read again, colours included.
  live.receive(yjs.commit(json::array(
      {json{{"op", "set_field"}, {"entity", kCardId}, {"component", "file"}, {"field", "fileName"}, {"value", "b.pdf"}}})));
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(live.card()->file_name, "b.pdf");
  EXPECT_EQ(live.card()->label_text_color, (plugin_file::Color{1, 0, 0, 1}));
  EXPECT_EQ(live.card()->label_fill_color, (plugin_file::Color{0, 0, 1, 1}));

  // The reload is a second client with its own id; it hands over its state vector and gets what it
  // lacks, both commits included, in one diff.
  Client reloaded(12, set);
  reloaded.receive(yjs.diff(reloaded.peer.state_vector()));
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NE(reloaded.card(), nullptr);
  EXPECT_EQ(reloaded.card()->label_fill_color, (plugin_file::Color{0, 0, 1, 1}));
}

}  // namespace
