// A text box made end to end on a canvas host built from the default plugin
// table: the text tool creates it from host input, it is typed into through
// its element behaviour or through the select tool's keys, the frame's text
// pass lays it out into a text run, the finished edit commits once into a
// board document, and undo takes it away again in world and document.
#include <gtest/gtest.h>

#include "host_history_steps.hpp"
#include "host_keys.hpp"
#include "roboto_fonts.hpp"
#include "schema_one_board.hpp"
#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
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
    host.now_ms = [this] { return now; };
    host.client_ids.set_client_ordinal(3);
    host.event_callback = [this](core::HostEvent e) { delivered.push_back(std::move(e)); };
    // The desktop registers the default tool; the plugin set brings the rest.
    host.tool_manager.register_tool(std::make_unique<renderer::tools::SelectTool>());
    renderer::resize_viewport(host, 800, 600, 1.0f, 800, 600);
    host.tool_manager.set_active_tool("select", host.world, host.behaviors(), host.component_registry,
                                      &host.plugin_descriptors());
    for (auto& p : host.render_plugins()) {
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

  std::unique_ptr<renderer::CanvasHost> owned_host = renderer::create_canvas_host(composition::default_plugin_set());
  renderer::CanvasHost& host = *owned_host;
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

// The board session's part of a commit: its operations written into a board
// document of schema 1, as the frame step does.
class TextBoxTypedOnHost : public TextBoxOnHost {
 protected:
  TextBoxTypedOnHost() {
    host.event_callback = [this](core::HostEvent e) {
      if (e.name == "world_commit") board.write(e.payload->get());
      delivered.push_back(std::move(e));
    };
  }
  void key(const std::string& code, const std::string& text) { plugin_text::testing::host_key(host, code, text); }
  void type_keys(std::string_view text) { plugin_text::testing::host_type_keys(host, text); }
  void click(float x, float y, std::uint8_t count) { plugin_text::testing::host_click(host, x, y, count); }
  std::vector<nlohmann::json> commit_payloads() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : delivered)
      if (e.name == "world_commit") out.push_back(e.payload->get());
    return out;
  }
  // Numbers as doubles: the document gives integral values back as integers.
  static nlohmann::json numbers_as_doubles(nlohmann::json v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_structured())
      for (auto& item : v) item = numbers_as_doubles(item);
    return v;
  }
  // The box's text.content as the document holds it, and as the world does.
  std::optional<nlohmann::json> doc_content(std::uint64_t id) {
    auto snapshot = core::yrs_map::read_entities_snapshot(*board.doc);
    EXPECT_TRUE(snapshot.has_value());
    if (!snapshot) return std::nullopt;
    for (const auto& e : (*snapshot)["entities"]) {
      if (e["id"] != id) continue;
      for (const auto& c : e["components"])
        if (c["type"] == "text.content") return numbers_as_doubles(c);
    }
    return std::nullopt;
  }
  std::optional<nlohmann::json> world_content(Entity e) {
    auto c = core::component_json_by_key(*host.component_registry, host.world, e, "text.content");
    if (c) c = numbers_as_doubles(std::move(*c));
    return c;
  }
  std::string plain_text(Entity e) {
    const auto* c = host.world.get<TextBoxContent>(e);
    return c ? blocks_to_plain_text(c->blocks) : "<no box>";
  }
  bool history(bool undo) { return renderer::testing::step_host_history(host, undo); }

  plugin_text::testing::SchemaOneBoard board{*host.component_registry};
};

TEST_F(TextBoxTypedOnHost, KeysThroughTheSelectToolCommitOnceWhenTheEditEndsAndUndoRestoresWorldAndDocument) {
  ASSERT_TRUE(board.doc);
  renderer::host_select_tool(host, "text", nlohmann::json::object());
  frame();
  click(300, 200, 1);
  ASSERT_EQ(text_boxes().size(), 1u);
  const Entity box = text_boxes().front();
  frame();
  const auto id = host.world.entity_stable_id(box);
  ASSERT_TRUE(id);
  ASSERT_EQ(commit_payloads().size(), 1u) << "the creation";
  ASSERT_TRUE(doc_content(*id)) << "the document holds the new box";

  // A double click on the box enters inline editing; the keys go through the host.
  click(310, 210, 1);
  click(310, 210, 2);
  ASSERT_EQ(host.tool_state().editing, std::vector<Entity>{box});
  type_keys("Tea time");
  frame();
  EXPECT_EQ(host.tool_manager.active(), "select") << "KeyT while editing types, it does not pick the text tool";
  EXPECT_EQ(plain_text(box), "Tea time");
  const auto& links = *host.world.get<TextBoxLinks>(box);
  ASSERT_EQ(links.runs.size(), 1u);
  EXPECT_EQ(host.world.get<plugin_text_element::TextContent>(links.runs[0])->text, "Tea time");
  now += 5000;  // long past the quiet window: an edit in progress is not committed
  frame();
  EXPECT_EQ(commit_payloads().size(), 1u);

  key("Escape", "Escape");
  EXPECT_TRUE(host.tool_state().editing.empty());
  frame();
  frame();
  const auto commits = commit_payloads();
  ASSERT_EQ(commits.size(), 2u) << "one commit for the whole edit";
  const nlohmann::json& edit = commits[1];
  ASSERT_EQ(edit["actions"].size(), 1u);
  const nlohmann::json& forward = edit["actions"][0]["forward"];
  ASSERT_EQ(forward.size(), 1u);
  EXPECT_EQ(forward[0]["type"], "set_component");
  EXPECT_EQ(forward[0]["entity"], *id);
  EXPECT_EQ(forward[0]["component"]["type"], "text.content");
  // A changed text writes the component whole; the document keeps it as structural text.
  ASSERT_EQ(edit["ops"].size(), 1u);
  EXPECT_EQ(edit["ops"][0]["op"], "set_opaque");
  EXPECT_EQ(edit["ops"][0]["component"], "text.content");
  const auto typed = world_content(box);
  ASSERT_TRUE(typed);
  EXPECT_EQ(doc_content(*id), typed);

  // Undo: the empty box again, in the world and in the document; redo brings the text back.
  ASSERT_TRUE(history(true));
  frame();
  EXPECT_EQ(plain_text(box), "");
  EXPECT_TRUE(host.world.get<TextBoxLinks>(box)->runs.empty()) << "no run is left drawing the old text";
  const auto empty = world_content(box);
  EXPECT_EQ(doc_content(*id), empty);
  EXPECT_NE(empty, typed);
  ASSERT_TRUE(history(false));
  frame();
  EXPECT_EQ(plain_text(box), "Tea time");
  EXPECT_EQ(doc_content(*id), typed);
  EXPECT_EQ(world_content(box), typed);
}

// A program that is behind takes a double click and the keys after it before any frame lays the
// box out: the keys land where the click put the caret, not where the next layout would put it
// on the text they typed meanwhile.
TEST_F(TextBoxTypedOnHost, KeysTypedBeforeTheNextFrameLandWhereTheDoubleClickPutTheCaret) {
  renderer::host_select_tool(host, "text", nlohmann::json::object());
  frame();
  click(300, 200, 1);
  ASSERT_EQ(text_boxes().size(), 1u);
  const Entity box = text_boxes().front();
  type_keys("hello world");
  key("Escape", "Escape");
  frame();
  frame();
  const auto* t = host.world.get<core::Transform>(box);
  const auto* b = host.world.get<core::BoundingBox>(box);
  ASSERT_TRUE(t && b);
  // Past the end of the line, near the box's right edge.
  const auto [x, y] = renderer::world_to_screen(host.render_camera(), t->x + b->max_x - 4, t->y + b->min_y + 12);
  click(x, y, 1);
  click(x, y, 2);
  ASSERT_EQ(host.tool_state().editing, std::vector<Entity>{box});
  type_keys(" and more");
  frame();
  EXPECT_EQ(plain_text(box), "hello world and more");
}

// The text tool's box is selected and in editing as soon as it is made, so the keys typed next
// land in it; a box whose first editing ends without text goes again, in its creation's undo
// step, and neither world nor document keeps it.
TEST_F(TextBoxTypedOnHost, TheToolsBoxTakesTheTypedKeysAndGoesWhenItsFirstEditEndsEmpty) {
  ASSERT_TRUE(board.doc);
  const auto live_texts = [&] {
    std::size_t n = 0;
    auto snapshot = core::yrs_map::read_entities_snapshot(*board.doc);
    EXPECT_TRUE(snapshot.has_value());
    if (!snapshot) return n;
    for (const auto& e : (*snapshot)["entities"])
      for (const auto& c : e["components"]) n += c["type"] == "text.content";
    return n;
  };

  // Typed: the text stays, drawn, and one commit after the creation holds it.
  renderer::host_select_tool(host, "text", nlohmann::json::object());
  frame();
  click(300, 200, 1);
  ASSERT_EQ(text_boxes().size(), 1u);
  const Entity typed = text_boxes().front();
  EXPECT_EQ(host.tool_state().selection, std::vector<Entity>{typed});
  EXPECT_EQ(host.tool_state().editing, std::vector<Entity>{typed});
  EXPECT_TRUE(host.world.get<TextBoxContent>(typed)->is_editing);
  frame();
  for (const char* letter : {"П", "р", "и", "в", "е", "т"}) key("KeyX", letter);
  frame();
  EXPECT_EQ(plain_text(typed), "Привет");
  key("Escape", "Escape");
  frame();
  frame();
  EXPECT_TRUE(host.world.alive(typed));
  EXPECT_EQ(host.world.get<TextBoxLinks>(typed)->runs.size(), 1u) << "the text is drawn";
  ASSERT_EQ(commit_payloads().size(), 2u) << "the creation and the text";
  const auto id = host.world.entity_stable_id(typed);
  ASSERT_TRUE(id);
  EXPECT_EQ(doc_content(*id), world_content(typed));
  EXPECT_EQ(live_texts(), 1u);

  // Not typed: Escape ends the first editing, and the box goes with the same undo step.
  click(600, 400, 1);  // away from the first box: its selection goes
  renderer::host_select_tool(host, "text", nlohmann::json::object());
  frame();
  click(600, 400, 1);
  ASSERT_EQ(text_boxes().size(), 2u);
  const Entity empty = text_boxes().back() == typed ? text_boxes().front() : text_boxes().back();
  EXPECT_EQ(host.tool_state().editing, std::vector<Entity>{empty});
  frame();
  const auto commits_before = commit_payloads().size();
  const auto undo_before = host.undo_stack.size();
  const std::string created = commit_payloads().back()["client_event_id"];
  EXPECT_EQ(live_texts(), 2u);
  key("Escape", "Escape");
  frame();
  frame();
  EXPECT_FALSE(host.world.alive(empty));
  EXPECT_EQ(text_boxes(), std::vector<Entity>{typed});
  EXPECT_TRUE(host.tool_state().selection.empty()) << "no dead entity stays selected";
  const auto commits = commit_payloads();
  ASSERT_EQ(commits.size(), commits_before + 1);
  EXPECT_EQ(commits.back()["history_group_id"], created) << "the removal joins the creation's step";
  EXPECT_EQ(live_texts(), 1u) << "the document keeps no empty box";
  EXPECT_EQ(host.undo_stack.size(), undo_before);

  // Undo of that step brings nothing back; the undo before it takes the typed text.
  ASSERT_TRUE(history(true));
  frame();
  EXPECT_EQ(text_boxes(), std::vector<Entity>{typed});
  EXPECT_EQ(live_texts(), 1u);
  ASSERT_TRUE(history(true));
  frame();
  EXPECT_EQ(plain_text(typed), "");

  // A box edited again later is no longer fresh: emptying it keeps it.
  ASSERT_TRUE(history(false));
  frame();
  click(310, 205, 1);
  click(310, 205, 2);
  ASSERT_EQ(host.tool_state().editing, std::vector<Entity>{typed});
  for (int i = 0; i < 8; ++i) key("Backspace", "");
  key("Escape", "Escape");
  frame();
  frame();
  EXPECT_TRUE(host.world.alive(typed));
}

}  // namespace
