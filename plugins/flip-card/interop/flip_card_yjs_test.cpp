// Flip cards against the yjs npm peer of the board document: the peer reads a card our tool
// wrote and a face edit of ours is one write of that face; a card the peer writes with legacy
// text and an "object_key" image is read here, and a peer's write while our face is being
// edited leaves the edit in place.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/plugins/flip-card/components.hpp"
#include "tarvel/plugins/flip-card/register.hpp"
#include "tarvel/plugins/flip-card/render_plugin.hpp"
#include "tarvel/plugins/flip-card/tool.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_flip_card::FlipCard;

constexpr std::uint64_t kCardId = 4294967313;

struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {}

  void receive(const Bytes& update) { receive_into_world(peer, world, set.components, update); }
  core::Entity card() const { return world.resolve_entity(kCardId).value_or(core::Entity{}); }
  void frame() {
    renderer.update_world(world, {});
    world.tracker() = core::ChangeTracker{};
  }

  OurPeer peer;
  const scene::PluginSet& set;
  core::World world;
  double now = 0;
  plugin_flip_card::FlipCardRenderer renderer{[this] { return now; }};
};

class FlipCardYjs : public ::testing::Test {
 protected:
  FlipCardYjs() : yjs(process, "flip-cards", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_text::register_text(set, scene::Tools::without);
    plugin_flip_card::register_flip_card(set, scene::Tools::without);
  }
  json peer_card() {
    const json entities = by_id(yjs.snapshot());
    const std::string id = std::to_string(kCardId);
    return entities.contains(id) && entities[id].contains("flip-card") ? entities[id]["flip-card"] : json();
  }

  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
};

TEST_F(FlipCardYjs, OurCardReachesThePeerAndAFaceEditIsOneWrite) {
  core::World scratch;
  const auto e = scratch.spawn_empty_entity();
  const auto& codec = *set.components.lookup("flip-card");
  ASSERT_TRUE(codec.insert_from_json(scratch, e, plugin_flip_card::flip_card_spawn_components(false, 100, 50)));
  const json written = *codec.to_json(scratch, e);
  Client ours(11, set);
  const std::pair<std::uint64_t, core::WorldCommand> spawn{kCardId, core::WorldCommand::Spawn{kCardId, {written}}};
  yjs.apply(ours.peer.commit(std::span(&spawn, 1)));
  EXPECT_EQ(peer_card(), written) << peer_card().dump();

  json after = written;
  after["front"]["blocks"] = {{{"type", "paragraph"}, {"spans", {{{"text", "Вопрос"}}}}}};
  const auto diff = core::yrs_map::diff_components_to_yrs_mutations_plain(kCardId, {{"flip-card", written}},
                                                                         {{"flip-card", after}}, &set.components);
  EXPECT_EQ(diff.size(), 1u);
  yjs.apply(ours.peer.commit(std::span(diff)));
  EXPECT_EQ(peer_card()["front"], after["front"]);
}

TEST_F(FlipCardYjs, APeersCardIsReadAndOurEditSurvivesItsWrite) {
  Client ours(11, set);
  ours.receive(yjs.commit(json::array({json{
      {"op", "spawn"},
      {"entity", kCardId},
      {"components",
       {{{"type", "flip-card"}, {"x", 10}, {"y", 20}, {"frontText", "Вопрос\nвторая строка"},
         {"back", {{"text", "Ответ"}, {"image", {{"url", " https://x/a.png "}, {"object_key", "k1"}}}}}}}}}})));
  if (HasFatalFailure()) return;
  ours.frame();
  const FlipCard* card = ours.world.get<FlipCard>(ours.card());
  ASSERT_TRUE(card);
  EXPECT_EQ(card->front.blocks.size(), 2u);
  ASSERT_TRUE(card->back.image);
  EXPECT_EQ(card->back.image->url, "https://x/a.png");
  EXPECT_EQ(card->back.image->object_key, "k1");

  // Our side types into the front; the peer flips the card and rewrites the front meanwhile.
  // Typed as the select tool records it: an edit of the card's component, held while the
  // editor is open.
  const auto face = plugin_flip_card::find_flip_card_text_face(ours.world, ours.card());
  ASSERT_TRUE(face);
  const auto before = core::component_json_by_key(set.components, ours.world, ours.card(), "flip-card");
  auto* box = ours.world.get_mut<plugin_text::TextBoxContent>(*face);
  box->is_editing = true;
  box->blocks = plugin_text::blocks_from_plain_text("ours");
  const auto after = core::component_json_by_key(set.components, ours.world, ours.card(), "flip-card");
  ASSERT_TRUE(before && after);
  core::yrs_map::coalesce_entity_edit(ours.world, ours.card(), *before, *after, true);
  ours.receive(yjs.commit(json::array(
      {json{{"op", "set_field"}, {"entity", kCardId}, {"component", "flip-card"}, {"field", "activeSide"}, {"value", "back"}},
       json{{"op", "set_field"}, {"entity", kCardId}, {"component", "flip-card"}, {"field", "front"},
            {"value", {{"text", "theirs"}}}}})));
  if (HasFatalFailure()) return;
  card = ours.world.get<FlipCard>(ours.card());
  EXPECT_EQ(card->active_side, 1);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(card->front.blocks), "ours");
}

// A peer's card with hostile faces: a million lines, 100,000 blocks, a 1 MiB colour and image
// address (within what the document layer takes of one component; a larger one is left out
// whole there). Each face is read within the text readers' bounds, the card beside it whole,
// and drawing them writes nothing back.
TEST_F(FlipCardYjs, HostileFacesAreReadWithinTheirBounds) {
  json blocks = json::array();
  for (int i = 0; i < 100000; ++i) blocks.push_back({{"type", "paragraph"}, {"text", "b"}});
  const std::string huge(1 << 20, 'a');
  constexpr std::uint64_t kOther = kCardId + 1;
  json hostile = {{"type", "flip-card"},
                  {"front", {{"text", std::string(1000000, '\n')}, {"backgroundColor", huge}}},
                  {"back", {{"blocks", blocks}, {"image", {{"url", huge}}}}}};
  json plain = {{"type", "flip-card"}, {"front", {{"text", "Вопрос"}}}};
  json ops = json::array();
  ops.push_back({{"op", "spawn"}, {"entity", kCardId}, {"components", json::array({hostile})}});
  ops.push_back({{"op", "spawn"}, {"entity", kOther}, {"components", json::array({plain})}});
  const Bytes update = yjs.commit(ops);
  ASSERT_FALSE(update.empty());
  const json before = yjs.snapshot();
  Client ours(11, set);
  ours.receive(update);
  if (HasFatalFailure()) return;
  ours.frame();
  ours.frame();
  const FlipCard* card = ours.world.get<FlipCard>(ours.card());
  ASSERT_TRUE(card);
  EXPECT_EQ(card->front.blocks.size(), plugin_text::kMaxTextBlocks);
  EXPECT_EQ(card->front.background_color, plugin_flip_card::default_flip_card_face().background_color);
  EXPECT_EQ(card->back.blocks.size(), plugin_text::kMaxTextBlocks);
  EXPECT_FALSE(card->back.image);
  const FlipCard* other = ours.world.get<FlipCard>(*ours.world.resolve_entity(kOther));
  ASSERT_TRUE(other);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(other->front.blocks), "Вопрос");
  EXPECT_EQ(yjs.snapshot(), before);
}

}  // namespace
