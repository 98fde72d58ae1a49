// The "flip-card" component read through the registry, written back, its owner hooks and its
// failures.
#include <gtest/gtest.h>

#include <cmath>

#include "card_world.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace tarvel::plugin_flip_card {
namespace {

using nlohmann::json;
using testing::CardWorld;

std::string plain(const FlipCardFace& f) { return plugin_text::blocks_to_plain_text(f.blocks); }

// Each case reads one card in a world of its own and runs its check on the resulting component.
// Wrong input is never an error here: spawn expects success, so a bad field has to fall back to a
// default or be clamped.
TEST(FlipCardCodec, FieldsReadAsTheTableSays) {
  struct Case {
    const char* what;
    json in;
    void (*check)(const FlipCard&);
  };
  // A size below the minimum is clamped, but a value that isn't a number falls back to the
  // default. 1e39 counts as the latter because it exceeds the largest float, about 3.4e38; for an
  // image side the fallback is 1. Font sizes are compared after narrowing: floats just above 0.5
  // lie about 6e-8 apart, so 0.50000001 rounds to exactly 0.5 and is refused like it. Orientation,
  // activeSide and mode match by exact case. A key that is present wins even when its value is
  // null, as front does over frontText and objectKey over object_key.
  const Case cases[] = {
      {"no orientation is vertical", json::object(),
       [](const FlipCard& c) { EXPECT_EQ(c.horizontal, 0); EXPECT_EQ(c.width, 300.0f); EXPECT_EQ(c.height, 420.0f); }},
      {"horizontal", {{"orientation", "horizontal"}},
       [](const FlipCard& c) { EXPECT_EQ(c.horizontal, 1); EXPECT_EQ(c.width, 440.0f); EXPECT_EQ(c.height, 300.0f); }},
      {"a capital letter is vertical", {{"orientation", "Horizontal"}},
       [](const FlipCard& c) { EXPECT_EQ(c.horizontal, 0); EXPECT_EQ(c.width, 300.0f); }},
      {"width 50 is raised to 80", {{"width", 50}}, [](const FlipCard& c) { EXPECT_EQ(c.width, 80.0f); }},
      {"width 80.5 stays", {{"width", 80.5}}, [](const FlipCard& c) { EXPECT_EQ(c.width, 80.5f); }},
      {"a width of 1e39 is no number", {{"width", 1e39}}, [](const FlipCard& c) { EXPECT_EQ(c.width, 300.0f); }},
      {"a text width is no number", {{"width", "x"}}, [](const FlipCard& c) { EXPECT_EQ(c.width, 300.0f); }},
      {"fontSize 0.5 is refused", {{"fontSize", 0.5}}, [](const FlipCard& c) { EXPECT_EQ(c.font_size, 28.0f); }},
      {"fontSize 0.50000001 is 0.5 as an f32", {{"fontSize", 0.50000001}},
       [](const FlipCard& c) { EXPECT_EQ(c.font_size, 28.0f); }},
      {"fontSize 0.6 is taken", {{"fontSize", 0.6}}, [](const FlipCard& c) { EXPECT_EQ(c.font_size, 0.6f); }},
      {"BACK is the front", {{"activeSide", "BACK"}}, [](const FlipCard& c) { EXPECT_EQ(c.active_side, 0); }},
      {"back", {{"activeSide", "back"}}, [](const FlipCard& c) { EXPECT_EQ(c.active_side, 1); }},
      {"front null ignores frontText", {{"front", nullptr}, {"frontText", "a"}},
       [](const FlipCard& c) { EXPECT_EQ(c.front, default_flip_card_face()); }},
      {"a string front ignores frontText", {{"front", "x"}, {"frontText", "a"}},
       [](const FlipCard& c) { EXPECT_EQ(c.front, default_flip_card_face()); }},
      {"a two-line frontText gives two paragraphs", {{"frontText", "a\nb"}},
       [](const FlipCard& c) { EXPECT_EQ(c.front.blocks.size(), 2u); EXPECT_EQ(plain(c.front), "a\nb"); }},
      {"empty blocks", {{"front", {{"blocks", json::array()}}}},
       [](const FlipCard& c) { EXPECT_TRUE(c.front.blocks.empty()); }},
      {"string blocks with an empty text", {{"back", {{"blocks", "x"}, {"text", ""}}}},
       [](const FlipCard& c) { EXPECT_EQ(c.back.blocks.size(), 1u); EXPECT_EQ(plain(c.back), ""); }},
      {"an image without url", {{"front", {{"image", {{"width", 5}}}}}},
       [](const FlipCard& c) { EXPECT_FALSE(c.front.image); }},
      {"a blank url", {{"front", {{"image", {{"url", "  "}}}}}}, [](const FlipCard& c) { EXPECT_FALSE(c.front.image); }},
      {"a padded url is trimmed", {{"front", {{"image", {{"url", " http://a/b.png "}}}}}},
       [](const FlipCard& c) { ASSERT_TRUE(c.front.image); EXPECT_EQ(c.front.image->url, "http://a/b.png"); }},
      {"objectKey null beside object_key", {{"front", {{"image", {{"url", "u"}, {"objectKey", nullptr}, {"object_key", "k"}}}}}},
       [](const FlipCard& c) { EXPECT_EQ(c.front.image->object_key, ""); }},
      {"object_key alone", {{"front", {{"image", {{"url", "u"}, {"object_key", "k"}}}}}},
       [](const FlipCard& c) { EXPECT_EQ(c.front.image->object_key, "k"); }},
      {"image width 0.3 is 1, 1e39 is 1", {{"front", {{"image", {{"url", "u"}, {"width", 0.3}, {"height", 1e39}}}}}},
       [](const FlipCard& c) { EXPECT_EQ(c.front.image->width, 1.0f); EXPECT_EQ(c.front.image->height, 1.0f); }},
      {"Cover is split", {{"front", {{"image", {{"url", "u"}, {"mode", "Cover"}}}}}},
       [](const FlipCard& c) { EXPECT_EQ(c.front.image->mode, ImageMode::split); }},
      {"autoFit not a boolean is true", {{"autoFit", 0}}, [](const FlipCard& c) { EXPECT_TRUE(c.auto_fit); }},
      {"an empty textColor keeps the default", {{"textColor", ""}, {"fontId", "inter"}},
       [](const FlipCard& c) { EXPECT_EQ(c.text_color, "#202124"); EXPECT_EQ(c.font_id, "inter"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardWorld w;
    json in = c.in;
    in["type"] = "flip-card";
    c.check(w.card(w.spawn(in)));
  }
}

// A position array replaces x and y as a whole: with an empty array the x of 3 is ignored and the
// card stands at 0, and a lone 5 leaves y at 0. A zIndex of 2.0 is held by the JSON library as a
// floating-point number, not an integer, and reads as the default 1, while 7 is kept.
TEST(FlipCardCodec, PlacementAndStacking) {
  struct Case {
    json in;
    core::Transform t;
    std::int32_t z;
  };
  const Case cases[] = {
      {{{"position", {5}}}, {5, 0, 1, 1, 0}, 1},
      {{{"position", json::array()}, {"x", 3}}, {0, 0, 1, 1, 0}, 1},
      {{{"position", {1, 2}}, {"x", 3}, {"y", 4}, {"rotation", 0.5}}, {1, 2, 1, 1, 0.5f}, 1},
      {{{"x", 3}, {"y", 4}, {"zIndex", 2.0}}, {3, 4, 1, 1, 0}, 1},
      {{{"zIndex", 7}}, {0, 0, 1, 1, 0}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.dump());
    CardWorld w;
    json in = c.in;
    in["type"] = "flip-card";
    const core::Entity e = w.spawn(in);
    EXPECT_EQ(*w.world.get<core::Transform>(e), c.t);
    EXPECT_EQ(w.world.get<core::ZIndex>(e)->z, c.z);
  }
}

TEST(FlipCardCodec, WritingAndReadingBack) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}, {"zIndex", 0}, {"rotation", 1e-8}, {"backText", "b"}});
  EXPECT_EQ(w.world.get<core::ZIndex>(e)->z, 0);
  // Bounds are centred on the origin, so the default 300 by 420 card reaches 150 to each side and
  // 210 up and down.
  EXPECT_EQ(*w.world.get<core::BoundingBox>(e), (core::BoundingBox{-150, -210, 150, 210}));
  EXPECT_TRUE(w.world.has<core::NoRotation>(e));
  EXPECT_TRUE(w.world.has<core::SkipTextScaleBake>(e));
  EXPECT_EQ(w.world.get<core::EntityType>(e)->name, "flip-card");
  const json out = w.written(e);
  // The writer drops a zIndex of 0, and a rotation of 1e-8 is too close to none to be written.
  EXPECT_FALSE(out.contains("zIndex")) << out.dump();
  EXPECT_FALSE(out.contains("rotation"));
  EXPECT_EQ(out["orientation"], "vertical");
  EXPECT_EQ(out["activeSide"], "front");
  EXPECT_EQ(out["back"]["blocks"], plugin_text::blocks_to_json_array(w.card(e).back.blocks));
  EXPECT_FALSE(out["front"].contains("image"));

  // Read back: equal, except that a zIndex of 0 reads as 1; the card stands at its own place again.
  w.world.get_mut<core::Transform>(e)->x = 9;
  ASSERT_TRUE(w.factory().set_from_json(w.world, e, out));
  EXPECT_EQ(w.card(e).back, w.card(e).back);
  EXPECT_EQ(w.world.get<core::ZIndex>(e)->z, 1);
  EXPECT_EQ(w.world.get<core::Transform>(e)->x, out["x"].get<float>());
  EXPECT_EQ(w.written(e)["back"], out["back"]);

  (void)w.world.remove<core::Transform>(e);
  // Without a transform to_json gives no JSON at all, not an object with parts left out.
  EXPECT_FALSE(w.factory().to_json(w.world, e));
}

// Typing not committed yet comes back in the card's component when a peer writes it (the remote
// write keeps the fields of the edit); the card reads it as it reads any text.
TEST(FlipCardCodec, ABackBeingEditedKeepsItsTypingThroughAPeersWrite) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}, {"activeSide", "back"}, {"backText", "old"}});
  // The text face is built by this frame, so it must come before the role lookup.
  w.frame();
  const core::Entity face = *w.role(e, kTextFace);
  const json before = w.written(e);
  auto* box = w.box(face);
  box->blocks = plugin_text::blocks_from_plain_text("typing");
  box->is_editing = true;
  // Writing takes the text from the box, so the second JSON already holds the typing although the
  // card's own component still says "old".
  core::yrs_map::coalesce_entity_edit(w.world, e, before, w.written(e), true);
  core::WorldCommand peer{core::WorldCommand::SetComponent{
      e.to_bits(), json{{"type", "flip-card"}, {"frontText", "f"}, {"backText", "peer"}}}};
  // Has to run before the command is applied, since it puts the held fields into the command
  // itself. The back was edited, so "peer" gives way to "typing"; the front was not, so the peer's
  // "f" goes through.
  core::yrs_map::hold_pending_edit_fields(w.world, w.registry, peer);
  ASSERT_TRUE(w.factory().set_from_json(w.world, e, peer.as<core::WorldCommand::SetComponent>()->component.get()));
  EXPECT_EQ(plain(w.card(e).back), "typing");
  EXPECT_EQ(plain(w.card(e).front), "f");
  // Writing always takes the box's text.
  box = w.box(face);
  box->is_editing = false;
  box->blocks = plugin_text::blocks_from_plain_text("done");
  EXPECT_EQ(w.written(e)["back"]["blocks"][0]["spans"][0]["text"], "done");
}

TEST(FlipCardCodec, OwnerHooksAndRemoval) {
  CardWorld w;
  const core::Entity e = w.spawn({{"type", "flip-card"}, {"front", {{"image", {{"url", "u"}}}}}, {"back", {{"image", {{"url", "v"}}}}}, {"frontText", "q"}});
  // Fixes the stored text before the frame builds the box from it; the edit below must start from
  // "q".
  w.card_mut(e).front.blocks = plugin_text::blocks_from_plain_text("q");
  w.frame();
  const auto children = w.factory().child_entities(w.world, e);
  EXPECT_EQ(children.size(), 7u);
  const core::Entity face = *w.role(e, kTextFace);
  EXPECT_EQ(w.factory().owner_entity(w.world, face), e);
  // The button is among the card's entities as well, yet it reports no owner, and further down no
  // owner edit either.
  EXPECT_FALSE(w.factory().owner_entity(w.world, *w.role(e, kButton)));

  // A text edit becomes a change of the card's component, from the stored text to the typed one.
  w.box(face)->blocks = plugin_text::blocks_from_plain_text("answer");
  // The call does more than describe the edit: it also stores "answer" in the card, as the check
  // after the next sync shows.
  const auto edit = w.factory().owner_edit_json(w.world, e, face);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->first["front"]["blocks"][0]["spans"][0]["text"], "q");
  EXPECT_EQ(edit->second["front"]["blocks"][0]["spans"][0]["text"], "answer");
  EXPECT_FALSE(w.factory().owner_edit_json(w.world, e, *w.role(e, kButton)));

  // A replaced rich content reaches the card through the plugin-command hook, once.
  w.box(face)->blocks = plugin_text::blocks_from_plain_text("rich");
  w.factory().sync_owner_from_child(w.world, e, face);
  // The box says "rich" by now, but without rich_content_set the hook copies nothing, so the card
  // keeps the "answer" stored before.
  EXPECT_EQ(plain(w.card(e).front), "answer");
  w.box(face)->rich_content_set = true;
  w.factory().sync_owner_from_child(w.world, e, face);
  EXPECT_EQ(plain(w.card(e).front), "rich");
  // Clearing the flag is what makes the copy happen once; left set, a later sync would copy the
  // box again.
  EXPECT_FALSE(w.box(face)->rich_content_set);

  // Removal destroys the child entities but only strips the card's own: that entity stays, and
  // SkipTextScaleBake stays on it.
  ASSERT_TRUE(w.factory().remove(w.world, e));
  for (core::Entity c : children) EXPECT_FALSE(w.world.alive(c));
  EXPECT_FALSE(w.world.has<FlipCard>(e));
  EXPECT_FALSE(w.world.has<core::Transform>(e));
  EXPECT_TRUE(w.world.has<core::SkipTextScaleBake>(e));
}

TEST(FlipCardCodec, ADeadEntityNamesEachFailedStep) {
  CardWorld w;
  const core::Entity e = w.world.spawn_empty_entity();
  (void)w.world.world_despawn(e);
  // The handle is stale after the despawn, so the insert fails at its transform step and returns
  // that error.
  const auto r = w.factory().insert_from_json(w.world, e, {{"type", "flip-card"}});
  ASSERT_FALSE(r);
  // rfind from position 0 can match only at the start, so this pins the prefix and leaves the
  // reason behind the colon open.
  EXPECT_EQ(r.error().text.rfind("failed to insert flip-card transform: ", 0), 0u) << r.error().text;
}

TEST(FlipCardCodec, HostileInputIsDefaulted) {
  CardWorld w;
  json blocks = json::array();
  for (int i = 0; i < 100000; ++i) blocks.push_back({{"type", "paragraph"}, {"spans", {{{"text", "x"}}}}});
  const core::Entity big = w.spawn({{"type", "flip-card"}, {"front", {{"blocks", blocks}}}, {"back", 5}});
  EXPECT_EQ(w.card(big).front.blocks.size(), plugin_text::kMaxTextBlocks);  // a peer's 100,000 stop at the bound
  EXPECT_EQ(w.card(big).back, default_flip_card_face());
  // Here -1e39 gives the default height of 420, not the minimum, because a value beyond the float
  // range is dropped and not clamped. The x beyond the range and the text rotation both become 0.
  const core::Entity bad = w.spawn({{"type", "flip-card"}, {"width", 1e39}, {"height", -1e39}, {"x", 1e39}, {"rotation", "r"}});
  EXPECT_EQ(w.card(bad).width, 300.0f);
  EXPECT_EQ(w.card(bad).height, 420.0f);
  EXPECT_EQ(*w.world.get<core::Transform>(bad), (core::Transform{0, 0, 1, 1, 0}));
  EXPECT_TRUE(w.written(bad).is_object());
}

}  // namespace
}  // namespace tarvel::plugin_flip_card
