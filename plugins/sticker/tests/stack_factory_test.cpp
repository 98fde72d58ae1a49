// The "sticker-stack" component through the registry: the stack, its title
// entity, writing back and removal.
#include <string>
#include <vector>

#include "board.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/stack_factory.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace sticker_test;
using plugin_text::TextBoxContent;

struct StackBoard : Board {
  core::Entity stack(const json& j) {
    json c = j;
    c["type"] = "sticker-stack";
    return spawn(c);
  }
  core::Entity title(core::Entity s) const { return *plugin_sticker::find_stack_title(world, s); }
  const TextBoxContent& title_box(core::Entity s) const { return get<TextBoxContent>(title(s)); }
  const core::ComponentFactory& factory() const { return *set.components.lookup("sticker-stack"); }
};

TEST(StackCodec, DefaultsAndFontSizes) {
  struct Case { json map; float font; };
  for (const Case& c : std::vector<Case>{{json::object(), 29.92f},
                                         {{{"width", 60}, {"height", 50}}, 16.0f},
                                         {{{"width", 400}, {"height", 300}}, 30.0f},
                                         {{{"fontSize", 40}}, 40.0f}}) {
    StackBoard b;
    const auto s = b.stack(c.map);
    EXPECT_FLOAT_EQ(b.title_box(s).authored_base_font_size, c.font) << c.map.dump();
  }
  StackBoard b;
  const auto s = b.stack(json::object());
  EXPECT_EQ(b.get<plugin_sticker::StickerStack>(s), (plugin_sticker::StickerStack{"#FFF7AE", 176, 176}));
  EXPECT_EQ(b.get<core::Transform>(s), (core::Transform{0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(b.get<core::EntityType>(s).name, "sticker-stack");
  EXPECT_EQ(plugin_text::blocks_to_plain_text(b.title_box(s).blocks), "Sticky stack");
  const core::Entity t = b.title(s);
  EXPECT_EQ(b.get<core::Parent>(t).entity, s);
  EXPECT_TRUE(b.world.has<core::NonSelectable>(t) && b.world.has<plugin_sticker::StickerStackTitleLabel>(t));
  // The title's bottom edge lies on the face's top edge, its left edge 0.0028 × w right of the face's.
  const auto& tt = b.get<core::Transform>(t);
  const auto& tb = b.get<core::BoundingBox>(t);
  EXPECT_NEAR(tt.y + tb.max_y, -88.0f, 1e-3);
  EXPECT_NEAR(tt.x, -88.0f + 0.0028f * 176, 1e-3);
  EXPECT_TRUE(b.title_box(s).single_line && b.title_box(s).overflow_clip && b.title_box(s).collapse_line_breaks);
  EXPECT_EQ(b.factory().owner_entity(b.world, t), s);
}

TEST(StackCodec, TitleSourcesRereadsAndEditing) {
  StackBoard b;
  const auto s = b.stack(json{{"blocks", "not an array"}, {"text", "Plan\nB"}, {"x", 5}});
  EXPECT_EQ(plugin_text::blocks_to_plain_text(b.title_box(s).blocks), "Plan\nB");
  const core::Entity t = b.title(s);
  ASSERT_TRUE(b.factory().set_from_json(b.world, s, json{{"text", 7}, {"x", 500}, {"width", 300}}));
  EXPECT_EQ(b.title(s), t);  // through the link: no second title
  EXPECT_EQ(b.world.children_of(s).size(), 1u);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(b.title_box(s).blocks), "Plan\nB");  // a number is no text
  EXPECT_EQ(b.get<core::Transform>(s).x, 500.0f);  // a change puts it at its own "x", as a fresh load does

  // Without the link the labelled child is found again and linked.
  (void)b.world.remove<plugin_sticker::StickerStackVisualLink>(s);
  ASSERT_TRUE(b.factory().set_from_json(b.world, s, json{{"text", "C"}}));
  EXPECT_EQ(b.get<plugin_sticker::StickerStackVisualLink>(s).title(), t);

  // While it is edited the title takes the component's text too (typing not committed comes back
  // in it) and stays in editing; its font size and geometry follow.
  b.world.get_mut<TextBoxContent>(t)->is_editing = true;
  ASSERT_TRUE(b.factory().set_from_json(b.world, s, json{{"text", "D"}, {"fontSize", 20}, {"width", 100}}));
  EXPECT_EQ(plugin_text::blocks_to_plain_text(b.title_box(s).blocks), "D");
  EXPECT_TRUE(b.title_box(s).is_editing);
  EXPECT_EQ(b.title_box(s).authored_base_font_size, 20.0f);
  EXPECT_FLOAT_EQ(b.title_box(s).box_width, 100.0f);
}

TEST(StackCodec, WritesBackAndRemoves) {
  StackBoard b;
  const auto s = b.stack(json{{"x", 10}, {"y", 20}, {"width", 200}, {"height", 100}, {"color", "#123456"}, {"text", "T"}});
  const json out = *b.factory().to_json(b.world, s);
  EXPECT_EQ(out["type"], "sticker-stack");
  EXPECT_EQ(out["x"], 10.0);
  EXPECT_EQ(out["width"], 200.0);
  EXPECT_EQ(out["color"], "#123456");
  EXPECT_EQ(plugin_text::blocks_to_plain_text(plugin_text::blocks_from_json(out["blocks"])), "T");
  EXPECT_FLOAT_EQ(out["fontSize"].get<float>(), 17.0f);
  // Read back, the same map.
  EXPECT_EQ(b.factory().to_json(b.world, b.stack(out))->dump(), out.dump());

  b.world.get_mut<TextBoxContent>(b.title(s))->blocks.clear();
  EXPECT_EQ((*b.factory().to_json(b.world, s))["text"], "");

  const core::Entity t = b.title(s);
  const auto caret = b.world.spawn_empty_entity();
  (void)b.world.insert(caret, core::Parent{t});
  ASSERT_TRUE(b.factory().remove(b.world, s));
  EXPECT_FALSE(b.world.alive(t));
  EXPECT_FALSE(b.world.alive(caret));
  EXPECT_FALSE(b.world.has<plugin_sticker::StickerStackMarker>(s));
  EXPECT_FALSE(b.factory().to_json(b.world, s));
}

TEST(StackCodec, ADeadEntityFailsWithTheStepsText) {
  StackBoard b;
  const auto gone = b.world.spawn_empty_entity();
  (void)b.world.world_despawn(gone);
  const auto r = plugin_sticker::read_sticker_stack(b.world, gone, json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("Failed to insert transform: ", 0), 0u) << r.error().text;
}

}  // namespace
