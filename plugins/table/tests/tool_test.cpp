// The table tool: what a click makes, the options it takes and the events it leaves alone.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/table/tool.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

// Keeps one world, input and tool state for the whole test, so the pointer position and tool
// options set before one send still apply to the next. Each send builds a fresh context over them.
struct ToolBoard {
  core::World world;
  core::InputState input;
  core::ToolState state;
  plugin_table::TableTool tool;
  core::ToolResponse send(const core::ToolInputEvent& e) {
    core::ToolContext ctx{world, input, {}, state};
    return tool.handle_input(ctx, e);
  }
};

// Gives JSON null when the command has no component of that type, so a lookup on the result
// compares as null and fails the check. The command must be a Spawn, since the cast is
// dereferenced unchecked.
json component(const core::WorldCommand& c, std::string_view type) {
  for (const auto& j : c.as<core::WorldCommand::Spawn>()->components)
    if (j.get().value("type", "") == type) return j.get();
  return nullptr;
}

TEST(TableTool, AClickSpawnsTheTableThenItsCellsRowByRow) {
  ToolBoard b;
  b.input.world_position = {1000, 500};
  const auto r = b.send(core::PointerUp{});
  EXPECT_TRUE(r.consumed);
  EXPECT_EQ(r.next_tool, "select");
  ASSERT_EQ(r.commands.size(), 10u);
  // Three pitches of 220 by 120 plus 1.5: 3 * 220 + 1.5 = 661.5 and 3 * 120 + 1.5 = 361.5. The
  // cell size further down, 221.5 by 121.5, is one pitch plus the same 1.5.
  EXPECT_EQ(component(r.commands[0], "bounds")["size"], (json{661.5, 361.5}));
  EXPECT_EQ(component(r.commands[0], "table.meta"), (json{{"type", "table.meta"}, {"rows", 3}, {"cols", 3}}));
  json members = json::array();
  // Command 0 is the table, so cell i has the row-major index i - 1: command 6 gives 5, which is
  // row 1, column 2. JSON arrays compare in order, so the member list must follow the same
  // sequence.
  for (std::size_t i = 1; i < 10; ++i) {
    members.push_back(r.commands[i].entity());
    EXPECT_EQ(component(r.commands[i], "table.cell"),
              (json{{"type", "table.cell"}, {"row", (i - 1) / 3}, {"col", (i - 1) % 3}}));
    EXPECT_EQ(component(r.commands[i], "group.member")["group"], r.commands[0].entity());
  }
  EXPECT_EQ(component(r.commands[0], "group.members")["members"], members);
  // The first cell's centre lies one pitch left of and above the click: 1000 - 220 = 780 and 500 -
  // 120 = 380.
  EXPECT_EQ(component(r.commands[1], "transform")["position"], (json{780.0, 380.0}));
  const json shape = component(r.commands[1], "shape");
  EXPECT_EQ(shape["size"], (json{221.5, 121.5}));
  EXPECT_EQ(shape["strokeColor"], "#9CA3AF");
  EXPECT_EQ(shape["textLayoutMode"], "bounds");

  // With a single cell the cell centre and the click coincide.
  b.tool.apply_options(json{{"rows", 1}, {"cols", 1}});
  const auto one = b.send(core::PointerUp{});
  ASSERT_EQ(one.commands.size(), 2u);
  EXPECT_EQ(component(one.commands[1], "transform")["position"], (json{1000.0, 500.0}));
}

TEST(TableTool, OptionsSetBothSizesEveryTime) {
  struct Case {
    json options;
    std::uint64_t rows, cols;
  };
  // Sizes above 12 become 12, while zero, a missing key, a float, a string or a non-object gives
  // the default 3.
  const Case cases[] = {
      {{{"rows", 20}, {"cols", 0}}, 12, 3}, {{{"rows", 5}}, 5, 3},        {json::array({1, 2}), 3, 3},
      {{{"rows", 2.0}, {"cols", "4"}}, 3, 3}, {{{"rows", 100}, {"cols", 7}}, 12, 7},
      {{{"rows", 2}, {"cols", 5}, {"spawn", true}}, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    plugin_table::TableTool tool;
    // A leftover value that no case expects: a cols of 3 afterwards shows that the options reset
    // it.
    tool.cols = 9;
    tool.apply_options(c.options);
    EXPECT_EQ(tool.rows, c.rows);
    EXPECT_EQ(tool.cols, c.cols);
  }
}

TEST(TableTool, OtherButtonsPressesAndMovesMakeNothingAndEscapeGoesBack) {
  ToolBoard b;
  core::PointerUp secondary;
  secondary.button = 2;
  core::KeyDown a;
  a.key = "a";
  a.code = "KeyA";
  for (const core::ToolInputEvent& e :
       std::vector<core::ToolInputEvent>{secondary, core::PointerDown{}, core::PointerMove{}, a}) {
    const auto r = b.send(e);
    EXPECT_TRUE(r.commands.empty());
    EXPECT_FALSE(r.consumed);
    EXPECT_FALSE(r.next_tool);
  }
  core::KeyDown escape;
  escape.key = escape.code = "Escape";
  const auto r = b.send(escape);
  EXPECT_TRUE(r.commands.empty());
  EXPECT_TRUE(r.consumed);
  EXPECT_EQ(r.next_tool, "select");
}

}  // namespace
