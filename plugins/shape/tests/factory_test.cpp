// The shape codec: what a "shape" map puts on the entity, what is written
// back, the set that mirrors a remote change or an undo, the change hook and
// the "disable-shape-text" marker.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape/outline.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/components/text_box_links.hpp"
#include "tarvel/plugins/text/block_json.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/utils/color.hpp"

namespace tarvel::plugin_shape {
namespace {

using nlohmann::json;
using plugin_shape_element::DbStrokeStyle;
using plugin_shape_element::Fill;
using plugin_text::TextBoxContent;

// Feeds JSON maps to the shape reader, looks at the components they leave on an entity, and checks
// what the writer makes of them. A test usually calls read, which spawns a fresh entity in the
// fixture's world, and then inspects components, reads again in insert or set mode, changes a
// component by hand, or writes the entity out. Two seeded tests compare the writer with a plain
// reference writer and the incremental form with a full write. The last tests cover the change
// hook, removal and the registered component entries.
class ShapeCodec : public ::testing::Test {
 protected:
  core::Entity read(const json& j) {
    const core::Entity e = world.spawn_empty_entity();
    auto r = read_shape_component(world, e, j);
    // ASSERT macros return without a value, so a function that returns an entity has to use
    // EXPECT. After a failed read the entity still comes back and the test goes on.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return e;
  }
  const PolylineGeometry* outline(core::Entity e) { return world.get<PolylineGeometry>(e); }
  // Counts only direct children that carry DbTopRing, so text runs parented to the same shape do
  // not change the number.
  std::size_t rings(core::Entity e) {
    std::size_t n = 0;
    for (const auto child : world.children_of(e)) n += world.has<DbTopRing>(child) ? 1 : 0;
    return n;
  }
  core::World world;
};

TEST_F(ShapeCodec, BareMapIsAnUnstrokedRectWithCentredText) {
  const auto e = read(json{{"type", "shape"}});
  EXPECT_EQ(*world.get<Geometry>(e), Geometry::sized(GeometryKind::Rect, 100, 100));
  EXPECT_FALSE(world.has<Fill>(e));
  EXPECT_EQ(outline(e), nullptr);
  EXPECT_EQ(world.get<core::ZIndex>(e)->z, 1);
  EXPECT_TRUE(world.has<core::ElementMarker>(e) && world.has<core::Connectable>(e) && world.has<core::ClipChildren>(e));
  EXPECT_EQ(world.get<core::EntityType>(e)->name, "shape");
  EXPECT_EQ(*world.get<core::BoundingBox>(e), (core::BoundingBox{-50, -50, 50, 50}));
  const auto* text = world.get<TextBoxContent>(e);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->base_font_size, 24.0f);
  EXPECT_EQ(text->alignment, plugin_text::TextAlign::Center);
  EXPECT_EQ(text->vertical_align, plugin_text::VerticalAlign::Center);
  EXPECT_EQ(text->box_width, 76.0f);  // the rect's text rectangle: 24 less than the box
  EXPECT_TRUE(text->centered && text->overflow_clip && text->needs_layout);
  EXPECT_TRUE(world.has<plugin_text::TextBoxLinks>(e));
}

TEST_F(ShapeCodec, KindsAndSizes) {
  struct Case {
    json map;
    Geometry want;
  };
  // A missing or unusable size falls back to the kind's own default, side by side: {30} gives 30
  // by 100, and a size that is no list gives way to width and height. A "shape" that is not a
  // string reads as rect. The document's fold is derived when left out, 8 for 200 by 40.
  const Case cases[] = {
      {{{"shape", 7}}, Geometry::sized(GeometryKind::Rect, 100, 100)},
      {{{"shape", "rect"}, {"size", json::array()}}, Geometry::sized(GeometryKind::Rect, 100, 100)},
      {{{"shape", "rect"}, {"size", {30}}}, Geometry::sized(GeometryKind::Rect, 30, 100)},
      {{{"shape", "rect"}, {"size", 5}, {"width", 40}, {"height", 20}}, Geometry::sized(GeometryKind::Rect, 40, 20)},
      {{{"shape", "rounded_rect"}, {"corner_radius", 4}}, Geometry::rounded_rect(100, 100, 4)},
      {{{"shape", "document"}, {"size", {200, 40}}}, Geometry::document(200, 40, 8)},
      {{{"shape", "speech-bubble"}}, Geometry::sized(GeometryKind::SpeechBubble, 160, 120)},
      {{{"shape", "double-arrow"}}, Geometry::sized(GeometryKind::ArrowBoth, 160, 80)},
      {{{"shape", "plus"}}, Geometry::sized(GeometryKind::Plus, 100, 100)},
      {{{"shape", "circle"}}, Geometry::circle(50)},
      {{{"shape", "ellipse"}, {"rx", 10}}, Geometry::ellipse(10, 30)},
  };
  for (const auto& c : cases) {
    json map = c.map;
    map["type"] = "shape";
    const auto e = read(map);
    EXPECT_EQ(*world.get<Geometry>(e), c.want) << map.dump();
  }
}

TEST_F(ShapeCodec, UnknownKindAndBadColoursFail) {
  const auto e = world.spawn_empty_entity();
  // Kind names are matched with their letter case, so "Rect" is an error although "rect" reads.
  // The error text repeats the name as it was given.
  auto r = read_shape_component(world, e, json{{"shape", "Rect"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Unknown shape type: Rect");
  // A colour that cannot be read fails the whole read, also when it sits inside a stroke map; it
  // is not replaced by a default.
  EXPECT_FALSE(read_shape_component(world, e, json{{"fill", "not a colour"}}).has_value());
  EXPECT_FALSE(read_shape_component(world, e, json{{"stroke", {{"color", "nope"}}}}).has_value());
}

TEST_F(ShapeCodec, FillReadings) {
  struct Case {
    json fill;
    std::optional<Fill> want;
  };
  // A missing gradient colour reads as black. Opacity is a percentage for the start colour's
  // alpha: 40 gives 0.4, while 0.5 and 250 both end at alpha 1. In the solid form colorStart wins
  // over color, and "none" is matched in any letter case.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"NoNe", std::nullopt},
      {"#FF000080", Fill::solid({1, 0, 0, 128 / 255.0f})},
      {{{"type", "radial"}, {"colorEnd", "#FF0000"}}, Fill{{0, 0, 0, 1}, {1, 0, 0, 1}, 0, 1}},
      {{{"type", "linear"}, {"colorStart", "#00FF00"}, {"opacity", 0.5}}, Fill{{0, 1, 0, 1}, {0, 0, 0, 1}, 0, 0}},
      {{{"type", "linear"}, {"opacity", 250}, {"angle", 2}}, Fill{{0, 0, 0, 1}, {0, 0, 0, 1}, 2, 0}},
      {{{"type", "linear"}, {"opacity", 40}}, Fill{{0, 0, 0, 0.4f}, {0, 0, 0, 1}, 0, 0}},
      {{{"type", "solid"}, {"colorStart", "#0000FF"}, {"color", "#FF0000"}}, Fill::solid({0, 0, 1, 1})},
  };
  for (const auto& c : cases) {
    const auto e = read(json{{"fill", c.fill}});
    const Fill* f = world.get<Fill>(e);
    // Presence is compared first, so the values below are dereferenced only when the entity has a
    // Fill and the row wants one.
    ASSERT_EQ(f != nullptr, c.want.has_value()) << c.fill.dump();
    if (f) {
      EXPECT_EQ(*f, *c.want) << c.fill.dump();
    }
  }
}

TEST_F(ShapeCodec, StrokeReadings) {
  struct Case {
    json map;
    std::array<float, 4> color;
    float width;
    std::uint32_t pattern;
    float spacing;
  };
  // One stroke member is enough to make a stroke; the rest default to black, width 2 and solid.
  // Spacing follows style and width: width 3 gives 36 when dashed and 9 when dotted. An unknown
  // style reads as solid.
  const Case cases[] = {
      {{{"strokeWidth", 4}}, {0, 0, 0, 1}, 4, kPatternSolid, 0},
      {{{"stroke", {{"style", "wavy"}}}}, {0, 0, 0, 1}, 2, kPatternWavy, 0},
      {{{"stroke", {{"style", "dashed"}, {"width", 3}}}}, {0, 0, 0, 1}, 3, kPatternDashed, 36},
      {{{"stroke", {{"style", "dotted"}, {"width", 3}}}}, {0, 0, 0, 1}, 3, kPatternDotted, 9},
      {{{"stroke", "#FF0000"}}, {1, 0, 0, 1}, 2, kPatternSolid, 0},
      {{{"strokeColor", "#00FF00"}, {"strokeStyle", "other"}}, {0, 1, 0, 1}, 2, kPatternSolid, 0},
  };
  for (const auto& c : cases) {
    const auto e = read(c.map);
    const auto* o = outline(e);
    ASSERT_NE(o, nullptr) << c.map.dump();
    EXPECT_EQ(o->color, c.color) << c.map.dump();
    EXPECT_EQ(o->thickness, c.width);
    EXPECT_EQ(o->pattern, c.pattern);
    EXPECT_EQ(o->dash_spacing, c.spacing);
    EXPECT_TRUE(o->closed && o->auxiliary && !o->joint_rounded);
    // LocalZ arrives with the stroke, and a set that drops the stroke must take it away again, as
    // a later test checks.
    EXPECT_EQ(world.get<core::LocalZ>(e)->value, 1);
    EXPECT_TRUE(world.has<plugin_line_element::LineElementNoSelection>(e));
  }
}

TEST_F(ShapeCodec, ZIndexAndTextColour) {
  struct Case {
    json map;
    std::int32_t z;
  };
  // A fraction is cut off, so 3.7 gives 3, and a number below the 32-bit range stops at INT32_MIN
  // instead of wrapping. A string falls back to 1, and "z" is read when "zIndex" is absent.
  const Case cases[] = {{{{"zIndex", 3.7}}, 3},
                        {{{"zIndex", -5000000000.0}}, INT32_MIN},
                        {{{"zIndex", "high"}}, 1},
                        {{{"z", 8}}, 8}};
  for (const auto& c : cases) EXPECT_EQ(world.get<core::ZIndex>(read(c.map))->z, c.z) << c.map.dump();

  // Text colours are lenient where fill and stroke are not: "xyz" gives the default dark grey and
  // no error. In the eight digit form without a hash the leading 80 is not taken as red, and the
  // alpha comes out as 1.
  const std::pair<const char*, plugin_text::Colour> colours[] = {
      {"#FF0000", {1, 0, 0, 1}}, {"FF0000", {1, 0, 0, 1}}, {"xyz", {0.1f, 0.1f, 0.1f, 1}}, {"80FF0000", {1, 0, 0, 1}}};
  for (const auto& [text, want] : colours) {
    EXPECT_EQ(world.get<TextBoxContent>(read(json{{"textColor", text}}))->color, want) << text;
  }
}

TEST_F(ShapeCodec, WriterForms) {
  const auto e = read(json{{"position", {10, 20}}, {"fill", "#FF0000"}});
  const json w = *write_shape_element(world, e);
  EXPECT_EQ(w["position"], json({10.0, 20.0}));
  // Rotation 0, scale 1 and a missing stroke are left out of the map, whereas a missing fill is
  // written as null.
  EXPECT_FALSE(w.contains("rotation") || w.contains("scale") || w.contains("stroke"));
  EXPECT_EQ(w["fill"], "#FF0000");
  EXPECT_EQ(w["zIndex"], 1);
  // The default grey 0.1 is 25.5 of 255 and the text colour is truncated to 25, hex 19. Rounding
  // would give 1A and change the text written for every default shape.
  EXPECT_EQ(w["textColor"], "#191919");
  EXPECT_EQ(*write_shape_element(world, read(json::object())), *write_shape_element(world, read(json::object())));
  EXPECT_TRUE((*write_shape_element(world, read(json::object())))["fill"].is_null());
  // An opaque colour is written with six digits; the alpha pair is added when the colour is not
  // opaque.
  EXPECT_EQ((*write_shape_element(world, read(json{{"fill", "#FF000080"}})))["fill"], "#FF000080");

  const auto sticker = read(json::object());
  // The entity type's name decides here: a sticker has the same components as a shape, but this
  // writer gives nothing for it.
  world.get_mut<core::EntityType>(sticker)->name = "sticker";
  EXPECT_FALSE(shape_to_json_unless_sticker(world, sticker).has_value());
  const auto layout = read(json::object());
  world.get_mut<core::EntityType>(layout)->name = "layout";
  EXPECT_FALSE(write_shape_element(world, layout)->contains("zIndex"));
}

// Every kind reads back what it wrote.
TEST_F(ShapeCodec, AllKindsRoundTrip) {
  const char* names[] = {"circle",  "rect",      "roundedRect", "ellipse",      "document",     "triangle",
                         "diamond", "pentagon",  "hexagon",     "star",         "octagon",      "arrowRight",
                         "arrowLeft", "arrowBoth", "speechBubble", "cloud", "db", "cross"};
  for (const char* name : names) {
    const json map{{"type", "shape"},
                   {"shape", name},
                   {"position", {12.5, -4}},
                   {"rotation", 0.5},
                   {"fill", {{"type", "linear"}, {"colorStart", "#102030"}, {"colorEnd", "#405060"}, {"angle", 1},
                             {"opacity", 60}}},
                   {"stroke", {{"color", "#AABBCC"}, {"width", 3}, {"style", "dashed"}}},
                   {"text", "hi"},
                   {"alignment", "left"},
                   {"zIndex", 4}};
    const auto e = read(map);
    // The input uses forms the writer need not repeat, such as "text", so the comparison is
    // between the first write and a write of its re-read, not with the input map.
    const json first = *write_shape_element(world, e);
    const auto again = read(first);
    EXPECT_EQ(*write_shape_element(world, again), first) << name;
    EXPECT_EQ(first["shape"], name);
    EXPECT_EQ(first["stroke"]["style"], "dashed");
    EXPECT_EQ(first["fill"]["opacity"], 60);
  }
}

// The writer as it was before it put its members in key order: the plain form of the guard below.
json plain_float(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); }

// A gradient becomes an object and every other kind a plain colour string. The opacity has no
// field of its own; it is taken from the start colour's alpha.
json plain_fill(const Fill& f) {
  if (f.kind == plugin_shape_element::kGradientLinear || f.kind == plugin_shape_element::kGradientRadial) {
    // Rounding keeps whole percentages stable through float: 0.29f * 100 is slightly under 29, and
    // cutting it off would write 28. The clamp keeps the result between 0 and 100.
    const double opacity = std::round(static_cast<double>(std::clamp(f.color[3], 0.0f, 1.0f)) * 100.0);
    return json{{"type", f.kind == plugin_shape_element::kGradientLinear ? "linear" : "radial"},
                {"colorStart", color_to_hex_rgba(f.color)},
                {"colorEnd", color_to_hex_rgba(f.end_color)},
                {"angle", plain_float(f.angle)},
                {"opacity", static_cast<std::int64_t>(opacity)}};
  }
  return color_to_hex_rgba(f.color);
}

// Members can be set in any order here, because nlohmann::json keeps object keys sorted and dump
// prints them that way. That makes this function a reference for a writer that must produce the
// order itself. Without a Geometry there is no element at all.
std::optional<json> plain_shape_element(const core::World& world, core::Entity e) {
  const Geometry* g = world.get<Geometry>(e);
  if (g == nullptr) return std::nullopt;
  json out = json::object();
  out["type"] = "shape";
  if (const auto* t = world.get<core::Transform>(e)) {
    out["position"] = json::array({plain_float(t->x), plain_float(t->y)});
    // The test is for exact zero. A NaN rotation compares unequal to zero, so it is written, as
    // null.
    if (t->rotation != 0.0f) out["rotation"] = plain_float(t->rotation);
    // Both factors are written as soon as one differs from 1, so the reader gets a full pair.
    if (t->scale_x != 1.0f || t->scale_y != 1.0f) out["scale"] = json::array({plain_float(t->scale_x), plain_float(t->scale_y)});
  }
  out["shape"] = shape_kind_name(g->kind);
  // The meaning of a and b depends on the kind: radius for a circle, half axes for an ellipse,
  // full width and height for the rest.
  switch (g->kind) {
    case GeometryKind::Circle: out["radius"] = plain_float(g->a); break;
    case GeometryKind::Ellipse:
      out["rx"] = plain_float(g->a);
      out["ry"] = plain_float(g->b);
      break;
    default: out["size"] = json::array({plain_float(g->a), plain_float(g->b)}); break;
  }
  // The third number, c, is shared: corner radius for a rounded rect, fold size for a document. It
  // is not written for other kinds.
  if (g->kind == GeometryKind::RoundedRect) out["cornerRadius"] = plain_float(g->c);
  if (g->kind == GeometryKind::Document) out["foldSize"] = plain_float(g->c);
  const auto* type = world.get<core::EntityType>(e);
  // Only the type name "layout" holds the stacking value back; an entity without an EntityType
  // still writes it.
  if (const auto* z = world.get<core::ZIndex>(e); z && !(type && type->name == "layout")) out["zIndex"] = z->z;
  const Fill* fill = world.get<Fill>(e);
  out["fill"] = fill ? plain_fill(*fill) : json(nullptr);
  // The marker wins over the component: an entity that has both a text box and SuppressInlineText
  // writes no text members.
  if (const TextBoxContent* c = world.get<TextBoxContent>(e); c && !world.has<core::SuppressInlineText>(e)) {
    out["fontSize"] = plain_float(c->base_font_size);
    out["padding"] = plain_float(c->padding);
    // The alpha is fixed at 1 and only RGB is written, so a text colour's own alpha does not reach
    // the map.
    out["textColor"] =
        utils::color_to_hex_rgb(utils::Rgba{c->color.r, c->color.g, c->color.b, 1.0f}, utils::ChannelByte::truncate);
    out["alignment"] = c->alignment == plugin_text::TextAlign::Left    ? "left"
                       : c->alignment == plugin_text::TextAlign::Right ? "right"
                                                                        : "center";
    out["verticalAlign"] = c->vertical_align == plugin_text::VerticalAlign::Top      ? "top"
                           : c->vertical_align == plugin_text::VerticalAlign::Bottom ? "bottom"
                                                                                     : "middle";
    if (!c->blocks.empty()) out["blocks"] = plugin_text::blocks_to_json_array(c->blocks);
    float inset = 0.0f;
    // fmax turns a negative thickness into 0, and a NaN too, since it returns the operand that is
    // a number.
    if (const auto* outline = world.get<PolylineGeometry>(e)) inset = std::fmax(outline->thickness, 0.0f);
    // The layout mode is not stored on the text box. It is recognised by computing the bounds
    // rectangle again, with width and height in r[0] and r[1] and the centre in r[2] and r[3], and
    // comparing it with the box.
    const TextRect r = shape_text_box_size(*g, inset);
    const auto near = [](float a, float b) { return std::fabs(a - b) <= 0.01f; };
    const float dx = c->center.first - r[2], dy = c->center.second - r[3];
    // A text box without a height never counts as bounds. Width and height may each be off by
    // 0.01, and the centre by a distance of 0.01, which absorbs float error.
    if (c->box_height && near(c->box_width, r[0]) && near(*c->box_height, r[1]) && std::sqrt(dx * dx + dy * dy) <= 0.01f)
      out["textLayoutMode"] = "bounds";
  }
  if (const auto* outline = world.get<PolylineGeometry>(e)) {
    // A pattern value other than the three named here is written as solid.
    const char* pattern = outline->pattern == kPatternDashed   ? "dashed"
                          : outline->pattern == kPatternDotted ? "dotted"
                          : outline->pattern == kPatternWavy   ? "wavy"
                                                               : "solid";
    out["stroke"] = json{{"color", color_to_hex_rgba(outline->color)},
                         {"width", plain_float(outline->thickness)},
                         {"style", pattern}};
  }
  return out;
}

// Seeded shapes of every form the writer has a branch for: its text is the plain writer's, byte for byte.
TEST_F(ShapeCodec, WriterGivesThePlainWritersText) {
  // The fixed seed repeats the same run with a given standard library. The distributions used
  // below are not specified exactly, so another library may draw other maps.
  std::mt19937 rng(20261217);
  // Turning each option into json lets strings, numbers and objects share one array. Options that
  // contain number(...) draw from the generator even when they are not picked, so editing one
  // changes all later rounds.
  const auto pick = [&](auto&&... options) {
    const json all[] = {json(options)...};
    return all[std::uniform_int_distribution<std::size_t>(0, sizeof...(options) - 1)(rng)];
  };
  const auto number = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const auto coin = [&] { return std::bernoulli_distribution(0.5)(rng); };
  for (int i = 0; i < 400; ++i) {
    json map{{"type", "shape"},
             {"shape", pick("rect", "circle", "ellipse", "roundedRect", "document", "db", "star", "speechBubble", "cloud")}};
    if (coin()) map["size"] = {number(1, 300), number(1, 300)};
    if (coin()) map["radius"] = number(1, 90);
    if (coin()) map["position"] = {number(-1e4, 1e4), number(-1e4, 1e4)};
    // An explicit 0 here, and [1, 1] for the scale, reach the branches that must leave the member
    // out.
    if (coin()) map["rotation"] = pick(0, number(-3, 3));
    if (coin()) map["scale"] = pick(json{1, 1}, json{number(0.1, 4), 1}, json{number(0.1, 4), number(0.1, 4)});
    if (coin()) map["zIndex"] = static_cast<int>(number(-50, 50));
    if (coin()) {
      map["fill"] = pick("none", "#22C55E", "#EF444480",
                         json{{"type", pick("linear", "radial")}, {"colorStart", "#102030"}, {"colorEnd", "#40506080"},
                              {"angle", number(0, 6)}, {"opacity", static_cast<int>(number(0, 100))}});
    }
    if (coin()) map["stroke"] = pick("none", json{{"color", "#AABBCC"}, {"width", number(0, 8)}, {"style", pick("solid", "dashed", "dotted", "wavy")}});
    if (coin()) map["text"] = pick("", "hi", "one\ntwo");
    if (coin()) map["textLayoutMode"] = "bounds";
    if (coin()) map["alignment"] = pick("left", "right", "center");
    if (coin()) map["verticalAlign"] = pick("top", "bottom", "middle");
    if (coin()) map["textColor"] = "#336699";
    const auto e = read(map);
    // Added after the read on purpose: a marker present before it would keep the text box from
    // being made, and the writer's case of text box plus marker would not be reached.
    if (coin()) (void)world.insert(e, core::SuppressInlineText{});
    if (coin()) world.get_mut<core::EntityType>(e)->name = pick("layout", "shape").get<std::string>();
    if (coin()) (void)world.remove<core::Transform>(e);
    const auto fast = write_shape_element(world, e);
    const auto plain = plain_shape_element(world, e);
    ASSERT_TRUE(fast && plain);
    // The dumps are compared, not the json values, because nlohmann::json treats 1 and 1.0 as
    // equal although they print differently.
    EXPECT_EQ(fast->dump(), plain->dump()) << map.dump();
  }
}

// Seeded shapes given a new stacking value or a new position: what the writer tells from its
// earlier text is what it writes again, for a sticker and a layout too.
TEST_F(ShapeCodec, ElementAfterOneChangeIsTheElementWrittenAgain) {
  std::mt19937 rng(20261218);
  // Takes the remainder of the raw generator output. Since mt19937 is fully specified and no
  // distribution is involved, the draws do not depend on the library's distributions.
  const auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* kinds[] = {"rect", "circle", "ellipse", "roundedRect", "document", "db", "star"};
  // "shape" stands twice so that about half the rounds use it; about a quarter are stickers, for
  // which nothing is written.
  const char* types[] = {"shape", "shape", "layout", "sticker"};
  int told = 0;
  for (int i = 0; i < 400; ++i) {
    json map{{"type", "shape"}, {"shape", kinds[below(7)]}, {"size", {10 + below(200), 10 + below(200)}}};
    if (below(2)) map["zIndex"] = below(100) - 50;
    if (below(2)) map["fill"] = below(2) ? "#22C55E" : "none";
    if (below(2)) map["stroke"] = json{{"color", "#AABBCC"}, {"width", below(6)}, {"style", "dashed"}};
    if (below(2)) map["text"] = below(2) ? "hi" : "one\ntwo";
    if (below(2)) map["position"] = {below(1000) * 0.37, below(1000) * -1.3};
    if (below(3) == 0) map["rotation"] = 0.5;
    const auto e = read(map);
    world.get_mut<core::EntityType>(e)->name = types[below(4)];
    if (below(4) == 0) (void)world.insert(e, core::SuppressInlineText{});
    const bool stacking = below(2);
    // This must be written before the component changes: shape_element_after is given the earlier
    // JSON together with the already changed world.
    const json written = *write_shape_element(world, e);
    if (stacking) {
      // Half of the draws are ordinary values and the other half the two ends of the 32-bit range,
      // where the printed number is longest.
      const std::int32_t z = below(2) ? below(1000) - 500 : (below(2) ? INT32_MAX : INT32_MIN);
      (void)world.insert(e, core::ZIndex{z, core::kNormalLayer});
    } else if (auto* t = world.get_mut<core::Transform>(e)) {
      // The steps in tenths and sevenths give floats with long decimal forms, so a difference in
      // how the two paths print a number would show.
      t->x += static_cast<float>(below(400)) * 0.1f - 20.0f;
      t->y -= 1.0f / static_cast<float>(1 + below(7));
      // A coordinate that is no number is written as null.
      if (below(8) == 0) t->x = below(2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
      if (below(8) == 0) t->y = -std::numeric_limits<float>::infinity();
    }
    // The tag has to name the component changed above, since it tells shape_element_after which
    // member to renew.
    const auto change = stacking ? core::ElementChange::stacking : core::ElementChange::position;
    const auto again = shape_to_json_unless_sticker(world, e);
    const auto told_json = shape_element_after(world, e, written, change);
    ASSERT_EQ(told_json.has_value(), again.has_value()) << map.dump();
    // For a sticker both results are empty, which the assertion above has checked, so there is no
    // JSON to compare.
    if (!again) continue;
    ++told;
    EXPECT_EQ(told_json->dump(), again->dump()) << map.dump();
    // The commit writes only the change's own member of the pair: nothing else may differ.
    const std::string_view member = stacking ? "zIndex" : "position";
    // Erasing a key that is absent does nothing, so this also holds for a layout, which has no
    // zIndex.
    json rest_before = written;
    json rest_after = *told_json;
    rest_before.erase(std::string(member));
    rest_after.erase(std::string(member));
    EXPECT_EQ(rest_before.dump(), rest_after.dump()) << map.dump();
  }
  // Guards against a loop that compares almost nothing. About three quarters of the 400 rounds are
  // not stickers, some 300, which leaves room above 200.
  EXPECT_GT(told, 200);
  // Without a shape there is nothing to tell.
  EXPECT_FALSE(shape_element_after(world, world.spawn_empty_entity(), json::object(), core::ElementChange::position));
}

TEST_F(ShapeCodec, BoundsLayoutModeRoundTrips) {
  const auto e = read(json{{"textLayoutMode", "bounds"}, {"strokeWidth", 4}, {"size", {200, 100}}});
  // In bounds mode the text width is the box less the stroke width once, 200 - 4 = 196, and not
  // the 24 less of the default mode.
  EXPECT_EQ(world.get<TextBoxContent>(e)->box_width, 196.0f);
  EXPECT_EQ((*write_shape_element(world, e))["textLayoutMode"], "bounds");
  EXPECT_FALSE(write_shape_element(world, read(json::object()))->contains("textLayoutMode"));
}

TEST_F(ShapeCodec, InsertKeepsWhatTheMapLeavesOut) {
  const auto e = read(json{{"fill", "#FF0000"}, {"strokeWidth", 2}});
  // Insert only adds or overwrites: the map names neither fill nor stroke, so both stay. The set
  // mode in the next test treats the same absence as removal.
  ASSERT_TRUE(read_shape_component(world, e, json{{"shape", "rect"}}, ShapeRead::insert).has_value());
  EXPECT_TRUE(world.has<Fill>(e));
  EXPECT_NE(outline(e), nullptr);
}

// A set mirrors a remote change or an undo: an absent or null fill or stroke
// is gone on every peer, so it must be gone here too.
TEST_F(ShapeCodec, SetWithoutFillOrStrokeRemovesThem) {
  const json cases[] = {json{{"shape", "rect"}}, json{{"shape", "rect"}, {"fill", nullptr}, {"stroke", nullptr}},
                        json{{"shape", "rect"}, {"fill", "none"}, {"stroke", "NONE"}}};
  for (const auto& map : cases) {
    // Each row starts from an entity that has a fill and a stroke, otherwise the checks for their
    // absence would pass without any removal.
    const auto e = read(json{{"fill", "#FF0000"}, {"strokeWidth", 2}});
    ASSERT_TRUE(read_shape_component(world, e, map, ShapeRead::set).has_value());
    EXPECT_FALSE(world.has<Fill>(e)) << map.dump();
    EXPECT_EQ(outline(e), nullptr) << map.dump();
    EXPECT_FALSE(world.has<core::LocalZ>(e));
    const json written = *write_shape_element(world, e);
    EXPECT_TRUE(written["fill"].is_null());
    EXPECT_FALSE(written.contains("stroke"));
  }
}

TEST_F(ShapeCodec, SetWithNewKindRebuildsOutlineAndDropsRings) {
  const auto e = read(json{{"shape", "db"}, {"strokeWidth", 2}});
  // The rings are child entities, so a change of kind has to despawn them as well as replace the
  // outline on the shape itself.
  EXPECT_EQ(rings(e), 3u);
  EXPECT_EQ(*world.get<DbStrokeStyle>(e), (DbStrokeStyle{kPatternSolid, 0}));
  ASSERT_TRUE(read_shape_component(world, e, json{{"shape", "triangle"}, {"strokeWidth", 2}}, ShapeRead::set));
  EXPECT_EQ(rings(e), 0u);
  EXPECT_EQ(outline(e)->points.size(), 4u);

  // DbStrokeStyle does not simply copy the stroke's style: a wavy stroke is kept as solid, while a
  // database shape without a stroke holds the wavy pattern and has no rings.
  const auto wavy = read(json{{"shape", "db"}, {"stroke", {{"style", "wavy"}}}});
  EXPECT_EQ(*world.get<DbStrokeStyle>(wavy), (DbStrokeStyle{kPatternSolid, 0}));
  const auto bare = read(json{{"shape", "db"}});
  EXPECT_EQ(*world.get<DbStrokeStyle>(bare), (DbStrokeStyle{kPatternWavy, 0}));
  EXPECT_EQ(rings(bare), 0u);
}

// A peer's plain "text" without "blocks" takes the bound of every text read from outside:
// at most 10,000 paragraphs and 100,000 bytes, whatever kind of shape (a table cell too).
TEST_F(ShapeCodec, APlainTextPastTheTextBoundIsCut) {
  std::string text;
  // This makes 200,000 lines and 600,000 bytes, past both bounds. The paragraph bound is met
  // first: 10,000 lines of two letters come to about 30,000 bytes with their line breaks.
  for (int i = 0; i < 200000; ++i) text += "ab\n";
  // A "blocks" that is null or not a list counts as absent, so the plain text is still read and
  // still cut.
  for (const json& blocks : {json(nullptr), json("no list")}) {
    SCOPED_TRACE(blocks.dump());
    const auto e = read(json{{"text", text}, {"blocks", blocks}});
    const auto* c = world.get<TextBoxContent>(e);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->blocks.size(), plugin_text::kMaxTextBlocks);
    EXPECT_LE(plugin_text::blocks_to_plain_text(c->blocks).size(), plugin_text::kMaxTextBytes);
  }
  // A single paragraph cannot reach the paragraph bound, so this case is cut by bytes alone, to
  // exactly the limit.
  const auto long_line = read(json{{"text", std::string(300000, 'x')}});
  EXPECT_EQ(plugin_text::blocks_to_plain_text(world.get<TextBoxContent>(long_line)->blocks).size(), plugin_text::kMaxTextBytes);
}

// A remote restyle reaches the text box while the local user is typing in it.
// A re-read keeps the editor open with its caret (within the text it reads); typing not
// committed yet comes back in the component itself when a peer writes it.
TEST_F(ShapeCodec, SetKeepsTheLocalEditingState) {
  const auto e = read(json{{"text", "remote"}});
  auto* c = world.get_mut<TextBoxContent>(e);
  c->is_editing = true;
  c->caret.offset = 3;
  // Set beyond the six letters of "remote", so the re-read has to pull it back to 6, while the
  // caret at 3 is within the text and must not move.
  c->anchor.offset = 12;
  c->blocks = {plugin_text::Paragraph{{plugin_text::TextSpan{"typed, not sent", {}}}}};
  ASSERT_TRUE(read_shape_component(world, e, json{{"text", "remote"}, {"fontSize", 40}}, ShapeRead::set));
  // Fetched again because the read writes this component, and a pointer taken before it may no
  // longer be valid.
  c = world.get_mut<TextBoxContent>(e);
  EXPECT_TRUE(c->is_editing);
  EXPECT_EQ(c->caret.offset, 3u);
  EXPECT_EQ(c->anchor.offset, 6u) << "past the end of the text it reads";
  EXPECT_EQ(std::get<plugin_text::Paragraph>(c->blocks[0]).spans[0].text, "remote");
  EXPECT_EQ(c->base_font_size, 40.0f);
}

// A change to a database shape rebuilds its rings but leaves its text runs alive.
TEST_F(ShapeCodec, DatabaseChangeHookKeepsTextRuns) {
  const auto e = read(json{{"shape", "db"}, {"strokeWidth", 2}, {"text", "t"}});
  const auto run = world.spawn_empty_entity();
  (void)world.insert(run, core::Parent{e});
  // The run is both a child of the shape and listed in its links, as a laid out text would be; the
  // hook must tell it from the ring children.
  world.get_mut<plugin_text::TextBoxLinks>(e)->runs.push_back(run);
  shape_on_changed(world, e);
  EXPECT_TRUE(world.alive(run));
  // Still three: the old rings are replaced, not joined by a second set.
  EXPECT_EQ(rings(e), 3u);
  // The hook also discards the stored layout and asks for a new one, since the old layout may not
  // fit the changed shape.
  EXPECT_TRUE(world.get<TextBoxContent>(e)->needs_layout);
  EXPECT_FALSE(world.get<TextBoxContent>(e)->layout.has_value());
}

TEST_F(ShapeCodec, RemoveTakesTheBundleAndChildren) {
  const auto e = read(json{{"shape", "db"}, {"strokeWidth", 2}, {"fill", "#FF0000"}});
  // Taken before the removal, because the child has to be named afterwards to see that it is gone.
  const auto ring = world.children_of(e).front();
  ASSERT_TRUE(remove_shape_component(world, e).has_value());
  EXPECT_FALSE(world.alive(ring));
  EXPECT_FALSE(world.has<Geometry>(e) || world.has<Fill>(e) || world.has<PolylineGeometry>(e) ||
               world.has<TextBoxContent>(e) || world.has<core::Transform>(e) || world.has<core::BoundingBox>(e));
  // The entity itself stays alive and keeps these components, so removal does not return it to an
  // empty entity.
  EXPECT_TRUE(world.has<core::EntityType>(e) && world.has<DbStrokeStyle>(e) && world.has<core::ClipChildren>(e));
}

TEST_F(ShapeCodec, SuppressedTextGetsNoTextBox) {
  auto set = scene::plugin_set_new();
  register_shape(set, scene::Tools::without);
  const auto* marker = set.components.lookup(kDisableShapeTextKey);
  const auto* shape = set.components.lookup(kShapeKey);
  ASSERT_TRUE(marker && shape);
  // The lower order puts the marker on the entity before the shape is read. The reader looks for
  // it when deciding on a text box, so the reverse order would create one.
  EXPECT_LT(marker->apply_order(), shape->apply_order());
  const auto e = world.spawn_empty_entity();
  ASSERT_TRUE(marker->insert_from_json(world, e, json{{"type", "disable-shape-text"}}));
  ASSERT_TRUE(shape->insert_from_json(world, e, json::object()));
  EXPECT_FALSE(world.has<TextBoxContent>(e));
  EXPECT_EQ(*marker->to_json(world, e), (json{{"type", "disable-shape-text"}}));
  EXPECT_FALSE(marker->to_json(world, read(json::object())).has_value());
  // This entity was never spawned in the world, and the insert has to report an error for it.
  EXPECT_FALSE(marker->insert_from_json(world, core::Entity{}, json::object()).has_value());
}

}  // namespace
}  // namespace tarvel::plugin_shape
