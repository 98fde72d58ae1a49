// Tool choice and tool options through `update`, on a real canvas host.
#include <gtest/gtest.h>

#include "board_ops.hpp"
#include "families.hpp"
#include "board_session_fixture.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/plugins/animation/tool.hpp"
#include "tarvel/plugins/sticker/reactions.hpp"
#include "tarvel/plugins/freedraw/tool.hpp"
#include "tarvel/plugins/sticker/tool.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/plugins/highlighter/tool.hpp"
#include "tarvel/plugins/line/line_tool.hpp"
#include "tarvel/plugins/pen/pen_tool.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// The helpers read the options back from the tool object the board's tool manager holds. A test
// thus sees what reached the canvas and not merely what `AppState` remembers. They return JSON so
// that tools with different options fit one table of cases.
class Tools : public testing::BoardSessionTest {
 protected:
  // The connector tool keeps its options as its own state.
  json line_settings() {
    // The cast gives null for a missing tool or one of another class. The helpers then record a
    // failure and return an empty value, so the remaining cases still run.
    auto* line = dynamic_cast<plugin_line::LineTool*>(host().tool_manager.tool("line"));
    EXPECT_NE(line, nullptr);
    if (!line) return json();
    const auto& s = line->state();
    // Both options are reduced to what the case asks about: whether the arrow is at the end, and
    // whether the line is an elbow.
    return {{"arrow", s.arrow == plugin_line_element::kArrowEnd},
            {"lineType", s.line_type == plugin_line::kLineTypeElbow ? "elbow" : "other"}};
  }
  // The ink tools keep their options as their own state too; colours as lower-case "#rrggbb".
  json ink_settings(std::string_view tool) {
    const auto hex = [](const std::array<float, 4>& c) {
      // Room for "#", six digits and the terminating zero.
      char out[8];
      // Channels run from 0 to 1 and are rounded rather than cut off, so a value such as 31/255
      // that lands slightly below 31 in floating point still prints as "1f".
      std::snprintf(out, sizeof out, "#%02x%02x%02x", int(std::lround(c[0] * 255)), int(std::lround(c[1] * 255)),
                    int(std::lround(c[2] * 255)));
      return std::string(out);
    };
    // The class of the tool decides which options are read: pen and highlighter share colour,
    // opacity and thickness, while the brush has outline settings instead.
    core::ToolHandler* handler = host().tool_manager.tool(tool);
    if (auto* pen = dynamic_cast<plugin_pen::PenTool*>(handler)) {
      return {{"color", hex(pen->color)}, {"opacity", pen->opacity}, {"thickness", pen->thickness}};
    }
    if (auto* marker = dynamic_cast<plugin_highlighter::HighlighterTool*>(handler)) {
      return {{"color", hex(marker->color)}, {"opacity", marker->opacity}, {"thickness", marker->thickness}};
    }
    if (auto* brush = dynamic_cast<plugin_freedraw::FreedrawTool*>(handler)) {
      const auto& o = brush->options;
      return {{"color", hex(o.color)}, {"size", o.outline.size}, {"smoothing", o.outline.smoothing},
              {"thinning", o.outline.thinning}};
    }
    ADD_FAILURE() << "no ink tool " << tool;
    return json();
  }
  // What the sticky-note tools keep of their options: the colour as given, and their element kind.
  json sticker_settings(std::string_view tool) {
    // The single note and the stack are both a `StickerTool`; the id tells which of the two was
    // found.
    auto* handler = dynamic_cast<plugin_sticker::StickerTool*>(host().tool_manager.tool(tool));
    EXPECT_NE(handler, nullptr) << tool;
    if (!handler) return json();
    return {{"color", handler->color_text()}, {"elementType", std::string(handler->id())}};
  }
  const json& settings(std::string_view tool) {
    auto* handler = dynamic_cast<scene::OptionTool*>(host().tool_manager.tool(tool));
    EXPECT_NE(handler, nullptr) << tool;
    // The function returns a reference, so the empty fallback has to outlive the call.
    static const json none;
    return handler ? handler->settings() : none;
  }
};

TEST_F(Tools, EveryOptionMessageHandsTheToolItsOptions) {
  ASSERT_TRUE(open("tools"));
  AppState state;
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::string_view tool;
    json expected;
  };
  // The cases share one state and one board and depend on their order. The stack takes over
  // "#aabbcc" from the sticky note before it, and the last case finds the "#112233" picked in
  // between. Values no message sets, such as the highlighter's opacity of 0.4, are the tool's
  // starting options. Smoothing is given in percent: 25 reaches the brush as 0.25.
  const std::vector<Case> cases = {
      {"pen", {Message::SelectDrawingTool{"pen"}, Message::SetPenThickness{5}, Message::SetDrawingColor{"#ff0000"}},
       "pen", {{"color", "#ff0000"}, {"opacity", 1.0f}, {"thickness", 5}}},
      {"highlighter",
       {Message::SelectDrawingTool{"highlighter"}, Message::SetDrawingColor{"#00ff00"},
        Message::SetHighlighterThickness{22}},
       "highlighter", {{"color", "#00ff00"}, {"opacity", 0.4f}, {"thickness", 22}}},
      {"brush", {Message::SelectDrawingTool{"freedraw"}, Message::SetFreedrawSize{9}, Message::SetFreedrawSmoothing{25}},
       "freedraw", {{"color", "#1f1f1f"}, {"size", 9}, {"smoothing", 0.25f}, {"thinning", 0.5f}}},
      {"connector", {Message::SelectTool{"line"}, Message::SetLineToolStyle{"elbow", true}}, "line",
       {{"arrow", true}, {"lineType", "elbow"}}},
      {"sticky note", {Message::SelectTool{"sticker"}, Message::SetStickerColor{"#aabbcc"}}, "sticker",
       {{"color", "#aabbcc"}, {"elementType", "sticker"}}},
      {"sticky-note stack", {Message::ToggleStickerStack{}}, "sticker-stack",
       {{"color", "#aabbcc"}, {"elementType", "sticker-stack"}}},
      // A colour picked while stacking is the colour of the next single note.
      {"colour after the stack", {Message::SetStickerColor{"#112233"}}, "sticker",
       {{"color", "#112233"}, {"elementType", "sticker"}}},
      {"stack again, in that colour", {Message::ToggleStickerStack{}}, "sticker-stack",
       {{"color", "#112233"}, {"elementType", "sticker-stack"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Options are handed to the board inside `update`, so no task is left for the host to run.
    for (const Message& m : c.messages) EXPECT_TRUE(update(state, m).empty());
    // The board's active tool is compared too. After "colour after the stack" it must be "sticker"
    // again, although the message only set a colour.
    EXPECT_EQ(host().tool_manager.active(), c.tool);
    if (c.tool == "line") {
      EXPECT_EQ(line_settings(), c.expected);
      continue;
    }
    if (c.tool == "pen" || c.tool == "highlighter" || c.tool == "freedraw") {
      EXPECT_EQ(ink_settings(c.tool), c.expected) << ink_settings(c.tool).dump();
      continue;
    }
    if (c.tool == "sticker" || c.tool == "sticker-stack") {
      EXPECT_EQ(sticker_settings(c.tool), c.expected) << sticker_settings(c.tool).dump();
      continue;
    }
    EXPECT_EQ(settings(c.tool), c.expected) << settings(c.tool).dump();
  }
  // A colour chosen while the highlighter is current changes only its colour.
  EXPECT_EQ(state.pen_color, "#ff0000");
  // `SetDrawingColor` goes to the drawing tool current at that moment. Red went to the pen and
  // green to the highlighter; the brush received no colour and keeps its own.
  EXPECT_EQ(state.highlighter_color, "#00ff00");
  EXPECT_EQ(state.freedraw_color, "#1f1f1f");
}

TEST_F(Tools, TheSelectToolKeepsModeAndAuthor) {
  ASSERT_TRUE(open("select"));
  AppState state;
  update(state, Message::SetSelectToolMode{"lasso"});
  // The same tool object is looked at again further down, after the mode has gone back to "box".
  auto* select = dynamic_cast<renderer::tools::SelectTool*>(host().tool_manager.tool("select"));
  ASSERT_NE(select, nullptr);
  EXPECT_TRUE(select->lasso);
  // Choosing the select tool again must not reset the mode: the options still say "lasso".
  update(state, Message::SelectTool{"select"});
  EXPECT_EQ(tool_options(state), json::parse(R"({"authorDisplayName":"","authorUserId":"","selectionMode":"lasso"})"));
  update(state, Message::SetSelectToolMode{"box"});
  EXPECT_FALSE(select->lasso);
  EXPECT_EQ(select->author_user_id, "");
  EXPECT_EQ(select->author_display_name, "");
  // A fresh state shows the starting mode, "box", independent of what the board's tool was given
  // before.
  EXPECT_EQ(tool_options(AppState{}), json::parse(R"({"authorDisplayName":"","authorUserId":"","selectionMode":"box"})"));
}

TEST_F(Tools, PaletteGroupsTogglePopupsAndSuppressWebViews) {
  AppState state;
  struct Step {
    std::string_view press;
    std::optional<std::string> group;
    std::string_view tool;
  };
  // Each step starts from the state the one before left. Pressing "shape" twice opens and closes
  // its group while the tool stays. "cards" opens a group without becoming the tool, so "frame"
  // remains current through both presses. "text" and "mindmap" have no group and leave none open.
  const std::vector<Step> steps = {
      {"shape", "shape", "shape"}, {"shape", std::nullopt, "shape"}, {"draw", "draw", "draw"},
      {"frame", "frame", "frame"}, {"cards", "cards", "frame"},      {"cards", std::nullopt, "frame"},
      {"text", std::nullopt, "text"}, {"select", "select", "select"}, {"mindmap", std::nullopt, "mindmap"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.press);
    update(state, Message::SelectTool{s.press});
    EXPECT_EQ(state.open_tool_group, s.group);
    EXPECT_EQ(state.current_tool, s.tool);
    // Web views are held back exactly while a group is open, so the flag has to follow every
    // opening and closing.
    EXPECT_EQ(native_surface_suppressed(), s.group.has_value());
  }
  // The "mindmap" step left no group open, so choosing the pen is what opens "draw" here.
  update(state, Message::SelectDrawingTool{"pen"});
  EXPECT_TRUE(native_surface_suppressed());
  EXPECT_EQ(state.open_tool_group, "draw");
}

TEST_F(Tools, OpeningTheIconGroupLoadsTheShownSetOnce) {
  AppState state;
  // The first press opens the group with no names known yet, which is why it returns a task to
  // load them.
  EXPECT_FALSE(update(state, Message::SelectTool{"svg"}).empty());
  EXPECT_TRUE(update(state, Message::SelectTool{"svg"}).empty());  // closing
  // An empty list still counts as loaded: it is the presence of the value that prevents another
  // request, not its content.
  state.icon_picker.names = std::vector<std::string>{};
  EXPECT_TRUE(update(state, Message::SelectTool{"svg"}).empty());  // the manifest is there
}

TEST_F(Tools, AFramePresetPlacesARealFrame) {
  ASSERT_TRUE(open("frame"));
  AppState state;
  state.open_tool_group = "frame";
  update(state, Message::SpawnFramePreset{"a4"});
  EXPECT_EQ(state.frame_preset, "a4");
  EXPECT_FALSE(state.open_tool_group);
  // The frame is looked for in the world only after the host has run a step; up to here just the
  // state was checked.
  step();
  std::size_t frames = 0;
  // Entities of every kind are visited, so the type name is what picks out the frames.
  host().world.view<core::EntityType>().each([&](renderer::Entity, core::EntityType& type) {
    if (type.name == "frame") ++frames;
  });
  EXPECT_EQ(frames, 1u);
  // Placing the preset ends the frame tool, so a later click does not place a second frame.
  EXPECT_EQ(host().tool_manager.active(), "select");
}

TEST_F(Tools, TableAndAnimationSpawnsAndTheTableHover) {
  ASSERT_TRUE(open("table"));
  AppState state;
  // Hovering only records the size under the pointer. Spawning sets it again from its own message,
  // so 2 by 5 replaces the hovered 4 by 6, and closes the group.
  update(state, Message::HoverTableSize{4, 6});
  EXPECT_EQ(state.table_size, (std::pair<std::int32_t, std::int32_t>{4, 6}));
  state.open_tool_group = "table";
  update(state, Message::SpawnTable{2, 5});
  EXPECT_EQ(state.table_size, (std::pair<std::int32_t, std::int32_t>{2, 5}));
  EXPECT_FALSE(state.open_tool_group);
  // The table tool takes the size; the next click places the table ("spawn" is no option of it).
  const auto* table = dynamic_cast<plugin_table::TableTool*>(host().tool_manager.tool("table"));
  ASSERT_NE(table, nullptr);
  // Rows come first in the message, so {2, 5} means two rows and five columns.
  EXPECT_EQ(std::pair(table->rows, table->cols), std::pair(std::uint64_t{2}, std::uint64_t{5}));
  update(state, Message::SpawnAnimation{"/tmp/a.json"});
  auto* animation = dynamic_cast<plugin_animation::AnimationTool*>(host().tool_manager.tool("animation"));
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->file_path, "/tmp/a.json");
}

// Escape on the canvas goes back to selecting on the board too: the placement tool chosen from
// the animation flyout places nothing more.
TEST_F(Tools, EscapeSwitchesTheBoardBackToSelect) {
  ASSERT_TRUE(open("escape"));
  AppState state;
  // Makes "animation" the board's active tool as well, so the check after Escape sees a real
  // switch on the board and not only in the state.
  update(state, Message::SpawnAnimation{"Chemistry.json"});
  EXPECT_EQ(host().tool_manager.active(), "animation");
  update(state, Message::EscapePressed{});
  EXPECT_EQ(state.current_tool, "select");
  EXPECT_EQ(host().tool_manager.active(), "select");
}

// Without a user id a reaction would be stored under nobody: the picker and the badge on the
// note both close, and nothing is stored until the user is known.
TEST_F(Tools, AReactionNeedsAKnownUser) {
  ASSERT_TRUE(open("reactions", 1));
  const std::uint64_t note = seeded_ids(1)[0];
  // Looks the note up by its id on every call and reads what is stored at that moment. A note that
  // has never had a reaction may lack the component, which counts as an empty list.
  const auto reactions = [&] {
    const auto* r = host().world.get<plugin_sticker::StickerReactions>(*host().world.resolve_entity(note));
    return r ? r->entries : std::vector<plugin_sticker::ReactionEntry>{};
  };
  // A badge press arrives as an event from the canvas and is handled by the next tick, unlike the
  // picker's message, which `update` handles at once. The picker is opened first so that its
  // closing can be observed.
  const auto badge_click = [&](AppState& state) {
    board::host_reaction_events_tls().push_back({"reaction_badge_click", json{{"sticker_id", note}, {"emoji", "🎉"}}});
    state.reaction_picker = ReactionPickerAnchor{note, 1, 2};
    update(state, Message::Tick{});
  };
  AppState state;
  // A pick needs an open picker, whose anchor carries the id of the note.
  update(state, Message::PickReactionEmoji{"👍"});  // no picker: nothing
  state.reaction_picker = ReactionPickerAnchor{note, 1, 2};
  update(state, Message::PickReactionEmoji{"👍"});
  EXPECT_FALSE(state.reaction_picker);
  badge_click(state);
  EXPECT_FALSE(state.reaction_picker);
  state.current_user = CurrentUser{};  // a record without an id is no user either
  badge_click(state);
  EXPECT_TRUE(reactions().empty());

  // The user now has an id, so both routes store: the picker adds the first emoji and the badge
  // press adds the second beside it, each with the user's id and name.
  state.current_user = CurrentUser{"u1", "Анна", "", "", "", std::nullopt};
  state.reaction_picker = ReactionPickerAnchor{note, 1, 2};
  update(state, Message::PickReactionEmoji{"👍"});
  badge_click(state);
  EXPECT_EQ(reactions(), (std::vector<plugin_sticker::ReactionEntry>{{"👍", "u1", "Анна"}, {"🎉", "u1", "Анна"}}));

  // A badge press that names no emoji only closes the picker.
  state.reaction_picker = ReactionPickerAnchor{note, 1, 2};
  board::host_reaction_events_tls().push_back({"reaction_badge_click", json{{"sticker_id", note}}});
  update(state, Message::Tick{});
  EXPECT_FALSE(state.reaction_picker);
  // Still the two entries from before; the incomplete event has neither added nor removed one.
  EXPECT_EQ(reactions().size(), 2u);
}

TEST_F(Tools, WithoutABoardOnlyTheStateChanges) {
  AppState state;
  // The option is set while another tool is current and no board is open. It is kept in the state
  // and appears once the brush is chosen.
  update(state, Message::SetFreedrawThinning{70});
  update(state, Message::SelectDrawingTool{"freedraw"});
  EXPECT_EQ(state.current_tool, "freedraw");
  // 70 percent becomes 0.7 as a `float`. The JSON comparison is exact, so the expected value is
  // built from `0.7f` too; the `double` 0.7 is a slightly different number.
  EXPECT_EQ(tool_options(state)["thinning"], json(0.7f));
}

}  // namespace
}  // namespace tarvel::desktop
