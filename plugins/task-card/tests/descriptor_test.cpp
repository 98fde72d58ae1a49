// The popups' patches, the selection toolbar's properties and the two host hooks.
#include <gtest/gtest.h>

#include <vector>

#include "card_world.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/task-card/behavior.hpp"
#include "tarvel/plugins/task-card/descriptor.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"

namespace tarvel::plugin_task_card {
namespace {

using nlohmann::json;
using testing::CardWorld;

// Checks how a card is reached from outside the frame: JSON patches written into `TaskCard`,
// properties read back as JSON, and the hooks run after text edits and for a selection. Every test
// calls these functions directly on its own `CardWorld`, with no frame in between, so a card gets
// its text box only once `sync_task_card_text_box` has run. `marked` asks the change tracker about
// `TaskCard`, and a missing set counts as unmarked.
bool marked(const core::World& world, core::Entity e) {
  const auto* set = world.tracker().tracker_set_for_type(ecs::component_id<TaskCard>());
  return set && set->contains(e);
}

TEST(TaskCardDescriptor, PatchesSetClearAndFitWhatTheyName) {
  struct Case {
    const char* what;
    json patch;
    bool marks;
    void (*check)(const TaskCard&);
  };
  // The card starts 400 high. At title size 17 the fitted height is 17 + 16 + 23.8 + 23.8 + 22.1 =
  // 102.7, so a height still at 400 shows that no fit ran.
  const Case cases[] = {
      {"empty tags clear tags and ids", {{"tags", json::array()}}, true,
       [](const TaskCard& c) { EXPECT_TRUE(c.tags.empty()); EXPECT_TRUE(c.tag_ids.empty()); }},
      {"tag ids alone leave the tags", {{"tagIds", {"x", 3}}}, true,
       [](const TaskCard& c) { EXPECT_EQ(c.tags.size(), 1u); EXPECT_EQ(c.tag_ids, std::vector<std::string>{"x"}); }},
      {"tags give their ids", {{"tagIds", {"x"}}, {"tags", {{{"id", "b"}, {"label", "B"}}}}}, true,
       [](const TaskCard& c) { EXPECT_EQ(c.tag_ids, std::vector<std::string>{"b"}); }},
      {"a null status clears only the status", {{"status", nullptr}}, true,
       [](const TaskCard& c) { EXPECT_FALSE(c.status); EXPECT_EQ(c.status_label, "Готово"); }},
      {"the same value still marks and fits", {{"color", "#4C6FFF"}}, true,
       [](const TaskCard& c) { EXPECT_NEAR(c.height, 17 + 16 + 23.8f + 1.4f * 17 + 1.3f * 17, 1e-3); }},
      {"ignored keys change nothing", {{"color", ""}, {"title", 5}, {"tagIds", "x"}, {"width", 9}}, false,
       [](const TaskCard& c) { EXPECT_EQ(c.height, 400.0f); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CardWorld w(false);
    const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"width", 340}, {"height", 400},
                                    {"status", "s"}, {"statusLabel", "Готово"}, {"tagIds", {"a"}},
                                    {"tags", {{{"id", "a"}, {"label", "A"}}}}});
    // A plain entity goes first in the list, so the patch has to step over it to reach the card
    // and must not turn it into one.
    const core::Entity other = w.world.spawn_empty_entity();
    // Marks left over from spawning would make the ignored-keys case look changed.
    w.forget_changes();
    const core::Entity both[] = {other, e};
    task_card_apply_props(w.world, both, k.patch);
    EXPECT_EQ(marked(w.world, e), k.marks);
    k.check(w.card(e));
    EXPECT_FALSE(w.world.has<TaskCard>(other));
  }
}

TEST(TaskCardDescriptor, PropertiesCarryTheTitleBoxWhereThereIsOne) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"x", 100}, {"y", 50}, {"width", 340},
                                  {"height", 100}});
  json props = *task_card_element_props(w.world, e);
  EXPECT_FALSE(props.contains("text"));
  EXPECT_EQ(props["title"], "A");
  EXPECT_TRUE(props["status"].is_null());
  sync_task_card_text_box(w.world, e);
  props = *task_card_element_props(w.world, e);
  ASSERT_TRUE(props.contains("text"));
  EXPECT_EQ(props["text"]["editingLayout"]["nativeCaret"], true);
  EXPECT_EQ(props["text"]["editingLayout"]["autoGrow"]["anchor"], "center");
  // Box 340 − 1.6 × 17 wide, 100 − 1.4 × 17 high, 1.7 right of the centre.
  const json& b = props["text"]["textWorldBounds"];
  // The centre is at x = 101.7 and half of 312.8 is 156.4, so the left edge is −54.7; half of 76.2
  // below y = 50 gives 88.1.
  EXPECT_NEAR(b["min"]["x"].get<double>(), 100 + 1.7 - 156.4, 1e-3);
  EXPECT_NEAR(b["max"]["y"].get<double>(), 50 + 38.1, 1e-3);
  (void)w.world.remove<core::Transform>(e);
  // The world bounds need the transform to place them, while the editing layout has to survive
  // without it.
  props = *task_card_element_props(w.world, e);
  EXPECT_TRUE(props["text"].contains("editingLayout"));
  EXPECT_FALSE(props["text"].contains("textWorldBounds"));
}

TEST(TaskCardDescriptor, HooksAnswerOnlyForWhatConcernsCards) {
  CardWorld w(false);
  const core::Entity e = w.spawn({{"type", "task-card"}, {"title", "A"}, {"width", 340}, {"height", 400}});
  sync_task_card_text_box(w.world, e);
  // The box now differs from the title, so the title shows which kind of edit the hook took up.
  plugin_text::set_text_box_plain_text(*w.box(e), "Styled");
  const core::Entity list[] = {e};
  task_card_after_text_props(w.world, list, "shape");
  EXPECT_EQ(w.card(e).title, "A");
  task_card_after_text_props(w.world, list, "text");
  EXPECT_EQ(w.card(e).title, "Styled");
  // Without this, marks from the edits above could answer for the transform mark made below.
  w.forget_changes();
  EXPECT_FALSE(task_card_selection_changed(w.world, list));
  w.world.tracker().mark_changed<core::Transform>(e);
  EXPECT_TRUE(task_card_selection_changed(w.world, list));
}

}  // namespace
}  // namespace tarvel::plugin_task_card
