// A card's children built from its FlipCard, and the flip animation on a set clock.
#include <gtest/gtest.h>

#include "card_world.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/click_action.hpp"
#include "tarvel/plugins/flip-card/faces.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/plugins/text/plain_text_blocks.hpp"

namespace tarvel::plugin_flip_card {
namespace {

using nlohmann::json;
using testing::CardWorld;

// Spawns flip cards from JSON in a CardWorld, lets frame() build their children, and reads those
// back by role. Later edits write straight into a component and then mark the card or its text
// face as changed, so that the next update rebuilds the children. Time comes only from w.now,
// which a test moves itself, so an animation frame lands on an exact millisecond. The image helper
// gives a face a 200 by 100 picture that shares the face with text unless another mode is passed.
json image(const char* url, const char* key, const char* mode = "split") {
  return {{"url", url}, {"objectKey", key}, {"width", 200}, {"height", 100}, {"mode", mode}};
}

// Covers both halves of the rebuild contract: the first frame creates the children a text-only
// card needs, and a rebuild with the same input leaves them untouched.
TEST(FlipCardFaces, ANewCardGetsItsChildrenAndASteadyRebuildIsQuiet) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}, {"x", 10}});
  w.frame();
  for (std::uint8_t r : {kBackground, kTextFace, kButton, kButtonLabel, kButtonHit}) EXPECT_TRUE(w.role(e, r)) << int(r);
  EXPECT_FALSE(w.role(e, kImage));
  EXPECT_FALSE(w.role(e, kPreloadImage));
  const core::Entity bg = *w.role(e, kBackground);
  const auto* fill = w.world.get<plugin_shape_element::Fill>(bg);
  EXPECT_NEAR(fill->color[0], 0xF1 / 255.0f, 1e-6);
  EXPECT_NEAR(fill->color[2], 0xD4 / 255.0f, 1e-6);
  const auto* label = w.box(*w.role(e, kButtonLabel));
  EXPECT_EQ(plugin_text::blocks_to_plain_text(label->blocks), kFlipLabel);
  // size() counts char units, so a letter that takes several bytes in UTF-8 adds more than one to
  // the 27.
  EXPECT_EQ(kFlipLabel.size(), 27u);
  const auto* click = w.world.get<core::ClickAction>(*w.role(e, kButtonHit));
  ASSERT_TRUE(click);
  EXPECT_EQ(click->action, "plugin_selection_update");
  EXPECT_EQ(click->payload->get()["data"], (json{{"flip", true}}));
  // The hit target sits over the button: card position plus the button's centre.
  const float b = 0.145f * 300, p = 0.065f * 300;
  // y grows downwards, so the card's bottom edge is at 210. With p = 19.5 and b = 43.5 the centre
  // is 210 - 19.5 - 21.75 = 168.75.
  EXPECT_NEAR(w.world.get<core::Transform>(*w.role(e, kButtonHit))->y, 210 - p - b / 2, 1e-3);

  // Nothing changed: the rebuild writes nothing.
  w.world.tracker().mark_changed<FlipCard>(e);
  // The update is run directly, so the tracker holds the test's own mark on the card plus whatever
  // the rebuild wrote.
  w.renderer.update_world(w.world, {});
  // The card's own mark has to leave both indexes, by type and by entity, or quiet() would be
  // judging the test's mark instead of the rebuild's writes.
  w.world.tracker().changed_by_type.erase(ecs::component_id<FlipCard>());
  w.world.tracker().changed.erase(e);
  EXPECT_TRUE(w.quiet());
}

// Each row names the optional children expected for one card layout. In the third row the urls
// differ ("a" and "b") but the key "k" is shared, so the picture counts as the same one and
// nothing is preloaded; the fourth row has keys "k" and "m" and gets a preload child.
TEST(FlipCardFaces, LayoutCases) {
  struct Case {
    const char* what;
    json in;
    bool text, image, preload;
  };
  const Case cases[] = {
      {"a card of width 0 builds", {{"width", 0}, {"height", 0}}, true, false, false},
      {"a cover face has no text box", {{"front", {{"image", image("a", "k", "cover")}}}}, false, true, false},
      {"the same objectKey on both faces: no preload",
       {{"front", {{"image", image("a", "k")}}}, {"back", {{"image", image("b", "k")}}}}, true, true, false},
      {"different images keep the hidden one preloaded",
       {{"front", {{"image", image("a", "k")}}}, {"back", {{"image", image("b", "m")}}}}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardWorld w;
    json in = c.in;
    in["type"] = "flip-card";
    const core::Entity e = w.spawn(in);
    w.frame();
    EXPECT_EQ(w.role(e, kTextFace).has_value(), c.text);
    EXPECT_EQ(w.role(e, kImage).has_value(), c.image);
    EXPECT_EQ(w.role(e, kPreloadImage).has_value(), c.preload);
  }
}

// Text made only of spaces and line feeds counts as no text, so the image has the whole content
// area until the text box is being edited.
TEST(FlipCardFaces, TextPresenceDecidesTheSplit) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}, {"front", {{"text", " \n "}, {"image", image("a", "")}}}});
  w.frame();
  const core::Entity im = *w.role(e, kImage);
  // The value is copied out, because the next frame moves this same transform and the test
  // compares the two positions.
  const float whole = w.world.get<core::Transform>(im)->y;  // centred in the whole content area
  w.box(*w.role(e, kTextFace))->is_editing = true;
  // The mark is on the text face and not on the card: a change to a child's content alone must
  // lead to a new layout.
  w.world.tracker().mark_changed<plugin_text::TextBoxContent>(*w.role(e, kTextFace));
  w.frame();
  EXPECT_LT(w.world.get<core::Transform>(im)->y, whole - 50);  // editing counts as text: the image moves up

  // Switching a cover face to split creates the text box.
  CardWorld v;
  const core::Entity c = v.spawn({{"type", "flip-card"}, {"front", {{"image", image("a", "", "cover")}}}});
  v.frame();
  EXPECT_FALSE(v.role(c, kTextFace));
  // Only the mode changes, on a card that is already built, so the text box has to be added by a
  // rebuild and not by the first build.
  v.card_mut(c).front.image->mode = ImageMode::split;
  v.world.tracker().mark_changed<FlipCard>(c);
  v.frame();
  EXPECT_TRUE(v.role(c, kTextFace));
}

// Tampers with three children and rebuilds once. The label and the text face are derived from the
// card and get their values back, while the click action keeps what was put there.
TEST(FlipCardFaces, ChildrenRepairedFromOutside) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}, {"frontText", "front"}, {"backText", "back"}});
  w.frame();
  const core::Entity label = *w.role(e, kButtonLabel);
  plugin_text::set_text_box_plain_text(*w.box(label), "hacked");
  const core::Entity hit = *w.role(e, kButtonHit);
  w.world.get_mut<core::ClickAction>(hit)->action = "other";
  // A text face showing the other side loses its editing and takes this side's text.
  const core::Entity face = *w.role(e, kTextFace);
  // The card still shows side 0, so a face tagged with side 1 is out of step. The rebuild must
  // reset the tag, stop the editing and load "front", otherwise text typed for one side could end
  // up on the other.
  w.world.get_mut<FlipCardTextFace>(face)->side = 1;
  w.box(face)->is_editing = true;
  w.world.tracker().mark_changed<FlipCard>(e);
  w.frame();
  EXPECT_EQ(plugin_text::blocks_to_plain_text(w.box(label)->blocks), kFlipLabel);
  EXPECT_EQ(w.world.get<core::ClickAction>(hit)->action, "other");  // written only at creation
  EXPECT_FALSE(w.box(face)->is_editing);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(w.box(face)->blocks), "front");
  EXPECT_EQ(w.world.get<FlipCardTextFace>(face)->side, 0);
}

// The card's scale goes into the hit target's box and not into its transform, whose scale stays 1.
TEST(FlipCardFaces, AScaledCardKeepsItsHitTargetStill) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}});
  w.world.get_mut<core::Transform>(e)->scale_x = 2;
  w.frame();
  const core::Entity hit = *w.role(e, kButtonHit);
  const auto* t = w.world.get<core::Transform>(hit);
  EXPECT_EQ(t->scale_x, 1.0f);  // the button plugin has nothing to bake
  // 0.58 * 300 = 174 is half of 0.58 * 600, where 600 is the card's width after doubling.
  EXPECT_NEAR(w.world.get<core::BoundingBox>(hit)->max_x, 0.58f * 300, 1e-3);
  w.world.tracker().mark_changed<FlipCard>(e);
  w.renderer.update_world(w.world, {});
  const auto* moved = w.world.tracker().tracker_set_for_type(ecs::component_id<core::Transform>());
  // The set is null when no Transform changed at all, which passes as well; a set that exists may
  // hold other entities but not the hit target.
  EXPECT_TRUE(!moved || !moved->contains(hit));
}

// A flip lasts 280 ms and swaps sides halfway, at 140 ms. The rows sample it by elapsed time: 70
// ms is 70 / 280 = 0.25 of the way and 210 ms is 0.75, the values handed to flip_squash. Near the
// middle the scale stops at 0.015 instead of reaching zero.
TEST(FlipCardAnimation, SquashSwitchAndEnd) {
  struct Case {
    const char* what;
    bool horizontal;
    double at_ms;  // after the flip began
    std::uint8_t shown;
    float squash;  // along the flip axis
  };
  const Case cases[] = {
      {"a vertical card squashes its width", false, 70, 0, flip_squash(0.25)},
      {"a horizontal card squashes its height", true, 70, 0, flip_squash(0.25)},
      {"never below 0.015", false, 139, 0, 0.015f},
      {"switches at 140 ms", false, 140, 1, 0.015f},
      {"grows back", false, 210, 1, flip_squash(0.75)},
      {"a late frame ends at once, switching", false, 500, 1, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardWorld w;
    const core::Entity e = w.spawn({{"type", "flip-card"}, {"orientation", c.horizontal ? "horizontal" : "vertical"}});
    w.frame();
    w.card_mut(e).active_side = 1;
    w.world.tracker().mark_changed<FlipCard>(e);
    // This frame notices the new active side and records the start time, so the clock may move
    // only after it; moved earlier, the elapsed time would be 0 in the next check.
    w.frame();  // the flip starts at w.now
    EXPECT_TRUE(w.renderer.is_animating());
    w.now += c.at_ms;
    w.frame();
    // at() needs the entry to exist, so even the 500 ms row relies on a finished flip staying
    // listed through its end frame.
    EXPECT_EQ(w.renderer.animations().at(e).shown_side, c.shown);
    const auto* t = w.world.get<core::Transform>(*w.role(e, kBackground));
    // A horizontal card flips along its height and a vertical one along its width; the other axis
    // must keep scale 1 throughout.
    EXPECT_FLOAT_EQ(c.horizontal ? t->scale_y : t->scale_x, c.squash);
    EXPECT_FLOAT_EQ(c.horizontal ? t->scale_x : t->scale_y, 1.0f);
    EXPECT_TRUE(w.renderer.is_animating());  // the end frame asks for one more to draw it
    w.frame();
    // The clock has not moved since the last frame, so flips sampled before 280 ms are still
    // running, while the 500 ms one has used up its extra frame and is gone.
    EXPECT_EQ(w.renderer.is_animating(), c.at_ms < 280);
  }
}

// Turning back during a flip starts a new one towards side 0 from the current time, rather than
// running the first one backwards.
TEST(FlipCardAnimation, ASecondFlipRetargetsAndRestarts) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}});
  w.frame();
  w.card_mut(e).active_side = 1;
  w.world.tracker().mark_changed<FlipCard>(e);
  w.frame();
  // 100 ms is short of the 140 ms switch, so side 0 is still on show when the card is turned back.
  w.now += 100;
  w.card_mut(e).active_side = 0;
  w.world.tracker().mark_changed<FlipCard>(e);
  w.frame();
  const FlipAnimation& a = w.renderer.animations().at(e);
  EXPECT_EQ(a.target_side, 0);
  EXPECT_EQ(a.start_ms, w.now);
  EXPECT_FALSE(a.switched);
}

TEST(FlipCardAnimation, DespawnsAndTyping) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}});
  // The second card has a child removed and then outlives the first, which shows that one card's
  // despawn leaves the other alone.
  const core::Entity other = w.spawn({{"type", "flip-card"}});
  w.frame();
  // Typing, as the card's editor does it (the face's text goes to the card with the key), marks
  // the card dirty; the rebuild keeps the edit.
  const core::Entity face = *w.role(e, kTextFace);
  w.box(face)->is_editing = true;
  w.box(face)->blocks = plugin_text::blocks_from_plain_text("Вопрос");
  w.world.tracker().mark_changed<plugin_text::TextBoxContent>(face);
  // Copies the face's text into the card, so that card and face agree when the next frame rebuilds
  // from the card.
  sync_flip_card_text_back(w.world, e);
  w.frame();
  EXPECT_EQ(plugin_text::blocks_to_plain_text(w.box(face)->blocks), "Вопрос");

  // One child despawned from outside comes back at the next update.
  const core::Entity button = *w.role(other, kButton);
  (void)w.world.world_despawn(button);
  w.frame();
  ASSERT_TRUE(w.role(other, kButton));
  // A different id proves that a new button was spawned.
  EXPECT_NE(*w.role(other, kButton), button);

  // A despawned card loses its children in the same update.
  const auto children = w.factory().child_entities(w.world, e);
  (void)w.world.world_despawn(e);
  w.frame();
  // The list was taken before the despawn, while the card could still be asked for its children.
  for (core::Entity c : children) EXPECT_FALSE(w.world.alive(c));
  // Only the card named other is left to count.
  EXPECT_EQ(w.renderer.instance_counts().first, 1u);
}

}  // namespace
}  // namespace tarvel::plugin_flip_card

namespace tarvel::plugin_flip_card {
namespace {

// Steps through a whole flip at a steady 16 ms, where no frame falls exactly on 140 or 280 ms, and
// checks that no leftover squash remains.
TEST(FlipCardAnimation, FrameByFrameEndsAtFullSize) {
  testing::CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}, {"frontText", "q"}});
  w.frame();
  w.card_mut(e).active_side = 1;
  w.world.tracker().mark_changed<FlipCard>(e);
  // The first pass starts the flip at 0 ms. Sides switch at 9 * 16 = 144 ms and the flip ends at
  // 18 * 16 = 288 ms, so 30 passes leave room for the extra frame after the end.
  for (int i = 0; i < 30; ++i) {
    w.frame();
    w.now += 16;
  }
  EXPECT_FALSE(w.renderer.is_animating());
  const auto* t = w.world.get<core::Transform>(*w.role(e, kBackground));
  EXPECT_EQ(t->scale_x, 1.0f);
  // The text face carries its own scale, so it has to be restored separately from the background.
  EXPECT_EQ(w.world.get<core::Transform>(*w.role(e, kTextFace))->scale_x, 1.0f);
}

}  // namespace
}  // namespace tarvel::plugin_flip_card
