// File cards through the plugin set's registry: the "file" JSON read and written, the fill
// patch, the behaviour's bounds and resize rule, the layout of the badge and captions, the tool.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/file/behavior.hpp"
#include "tarvel/plugins/file/components.hpp"
#include "tarvel/plugins/file/factory.hpp"
#include "tarvel/plugins/file/layout_system.hpp"
#include "tarvel/plugins/file/register.hpp"
#include "tarvel/plugins/file/tool.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_file {
namespace {

using nlohmann::json;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::Stroke;
using plugin_text::TextBoxContent;

// One card in its own world, with the file plugin registered. Member order matters: card is
// spawned from world and factory refers into set, so those two must be built first.
struct Board {
  scene::PluginSet set = [] {
    scene::PluginSet s = scene::plugin_set_new();
    register_file(s, scene::Tools::with);
    return s;
  }();
  core::World world;
  core::ToolState state;
  core::Entity card = world.spawn_empty_entity();
  const core::ComponentFactory& factory = *set.components.lookup("file");

  core::ApplyResult read(const json& j) { return factory.insert_from_json(world, card, j); }
  const FileElement& record() const { return *world.get<FileElement>(card); }
  void lay_out() {
    for (auto& s : set.world_systems) s->run(world, state);
  }
};

// The tolerance is smaller than one step of an 8-bit channel, 1/255 or about 0.0039, so colours
// one step apart still count as different.
bool near_color(const Color& a, const Color& b) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(a[i] - b[i]) > 1e-3f) return false;
  return true;
}

TEST(FileCardReading, NullGivesTheDefaultCard) {
  Board b;
  // JSON null is read as a card with no members, not refused. The 120 by 140 card is centred on
  // its origin, so its sides lie at 60 and 70, and the box reaches one point further.
  ASSERT_TRUE(b.read(nullptr));
  EXPECT_EQ(b.record().label, "DOC");
  EXPECT_TRUE(b.record().file_name.empty());
  EXPECT_EQ(b.record().size_bytes, 0u);
  EXPECT_EQ(*b.world.get<core::BoundingBox>(b.card), (core::BoundingBox{-61, -71, 61, 71}));
  EXPECT_EQ(*b.world.get<Geometry>(b.card), Geometry::document(120, 140, 60));
  EXPECT_EQ(b.world.get<Fill>(b.card)->color, (Color{1, 1, 1, 1}));
  EXPECT_EQ(*b.world.get<Stroke>(b.card), (Stroke{{0, 0, 0, 1}, 2}));
  EXPECT_EQ(b.world.get<core::ZIndex>(b.card)->z, 1);
  EXPECT_TRUE(b.world.has<core::NoRotation>(b.card));
  EXPECT_EQ(b.world.get<core::EntityType>(b.card)->name, "file");
  EXPECT_EQ(b.record().label_text_color, (Color{1, 1, 1, 1}));
  EXPECT_EQ(b.record().label_fill_color, (Color{0, 0, 0, 1}));
  // The behaviour entry is first, ahead of the shape's.
  EXPECT_TRUE(b.set.element_behaviors.front().matcher(b.world, b.card));
}

TEST(FileCardReading, LabelsFromNames) {
  // The label is the upper-cased text after the last dot: "x.tar.gz" gives GZ. Outer spaces are
  // dropped, and folders before the name make no difference. A name with no dot, or whose only dot
  // comes first or last, gives none.
  struct Case {
    const char* name;
    std::optional<std::string> label;
  } cases[] = {{"report.final.pdf", "PDF"}, {" notes.txt ", "TXT"}, {"x.tar.gz", "GZ"},   {"Résumé.docx", "DOCX"},
               {"dir/file.docx", "DOCX"},   {"a\\b.png", "PNG"},     {".bashrc", {}},      {"archive.", {}},
               {"README", {}},              {"", {}},                {"..", {}}};
  for (const Case& c : cases) EXPECT_EQ(file_label_from_name(c.name), c.label) << c.name;
  Board b;
  // A name with no usable ending falls back to DOC, but a label that is present is kept even when
  // empty, so the name does not replace it.
  ASSERT_TRUE(b.read({{"fileName", "README"}}));
  EXPECT_EQ(b.record().label, "DOC");
  ASSERT_TRUE(b.read({{"fileName", "a.pdf"}, {"label", ""}}));
  EXPECT_EQ(b.record().label, "");
}

TEST(FileCardReading, FillOpacityZIndexAndSize) {
  // An opacity is a percentage held to 100, so 250 gives 1, and it replaces an alpha written in
  // the colour: #FF000080 alone gives 128/255, with 100 it gives 1. The 0.5 is not a whole number,
  // so the nested fill's 20 is used. An opacity without a colour leaves the default white opaque.
  struct Case {
    json j;
    std::optional<Color> fill;
    std::int32_t z;
    std::uint64_t size;
  } cases[] = {
      {{{"fillColor", "#FF0000"}, {"fillOpacity", 50}}, Color{1, 0, 0, 0.5f}, 1, 0},
      {{{"fillColor", "#FF0000"}, {"fillOpacity", 250}}, Color{1, 0, 0, 1}, 1, 0},
      {{{"fillColor", "#FF000080"}}, Color{1, 0, 0, 128.0f / 255}, 1, 0},
      {{{"fillColor", "#FF000080"}, {"fillOpacity", 100}}, Color{1, 0, 0, 1}, 1, 0},
      {{{"fillColor", "#FF0000"}, {"fillOpacity", 0.5}, {"fill", {{"opacity", 20}}}}, Color{1, 0, 0, 0.2f}, 1, 0},
      {{{"fillOpacity", 30}}, Color{1, 1, 1, 1}, 1, 0},
      {{{"fillColor", "none"}}, std::nullopt, 1, 0},
      {{{"fillColor", "None"}}, Color{1, 1, 1, 1}, 1, 0},
      {{{"fillColor", "transparent"}}, Color{0, 0, 0, 0}, 1, 0},
      {{{"zIndex", 2.0}}, Color{1, 1, 1, 1}, 1, 0},
      {{{"zIndex", 4294967297ll}}, Color{1, 1, 1, 1}, 1, 0},
      {{{"zIndex", -3}}, Color{1, 1, 1, 1}, -3, 0},
      {{{"zIndex", 9223372036854775807ll}}, Color{1, 1, 1, 1}, -1, 0},
      {{{"sizeBytes", -5}}, Color{1, 1, 1, 1}, 1, 0},
      {{{"sizeBytes", 1.5}}, Color{1, 1, 1, 1}, 1, 0},
      {{{"sizeBytes", 18446744073709551615ull}}, Color{1, 1, 1, 1}, 1, 18446744073709551615ull},
  };
  // A zIndex outside 32 bits keeps its low 32 bits, so 9223372036854775807 ends as -1, while 2.0
  // is not an integer and gives the default 1. sizeBytes spans all 64 unsigned bits; a negative or
  // fractional size gives 0.
  for (const Case& c : cases) {
    Board b;
    ASSERT_TRUE(b.read(c.j)) << c.j.dump();
    const auto* fill = b.world.get<Fill>(b.card);
    // "none" leaves the card without a Fill component, unlike "transparent", where it stays with
    // alpha 0. The match is case-sensitive: "None" is no colour, and the card turns out white.
    ASSERT_EQ(fill != nullptr, c.fill.has_value()) << c.j.dump();
    if (fill) {
      EXPECT_TRUE(near_color(fill->color, *c.fill)) << c.j.dump();
    }
    EXPECT_EQ(b.world.get<core::ZIndex>(b.card)->z, c.z) << c.j.dump();
    EXPECT_EQ(b.record().size_bytes, c.size) << c.j.dump();
  }
}

// A peer's place and sides past the element bounds are clamped to them.
TEST(FileCardReading, PlacesAndSidesPastTheBoundsAreClamped) {
  // 3e38 still fits a float and is clamped to the limit, but 1e39 does not, and that x is read as
  // 0 instead. Sides have a lower bound too: -40 and 0 both become 1.
  constexpr float c = core::kMaxWorldCoordinate, side = core::kMaxElementSide;
  const struct {
    json j;
    std::pair<float, float> place, sides;
  } cases[] = {
      {{{"x", 3e38}, {"y", -2e7}, {"width", 1e38}, {"height", 2e5}}, {c, -c}, {side, side}},
      {{{"x", 1e39}, {"y", 12.5}, {"width", -40}, {"height", 0}}, {0, 12.5f}, {1, 1}},
      {{{"width", 300}, {"height", 200}}, {0, 0}, {300, 200}},
  };
  for (const auto& k : cases) {
    Board b;
    ASSERT_TRUE(b.read(k.j)) << k.j;
    const auto& t = *b.world.get<core::Transform>(b.card);
    EXPECT_EQ(std::pair(t.x, t.y), k.place) << k.j;
    const auto& box = *b.world.get<core::BoundingBox>(b.card);
    // The box is the card grown by a point on each side.
    EXPECT_EQ(std::pair(box.width() - 2, box.height() - 2), k.sides) << k.j;
  }
}

TEST(FileCardReading, KeepsTransformAndChildrenAndRemovalDespawnsThem) {
  Board b;
  (void)b.world.insert(b.card, core::Transform{500, 300, 1, 1, 0, 0});
  ASSERT_TRUE(b.read({{"x", 1}, {"y", 2}}));
  EXPECT_EQ(b.world.get<core::Transform>(b.card)->x, 500);
  b.lay_out();
  // A copy, because the reads and the removal below change or take away the record it is compared
  // with.
  const FileElement laid = b.record();
  ASSERT_TRUE(laid.badge_text && laid.badge_shape && laid.name_text && laid.size_text);
  EXPECT_EQ(b.factory.child_entities(b.world, b.card).size(), 4u);
  ASSERT_TRUE(b.read({{"fileName", "b.txt"}}));
  EXPECT_EQ(b.record().badge_text, laid.badge_text);
  EXPECT_EQ(b.record().size_text, laid.size_text);
  // Removal despawns the children but only strips the card: the entity lives on with its
  // EntityType. A second remove finds no record and still succeeds, so callers need not check
  // first.
  ASSERT_TRUE(b.factory.remove(b.world, b.card));
  EXPECT_FALSE(b.world.alive(*laid.badge_text));
  EXPECT_FALSE(b.world.alive(*laid.size_text));
  EXPECT_TRUE(b.world.alive(b.card));
  EXPECT_EQ(b.world.get<core::EntityType>(b.card)->name, "file");
  EXPECT_FALSE(b.world.has<FileElement>(b.card));
  EXPECT_TRUE(b.factory.remove(b.world, b.card));
  Board dead;
  ASSERT_TRUE(dead.world.world_despawn(dead.card).has_value());
  EXPECT_TRUE(dead.read(json::object()).error().text.starts_with("Failed to insert transform: "));
}

TEST(FileCardWriting, SizesFillsAndLabelColoursSurviveARead) {
  // Channels are clamped and then rounded to the nearest of 255 steps: 0.5 is 127.5, written 80;
  // 0.25 is 63.75, written 40; 1.5 and -0.2 become FF and 00. Alpha goes out as a whole
  // percentage, so 0.505 becomes 51. No fill is written as "none" with 0.
  struct Case {
    std::optional<Color> fill;
    std::string text;
    int opacity;
  } cases[] = {{Color{1, 0.5f, 0, 1}, "#FF8000", 100}, {Color{1.5f, -0.2f, 0.25f, 0.505f}, "#FF0040", 51},
               {std::nullopt, "none", 0}};
  for (const Case& c : cases) EXPECT_EQ(fill_color_text(c.fill), std::pair(c.text, c.opacity)) << c.text;

  Board b;
  ASSERT_TRUE(b.read({{"width", 120}, {"height", 140}, {"fileName", "report.pdf"}, {"sizeBytes", 1536},
                      {"labelTextColor", "#102030"}, {"labelFillColor", "#FF8000"}, {"zIndex", 4}}));
  const auto written = b.factory.to_json(b.world, b.card);
  ASSERT_TRUE(written);
  // The written sides are the card's own 120 and 140, not the box's 122 and 142, so repeated saves
  // do not make the card grow.
  EXPECT_EQ((*written)["width"], 120.0);
  EXPECT_EQ((*written)["height"], 140.0);
  EXPECT_EQ((*written)["label"], "PDF");
  EXPECT_EQ((*written)["zIndex"], 4);
  EXPECT_TRUE((*written)["labelFillColor"].is_array());
  // Read again (a reload, a peer's update, an undo): the label colours are kept.
  Board again;
  ASSERT_TRUE(again.read(*written));
  EXPECT_TRUE(near_color(again.record().label_text_color, b.record().label_text_color));
  EXPECT_TRUE(near_color(again.record().label_fill_color, {1, 128.0f / 255, 0, 1}));
  EXPECT_EQ(again.record(), b.record());

  (void)b.world.remove<core::ZIndex>(b.card);
  EXPECT_EQ((*b.factory.to_json(b.world, b.card))["zIndex"], 1);
  (void)b.world.remove<core::BoundingBox>(b.card);
  // Without a BoundingBox there is no size to write, so to_json returns nothing, while
  // file_element_props still answers.
  EXPECT_FALSE(b.factory.to_json(b.world, b.card));
  EXPECT_TRUE(file_element_props(b.world, b.card));
}

TEST(FileCardProps, FileTypeAndThePatch) {
  // A label that is all spaces is passed over: the type comes from the name, and with no ending
  // there either it is FILE. A label with visible text is used as it is, so " X " keeps its
  // spaces.
  struct TypeCase {
    const char* label;
    const char* name;
    const char* type;
  } types[] = {{"PDF", "", "PDF"}, {"  ", "notes.txt", "TXT"}, {"  ", "README", "FILE"}, {" X ", "", " X "}};
  for (const TypeCase& c : types) {
    Board b;
    ASSERT_TRUE(b.read({{"label", c.label}, {"fileName", c.name}}));
    EXPECT_EQ((*file_element_props(b.world, b.card))["fileType"], c.type) << c.label << c.name;
  }
  struct PatchCase {
    // A new colour brings its own alpha, so the half-transparent start turns opaque unless the
    // patch gives an opacity. "#abc" is read as the number 0xABC, giving 00 0A BC, not as
    // shorthand. Text that is no colour, or nine digits, changes nothing, and with "None" the
    // opacity of 10 is dropped as well. A top-level fillColor wins over the nested one.
    Color start;
    json patch;
    Color want;
  } patches[] = {
      {{1, 1, 1, 0.5f}, {{"fillColor", "#00FF00"}}, {0, 1, 0, 1}},
      {{1, 1, 1, 0.5f}, {{"fillColor", "#00FF00"}, {"fillOpacity", 40}}, {0, 1, 0, 0.4f}},
      {{1, 1, 1, 1}, {{"fillColor", "AABBCC80"}}, {0xAA / 255.f, 0xBB / 255.f, 0xCC / 255.f, 0x80 / 255.f}},
      {{1, 1, 1, 1}, {{"fillColor", "#abc"}}, {0, 0x0A / 255.f, 0xBC / 255.f, 1}},
      {{1, 1, 1, 1}, {{"fillColor", "+FFFFFF"}}, {0, 1, 1, 1}},
      {{0.2f, 0.2f, 0.2f, 1}, {{"fillColor", "None"}, {"fillOpacity", 10}}, {0.2f, 0.2f, 0.2f, 1}},
      {{0.2f, 0.2f, 0.2f, 1}, {{"fillColor", "#"}}, {0.2f, 0.2f, 0.2f, 1}},
      {{0.2f, 0.2f, 0.2f, 1}, {{"fillColor", "zz"}}, {0.2f, 0.2f, 0.2f, 1}},
      {{0.2f, 0.2f, 0.2f, 1}, {{"fillColor", "123456789"}}, {0.2f, 0.2f, 0.2f, 1}},
      {{0.2f, 0.2f, 0.2f, 1}, {{"fillOpacity", 250}}, {0.2f, 0.2f, 0.2f, 1}},
      {{0.2f, 0.2f, 0.2f, 1}, {{"fillOpacity", 50.5}}, {0.2f, 0.2f, 0.2f, 1}},
      {{1, 1, 1, 1}, {{"fill", {{"color", "#000000"}, {"opacity", 30}}}}, {0, 0, 0, 0.3f}},
      {{1, 1, 1, 1}, {{"fillColor", "#FF0000"}, {"fill", {{"color", "#000000"}}}}, {1, 0, 0, 1}},
  };
  for (const PatchCase& c : patches) {
    Board b;
    ASSERT_TRUE(b.read(json::object()));
    (void)b.world.insert(b.card, Fill::solid(c.start));
    const core::Entity list[] = {b.card};
    file_apply_props(b.world, list, c.patch);
    EXPECT_TRUE(near_color(b.world.get<Fill>(b.card)->color, c.want)) << c.patch.dump();
  }
  Board b;
  ASSERT_TRUE(b.read(json::object()));
  const core::Entity locked = b.world.spawn_empty_entity();
  ASSERT_TRUE(b.factory.insert_from_json(b.world, locked, json::object()));
  (void)b.world.insert(locked, core::Locked{});
  const core::Entity list[] = {b.card, locked};
  file_apply_props(b.world, list, {{"fillColor", "none"}});
  EXPECT_FALSE(b.world.has<Fill>(b.card));
  EXPECT_TRUE(b.world.has<Fill>(locked));
}

TEST(FileCardBehavior, BoundsHitsAndResizes) {
  Board b;
  ASSERT_TRUE(b.read(json::object()));
  const auto& behavior = *b.set.element_behaviors.front().behavior;
  const core::BoundingBox box{-61, -71, 61, 71};
  const core::Rect extent = card_extent(box);
  // The 0.7 must not affect the bounds: the edges checked are just the position plus twice the
  // extent.
  const core::Transform t{100, 50, 2, 2, 0.7f, 0};
  const core::Rect r = behavior.world_bounds(t, box);
  EXPECT_FLOAT_EQ(r.min_x, 100 + 2 * extent.min_x);
  EXPECT_FLOAT_EQ(r.max_y, 50 + 2 * extent.max_y);
  EXPECT_TRUE(behavior.contains_point({r.max_x, r.max_y}, t, box, 1));
  const core::Transform plain{};
  EXPECT_TRUE(behavior.contains_point({-74, -30}, plain, box, 1));  // the badge past the left edge
  EXPECT_TRUE(behavior.contains_point({0, 100}, plain, box, 1));    // the name caption
  EXPECT_FALSE(behavior.contains_point({std::nanf(""), 0}, plain, box, 1));
  struct Case {
    bool corner, horizontal;
    std::pair<float, float> want;
  } cases[] = {{true, false, {0.8f, 0.8f}}, {false, true, {1.2f, 1.2f}}, {false, false, {0.8f, 0.8f}}};
  // Both axes get one scale, which keeps the card's proportions: a horizontal edge drag takes the
  // 1.2 of x, a vertical one the 0.8 of y, and the corner here the 0.8.
  for (const Case& c : cases) EXPECT_EQ(behavior.adjust_resize_scale(1.2f, 0.8f, c.corner, c.horizontal), c.want);
  EXPECT_EQ(behavior.handle_mode(), 1);
}

TEST(FileCardLayout, TheDefaultCardsParts) {
  Board b;
  ASSERT_TRUE(b.read({{"fileName", "report.pdf"}, {"sizeBytes", 1536}, {"labelFillColor", "#FF0000"}}));
  b.lay_out();
  const FileElement& f = b.record();
  const auto* badge = b.world.get<TextBoxContent>(*f.badge_text);
  ASSERT_NE(badge, nullptr);
  // The text is placed by its centre: the badge rectangle starts at -75, -45.5 and is 90 by 35, so
  // the centre is -75 + 45 = -30 and -45.5 + 17.5 = -28.
  EXPECT_EQ(b.world.get<core::Transform>(*f.badge_text)->x, -30);
  EXPECT_EQ(b.world.get<core::Transform>(*f.badge_text)->y, -28);
  EXPECT_FLOAT_EQ(badge->base_font_size, 21);
  EXPECT_EQ(std::get<plugin_text::Paragraph>(badge->blocks[0]).spans[0].text, "PDF");
  EXPECT_TRUE(std::get<plugin_text::Paragraph>(badge->blocks[0]).spans[0].style.bold);
  EXPECT_EQ(*b.world.get<Geometry>(*f.badge_shape), Geometry::rounded_rect(90, 35, 7));
  EXPECT_EQ(b.world.get<Fill>(*f.badge_shape)->color, (Color{1, 0, 0, 1}));
  EXPECT_EQ(b.world.get<core::Parent>(*f.badge_shape)->entity, b.card);
  EXPECT_EQ(b.world.get<core::LocalZ>(*f.badge_text)->value, 2);
  const auto* name = b.world.get<TextBoxContent>(*f.name_text);
  EXPECT_FLOAT_EQ(name->base_font_size, 16.38f);
  EXPECT_FLOAT_EQ(*name->box_height, 50.4f);
  // The name box starts at y = 72 and is 50.4 high, so its centre is 72 + 25.2 and it ends at
  // 122.4, where the size caption begins.
  EXPECT_FLOAT_EQ(b.world.get<core::Transform>(*f.name_text)->y, 72 + 25.2f);
  const auto* size = b.world.get<TextBoxContent>(*f.size_text);
  EXPECT_FLOAT_EQ(size->base_font_size, 13.23f);
  EXPECT_EQ(std::get<plugin_text::Paragraph>(size->blocks[0]).spans[0].text, "1.50 KB");
  EXPECT_EQ(*b.world.get<core::BoundingBox>(b.card), (core::BoundingBox{-61, -71, 61, 71}));
  EXPECT_EQ(badge_rect(120, 140), (PartRect{-75, -45.5f, 90, 35}));
  const PartRect size_rect = caption_rects(120, 140).second;
  EXPECT_FLOAT_EQ(size_rect.y, 122.4f);
  EXPECT_FLOAT_EQ(size_rect.height, 18.9f);
  EXPECT_EQ(size_rect.width, 240);

  // A lost badge text box: both badge children are made again.
  const core::Entity old_text = *f.badge_text, old_shape = *f.badge_shape;
  (void)b.world.remove<TextBoxContent>(old_text);
  // Records a change by hand so the layout visits the card again; with nothing recorded it leaves
  // the card alone.
  b.world.tracker().mark_changed<FileElement>(b.card);
  b.lay_out();
  EXPECT_NE(*b.record().badge_text, old_text);
  EXPECT_NE(*b.record().badge_shape, old_shape);
  EXPECT_FALSE(b.world.alive(old_shape));
  // A stroke put on the badge shape goes at the next layout.
  (void)b.world.insert(*b.record().badge_shape, Stroke{});
  b.lay_out();
  EXPECT_FALSE(b.world.has<Stroke>(*b.record().badge_shape));
}

TEST(FileCardLayout, OtherCardSizesAndQuietFrames) {
  // The name is 200 characters, so both cards shorten it. name_chars counts the ellipsis: 40 on
  // the small card is 39 letters and the mark, 128 on the large one is 127 letters and the mark.
  struct Case {
    float w, h, badge_font, size_font;
    std::size_t name_chars;
  } cases[] = {{60, 60, 10, 9, 40}, {300, 400, 40, 13.65f, 128}};
  for (const Case& c : cases) {
    Board b;
    ASSERT_TRUE(b.read({{"width", c.w}, {"height", c.h}, {"fileName", std::string(200, 'a')}}));
    b.lay_out();
    const FileElement& f = b.record();
    EXPECT_FLOAT_EQ(b.world.get<TextBoxContent>(*f.badge_text)->base_font_size, c.badge_font) << c.w;
    EXPECT_FLOAT_EQ(b.world.get<TextBoxContent>(*f.size_text)->base_font_size, c.size_font) << c.w;
    const auto& name = std::get<plugin_text::Paragraph>(b.world.get<TextBoxContent>(*f.name_text)->blocks[0]);
    EXPECT_EQ(name.spans[0].text, std::string(c.name_chars - 1, 'a') + "…") << c.w;
  }
  // Nothing recorded: the system changes nothing.
  Board b;
  ASSERT_TRUE(b.read(json::object()));
  b.lay_out();
  // Forgets what reading and the first layout recorded. The second layout must then record nothing
  // itself; if it marked its own writes, every frame would cause another.
  b.world.tracker() = {};
  const FileElement before = b.record();
  b.lay_out();
  EXPECT_TRUE(b.world.tracker().change_tracker_is_clean());
  EXPECT_EQ(b.record(), before);
}

TEST(FileCardLayout, SizeTextsAndShortNames) {
  // Sizes are divided by 1024 and, from 1 KB up, shown with at least three significant digits, so
  // 1536 is 1.50 KB and 10240 is 10.0 KB. The unit is chosen before rounding: 1048575 stays in KB
  // and rounds to 1024. TB is the last unit, so 2^64 - 1 comes to 2^24 = 16777216 TB.
  struct Case {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, ""},
               {1, "1 B"},
               {1023, "1023 B"},
               {1024, "1.00 KB"},
               {1152, "1.12 KB"},
               {1536, "1.50 KB"},
               {10240, "10.0 KB"},
               {102400, "100 KB"},
               {1048575, "1024 KB"},
               {1048576, "1.00 MB"},
               {123456789, "118 MB"},
               {std::uint64_t{1} << 50, "1024 TB"},
               {18446744073709551615ull, "16777216 TB"}};
  for (const Case& c : cases) EXPECT_EQ(format_file_size(c.n), c.text) << c.n;
  const float font = 16.38f;
  // At this width and font 52 characters fit, the ellipsis included: 60 become 51 and the mark.
  EXPECT_EQ(shorten_file_name(std::string(52, 'x'), 240, font), std::string(52, 'x'));
  EXPECT_EQ(shorten_file_name(std::string(60, 'x'), 240, font), std::string(51, 'x') + "…");
  std::string emoji;
  for (int i = 0; i < 52; ++i) emoji += "😀";
  // Each emoji takes four bytes, so the string has 208 bytes but 52 characters; keeping it whole
  // shows that characters are counted, not bytes.
  EXPECT_EQ(shorten_file_name(emoji, 240, font), emoji);
  EXPECT_EQ(shorten_file_name("abc", 0, font), "");
}

TEST(FileToolTest, OptionsAndPlacements) {
  core::World world;
  core::InputState input;
  core::ToolState state;
  // ctx refers to input, so the positions set afterwards are seen by the tool.
  core::ToolContext ctx{world, input, {}, state, nullptr, nullptr};
  input.camera_position = {10, 20};
  FileTool tool;
  core::PointerDown press;
  input.world_position = {5, 6};
  // A default PointerDown is a press of button 0. The card lands at the pointer's 5, 6, not the
  // camera's 10, 20, and the unset url is written as an empty string.
  auto r = tool.handle_input(ctx, press);
  ASSERT_EQ(r.paste_entities.size(), 1u);
  EXPECT_EQ(r.paste_entities[0].components[0].get(),
            (json{{"type", "file"}, {"x", 5.0}, {"y", 6.0}, {"width", 120.0}, {"height", 140.0}, {"label", "DOC"},
                  {"url", ""}, {"object_key", ""}, {"fileName", ""}, {"sizeBytes", 0}}));
  EXPECT_TRUE(r.paste_entities[0].select);
  EXPECT_EQ(r.next_tool, "select");
  struct Case {
    json options;
    std::string label;
    std::uint64_t size;
  } cases[] = {{{{"fileName", "report.pdf"}}, "PDF", 0},
               {{{"fileName", "report.pdf"}, {"label", "Mine"}}, "Mine", 0},
               {{{"fileName", "README"}}, "DOC", 0},
               {{{"fileName", "a.txt"}, {"label", 5}}, "TXT", 0},
               {{{"sizeBytes", 1536}}, "DOC", 1536},
               {{{"sizeBytes", -1}}, "DOC", 0},
               {{{"sizeBytes", 1.5}}, "DOC", 0},
               {{{"sizeBytes", "12"}}, "DOC", 0}};
  for (const Case& c : cases) {
    FileTool t;
    t.apply_options(c.options);
    EXPECT_EQ(t.label, c.label) << c.options.dump();
    EXPECT_EQ(t.size_bytes, c.size) << c.options.dump();
  }
  FileTool t;
  t.apply_options({{"width", 0}, {"height", "9"}, {"url", "  "}, {"spawn", true}});
  // The false must leave the earlier request standing, so update below still places a card, at the
  // camera's x of 10.
  t.apply_options({{"spawn", false}});
  EXPECT_EQ(t.width, 1.0f);
  EXPECT_EQ(t.height, 140.0f);
  EXPECT_FALSE(t.url);
  const auto spawned = t.update(ctx);
  ASSERT_EQ(spawned.paste_entities.size(), 1u);
  EXPECT_EQ(spawned.paste_entities[0].components[0].get()["x"], 10.0);
  EXPECT_FALSE(t.pending_spawn);
  core::KeyDown escape;
  escape.code = "Escape";
  EXPECT_EQ(t.handle_input(ctx, escape).next_tool, "select");
  core::KeyDown lower;
  lower.code = "escape";
  EXPECT_FALSE(t.handle_input(ctx, lower).consumed);
  core::PointerDown secondary;
  secondary.button = 2;
  EXPECT_FALSE(t.handle_input(ctx, secondary).consumed);
}

}  // namespace
}  // namespace tarvel::plugin_file
