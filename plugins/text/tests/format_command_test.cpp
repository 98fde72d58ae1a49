/*
 * Sends text format commands, given as JSON, to a world of text boxes and checks the entities
 * afterwards: which boxes are marked as changed, whether their layout is already done, and which
 * caret and selection entities still live. Both tests sync a box first, so its linked entities
 * exist before the command arrives.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text/format_command.hpp"
#include "text_box_world.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using nlohmann::json;
using tarvel::core::Entity;

TEST(ApplyTextFormatCommand, ChangesEveryBoxAndLaysItOutAtOnce) {
  TextBoxWorld w;
  w.world.resources().insert(w.fonts);
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("bold me")};
  const Entity a = w.spawn(c), b = w.spawn(c), other = w.world.spawn_empty_entity();
  ASSERT_TRUE(w.sync(a));
  // Drops the marks left by spawning and syncing, so the checks below see the command's own
  // changes.
  w.forget_changes();

  const Entity all[] = {a, b, other};
  apply_text_format_command(w.world, all, json{{"format", "bold"}, {"value", true}});
  for (const Entity e : {a, b}) {
    EXPECT_TRUE(w.changed<TextBoxContent>(e));
    EXPECT_FALSE(w.content(e).needs_layout);
    ASSERT_EQ(w.links(e).runs.size(), 1u);
    EXPECT_TRUE(w.world.get<tarvel::plugin_text_element::TextContent>(w.links(e).runs[0])->bold);
  }

  // A command without a format, or with one that is not a string, must leave the box unmarked.
  w.forget_changes();
  apply_text_format_command(w.world, all, json{{"value", false}});
  apply_text_format_command(w.world, all, json{{"format", 3}});
  EXPECT_FALSE(w.changed<TextBoxContent>(a));
}

TEST(ApplyTextFormatCommand, TheHtmlEditorTakingOverDropsTheCanvasCaret) {
  TextBoxWorld w;
  TextBoxContent c = text_box_content_new(200);
  c.blocks = {para("edit me")};
  c.is_editing = true;
  c.anchor = {0, true};
  c.caret = {4, true};
  const Entity e = w.spawn(c);
  ASSERT_TRUE(w.sync(e));
  // The ids are copied now, because the links no longer lead to these entities after the command.
  const Entity caret = *w.links(e).caret;
  const Entity rect = w.links(e).selection.at(0);
  const Entity one[] = {e};
  apply_text_format_command(w.world, one, json{{"format", "startJsEditing"}});
  EXPECT_TRUE(w.content(e).js_editing);
  EXPECT_FALSE(w.world.alive(caret));
  EXPECT_FALSE(w.world.alive(rect));
  EXPECT_FALSE(w.links(e).caret);
  EXPECT_TRUE(w.content(e).needs_layout);  // no font store in this world: laid out by the next sync
}

}  // namespace
