// The flip-card descriptor's patches and properties, and the behaviour's resize, hit test and
// text editing through the text face.
#include <gtest/gtest.h>

#include <cmath>

#include "card_world.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/flip-card/behavior.hpp"
#include "tarvel/plugins/flip-card/descriptor.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"

namespace tarvel::plugin_flip_card {
namespace {

using nlohmann::json;
using testing::CardWorld;

// Each case spawns a card, lets one frame pass so that the change tracker starts empty, applies
// its patch and then checks both the values and whether the card was marked as changed.
TEST(FlipCardDescriptor, Patches) {
  struct Case {
    const char* what;
    json card;
    json patch;
    bool written;
    void (*check)(const FlipCard&);
  };
  // Parts of a patch depend on each other. activeSide overrides flip, and the side is settled
  // before the colour is stored, so flip with a colour paints the back. Changing the orientation
  // swaps the current sides, 300 by 420 to 420 by 300, and doesn't take the 440 by 300 that a new
  // horizontal card gets. An accepted font size switches auto-fit off, but an ignored one such as
  // 0.5 changes nothing. imageMode alters an image that is there and creates none.
  const Case cases[] = {
      {"flip shows the back", json::object(), {{"flip", true}}, true,
       [](const FlipCard& c) { EXPECT_EQ(c.active_side, 1); }},
      {"activeSide wins over flip", json::object(), {{"flip", true}, {"activeSide", "front"}}, false,
       [](const FlipCard& c) { EXPECT_EQ(c.active_side, 0); }},
      {"horizontal swaps the size", json::object(), {{"orientation", "horizontal"}}, true,
       [](const FlipCard& c) { EXPECT_EQ(c.width, 420.0f); EXPECT_EQ(c.height, 300.0f); }},
      {"horizontal again changes nothing", {{"orientation", "horizontal"}}, {{"orientation", "horizontal"}}, false,
       [](const FlipCard& c) { EXPECT_EQ(c.width, 440.0f); }},
      {"the colour goes to the face shown after the flip", json::object(), {{"flip", true}, {"backgroundColor", "#112233"}},
       true, [](const FlipCard& c) { EXPECT_EQ(c.back.background_color, "#112233"); EXPECT_EQ(c.front.background_color, "#F1F8D4"); }},
      {"fontSize 0.5 is ignored", json::object(), {{"fontSize", 0.5}}, false,
       [](const FlipCard& c) { EXPECT_EQ(c.font_size, 28.0f); }},
      {"fontSize 32 turns auto-fit off", json::object(), {{"fontSize", 32}}, true,
       [](const FlipCard& c) { EXPECT_EQ(c.font_size, 32.0f); EXPECT_FALSE(c.auto_fit); }},
      {"a blank url removes the image", {{"front", {{"image", {{"url", "u"}}}}}}, {{"image", {{"url", "  "}}}}, true,
       [](const FlipCard& c) { EXPECT_FALSE(c.front.image); }},
      {"width 0 is 1", json::object(), {{"image", {{"url", "u"}, {"width", 0}, {"object_key", "k"}}}}, true,
       [](const FlipCard& c) { EXPECT_EQ(c.front.image->width, 1.0f); EXPECT_EQ(c.front.image->object_key, "k"); }},
      {"a huge image width is 1", json::object(), {{"image", {{"url", "u"}, {"width", 1e39}}}}, true,
       [](const FlipCard& c) { EXPECT_EQ(c.front.image->width, 1.0f); }},
      {"imageMode without an image", json::object(), {{"imageMode", "cover"}}, false,
       [](const FlipCard& c) { EXPECT_FALSE(c.front.image); }},
      {"imageMode cover", {{"front", {{"image", {{"url", "u"}}}}}}, {{"imageMode", "cover"}}, true,
       [](const FlipCard& c) { EXPECT_EQ(c.front.image->mode, ImageMode::cover); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardWorld w;
    json in = c.card;
    in["type"] = "flip-card";
    const core::Entity e = w.spawn(in);
    w.frame();
    const core::Entity one[] = {e};
    flip_card_apply_props(w.world, one, c.patch);
    const auto* set = w.world.tracker().tracker_set_for_type(ecs::component_id<FlipCard>());
    EXPECT_EQ(set && set->contains(e), c.written);
    c.check(w.card(e));
    const FlipCard& card = w.card(e);
    // The bounds must follow the size in the same call: after the swap to 420 by 300 they run from
    // -210, -150 to 210, 150.
    EXPECT_EQ(*w.world.get<core::BoundingBox>(e), (core::BoundingBox{-card.width / 2, -card.height / 2, card.width / 2, card.height / 2}));
  }
}

TEST(FlipCardDescriptor, AFlipEndsTheEditAndKeepsTheTypedText) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}});
  w.frame();
  const core::Entity face = *w.role(e, kTextFace);
  w.box(face)->js_editing = true;
  w.box(face)->blocks = plugin_text::blocks_from_plain_text("typed");
  const core::Entity one[] = {e};
  // Nothing ends the edit beforehand: the flip itself does, and saves the box's text to the front,
  // the side it was built for.
  flip_card_apply_props(w.world, one, {{"flip", true}});
  EXPECT_FALSE(w.box(face)->js_editing);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(w.card(e).front.blocks), "typed");
  // The flip's change is still in the tracker because no frame has run since; once the tracker is
  // emptied below, the same call gives false.
  EXPECT_TRUE(flip_card_selection_changed(w.world, one));
  const json props = *flip_card_element_props(w.world, e);
  EXPECT_EQ(props["activeSide"], "back");
  EXPECT_EQ(props["frontText"], "typed");
  EXPECT_TRUE(props["image"].is_null());
  EXPECT_EQ(props["text"]["canonicalTextEditing"], false);
  EXPECT_TRUE(props["text"].contains("textWorldBounds"));
  EXPECT_EQ(flip_card_capabilities(w.world, e), std::vector<std::string>{"text"});
  w.forget_changes();
  EXPECT_FALSE(flip_card_selection_changed(w.world, one));

  // after_foreign_props of another plugin does nothing.
  w.box(face)->blocks = plugin_text::blocks_from_plain_text("x");
  flip_card_after_foreign_props(w.world, one, "shape");
  EXPECT_EQ(plugin_text::blocks_to_plain_text(w.card(e).front.blocks), "typed");
  flip_card_after_foreign_props(w.world, one, "text");
  // The box still holds the front until the renderer rebuilds it for the back.
  EXPECT_EQ(plugin_text::blocks_to_plain_text(w.card(e).front.blocks), "x");
}

TEST(FlipCardDescriptor, ACardWithoutTextFace) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}});
  // No frame has run, so there is no text box yet, and a card without one offers neither the text
  // capability nor text properties.
  EXPECT_TRUE(flip_card_capabilities(w.world, e).empty());
  EXPECT_FALSE(flip_card_element_props(w.world, e)->contains("text"));
}

TEST(FlipCardBehavior, EditingThroughTheTextFace) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}});
  const auto behavior = flip_card_behavior([] { return 0.0; });
  behavior->begin_text_edit(w.world, e, std::nullopt);  // never built: all faces at once
  for (std::uint8_t r : {kBackground, kTextFace, kButton, kButtonLabel, kButtonHit}) EXPECT_TRUE(w.role(e, r));
  const core::Entity face = *w.role(e, kTextFace);
  EXPECT_EQ(w.world.get<core::Transform>(face)->scale_x, 1.0f);
  EXPECT_TRUE(w.box(face)->is_editing);
  // A key the editor has no use for is reported as unhandled, while a typed letter reaches the
  // card at once, before the edit ends.
  EXPECT_FALSE(behavior->text_key(w.world, e, "F13", "", {}));
  EXPECT_TRUE(behavior->text_key(w.world, e, "KeyA", "a", {}));
  EXPECT_EQ(plugin_text::blocks_to_plain_text(w.card(e).front.blocks), "a");
  EXPECT_EQ(w.card(e).font_size, 28.0f);  // auto-fit on: the box's size is not copied back
  behavior->end_text_edit(w.world, e);
  EXPECT_FALSE(w.box(face)->is_editing);

  // A front with a cover image has no text face, and beginning an edit creates none. The same
  // behavior object serves this second world because the world is passed in with each call.
  CardWorld v;
  const core::Entity cover = v.spawn({{"type", "flip-card"}, {"front", {{"image", {{"url", "u"}, {"mode", "cover"}}}}}});
  behavior->begin_text_edit(v.world, cover, std::nullopt);
  EXPECT_FALSE(v.role(cover, kTextFace));
}

TEST(FlipCardBehavior, ResizeAndHitTest) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}});
  const auto behavior = flip_card_behavior();
  // Resizing raises 50 to 120 on both sides, a higher floor than the 80 that the JSON reader
  // accepts for a width.
  EXPECT_TRUE(behavior->apply_resize({0, 0, 50, 50}, 0, w.world, e));
  EXPECT_EQ(w.card(e).width, 120.0f);
  EXPECT_EQ(w.card(e).height, 120.0f);
  // A difference of 0.05 from the current 120 is too small to count, so the call reports no
  // change.
  EXPECT_FALSE(behavior->apply_resize({0, 0, 120.05f, 120}, 0, w.world, e));

  // Scaled (2, 1) and turned a quarter: the drawn rectangle is 240 high and 120 wide on screen.
  const core::Transform wt{100, 100, 2, 1, static_cast<float>(M_PI / 2)};
  const core::BoundingBox box{-60, -60, 60, 60};
  struct Case {
    float x, y;
    bool inside;
  };
  // Each pair of points stands one unit either side of an edge: 100 + 60 * 2 = 220 in y and 100 +
  // 60 = 160 in x. If the turn were left out, the point at y 219 would fall outside.
  for (const Case& c : {Case{100, 219, true}, Case{100, 221, false}, Case{159, 100, true}, Case{161, 100, false}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(behavior->contains_point({c.x, c.y}, wt, box, 1), c.inside);
  }
}

}  // namespace
}  // namespace tarvel::plugin_flip_card
