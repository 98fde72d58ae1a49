// The tools a board is built with, reached the way a user reaches them: each
// shortcut key pressed through the host's input activates its tool.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/setup.hpp"

namespace tarvel::composition {
namespace {

// The test framework makes a new fixture for each test, so the active tool of one test does not
// carry over into the next.
class BoardToolShortcuts : public ::testing::Test {
 protected:
  // The host members are declared further down but are already initialised when this body runs.
  BoardToolShortcuts() {
    renderer::host_set_up(host, renderer::BoardLoad{}, nullptr);
  }

  void press(const std::string& code) {
    renderer::KeyInput key;
    key.code = code;
    renderer::host_handle_input(host, key);
    key.released = true;
    renderer::host_handle_input(host, key);
  }

  // Shortcut code -> the ids of the tools answering it.
  std::map<std::string, std::set<std::string>> shortcuts() const {
    std::map<std::string, std::set<std::string>> out;
    host.tool_manager.for_each_tool([&](const std::string& id, const core::ToolHandler& tool) {
      if (auto code = tool.shortcut()) out[std::string(*code)].insert(id);
    });
    return out;
  }

  // Returns the first such id in visiting order, or an empty string when each tool has a shortcut,
  // which the caller has to check.
  std::string tool_without_shortcut() const {
    std::string found;
    host.tool_manager.for_each_tool([&](const std::string& id, const core::ToolHandler& tool) {
      if (found.empty() && !tool.shortcut()) found = id;
    });
    return found;
  }

  // Must stay above the reference below: members are initialised in declaration order, and the
  // reference is bound by dereferencing this pointer.
  std::unique_ptr<renderer::CanvasHost> owned_host = renderer::create_canvas_host(default_plugin_set());
  renderer::CanvasHost& host = *owned_host;
};

TEST_F(BoardToolShortcuts, TheBoardStartsWithTheSelectTool) {
  EXPECT_EQ(host.tool_manager.active(), "select");
  ASSERT_NE(host.tool_manager.tool("laser"), nullptr);
}

TEST_F(BoardToolShortcuts, EveryShortcutActivatesItsTools) {
  const auto codes = shortcuts();
  ASSERT_TRUE(codes.contains("KeyV"));
  EXPECT_TRUE(codes.at("KeyV").contains("select"));
  ASSERT_TRUE(codes.contains("KeyL"));
  EXPECT_TRUE(codes.at("KeyL").contains("laser"));
  const std::string neutral = tool_without_shortcut();
  ASSERT_FALSE(neutral.empty());

  for (const auto& [code, ids] : codes) {
    // Starts each code from a tool that answers no key, so the first press has to change the
    // active tool. Without this, KeyV would begin on select, its own tool.
    renderer::host_select_tool(host, neutral, nlohmann::json::object());
    ASSERT_EQ(host.tool_manager.active(), neutral);
    // Tools sharing a code take turns, one per press.
    std::set<std::string> reached;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::string before = host.tool_manager.active();
      press(code);
      EXPECT_NE(host.tool_manager.active(), before) << code << " press " << i;
      reached.insert(host.tool_manager.active());
    }
    // Equality works both ways: a tool that was not reached fails, and so does one reached that
    // does not answer this code.
    EXPECT_EQ(reached, ids) << code;
  }
}

TEST_F(BoardToolShortcuts, APressWhileTheToolIsActiveKeepsIt) {
  // Select is active from the start, so this press must leave it in place and not switch away.
  press("KeyV");
  EXPECT_EQ(host.tool_manager.active(), "select");
  press("KeyT");
  EXPECT_EQ(host.tool_manager.active(), "text");
  press("KeyV");
  EXPECT_EQ(host.tool_manager.active(), "select");
}

}  // namespace
}  // namespace tarvel::composition
