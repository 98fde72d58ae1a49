// The selection toolbar's style setters through `update`: the patches they send, and a fill
// colour on a real board end to end.
#include <gtest/gtest.h>

#include "board_ops.hpp"
#include "board_session_fixture.hpp"
#include "style_appliers.hpp"
#include "tarvel/desktop/state/selection_readers.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Collects in `sent` each element patch that a setter emits, with its type and ids. Most tests
// need no open board: they put a hand-made selection into an `AppState`, call `update` and compare
// `sent`. The last two tests open a board and use the real host's selection.
class StyleSetters : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    // The type and ids arrive as views, so they are copied into owning values that can be compared
    // after the call has returned.
    set_element_props_observer([this](std::string_view type, std::span<const std::uint64_t> ids, const json& patch) {
      sent.push_back({std::string(type), {ids.begin(), ids.end()}, patch});
    });
  }
  void TearDown() override {
    // The observer captures `this`, so it must be removed before the fixture is destroyed.
    set_element_props_observer({});
    BoardSessionTest::TearDown();
  }
  // Sets only the id and type. `ui` stays at its default, so a test whose setter reads current
  // values from the element has to fill it in.
  static SelectedElement element(std::uint64_t id, std::string type) {
    SelectedElement e;
    e.id = id;
    e.entity_type = std::move(type);
    return e;
  }
  std::vector<testing::SentProps> sent;
};

// One state serves all the cases; only the two inputs are reset between them. Font sizes are held
// to 4..400 and line heights to 0.5..4.0, and each row gives both the patch and the text left in
// the input.
TEST_F(StyleSetters, FontSizeAndLineHeight) {
  AppState state;
  state.selection = std::vector{element(3, "text")};
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::optional<json> patch;  // none: nothing sent
    std::string font_input;
    std::string line_input;
  };
  auto size = [](int n) { return json{{"format", "fontSize"}, {"value", {{"size", n}}}}; };
  // Takes a double on purpose: 1.74 as a float widens to about 1.74000001 and would not equal the
  // JSON number 1.74, so the setter has to send the double.
  auto lh = [](double v) { return json{{"format", "lineHeight"}, {"value", {{"value", v}}}}; };
  // Typing only filters: "1a2" becomes "12" and "1,74x" becomes "1.74", with nothing sent.
  // Submitting parses and clamps: "-7" is read as a number and raised to 4, and "7" is lowered to
  // 4.0. Text that does not parse, such as "-", "1.2.3" or a number beyond 32 bits, sends nothing
  // and stays as typed. After a line height is sent, the input shows one decimal, so 1.74 goes out
  // in full but reads "1.7".
  const std::vector<Case> cases = {
      {"minus at 5", {Message::SetFontSize{5 - 2}}, size(4), "4", ""},
      {"minus below 4", {Message::SetFontSize{2}}, size(4), "4", ""},
      {"plus at 400", {Message::SetFontSize{402}}, size(400), "400", ""},
      {"typed 1a2", {Message::FontSizeInputChanged{"1a2"}}, std::nullopt, "12", ""},
      {"typed and submitted", {Message::FontSizeInputChanged{"1a2"}, Message::SubmitFontSizeInput{}}, size(12), "12", ""},
      {"submitted +12", {Message::SubmitFontSizeInput{}}, size(12), "12", ""},
      {"submitted -7", {Message::SubmitFontSizeInput{}}, size(4), "4", ""},
      {"beyond 32 bits", {Message::SubmitFontSizeInput{}}, std::nullopt, "99999999999", ""},
      {"empty", {Message::SubmitFontSizeInput{}}, std::nullopt, "", ""},
      {"a lone sign", {Message::SubmitFontSizeInput{}}, std::nullopt, "-", ""},
      {"typed 1,74", {Message::LineHeightInputChanged{"1,74x"}}, std::nullopt, "", "1.74"},
      {"submitted 1.74", {Message::SubmitLineHeightInput{}}, lh(1.74), "", "1.7"},
      {"submitted 7", {Message::SubmitLineHeightInput{}}, lh(4.0), "", "4.0"},
      {"submitted 0", {Message::SubmitLineHeightInput{}}, lh(0.5), "", "0.5"},
      {"submitted 1.2.3", {Message::SubmitLineHeightInput{}}, std::nullopt, "", "1.2.3"},
      {"preset 2.0", {Message::SetLineHeight{2.0f}}, lh(2.0), "", "2.0"},
  };
  // Inputs that the tick would have written before the submit.
  const std::map<std::string, std::pair<std::string, std::string>> preset = {
      {"submitted +12", {"+12", ""}}, {"submitted -7", {"-7", ""}},  {"beyond 32 bits", {"99999999999", ""}},
      {"empty", {"", ""}},            {"a lone sign", {"-", ""}},     {"submitted 1.74", {"", "1.74"}},
      {"submitted 7", {"", "7"}},     {"submitted 0", {"", "0"}},     {"submitted 1.2.3", {"", "1.2.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.font_size_input.clear();
    state.line_height_input.clear();
    // Cases without an entry here start with both inputs empty.
    if (auto it = preset.find(c.name); it != preset.end()) {
      state.font_size_input = it->second.first;
      state.line_height_input = it->second.second;
    }
    sent.clear();
    // None of these messages returns a task; the patch goes out during `update` itself.
    for (const Message& m : c.messages) EXPECT_TRUE(update(state, m).empty());
    if (c.patch) {
      // One patch even for the case that types and then submits, since typing sends nothing.
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].type, "text");
      EXPECT_EQ(sent[0].patch, *c.patch);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(state.font_size_input, c.font_input);
    EXPECT_EQ(state.line_height_input, c.line_input);
  }
}

// Each row pairs a message with a state whose selection it suits. Shape, line and mind-map patches
// name the property directly, while text patches wrap it as a format with an optional value.
TEST_F(StyleSetters, PatchesAndTheirElementTypes) {
  AppState shapes;
  // A frame with two shapes gets one patch for all three ids, sent under the type "frame".
  shapes.selection = std::vector{element(1, "frame"), element(2, "shape"), element(3, "shape")};
  AppState text;
  text.selection = std::vector{element(4, "text")};
  AppState line;
  // Selected as "pen" but sent as "pen-element": the type in the patch is not always the type in
  // the selection.
  line.selection = std::vector{element(5, "pen")};
  AppState node;
  node.selection = std::vector{element(6, "mindmap-node")};
  // "#ff0000" as the text colour is sent as red, green, blue and alpha from 0 to 1, whereas fill
  // and branch colours stay hex strings.
  const json rgba_red = json::array({1.0f, 0.0f, 0.0f, 1.0});
  struct Case {
    AppState* state;
    Message message;
    std::string type;
    std::vector<std::uint64_t> ids;
    json patch;
  };
  // Two text rows are easy to break: toggling a style carries no value at all, and the background
  // colour "none" is sent as an explicit null.
  const std::vector<Case> cases = {
      {&shapes, Message::SetFillColor{"#22C55E"}, "frame", {1, 2, 3}, {{"fillColor", "#22C55E"}}},
      {&shapes, Message::SetStrokeWidth{4}, "frame", {1, 2, 3}, {{"strokeWidth", 4}}},
      {&text, Message::ToggleTextStyle{"bold"}, "text", {4}, {{"format", "bold"}}},
      {&text, Message::SetTextAlign{"center"}, "text", {4}, {{"format", "alignment"}, {"value", {{"value", "center"}}}}},
      {&text, Message::SetTextBgColor{"none"}, "text", {4}, {{"format", "bgColor"}, {"value", nullptr}}},
      {&text, Message::SetTextColor{"#ff0000"}, "text", {4}, {{"format", "textColor"}, {"value", {{"color", rgba_red}}}}},
      {&text, Message::SetFontFamily{"inter"}, "text", {4}, {{"format", "font"}, {"value", {{"fontId", "inter"}}}}},
      {&text, Message::SetTextRotation{-90}, "text", {4}, {{"format", "textRotation"}, {"value", {{"value", -90}}}}},
      {&line, Message::SetThickness{6}, "pen-element", {5}, {{"thickness", 6}}},
      {&line, Message::SetArrowStyle{"stealth"}, "pen-element", {5}, {{"arrowStyle", "stealth"}}},
      {&node, Message::SetMindMapAuto{false}, "mindmap-node", {6}, {{"auto", false}}},
      {&node, Message::SetBranchColor{"#22C55E"}, "mindmap-node", {6}, {{"branchColor", "#22C55E"}}},
  };
  for (const Case& c : cases) {
    // Messages have no printable name here, so their index tells a failing row from the others.
    SCOPED_TRACE(c.message.index());
    sent.clear();
    update(*c.state, c.message);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, c.type);
    EXPECT_EQ(sent[0].ids, c.ids);
    EXPECT_EQ(sent[0].patch, c.patch);
  }
}

// A sticky note's fill colour goes to the sticker plugin, which writes the note's own colour;
// the shapes selected with it keep the shape patch.
TEST_F(StyleSetters, StickerFillColourGoesToTheStickerPlugin) {
  AppState state;
  // The shape sits between the two sticky kinds, so the ids have to be split by type and not cut
  // as one range.
  state.selection = std::vector{element(1, "sticker"), element(2, "shape"), element(3, "sticker-stack")};
  update(state, Message::SetFillColor{"#22C55E"});
  // Second way in: the colour picker with the "fill" popup open must reach the sticker plugin just
  // as the message does.
  state.open_popup = "fill";
  state.selection = std::vector{element(4, "sticker")};
  apply_color_to_selection(state, "#AEE1FF");
  // Two patches from the mixed selection, stickers first, and one from the picker.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].type, "sticker");
  EXPECT_EQ(sent[0].ids, (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(sent[0].patch, json({{"fillColor", "#22C55E"}}));
  EXPECT_EQ(sent[1].type, "shape");
  EXPECT_EQ(sent[1].ids, std::vector<std::uint64_t>{2});
  EXPECT_EQ(sent[2].type, "sticker");
  EXPECT_EQ(sent[2].ids, std::vector<std::uint64_t>{4});
  EXPECT_EQ(sent[2].patch, json({{"fillColor", "#AEE1FF"}}));
}

// The layout sort popup goes through the layout patch: a key keeps the direction it reads,
// "manual" switches sorting off, and a direction needs a key other than "manual".
TEST_F(StyleSetters, LayoutSortKeyAndDirection) {
  AppState state;
  SelectedElement layout = element(9, "layout");
  // The setters read the current sort from here. Sent patches do not write back into `ui`, so all
  // three messages below still see "title" and "desc".
  layout.ui = {{"layout", {{"sort", {{"key", "title"}, {"direction", "desc"}}}}}};
  state.selection = std::vector{layout};
  const auto sort = [](json value) { return json{{"layout", {{"sort", std::move(value)}}}}; };
  state.open_popup = "layout-sort";
  update(state, Message::SetLayoutSortKey{"added_to_layout"});
  // Choosing a key closes the popup.
  EXPECT_FALSE(state.open_popup);
  update(state, Message::SetLayoutSortKey{"manual"});
  update(state, Message::SetLayoutSortDirection{"asc"});
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].type, "layout");
  EXPECT_EQ(sent[0].ids, std::vector<std::uint64_t>{9});
  // The new key takes over the direction that was read, "desc".
  EXPECT_EQ(sent[0].patch, sort({{"key", "added_to_layout"}, {"direction", "desc"}}));
  // "manual" is not sent as a key; it becomes a null sort.
  EXPECT_EQ(sent[1].patch, sort(nullptr));
  // The key is "title" although "manual" was sent just before, because the selection has not been
  // reported anew.
  EXPECT_EQ(sent[2].patch, sort({{"key", "title"}, {"direction", "asc"}}));

  // While the key is "manual" a direction writes nothing; without a selection neither does a key.
  sent.clear();
  // A null sort is how the element reports "manual".
  state.selection->front().ui = {{"layout", {{"sort", nullptr}}}};
  update(state, Message::SetLayoutSortDirection{"desc"});
  state.selection.reset();
  update(state, Message::SetLayoutSortKey{"title"});
  EXPECT_TRUE(sent.empty());
}

// Eight stroke messages against three selections: two lines fail on the count, the empty state has
// no selection and the shape has the wrong type. None of the 24 updates may send a patch.
TEST_F(StyleSetters, StrokeMessagesNeedOneStrokeElement) {
  AppState two;
  two.selection = std::vector{element(1, "line"), element(2, "line")};
  AppState none;
  AppState shape;
  shape.selection = std::vector{element(3, "shape")};
  const std::vector<Message> stroke = {Message::SetLineColor{"#000000"}, Message::SetThickness{2},
                                       Message::SetOpacity{50},         Message::SetLinePattern{"dashed"},
                                       Message::SetArrow{"end"},         Message::SetArrowStyle{"angle"},
                                       Message::SetLineType{"elbow"},    Message::SetJoint{"rounded"}};
  for (AppState* state : {&two, &none, &shape})
    for (const Message& m : stroke) update(*state, m);
  // Fill accepts several elements, but it too needs a selection.
  update(none, Message::SetFillColor{"#ffffff"});
  EXPECT_TRUE(sent.empty());
}

// The same element is coloured four times and only the open popup changes. No popup and an unknown
// one send nothing, which leaves two patches.
TEST_F(StyleSetters, ThePickedColourFollowsTheOpenPopup) {
  AppState state;
  state.selection = std::vector{element(8, "highlighter")};
  apply_color_to_selection(state, "#00ff00");  // no popup
  state.open_popup = "highlighter";
  apply_color_to_selection(state, "#00ff00");
  state.open_popup = "text-fill";
  apply_color_to_selection(state, "#0000ff");
  state.open_popup = "unknown";
  apply_color_to_selection(state, "#0000ff");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].type, "highlighter");
  EXPECT_EQ(sent[0].patch, (json{{"color", "#00ff00"}}));
  // The patch goes out as "text" although a highlighter is selected: the popup decides the type
  // here, not the element.
  EXPECT_EQ(sent[1].type, "text");
  EXPECT_EQ(sent[1].patch, (json{{"format", "fillColor"}, {"value", {{"color", json::array({0.0f, 0.0f, 1.0f, 1.0})}}}}));
}

// Three shapes on a real board take the fill in one undoable change, which another client of
// the same board receives.
TEST_F(StyleSetters, AFillColourChangesEverySelectedShapeOnceForUndo) {
  ASSERT_TRUE(open("fill", 3));
  // A second session on the same board, standing in for another user; it has its own scene and
  // inbox.
  auto theirs = build("fill");
  ASSERT_TRUE(theirs);
  const auto ids = seeded_ids(3);

  // The selection as the host reports it.
  std::vector<renderer::Entity> entities;
  for (std::uint64_t id : ids) entities.push_back(*host().world.resolve_entity(id));
  AppState state;
  renderer::select_entities(host(), entities);
  const auto snapshot = renderer::selection_snapshot(host());
  ASSERT_TRUE(snapshot);
  state.selection = selected_elements_from_event(*snapshot);
  // Ids must come back in the seeded order, because `before[i]` is later matched with `ids[i]`.
  ASSERT_EQ(collect_selected_ids(*state.selection), ids);

  // Returns the fill as JSON text, or "null" when the shape has none, so that two states can be
  // compared whole.
  const auto fill_of = [&](std::uint64_t id) {
    const auto e = host().world.resolve_entity(id);
    const auto snap = renderer::entity_component_snapshot(host(), *e);
    return snap->at("shape").value("fill", json()).dump();
  };
  // Three shapes are not a single shape, even though the type is present.
  EXPECT_FALSE(selection_is_single_shape(*state.selection));
  EXPECT_TRUE(selection_has_type(*state.selection, "shape"));
  std::vector<std::string> before;
  for (std::uint64_t id : ids) before.push_back(fill_of(id));
  update(state, Message::SetFillColor{"#22C55E"});
  // Read before any `step`, so the local world has to change during `update` itself.
  for (std::uint64_t id : ids) EXPECT_NE(fill_of(id).find("22"), std::string::npos) << fill_of(id);
  // The toolbar reads the new colour from the next selection event.
  const auto after = selected_elements_from_event(*renderer::selection_snapshot(host()));
  // A fresh snapshot is needed, because `state.selection` still holds the values from before the
  // change.
  EXPECT_EQ(selection_shape_props(after).fill_color, "#22C55E") << after[0].ui.dump();
  // The history and the service are looked at only after the session has taken this step.
  step();
  ASSERT_TRUE(session().canonical && session().canonical->history);
  // One entry for three shapes; three entries would make the user undo three times.
  EXPECT_EQ(session().canonical->history->undo_contexts().size(), 1u);
  // The commit reaches the service asynchronously, so its count is polled. It must be one commit,
  // not one per shape.
  ASSERT_TRUE(testing::eventually([&] { return service.command({{"cmd", "ws_stats"}, {"board", "fill"}}).at("commits").size() == 1; }));

  // The other client's world gets both changes.
  std::vector<client::RealtimeEvent> events;
  // `try_recv` takes events out of the inbox, so they are gathered outside the lambda and kept
  // from one poll to the next.
  ASSERT_TRUE(testing::eventually([&] {
    while (auto e = theirs->inbox->try_recv()) events.push_back(std::move(*e));
    return std::ranges::any_of(events, [](const auto& e) { return std::holds_alternative<client::RemoteUpdate>(e); });
  }));
  // Hands over all the gathered events in order, not just the remote update that ended the wait.
  step(*theirs, std::move(events));
  for (std::uint64_t id : ids) {
    const auto e = theirs->scene->world.resolve_entity(id);
    ASSERT_TRUE(e);
    const auto snap = renderer::entity_component_snapshot(*theirs->scene, *e);
    EXPECT_NE(snap->at("shape").value("fill", json()).dump().find("22"), std::string::npos);
  }

  // One undo restores all three.
  const auto undone = board::canonical_undo_redo(session(), false);
  ASSERT_TRUE(undone.has_value()) << undone.error();
  // The call can succeed and still return false, so the inner value is checked as well.
  EXPECT_TRUE(*undone);
  // As with the change itself, a step comes before the undo is looked for.
  step();
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(fill_of(ids[i]), before[i]);
  // And the other client sees the undo too.
  std::vector<client::RealtimeEvent> later;
  ASSERT_TRUE(testing::eventually([&] {
    while (auto e = theirs->inbox->try_recv()) later.push_back(std::move(*e));
    return std::ranges::any_of(later, [](const auto& e) { return std::holds_alternative<client::RemoteUpdate>(e); });
  }));
  step(*theirs, std::move(later));
  // The other client must arrive at exactly the original fills, not merely lose the new one.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto e = theirs->scene->world.resolve_entity(ids[i]);
    EXPECT_EQ(renderer::entity_component_snapshot(*theirs->scene, *e)->at("shape").value("fill", json()).dump(), before[i]);
  }
}

// The toolbar readers over what a real host reports for its selection: the shape's outline as
// the world holds it, read through the selection event.
TEST_F(StyleSetters, ReadersTakeTheRealHostsSelectionEvent) {
  ASSERT_TRUE(open("readers", 1));
  const renderer::Entity e = *host().world.resolve_entity(seeded_ids(1)[0]);
  renderer::select_entities(host(), std::span(&e, 1));
  struct Case {
    const char* name;
    std::optional<float> thickness;  // none: no outline at all
    std::int32_t width;
  };
  const std::vector<Case> cases = {
      {"no outline: strokeWidth 0 reads as 1", std::nullopt, 1},
      {"35 reads as 20", 35.0f, 20},
      {"3.5 rounds to 4", 3.5f, 4},
      {"a negative width reads as 0, then 1", -2.0f, 1},
  };
  for (const Case& c : cases) {
    // The component is put in or taken out per case while the selection stays the same; only the
    // shape's data differs between rounds.
    if (c.thickness) {
      plugin_line_element::PolylineGeometry outline;
      outline.thickness = *c.thickness;
      (void)host().world.insert(e, std::move(outline));
    } else {
      (void)host().world.remove<plugin_line_element::PolylineGeometry>(e);
    }
    // Taken anew each round, because a snapshot holds the values of the moment it was made.
    const auto event = renderer::selection_snapshot(host());
    ASSERT_TRUE(event) << c.name;
    const auto selection = selected_elements_from_event(*event);
    ASSERT_EQ(selection.size(), 1u) << c.name;
    EXPECT_EQ(selection_shape_props(selection).stroke_width, c.width) << c.name << ": " << selection[0].ui.dump();
    // Changing or removing the outline must not alter what the element counts as.
    EXPECT_TRUE(selection_is_single_shape(selection)) << c.name;
    EXPECT_EQ(collect_selected_ids(selection), seeded_ids(1)) << c.name;
  }
}

}  // namespace
}  // namespace tarvel::desktop
