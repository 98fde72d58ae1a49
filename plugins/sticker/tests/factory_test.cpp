// The "sticker" component through the registry: reading a note's map into
// its components, writing it back, taking it off, the change hook and the
// reaction list operations.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "board.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/factory.hpp"
#include "tarvel/plugins/sticker/reactions.hpp"
#include "tarvel/plugins/svg/atlas_preload.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/utils/log.hpp"

namespace {

using namespace sticker_test;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;
using plugin_shape_element::Shadow;
using plugin_sticker::Color;
using plugin_text::TextBoxContent;

// The tolerance is about half of one 8-bit step (1 / 255 = 0.0039), so 0.682 matches hex AE, 174 /
// 255, but a neighbouring byte value fails.
void expect_color(const Color& got, const Color& want, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 0.002f) << what << " channel " << i;
}

// Collects the warnings logged while it lives.
struct Warnings {
  // Declared before previous, because initialising previous installs a sink that writes into this
  // vector.
  std::vector<std::string> seen;
  // Installing the sink returns the one it replaces, kept for the destructor. The lambda holds
  // this, so the object must stay where it was made.
  utils::LogSink previous = utils::set_log_sink([this](utils::LogLevel level, std::string_view, std::string_view m) {
    if (level == utils::LogLevel::Warn) seen.emplace_back(m);
  });
  // Puts back the sink found at construction. Nested collectors therefore unwind correctly when
  // destroyed in reverse order, as scopes do.
  ~Warnings() { utils::set_log_sink(previous); }
};

// Pins down the whole set of defaults, including which components a note gets and which it does
// not. Other tests here work out their numbers from these.
TEST(StickerReader, TypeOnlyGivesTheDefaultNote) {
  Board b;
  const auto e = b.spawn(json{{"type", "sticker"}});
  EXPECT_EQ(b.get<core::Transform>(e), (core::Transform{0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(b.get<Geometry>(e), Geometry::sized(GeometryKind::Rect, 160, 180));
  // The box is centred on the entity: half of 160 and half of 180 on either side.
  EXPECT_EQ(b.get<core::BoundingBox>(e), (core::BoundingBox{-80, -90, 80, 90}));
  const Fill& fill = b.get<Fill>(e);
  EXPECT_EQ(fill.kind, plugin_shape_element::kFillSolid);
  expect_color(fill.color, {1.0f, 0.969f, 0.682f, 1.0f}, "fill");
  const Shadow& s = b.get<Shadow>(e);
  // The blur of 24 is 15% of the shorter side, 160, the same rule that resizing follows.
  EXPECT_EQ(s, (Shadow{{0, 0, 0, 0.15f}, -4.0f, 2.0f, 24.0f, 0.8f, 1.3f}));
  const TextBoxContent& c = b.get<TextBoxContent>(e);
  EXPECT_FLOAT_EQ(c.box_width, 137.6f);  // 160 - 2 * 11.2
  // The height loses the same inset of 11.2, 7% of the shorter side, at top and bottom: 180 - 22.4
  // = 157.6.
  EXPECT_FLOAT_EQ(*c.box_height, 157.6f);
  // An empty note takes its working font size from the box: 0.7 × 157.6 = 110.32. The authored
  // size stays 16 and takes over once the note has text.
  EXPECT_FLOAT_EQ(c.base_font_size, 110.32f);
  EXPECT_FLOAT_EQ(c.authored_base_font_size, 16.0f);
  EXPECT_EQ(c.padding, 0.0f);
  EXPECT_TRUE(c.centered && c.needs_layout && c.auto_fit_keeps_words);
  EXPECT_EQ(c.auto_fit, plugin_text::AutoFitMode::ShrinkToFit);
  EXPECT_EQ(c.min_font_size, 1.0f);
  EXPECT_EQ(c.max_font_size, 4000.0f);
  EXPECT_EQ(c.alignment, plugin_text::TextAlign::Center);
  EXPECT_EQ(c.vertical_align, plugin_text::VerticalAlign::Center);
  EXPECT_EQ(b.get<core::ZIndex>(e), (core::ZIndex{1, core::kNormalLayer}));
  EXPECT_TRUE(b.get<plugin_sticker::StickerReactions>(e).entries.empty());
  EXPECT_EQ(b.get<core::EntityType>(e).name, "sticker");
  for (const bool has : {b.world.has<plugin_sticker::StickerMarker>(e), b.world.has<core::Connectable>(e),
                         b.world.has<core::NoRotation>(e), b.world.has<core::SkipTextScaleBake>(e),
                         b.world.has<core::ElementMarker>(e), b.world.has<plugin_text::TextBoxLinks>(e),
                         b.world.has<plugin_sticker::StickerAuthorLink>(e),
                         b.world.has<plugin_sticker::StickerReactionLink>(e)}) {
    EXPECT_TRUE(has);
  }
  // An owner comes from the author id, which this map lacks.
  EXPECT_FALSE(b.world.has<core::EntityOwner>(e));
  EXPECT_FALSE(b.world.has<plugin_shape_element::Stroke>(e));
  // A note without reactions asks for the icon atlas alone; the emoji atlas joins the list with
  // the first note that has reactions.
  EXPECT_EQ(b.world.resources().get<plugin_svg::AtlasPreloadList>()->paths,
            std::vector<std::string>{"/assets/svg/icons.atlas"});
}

TEST(StickerReader, ValuesOfTheMap) {
  struct Case {
    const char* name;
    json map;
    // 11.2 is the default inset, expected wherever the map gives no usable padding.
    float padding;        // the inset on each side
    Color color;          // the fill
    Color text;           // the text box colour
    std::int32_t z;
  };
  const Color yellow{1.0f, 0.969f, 0.682f, 1.0f};
  const Color grey{0.1f, 0.1f, 0.1f, 1.0f};
  // A padding of 0.2 is taken as world units, leaving 160 - 0.4 = 159.6 of width, while 0.1 falls
  // back to the default. "FFF" is read as the number 0x000FFF, so red is 0, green 0F and blue FF.
  // A colour object without "g" keeps the default's 0.969. Eight digits end in alpha for the fill,
  // but the text colour uses the last six, so AA is dropped and alpha is 1. A zIndex too large
  // stops at the 32-bit maximum, one given as text is ignored, and "z" serves when zIndex is
  // absent.
  const std::vector<Case> cases{
      {"padding 0.1 ignored", {{"padding", 0.1}}, 11.2f, yellow, grey, 1},
      {"padding 0.2 used", {{"padding", 0.2}}, 0.2f, yellow, grey, 1},
      {"three digits are a number", {{"color", "FFF"}}, 11.2f, {0.0f, 0.059f, 1.0f, 1.0f}, grey, 1},
      {"eight digits are RGBA", {{"color", "#11223380"}}, 11.2f, {0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 0x80 / 255.f}, grey, 1},
      {"colour object", {{"color", {{"r", 0.5}, {"b", 0.25}}}}, 11.2f, {0.5f, 0.969f, 0.25f, 1.0f}, grey, 1},
      {"not hex", {{"color", "yellowish"}}, 11.2f, yellow, grey, 1},
      {"eight-digit text colour", {{"textColor", "#AABBCCDD"}}, 11.2f, yellow, {0xBB / 255.f, 0xCC / 255.f, 0xDD / 255.f, 1}, 1},
      {"zIndex saturates", {{"zIndex", 1e12}}, 11.2f, yellow, grey, 2147483647},
      {"zIndex string", {{"zIndex", "9"}}, 11.2f, yellow, grey, 1},
      {"z without zIndex", {{"z", 7}}, 11.2f, yellow, grey, 7},
  };
  for (const auto& c : cases) {
    // A new board for each case, so nothing carries over between them.
    Board b;
    const auto e = b.spawn(c.map);
    const auto& box = b.get<TextBoxContent>(e);
    EXPECT_FLOAT_EQ(box.box_width, 160.0f - 2.0f * c.padding) << c.name;
    expect_color(b.get<Fill>(e).color, c.color, c.name);
    expect_color({box.color.r, box.color.g, box.color.b, box.color.a}, c.text, c.name);
    EXPECT_EQ(b.get<core::ZIndex>(e).z, c.z) << c.name;
  }
}

TEST(StickerReader, TextAuthorAndReactions) {
  Board b;
  // The name has outer spaces to trim. Of the three reactions, the first has no emoji and the
  // second no display name.
  const auto e = b.spawn(json{{"text", "one\ntwo"},
                              {"authorUserId", "u1"},
                              {"authorDisplayName", "  Ann  "},
                              {"reactions", json::array({json{{"userId", "x"}},
                                                         json{{"emoji", "🔥"}, {"userId", "u2"}},
                                                         json{{"emoji", "👍"}, {"userId", "u3"}, {"displayName", "Bo"}}})}});
  const auto& c = b.get<TextBoxContent>(e);
  EXPECT_EQ(c.blocks.size(), 2u);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(c.blocks), "one\ntwo");
  EXPECT_FLOAT_EQ(c.base_font_size, 16.0f);  // text present: the authored size
  EXPECT_EQ(b.get<plugin_sticker::StickerAuthor>(e), (plugin_sticker::StickerAuthor{"u1", "Ann"}));
  // The author id is stored twice, as the author and as the entity's owner, which the privacy
  // filter looks at.
  EXPECT_EQ(b.get<core::EntityOwner>(e).user_id, "u1");
  const auto& r = b.get<plugin_sticker::StickerReactions>(e).entries;
  ASSERT_EQ(r.size(), 2u);  // the one without emoji is dropped
  // Without a display name the user id stands in for it.
  EXPECT_EQ(r[0], (plugin_sticker::ReactionEntry{"🔥", "u2", "u2"}));
  EXPECT_EQ(r[1], (plugin_sticker::ReactionEntry{"👍", "u3", "Bo"}));

  // A second note asks for the same atlases: each path is listed once.
  (void)b.spawn(json{{"reactions", json::array({json{{"emoji", "🔥"}}})}});
  // The list lives in the world, not in a note, and keeps the order of the first requests.
  EXPECT_EQ(b.world.resources().get<plugin_svg::AtlasPreloadList>()->paths,
            (std::vector<std::string>{"/assets/svg/icons.atlas", "/assets/emoji/smiles/emoji.atlas"}));
}

// A change from the host must not undo what the client has worked out or is in the middle of: font
// sizes, an open edit, and links to entities made for drawing.
TEST(StickerReader, ReReadKeepsFontSizesEditingAndLinks) {
  Board b;
  const auto e = b.spawn(json{{"text", "hi"}});
  auto* c = b.world.get_mut<TextBoxContent>(e);
  // Both sizes are set by hand to values the map would not give, so a reread that recalculated
  // them would show.
  c->base_font_size = 42.0f;
  c->authored_base_font_size = 30.0f;
  c->is_editing = true;
  const core::Entity label = b.world.spawn_empty_entity();
  b.world.get_mut<plugin_sticker::StickerAuthorLink>(e)->label = label;
  b.world.get_mut<plugin_sticker::StickerReactionLink>(e)->reaction_row_space = 5.0f;
  // The map holds a fontSize of 99, which must lose to the 30 already on the note, while the new
  // text and x do apply.
  ASSERT_TRUE(b.set_json(e, json{{"text", "hello"}, {"fontSize", 99}, {"x", 500}}));
  const auto& after = b.get<TextBoxContent>(e);
  EXPECT_EQ(after.base_font_size, 42.0f);
  EXPECT_EQ(after.authored_base_font_size, 30.0f);
  EXPECT_TRUE(after.is_editing);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(after.blocks), "hello");
  EXPECT_EQ(b.get<plugin_sticker::StickerAuthorLink>(e).label, label);
  EXPECT_EQ(b.get<plugin_sticker::StickerReactionLink>(e).reaction_row_space, 5.0f);
  EXPECT_EQ(b.get<core::Transform>(e).x, 500.0f);  // a change places the note by its own x again
}

// A fill kind this client does not know still gives a whole, drawn note.
TEST(StickerReader, UnknownFillTypeReadsAsSolidWithAWarning) {
  Board b;
  Warnings w;
  const auto e = b.spawn(json{{"fillType", "conic"}, {"color", "#336699"}});
  const Fill& fill = b.get<Fill>(e);
  EXPECT_EQ(fill.kind, plugin_shape_element::kFillSolid);
  expect_color(fill.color, {0x33 / 255.f, 0x66 / 255.f, 0x99 / 255.f, 1.0f}, "fill");
  EXPECT_TRUE(b.world.has<TextBoxContent>(e) && b.world.has<Geometry>(e) && b.world.has<core::Transform>(e));
  // One warning for the note, and it names the unknown kind.
  ASSERT_EQ(w.seen.size(), 1u);
  EXPECT_NE(w.seen[0].find("conic"), std::string::npos);
  // The unknown kind is not preserved: the note is now solid, and a solid fill is written without
  // fillType.
  EXPECT_EQ(b.to_json(e).count("fillType"), 0u);

  // A numeric fillType is no string: a solid fill without a warning.
  Warnings quiet;
  (void)b.spawn(json{{"fillType", 3}});
  // While the inner collector lives it receives the messages in place of w, so the earlier warning
  // cannot show up here.
  EXPECT_TRUE(quiet.seen.empty());
}

// A known gradient is read first. Then one note gets several bad values at once, each handled
// without spoiling the others.
TEST(StickerReader, GradientsAndBadValues) {
  Board b;
  const auto e = b.spawn(json{{"fillType", "radial"}, {"fillColorEnd", "#000000"}, {"fillAngle", 1.5}});
  EXPECT_EQ(b.get<Fill>(e).kind, plugin_shape_element::kGradientRadial);
  EXPECT_EQ(b.get<Fill>(e).angle, 1.5f);

  // Created after the gradient note, so it counts the second spawn alone.
  Warnings w;
  const std::string long_id(1000, 'a');
  json reactions = json::array();
  // Distinct user ids make each entry a separate reaction, so the list is cut by its length and
  // not by merging duplicates.
  for (int i = 0; i < 1005; ++i) reactions.push_back(json{{"emoji", "x"}, {"userId", std::to_string(i)}});
  const auto bad = b.spawn(json{{"width", -5},
                                {"height", 1e9},
                                {"fontSize", "big"},
                                {"alignment", 3},
                                {"authorUserId", long_id},
                                {"reactions", reactions}});
  // Numbers out of range are clamped to the nearest allowed side: -5 becomes 1 and 1e9 the
  // maximum.
  EXPECT_EQ(b.get<Geometry>(bad), Geometry::sized(GeometryKind::Rect, 1.0f, core::kMaxElementSide));
  EXPECT_EQ(b.get<TextBoxContent>(bad).authored_base_font_size, 16.0f);
  EXPECT_EQ(b.get<TextBoxContent>(bad).alignment, plugin_text::TextAlign::Center);
  EXPECT_EQ(b.get<plugin_sticker::StickerAuthor>(bad).user_id.size(), plugin_sticker::kMaxAuthorBytes);
  EXPECT_EQ(b.get<plugin_sticker::StickerReactions>(bad).entries.size(), plugin_sticker::kMaxReactions);
  // Clamping and cutting warn, while values of the wrong type, such as the font size "big" and the
  // alignment 3, become defaults silently. The reaction list warns once, not once for each entry
  // it drops.
  EXPECT_EQ(w.seen.size(), 4u);  // width, height, the author id and the reaction list
}

TEST(StickerWriter, WritesTheNoteBack) {
  Board b;
  const auto plain = b.spawn(json{{"color", "#FFFFFF"}, {"x", 10}, {"y", -20}});
  const json out = b.to_json(plain);
  EXPECT_EQ(out["color"], "#FFFFFF");
  EXPECT_EQ(out["type"], "sticker");
  EXPECT_EQ(out["x"], 10.0);
  EXPECT_EQ(out["y"], -20.0);
  EXPECT_EQ(out["width"], 160.0);
  // Written as 0 although the text is inset by 11.2: the inset is part of the text box's size, not
  // its padding.
  EXPECT_EQ(out["padding"], 0.0);
  // The default grey 0.1 × 255 = 25.5 is truncated to 25, hex 19.
  EXPECT_EQ(out["textColor"], "#191919");
  EXPECT_EQ(out["alignment"], "center");
  EXPECT_EQ(out["verticalAlign"], "middle");
  EXPECT_EQ(out["zIndex"], 1);
  // Optional keys are left out when they would say nothing: no author, no reactions, a solid fill,
  // no text.
  for (const char* k : {"authorUserId", "authorDisplayName", "reactions", "fillType", "fillColorEnd", "fillAngle", "blocks"}) {
    EXPECT_EQ(out.count(k), 0u) << k;
  }
  // The default yellow truncates 0.682 × 255 = 173.9 to AD.
  EXPECT_EQ(b.to_json(b.spawn(json::object()))["color"], "#FFF7AD");

  const auto named = b.spawn(json{{"authorDisplayName", "Ann"}, {"text", "a"}, {"fillType", "linear"},
                                  {"reactions", json::array({json{{"emoji", "🔥"}, {"userId", "u"}}})}});
  const json n = b.to_json(named);
  // A name without an id is written alone; no empty id is added.
  EXPECT_EQ(n.count("authorUserId"), 0u);
  EXPECT_EQ(n["authorDisplayName"], "Ann");
  EXPECT_EQ(n["fillType"], "linear");
  // The display name was filled in from the user id on reading, so it now appears in the output
  // although the input had none.
  EXPECT_EQ(n["reactions"], json::array({json{{"emoji", "🔥"}, {"userId", "u"}, {"displayName", "u"}}}));
  EXPECT_TRUE(n["blocks"].is_array());

  // Read back, the written map gives the same map.
  const auto again = b.spawn(n);
  // nlohmann::json sorts object keys, so equal maps give equal dumps. Reading and writing has to
  // be stable after the first pass, even though that pass adds defaults.
  EXPECT_EQ(b.to_json(again).dump(), n.dump());

  (void)b.world.remove<TextBoxContent>(named);
  // A note that has lost its text content cannot be written, and the writer returns nothing
  // instead of a partial map.
  EXPECT_FALSE(b.set.components.lookup("sticker")->to_json(b.world, named));
}

// Drawn helper entities belong to the note through its reaction link, so taking the component off
// has to despawn them but leave the note's own entity alive.
TEST(StickerWriter, RemoveDespawnsBadgesAndIsHarmlessTwice) {
  Board b;
  const auto e = b.spawn(json::object());
  auto& link = *b.world.get_mut<plugin_sticker::StickerReactionLink>(e);
  std::vector<core::Entity> made;
  for (int i = 0; i < 3; ++i) {
    const auto badge = b.world.spawn_empty_entity();
    const auto icon = b.world.spawn_empty_entity();
    (void)b.world.insert(icon, core::Parent{badge});
    // The link names the badge but not its icon. The icon is tied to the badge by Parent alone, so
    // removal must reach children as well.
    link.badges.emplace_back("e" + std::to_string(i), badge);
    made.insert(made.end(), {badge, icon});
  }
  const auto button = b.world.spawn_empty_entity();
  // The button is kept apart from the badge list and needs its own despawn.
  link.extra_button = button;
  made.push_back(button);
  ASSERT_TRUE(b.set.components.lookup("sticker")->remove(b.world, e));
  for (const auto m : made) EXPECT_FALSE(b.world.alive(m));
  EXPECT_TRUE(b.world.alive(e));
  EXPECT_FALSE(b.world.has<plugin_sticker::StickerMarker>(e));
  EXPECT_FALSE(b.world.has<core::Transform>(e));
  EXPECT_TRUE(b.world.has<plugin_sticker::StickerAuthor>(e));  // not one of the removed kinds
  // The marker and transform are already gone here, and the call must still report success.
  EXPECT_TRUE(b.set.components.lookup("sticker")->remove(b.world, e));
}

TEST(StickerReactions, ToggleAndGroup) {
  using plugin_sticker::ReactionEntry;
  plugin_sticker::StickerReactions r{{{"a", "u1", "U1"}, {"b", "u2", "U2"}}};
  const auto start = r;
  // The first call adds the entry and the second, with the same emoji and user, takes it out, so
  // the pair leaves the list as it was.
  plugin_sticker::sticker_reactions_toggle_entry(r, "c", "u3", "U3");
  plugin_sticker::sticker_reactions_toggle_entry(r, "c", "u3", "U3");
  EXPECT_EQ(r, start);
  // Starting from an entry that exists, the pair removes it and appends it again. The content is
  // the same but the order is now b, a.
  plugin_sticker::sticker_reactions_toggle_entry(r, "a", "u1", "U1");
  plugin_sticker::sticker_reactions_toggle_entry(r, "a", "u1", "U1");
  EXPECT_EQ(r.entries, (std::vector<ReactionEntry>{{"b", "u2", "U2"}, {"a", "u1", "U1"}}));

  // Adds a second user on "b", so its group counts 2 while "a" stays at 1. The groups come out in
  // the order b, a, like the entries.
  plugin_sticker::sticker_reactions_push(r, {"b", "u9", "U9"});
  EXPECT_EQ(plugin_sticker::group_reactions_by_emoji(r.entries),
            (std::vector<std::pair<std::string, std::uint32_t>>{{"b", 2}, {"a", 1}}));
  EXPECT_EQ(plugin_text::blocks_to_plain_text(plugin_sticker::stack_default_title_blocks()), "Sticky stack");
}

}  // namespace
