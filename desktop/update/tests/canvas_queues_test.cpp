// The tick's canvas steps: tab titles, the selection snapshot with the text inputs it
// refreshes, and the mind-map actions' reading.
#include <gtest/gtest.h>

#include "canvas_queues.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Each test publishes a board snapshot for "b1", runs a tick, and reads what the tick copied into
// `state`. The shown board and its tab are both "b1" from the start.
class CanvasQueues : public testing::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    board::active_board_id_tls() = "b1";
    state.tabs.push_back(BoardTab{std::string("b1"), "Доска"});
    state.active_tab = 1;
  }
  void TearDown() override {
    // The published snapshot lives outside the fixture, so it is withdrawn here and does not reach
    // the next test.
    board::publish_board_shared(nullptr);
    UpdateTest::TearDown();
  }

  // Without a selection the snapshot's pointer stays null, which is a different input from a
  // payload with an empty array. The snapshot belongs to "b1" whatever board is active.
  void publish(std::optional<json> selection, std::unordered_map<std::string, std::string> titles = {}) {
    auto shared = std::make_shared<board::BoardSharedState>();
    shared->board_id = "b1";
    if (selection) shared->selection = std::make_shared<const json>(std::move(*selection));
    shared->board_titles = std::move(titles);
    board::publish_board_shared(std::move(shared));
  }
  // All four numbers are exact as floats, 30.5 included, so the test can compare the bounds with
  // plain equality.
  static json bounds() { return {{"min", {{"x", 1}, {"y", 2}}}, {"max", {{"x", 30.5}, {"y", 40}}}}; }
  static json text(std::uint64_t id, int size, double line_height) {
    return {{"id", id}, {"entity_type", "text"}, {"ui", {{"text", {{"fontSize", size}, {"lineHeight", line_height}}}}}};
  }
  void tick() { (void)update(state, Message::Tick{}); }

  AppState state;
};

TEST_F(CanvasQueues, TheSnapshotNeedsTheSelectionAndItsScreenBounds) {
  struct Case {
    const char* name;
    std::optional<json> payload;
    std::size_t selected;  // 0: no selection
  };
  const json one = json::array({text(4, 16, 1.2)});
  // Each broken variant spoils a single coordinate, so a rejection shows that all four are needed
  // and not just the two corner objects.
  json no_max = bounds();
  no_max["max"].erase("y");
  json text_x = bounds();
  text_x["min"]["x"] = "1";
  const std::vector<Case> cases = {
      {"no event", std::nullopt, 0},
      {"without screen_bounds", json{{"selection", one}}, 0},
      {"a bound missing", json{{"selection", one}, {"screen_bounds", no_max}}, 0},
      {"a bound not a number", json{{"selection", one}, {"screen_bounds", text_x}}, 0},
      {"empty", json{{"selection", json::array()}, {"screen_bounds", bounds()}}, 0},
      {"not an array", json{{"selection", json::object()}, {"screen_bounds", bounds()}}, 0},
      {"two", json{{"selection", {text(4, 16, 1.2), text(5, 20, 2)}}, {"screen_bounds", bounds()}}, 2},
  };
  for (const Case& c : cases) {
    // Both popups are opened again for every case; otherwise a case could pass on what the one
    // before it had closed.
    state.open_popup = "fill";
    state.link_popup_open = true;
    publish(c.payload);
    tick();
    EXPECT_EQ(state.selection ? state.selection->size() : 0u, c.selected) << c.name;
    if (c.selected) {
      EXPECT_EQ(state.selection_bounds, (std::array<float, 4>{1, 2, 30.5f, 40})) << c.name;
      EXPECT_EQ(state.open_popup, "fill") << c.name;
    } else {
      // Nothing selected closes the popups.
      EXPECT_FALSE(state.open_popup) << c.name;
      EXPECT_FALSE(state.link_popup_open) << c.name;
    }
  }
  // Another board's snapshot is not the shown board's selection.
  board::active_board_id_tls() = "b2";
  // The last case left two elements selected and the "b1" snapshot is still published, so an empty
  // selection here comes from the change of active board alone.
  tick();
  EXPECT_FALSE(state.selection);
}

TEST_F(CanvasQueues, TextInputsFollowTheTextSelectionOnly) {
  // Publishes a new snapshot and ticks once, so each call stands for one selection event from the
  // canvas.
  const auto select = [&](json entries) {
    publish(json{{"selection", std::move(entries)}, {"screen_bounds", bounds()}});
    tick();
  };
  select(json::array({text(1, 16, 1.2)}));
  EXPECT_EQ(state.font_size_input, "16");
  EXPECT_EQ(state.line_height_input, "1.2");
  select(json::array({text(2, 24, 2)}));
  EXPECT_EQ(state.font_size_input, "24");
  // A whole line height keeps one decimal: 2 is shown as "2.0".
  EXPECT_EQ(state.line_height_input, "2.0");

  // Typing, or the same element again with other values, leaves the inputs alone.
  state.font_size_input = "3";
  // The snapshot still holds size 24, so a refresh on every tick would overwrite the typed "3".
  tick();
  EXPECT_EQ(state.font_size_input, "3");
  // The key is the element's id and not its values: id 2 is still selected, so its new size 30
  // does not replace the typed text.
  select(json::array({text(2, 30, 3)}));
  EXPECT_EQ(state.font_size_input, "3");

  // A shape in between, then the text again, refreshes.
  select(json::array({json{{"id", 9}, {"entity_type", "shape"}}}));
  // A selection that is not text resets the key, and that is what lets the same id 2 count as new
  // in the next step.
  EXPECT_EQ(state.text_selection_key, (std::pair<bool, std::uint64_t>{false, 0}));
  select(json::array({text(2, 30, 3)}));
  EXPECT_EQ(state.font_size_input, "30");
}

TEST_F(CanvasQueues, TabTitlesTheBoardLearntAreSaved) {
  state.tabs.push_back(BoardTab{std::string("b2"), "Старое"});
  // "b1" is absent from the map and keeps its title, "b2" is renamed, and "b9" has no tab, so its
  // title has nowhere to go.
  publish(std::nullopt, {{"b2", "Новое"}, {"b9", "Чужая"}});
  tick();
  EXPECT_EQ(state.tabs[1].title, "Доска");
  EXPECT_EQ(state.tabs[2].title, "Новое");
  // The session file is read from disk to show that the tick saved the new title as well as
  // changing it in memory.
  const auto saved = read_file(dir() / "session.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("Новое"), std::string::npos);
}

TEST_F(CanvasQueues, MindMapActionsAreReadWithTheirSkipRules) {
  struct Case {
    const char* name;
    std::string event;
    json payload;
    std::optional<MindMapAction> action;
  };
  // An unknown side drops only the side and keeps the action, while a missing, zero or negative
  // node id drops the whole action.
  const std::vector<Case> cases = {
      {"child", "mindmap_add_child", {{"node_id", 3}}, MindMapAction{3, "child", std::nullopt}},
      {"branch with a side", "mindmap_add_branch", {{"node_id", 3}, {"side", "left"}}, MindMapAction{3, "branch", "left"}},
      {"unknown side", "mindmap_add_sibling", {{"node_id", 3}, {"side", "west"}}, MindMapAction{3, "sibling", std::nullopt}},
      {"collapse", "mindmap_toggle_collapse", {{"node_id", 8}}, MindMapAction{8, "collapse", std::nullopt}},
      {"zero id", "mindmap_add_child", {{"node_id", 0}}, std::nullopt},
      {"no id", "mindmap_add_child", json::object(), std::nullopt},
      {"negative id", "mindmap_add_child", {{"node_id", -2}}, std::nullopt},
      {"other event", "mindmap_remove", {{"node_id", 3}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(mindmap_action_from_event(c.event, c.payload), c.action) << c.name;
}

}  // namespace
}  // namespace tarvel::desktop
