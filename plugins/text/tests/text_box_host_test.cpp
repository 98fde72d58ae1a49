// A text box made end to end on a canvas host built from the default plugin
// table: the text tool creates it from host input, it is typed into through
// its element behaviour (the select tool takes no keys yet), the frame's text
// pass lays it out into a text run, and undo takes it away again.
#include <gtest/gtest.h>

#include "roboto_fonts.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/plugin.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/interaction.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/tools/select_tool.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_text;
using core::Entity;

class TextBoxOnHost : public ::testing::Test {
 protected:
  TextBoxOnHost() {
    renderer::host_adopt_plugin_set(host, composition::default_plugin_set());
    host.component_registry = &host.plugin_set->components;
    host.now_ms = [this] { return now; };
    host.client_ids.set_client_ordinal(3);
    host.event_callback = [this](core::HostEvent e) { delivered.push_back(std::move(e)); };
    // The desktop registers the default tool; the plugin set brings the rest.
    host.tool_manager.register_tool(std::make_unique<renderer::tools::SelectTool>());
    renderer::resize_viewport(host, 800, 600, 1.0f, 800, 600);
    host.tool_manager.set_active_tool("select", host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
    for (auto& p : host.render_plugins) {
      if (auto* text = dynamic_cast<plugin_text_element::TextElementPlugin*>(p.get())) {
        *text->font_store()->borrow_mut() = plugin_text::testing::roboto_store();
      }
    }
  }
  void frame() {
    now += 16;
    renderer::host_frame_update(host, gpu::TextureView{}, 800, 600);
  }
  void pointer(std::uint8_t phase, float x, float y) {
    renderer::PointerInput p;
    p.x = x;
    p.y = y;
    p.phase = phase;
    p.button = phase == renderer::kPhaseMove ? 0xFFFF : 0;
    p.buttons = phase == renderer::kPhaseUp ? 0 : 1;
    renderer::host_handle_input(host, p);
  }
  std::vector<Entity> text_boxes() {
    std::vector<Entity> out;
    host.world.view<TextBoxContent>().each([&](Entity e, TextBoxContent&) { out.push_back(e); });
    return out;
  }
  std::size_t commits() const {
    std::size_t n = 0;
    for (const auto& e : delivered) n += e.name == "world_commit";
    return n;
  }

  void type(std::string_view text) {
    for (const char ch : text) {
      const std::string key(1, ch);
      EXPECT_TRUE(core::element_text_key(host.behaviors(), host.world, box_, key, key, {})) << key;
    }
  }

  renderer::CanvasHost host;
  std::vector<core::HostEvent> delivered;
  Entity box_;
  double now = 1'000'000.0;
};

TEST_F(TextBoxOnHost, TheTextToolMakesABoxThatTypingFillsAndUndoRemoves) {
  renderer::host_select_tool(host, "text", nlohmann::json::object());
  ASSERT_EQ(host.tool_manager.active(), "text");
  frame();

  pointer(renderer::kPhaseDown, 300, 200);
  pointer(renderer::kPhaseUp, 300, 200);
  EXPECT_EQ(host.tool_manager.active(), "select");
  const auto boxes = text_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  const Entity box = boxes.front();
  EXPECT_EQ(host.world.get<core::EntityType>(box)->name, "text");
  EXPECT_EQ(host.world.get<TextBoxContent>(box)->box_width, 200);
  EXPECT_EQ(commits(), 1u);  // the creation, once
  const core::Vec2 at = host.tool_manager.input().world_position;
  EXPECT_FLOAT_EQ(host.world.get<core::Transform>(box)->x, at.x);
  EXPECT_FLOAT_EQ(host.world.get<core::Transform>(box)->y, at.y);
  frame();
  EXPECT_TRUE(host.world.resources().contains<plugin_svg::EmojiAtlasWanted>());

  core::element_begin_text_edit(host.behaviors(), host.world, box, std::nullopt);
  box_ = box;
  type("Hi there");
  frame();

  const TextBoxContent& c = *host.world.get<TextBoxContent>(box);
  EXPECT_TRUE(c.is_editing);
  EXPECT_FALSE(c.needs_layout);
  ASSERT_TRUE(c.layout);
  const auto links = *host.world.get<TextBoxLinks>(box);
  ASSERT_EQ(links.runs.size(), 1u);
  const auto* run = host.world.get<plugin_text_element::TextContent>(links.runs[0]);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->text, "Hi there");
  EXPECT_EQ(run->font_family, "roboto");
  EXPECT_EQ(host.world.get<core::Parent>(links.runs[0])->entity, box);
  EXPECT_TRUE(links.caret) << "the caret of the box being edited";
  // The line is as wide as the font store measures the typed text.
  const float measured = [&] {
    auto store = plugin_text::testing::roboto_store();
    return store.text_measure("roboto", false, false).text_width("Hi there", c.base_font_size);
  }();
  ASSERT_EQ(c.layout->lines.size(), 1u);
  EXPECT_NEAR(c.layout->lines[0].trimmed_width, measured, 0.01f);
  EXPECT_EQ(commits(), 1u) << "typing alone commits nothing until the edit ends";

  ASSERT_FALSE(host.undo_stack.empty());
  ASSERT_TRUE(renderer::apply_history_step(host, host.undo_stack.back().get(), true));
  frame();
  EXPECT_TRUE(text_boxes().empty());
  EXPECT_FALSE(host.world.alive(box));
  EXPECT_FALSE(host.world.alive(links.runs[0])) << "the run goes with its box";
}

}  // namespace
