// Task cards against the yjs npm peer of the board document: the peer reads a card our tool
// wrote and a title edit of ours carries the height beside it; a card the peer writes with
// every optional field is built here with its rows, and the peer's title change reaches the
// card's title box without a commit of ours.

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "roboto_fonts.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/task-card/components.hpp"
#include "tarvel/plugins/task-card/register.hpp"
#include "tarvel/plugins/task-card/render_plugin.hpp"
#include "tarvel/plugins/task-card/rows.hpp"
#include "tarvel/plugins/task-card/tool.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/register.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace {

using namespace board_peer;
using namespace tarvel;
using plugin_task_card::TaskCard;

// Equals 2^32 + 15, so an id cut to 32 bits anywhere on the way would turn into 15 and the card
// would not be found.
constexpr std::uint64_t kCardId = 4294967311;

// Our side of the exchange: a document peer, the world its updates are applied to, and the card
// pass over that world. The plugin set is held by reference and must outlive the client.
struct Client {
  Client(std::uint64_t client_id, const scene::PluginSet& set) : peer(service_base(), client_id), set(set) {
    auto store = plugin_text_element::make_font_store();
    *store->borrow_mut() = plugin_text::testing::roboto_store();
    // The title layout takes its fonts from the world's resources; without a store there the title
    // gets no layout and its height stays unknown.
    world.resources().insert(store);
  }

  void receive(const Bytes& update) { receive_into_world(peer, world, set.components, update); }
  // The document id is resolved on each call, because the local entity exists only once an update
  // has spawned it.
  core::Entity card() const { return world.resolve_entity(kCardId).value_or(core::Entity{}); }
  json card_json() const { return set.components.lookup("task-card")->to_json(world, card()).value_or(json()); }
  // Frames of the card pass until it settles.
  void frames() {
    for (int i = 0; i < 4; ++i) {
      plugin_task_card::render_task_cards(pass, world, segmenter);
      // Replaced after the pass, not before it, so the first frame still sees the marks left by a
      // received update and later frames do not see them again.
      world.tracker() = core::ChangeTracker{};
    }
  }
  bool has_child(std::uint8_t slot) const {
    // The index is rebuilt from the world for each question, so children added or removed by the
    // last frames are counted.
    return plugin_task_card::build_card_child_index(world).find(card(), slot).has_value();
  }

  OurPeer peer;
  const scene::PluginSet& set;
  core::World world;
  plugin_task_card::TaskCardRenderState pass;
  utils::text::Segmenter segmenter;
};

class TaskCardYjs : public ::testing::Test {
 protected:
  TaskCardYjs() : yjs(process, "task-cards", 7, board_modes()) {
    // The peer starts from the same base document as every Client, so the updates exchanged later
    // build on shared content.
    yjs.apply(service_base());
    set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_text::register_text(set, scene::Tools::without);
    plugin_task_card::register_task_card(set, scene::Tools::without);
  }
  json peer_card() {
    const json entities = by_id(yjs.snapshot());
    const std::string id = std::to_string(kCardId);
    // The snapshot is keyed by the id as decimal text. Both keys are checked first because
    // indexing a const JSON object with a missing key is undefined; a card that is not there reads
    // as null.
    return entities.contains(id) && entities[id].contains("task-card") ? entities[id]["task-card"] : json();
  }

  // Declared before the document that is constructed from it, so it is also destroyed after it.
  YjsProcess process;
  YjsDoc yjs;
  scene::PluginSet set;
};

TEST_F(TaskCardYjs, OurCardReachesThePeerAndATitleEditCarriesTheHeight) {
  core::World scratch;
  const auto e = scratch.spawn_empty_entity();
  const auto& codec = *set.components.lookup("task-card");
  ASSERT_TRUE(codec.insert_from_json(scratch, e, plugin_task_card::task_card_spawn_components("#4C6FFF", 100, 50)));
  // Reading the record back through the codec gives the exact form we write, so the peer's copy
  // can be compared as a whole instead of field by field.
  const json written = *codec.to_json(scratch, e);
  Client ours(11, set);
  const std::pair<std::uint64_t, core::WorldCommand> spawn{kCardId, core::WorldCommand::Spawn{kCardId, {written}}};
  yjs.apply(ours.peer.commit(std::span(&spawn, 1)));
  EXPECT_EQ(peer_card(), written) << peer_card().dump();

  // Only the title differs, yet the height travels with it.
  json after = written;
  after["title"] = "Подготовить отчёт";
  const auto diff = core::yrs_map::diff_components_to_yrs_mutations_plain(kCardId, {{"task-card", written}},
                                                                         {{"task-card", after}}, &set.components);
  // One mutation for the title and one for the height, although the height has the same value on
  // both sides of the diff.
  EXPECT_EQ(diff.size(), 2u);
  yjs.apply(ours.peer.commit(std::span(diff)));
  EXPECT_EQ(peer_card()["title"], "Подготовить отчёт");
  EXPECT_EQ(peer_card()["height"], written["height"]);
}

TEST_F(TaskCardYjs, APeersCardIsBuiltWithItsRowsAndFollowsItsTitle) {
  Client ours(11, set);
  ours.receive(yjs.commit(json::array({json{
      {"op", "spawn"},
      {"entity", kCardId},
      {"components",
       {{{"type", "task-card"}, {"title", "Отчёт"}, {"width", 340}, {"height", 200}, {"x", 10}, {"y", 20},
         {"status", "s1"}, {"statusLabel", "В работе"}, {"statusColor", "#94A3B8"}, {"assignee", "u1"},
         {"assigneeName", "Анна Петрова"}, {"tagIds", {"t1"}}, {"tags", {{{"id", "t1"}, {"label", "Срочно"}}}},
         {"startDate", "2024-03-07"}, {"endDate", "2024-03-21"}, {"collapsedHeight", 80}}}}}})));
  // A fatal assertion inside a helper leaves only that helper, so the test has to stop itself
  // before it uses a card that may not exist.
  if (HasFatalFailure()) return;
  ours.frames();
  const TaskCard* card = ours.world.get<TaskCard>(ours.card());
  ASSERT_TRUE(card);
  // With t = 17 the padding is 0.08 * 17 = 1.36, so the sum is 2.72 + 40.8 + 23.8 + 22.1 = 89.42.
  // The peer's collapsed height of 80 lies below that and is raised to it, and its height of 200
  // is replaced.
  EXPECT_NEAR(card->height, 2.72f + 2.4f * 17 + 1.4f * 17 + 1.3f * 17, 1e-3);  // the smallest collapsed height
  for (std::uint8_t slot : {plugin_task_card::kCardPanel, plugin_task_card::kStatusChip, plugin_task_card::kDateChip,
                            plugin_task_card::kCalendarBody, plugin_task_card::kAssigneeInitials,
                            plugin_task_card::kFirstTagChip})
    EXPECT_TRUE(ours.has_child(slot)) << int(slot);

  // Opened by the peer with a longer title: the box shows it and the height follows, with no
  // commit of ours.
  ours.receive(yjs.commit(json::array(
      {json{{"op", "set_field"}, {"entity", kCardId}, {"component", "task-card"}, {"field", "collapsedHeight"},
            {"value", nullptr}},
       json{{"op", "set_field"}, {"entity", kCardId}, {"component", "task-card"}, {"field", "title"},
            {"value", "Report for the quarter with the numbers, the findings and the long list of open questions"}}})));
  if (HasFatalFailure()) return;
  ours.frames();
  // Clearing collapsedHeight lets the height follow the content again, so the check below can be
  // made against the laid-out text.
  const auto* box = ours.world.get<plugin_text::TextBoxContent>(ours.card());
  ASSERT_TRUE(box);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(box->blocks).substr(0, 10), "Report for");
  // Fetched again because the frames in between have written to the world.
  card = ours.world.get<TaskCard>(ours.card());
  ASSERT_TRUE(box->layout);
  const float t = 17, m = 1.4f * t, g = 1.3f * t;
  // The tolerance matches fit_task_card_height, which leaves the stored height alone while it is
  // within 0.5 of the target. Apart from text and padding the sum is 23.8 + 23.8 + 22.1 = 69.7.
  EXPECT_NEAR(card->height, box->layout->content_height + 2 * box->padding + 1.4f * t + m + g, 0.5f);
  EXPECT_GT(box->layout->content_height, 30);  // two lines at least
}

}  // namespace
