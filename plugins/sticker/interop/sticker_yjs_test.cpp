// Sticky notes between our board document and the yjs npm peer: the note we
// write is one field per key, the peer's note (text, gradient, reactions,
// author) is read whole here, and a change of one field on either side
// touches that field only.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/sticker/stack_factory.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/register.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;

// The id is 2^32 + 9, so it does not fit in 32 bits: a step that cut it down would look for entity
// 9. Tests that need further entities count up from it.
constexpr std::uint64_t kNoteId = 4294967305;

// One side of ours: a document peer and the world its updates are read into. The plugin set is
// held by reference, so the fixture's set has to outlive the client, as it does when a test makes
// its clients as locals.
struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {}

  // A fatal assertion in a helper leaves just that helper and not the test, so callers look at
  // HasFatalFailure before they use the world.
  void receive(const Bytes& update) { receive_into_world(peer, world, set.components, update); }
  core::Entity note() const { return world.resolve_entity(kNoteId).value_or(core::Entity{}); }
  // An entity that gives no note JSON yields null here, so a comparison fails with a readable
  // difference where dereferencing the empty optional would be undefined.
  json note_json() const { return plugin_sticker::sticker_to_json(world, note()).value_or(json()); }
  // Our edit of the note as the host commits it: the fields that differ from `before`.
  Bytes commit_note(const json& before) {
    // Diffing the note's JSON from before and after the edit leaves the unchanged fields out of
    // the commit. Writing them too could overwrite what the peer has set at the same time.
    const auto diff = core::yrs_map::diff_components_to_yrs_mutations_plain(
        kNoteId, {{"sticker", before}}, {{"sticker", note_json()}}, &set.components);
    EXPECT_EQ(diff.size(), 1u);
    return peer.commit(std::span(diff));
  }

  OurPeer peer;
  const scene::PluginSet& set;
  core::World world;
};

class StickerYjs : public ::testing::Test {
 protected:
  // The peer's document starts from the same base update that OurPeer is built from, so both sides
  // share the history that later updates build on.
  StickerYjs() : yjs(process, "stickers", 7, board_modes()) {
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    // A note carries the shape plugin's Fill and the text plugin's TextBoxContent, so those
    // plugins are registered beside the sticker's own.
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_line_element::register_line_element(set, scene::Tools::without);
    plugin_text::register_text(set, scene::Tools::without);
    plugin_sticker::register_sticker(set, scene::Tools::without);
  }
  json peer_component(std::uint64_t entity, const char* key) {
    // The snapshot is keyed by the id in decimal. A const json must not be indexed with an absent
    // key, hence the two contains checks below; what is missing comes back as null.
    const json entities = by_id(yjs.snapshot());
    const std::string id = std::to_string(entity);
    return entities.contains(id) && entities[id].contains(key) ? entities[id][key] : json();
  }
  json peer_note() { return peer_component(kNoteId, "sticker"); }

  // The process is declared before the document that is constructed with it: members are built in
  // this order and destroyed in reverse, so the document goes first.
  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
};

TEST_F(StickerYjs, OurNoteReachesThePeerFieldByField) {
  // The note the tool makes, read and written back as the host's commit writes it.
  core::World scratch;
  const auto e = scratch.spawn_empty_entity();
  ASSERT_TRUE(plugin_sticker::read_sticker(scratch, e, json{{"type", "sticker"}, {"x", 100}, {"y", 50}, {"width", 160},
                                                            {"height", 180}, {"color", "#FFF7AE"},
                                                            {"authorUserId", "u1"}, {"authorDisplayName", "Ann"}}));
  const json written = *plugin_sticker::sticker_to_json(scratch, e);
  Client ours(11, set);
  const std::pair<std::uint64_t, core::WorldCommand> spawn{kNoteId, core::WorldCommand::Spawn{kNoteId, {written}}};
  yjs.apply(ours.peer.commit(std::span(&spawn, 1)));
  EXPECT_EQ(peer_note(), written) << peer_note().dump();

  // The peer changes one field: that field alone reaches a second client of ours.
  Client other(12, set);
  // The state vector tells the peer what the second client already holds, so the answer carries
  // what it lacks, here the spawned note.
  other.receive(yjs.diff(other.peer.state_vector()));
  if (HasFatalFailure()) return;
  EXPECT_EQ(other.note_json(), written);
  other.receive(yjs.commit(json::array(
      {json{{"op", "set_field"}, {"entity", kNoteId}, {"component", "sticker"}, {"field", "width"}, {"value", 320}}})));
  if (HasFatalFailure()) return;
  // Comparing the whole note with one field replaced also catches a change that spills into other
  // fields. The peer sends the integer 320, and nlohmann's comparison treats it as equal to 320.0.
  json want = written;
  want["width"] = 320.0;
  EXPECT_EQ(other.note_json(), want) << other.note_json().dump();
}

TEST_F(StickerYjs, ThePeersNoteIsReadWholeAndFieldChangesStayApart) {
  Client ours(11, set);
  const json blocks = json::array({json{{"type", "paragraph"}, {"spans", json::array({json{{"text", "Plan"}, {"bold", true}}})}},
                                   json{{"type", "paragraph"}, {"spans", json::array({json{{"text", "next"}}})}}});
  ours.receive(yjs.commit(json::array({json{
      {"op", "spawn"},
      {"entity", kNoteId},
      {"components",
       {{{"type", "sticker"}, {"x", 10}, {"y", 20}, {"width", 200}, {"height", 200}, {"blocks", blocks},
         {"fillType", "linear"}, {"color", "#FF0000"}, {"fillColorEnd", "#0000FF"}, {"fillAngle", 0.5},
         {"authorUserId", "peer-1"}, {"authorDisplayName", "Пётр"},
         {"reactions", json::array({json{{"emoji", "👍"}, {"userId", "a"}, {"displayName", "A"}},
                                    json{{"emoji", "🔥"}, {"userId", "b"}}})}}}}}})));
  if (HasFatalFailure()) return;
  const core::Entity e = ours.note();
  ASSERT_TRUE(ours.world.alive(e));
  const auto& fill = *ours.world.get<plugin_shape_element::Fill>(e);
  EXPECT_EQ(fill.kind, plugin_shape_element::kGradientLinear);
  // The six-digit colours carry no alpha, so it is expected to be 1: "#FF0000" becomes {1, 0, 0,
  // 1}.
  EXPECT_EQ(fill.color, (plugin_sticker::Color{1, 0, 0, 1}));
  EXPECT_EQ(fill.end_color, (plugin_sticker::Color{0, 0, 1, 1}));
  EXPECT_EQ(plugin_text::blocks_to_plain_text(ours.world.get<plugin_text::TextBoxContent>(e)->blocks), "Plan\nnext");
  EXPECT_EQ(*ours.world.get<plugin_sticker::StickerAuthor>(e), (plugin_sticker::StickerAuthor{"peer-1", "Пётр"}));
  EXPECT_EQ(ours.world.get<plugin_sticker::StickerReactions>(e)->entries.size(), 2u);
  EXPECT_EQ(ours.world.get<core::Transform>(e)->x, 10.0f);

  // The peer recolours the note: only the colour changes here.
  const json before = ours.note_json();
  ours.receive(yjs.commit(json::array(
      {json{{"op", "set_field"}, {"entity", kNoteId}, {"component", "sticker"}, {"field", "color"}, {"value", "#00FF00"}}})));
  if (HasFatalFailure()) return;
  json want = before;
  want["color"] = "#00FF00";
  EXPECT_EQ(ours.note_json(), want) << ours.note_json().dump();

  // Concurrently the peer sets the text colour and we move the note: our
  // write carries only the field it changed, so the peer's text colour survives.
  const Bytes peer_edit = yjs.commit(json::array(
      {json{{"op", "set_field"}, {"entity", kNoteId}, {"component", "sticker"}, {"field", "textColor"}, {"value", "#123456"}}}));
  // The peer's edit is already committed but held back from us until ours is made, so neither edit
  // has seen the other. The note is captured before the move, since commit_note finds the changed
  // field by comparing with this copy.
  const json unmoved = ours.note_json();
  ours.world.get_mut<core::Transform>(e)->x = 500.0f;
  const Bytes our_edit = ours.commit_note(unmoved);
  // Delivery crosses over: the peer applies our edit, then we take its earlier one. The checks
  // below expect the same x and text colour on both sides.
  yjs.apply(our_edit);
  ours.receive(peer_edit);
  if (HasFatalFailure()) return;
  const json merged = peer_note();
  EXPECT_EQ(merged["x"], 500.0);
  EXPECT_EQ(merged["textColor"], "#123456");
  EXPECT_EQ(merged["color"], "#00FF00");
  EXPECT_EQ(ours.note_json()["textColor"], "#123456");
  EXPECT_EQ(ours.note_json()["x"], 500.0);
}

// The marker text keeps a stack without a title entity, or with one that has no text box, apart
// from a title that is empty.
std::string title_text(const core::World& world, core::Entity stack) {
  const auto title = plugin_sticker::find_stack_title(world, stack);
  const auto* box = title ? world.get<plugin_text::TextBoxContent>(*title) : nullptr;
  return box ? plugin_text::blocks_to_plain_text(box->blocks) : "<no title>";
}

TEST_F(StickerYjs, StacksTravelBothWays) {
  core::World scratch;
  const auto e = scratch.spawn_empty_entity();
  ASSERT_TRUE(plugin_sticker::read_sticker_stack(
      scratch, e, json{{"type", "sticker-stack"}, {"width", 200}, {"height", 180}, {"color", "#AEE1FF"}, {"text", "Ideas"}}));
  const json written = *plugin_sticker::sticker_stack_to_json(scratch, e);
  Client ours(11, set);
  const std::pair<std::uint64_t, core::WorldCommand> spawn{kNoteId, core::WorldCommand::Spawn{kNoteId, {written}}};
  yjs.apply(ours.peer.commit(std::span(&spawn, 1)));
  const json at_peer = peer_component(kNoteId, "sticker-stack");
  EXPECT_EQ(at_peer, written) << at_peer.dump();
  EXPECT_EQ(at_peer["color"], "#AEE1FF");
  EXPECT_EQ(at_peer["width"], 200.0);
  EXPECT_TRUE(at_peer.contains("fontSize"));
  EXPECT_TRUE(at_peer.contains("blocks") || at_peer.contains("text"));

  // The peer's own stacks: text only, blocks, neither.
  const json blocks = json::array({json{{"type", "paragraph"}, {"spans", json::array({json{{"text", "From blocks"}}})}}});
  // Each pair is a stack as the peer writes it and the title expected here. The third gives
  // neither text nor blocks and is expected to get the default "Sticky stack".
  const std::vector<std::pair<json, std::string>> stacks{
      {json{{"type", "sticker-stack"}, {"text", "Only text"}}, "Only text"},
      {json{{"type", "sticker-stack"}, {"blocks", blocks}, {"fontSize", 40}}, "From blocks"},
      {json{{"type", "sticker-stack"}, {"width", 100}}, "Sticky stack"},
  };
  Client other(12, set);
  json ops = json::array();
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    ops.push_back(json{{"op", "spawn"}, {"entity", kNoteId + 1 + i}, {"components", json::array({stacks[i].first})}});
  }
  other.receive(yjs.commit(ops));
  if (HasFatalFailure()) return;
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    SCOPED_TRACE(stacks[i].second);
    const auto stack = other.world.resolve_entity(kNoteId + 1 + i);
    ASSERT_TRUE(stack.has_value());
    EXPECT_TRUE(other.world.has<plugin_sticker::StickerStackMarker>(*stack));
    EXPECT_EQ(title_text(other.world, *stack), stacks[i].second);
  }
}

// A peer's stack of a 1 MB title at size -50 and a note of 100,000 blocks: each is read within
// the text bounds (the note's reader's), the size clamped as a note's is.
TEST_F(StickerYjs, APeersHugeTitleAndNoteAreReadWithinTheTextBounds) {
  json blocks = json::array();
  for (int i = 0; i < 100000; ++i) blocks.push_back({{"type", "paragraph"}, {"text", "n"}});
  json ops = json::array();
  ops.push_back(json{{"op", "spawn"},
                     {"entity", kNoteId},
                     {"components", json::array({json{{"type", "sticker-stack"}, {"text", std::string(1 << 20, 't')},
                                                      {"fontSize", -50}}})}});
  ops.push_back(json{{"op", "spawn"},
                     {"entity", kNoteId + 1},
                     {"components", json::array({json{{"type", "sticker"}, {"blocks", blocks}}})}});
  Client ours(11, set);
  ours.receive(yjs.commit(ops));
  if (HasFatalFailure()) return;
  const auto stack = ours.world.resolve_entity(kNoteId);
  ASSERT_TRUE(stack.has_value());
  // The title sent is 1,048,576 one-byte characters, so a cut at the byte limit can land on it
  // exactly without splitting a character.
  EXPECT_EQ(title_text(ours.world, *stack).size(), plugin_text::kMaxTextBytes);
  const auto title = plugin_sticker::find_stack_title(ours.world, *stack);
  ASSERT_TRUE(title.has_value());
  // The size of -50 is below the smallest one allowed and is expected to come out as 1, the lower
  // bound.
  EXPECT_EQ(ours.world.get<plugin_text::TextBoxContent>(*title)->authored_base_font_size, 1.0f);
  const auto note = ours.world.resolve_entity(kNoteId + 1);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(ours.world.get<plugin_text::TextBoxContent>(*note)->blocks.size(), plugin_text::kMaxTextBlocks);
}

TEST_F(StickerYjs, ReactionsThePeerAddsGiveBadgesOnTheNextFrame) {
  Client ours(11, set);
  ours.receive(yjs.commit(json::array({json{{"op", "spawn"},
                                            {"entity", kNoteId},
                                            {"components", {{{"type", "sticker"}, {"width", 300}, {"height", 300}}}}}})));
  if (HasFatalFailure()) return;
  plugin_sticker::StickerReactionSystem system;
  core::ToolState state;
  // The first run sees no reactions, yet the note is expected to have a link afterwards, with an
  // empty badge list. This shows that the badges checked later come from the second run.
  system.run(ours.world, state);
  const core::Entity e = ours.note();
  EXPECT_TRUE(ours.world.get<plugin_sticker::StickerReactionLink>(e)->badges.empty());
  // The reactions travel as one field that holds the entire list. Its three entries have two
  // distinct emoji: users a and c share a badge, so two badges are expected, in the order the
  // emoji first appear.
  ours.receive(yjs.commit(json::array({json{{"op", "set_field"},
                                            {"entity", kNoteId},
                                            {"component", "sticker"},
                                            {"field", "reactions"},
                                            {"value", json::array({json{{"emoji", "👍"}, {"userId", "a"}},
                                                                   json{{"emoji", "🔥"}, {"userId", "b"}},
                                                                   json{{"emoji", "👍"}, {"userId", "c"}}})}}})));
  if (HasFatalFailure()) return;
  system.run(ours.world, state);
  const auto& badges = ours.world.get<plugin_sticker::StickerReactionLink>(e)->badges;
  ASSERT_EQ(badges.size(), 2u);
  EXPECT_EQ(badges[0].first, "👍");
  EXPECT_EQ(badges[1].first, "🔥");
}

}  // namespace
