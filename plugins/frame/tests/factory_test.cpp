// The "frame" component: reading, writing back, updating, the title text
// box, the border and the colour rules.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/frame/factory.hpp"
#include "tarvel/plugins/frame/lib.hpp"
#include "tarvel/plugins/frame/style.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"
#include "tarvel/plugins/text/flatten.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_frame::Color;
using plugin_frame::Frame;
using plugin_line_element::PolylineGeometry;
using plugin_text::TextBoxContent;

// Starts with a bare entity, so each test picks its own properties. The accessors below
// dereference without a check and need a successful insert first.
struct Board {
  core::World world;
  core::Entity frame = world.spawn_empty_entity();

  // Inserts and gives back what the writer makes of it, so a test checks reading and writing in
  // one go.
  json insert(const json& props) {
    auto r = plugin_frame::frame_insert_from_json(world, frame, props);
    // The error text exists only after a failure, hence the condition. A fatal ASSERT would not
    // compile in a function that returns a value.
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    // A frame that cannot be written back becomes a null json, which then fails the caller's
    // comparison.
    return plugin_frame::frame_component_to_json(world, frame).value_or(json());
  }
  const Frame& f() const { return *world.get<Frame>(frame); }
  core::Entity title() const { return *f().title_text; }
  const TextBoxContent& title_content() const { return *world.get<TextBoxContent>(title()); }
  core::BoundingBox box() const { return *world.get<core::BoundingBox>(frame); }
};

TEST(FrameFactory, EmptyMapGivesTheDefaultFrame) {
  Board b;
  const json out = b.insert(json::object());
  // The complete set of written keys: the comparison below fails on an extra key as well as on a
  // missing one. The orientation is "portrait" although 400 is wider than 300, as it is not worked
  // out from the sides.
  const json want{{"type", "frame"},         {"x", 0.0},           {"y", 0.0},
                  {"width", 400.0},          {"height", 300.0},    {"title", "Frame"},
                  {"notes", ""},             {"sizePreset", "custom"}, {"orientation", "portrait"},
                  {"fillColor", "#FAFAFA"},  {"fillOpacity", 30},  {"strokeColor", "#404040"},
                  {"strokeOpacity", 100},    {"strokeWidth", 2.0}, {"strokeStyle", "solid"},
                  {"titleColor", "#666666"}, {"titleFillColor", "none"}, {"titleFillOpacity", 0}};
  EXPECT_EQ(out, want) << out.dump();

  EXPECT_TRUE(b.world.has<core::NoRotation>(b.frame));
  EXPECT_TRUE(b.world.has<core::ElementMarker>(b.frame));
  EXPECT_EQ(b.world.get<core::EntityType>(b.frame)->name, "frame");
  EXPECT_EQ(*b.world.get<core::ZIndex>(b.frame), (core::ZIndex{-1000, core::kBackLayer}));
  EXPECT_EQ(b.world.get<core::LocalZ>(b.frame)->value, 1);
  EXPECT_TRUE(b.world.has<plugin_line_element::LineElementNoSelection>(b.frame));
  EXPECT_EQ(*b.world.get<plugin_shape_element::Geometry>(b.frame),
            plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 400, 300));
  const auto& border = *b.world.get<PolylineGeometry>(b.frame);
  EXPECT_TRUE(border.closed);
  // Four corners plus the first one repeated at the end. Index 2 is the bottom right corner, half
  // of 400 by 300 from the centre.
  EXPECT_EQ(border.points.size(), 5u);
  EXPECT_EQ(border.points.front(), border.points.back());
  EXPECT_EQ(border.points[2], (std::pair{200.0f, 150.0f}));

  // The title text box sits just above the top edge, as wide as the frame.
  const core::Entity t = b.title();
  // Placed relative to the frame's centre: x is -400 / 2 = -200, and y is the top edge at -150
  // less the title height of 40, so -190. The title's own box starts at its top left corner, not
  // at its centre.
  EXPECT_EQ(*b.world.get<core::Transform>(t), (core::Transform{-200, -190, 1, 1, 0, 0}));
  EXPECT_EQ(*b.world.get<core::BoundingBox>(t), (core::BoundingBox{0, 0, 400, 40}));
  EXPECT_EQ(b.world.get<plugin_frame::FrameTitleLink>(t)->frame, b.frame);
  EXPECT_EQ(b.world.get<core::Parent>(t)->entity, b.frame);
  // One step above the frame's -1000 and in the normal layer, while the frame itself lies in the
  // back layer.
  EXPECT_EQ(*b.world.get<core::ZIndex>(t), (core::ZIndex{-999, core::kNormalLayer}));
  EXPECT_TRUE(b.world.has<core::FixedScreenSize>(t));
  // Without the marker that the frame carries, the title does not count as an element of its own.
  EXPECT_FALSE(b.world.has<core::ElementMarker>(t));
  const auto& c = b.title_content();
  EXPECT_EQ(c.base_font_size, 13.0f);
  // The same 40 as the height of the title's bounding box above; the two have to agree.
  EXPECT_EQ(c.box_height, 40.0f);
  EXPECT_TRUE(c.single_line && c.overflow_clip);
  EXPECT_EQ(c.vertical_align, plugin_text::VerticalAlign::Bottom);
  EXPECT_EQ(c.resize_mode, plugin_text::ResizeMode::FixedFont);
  EXPECT_EQ(plugin_text::blocks_to_plain_text(c.blocks), "Frame");
}

TEST(FrameFactory, SizeFromPresets) {
  struct Case {
    json props;
    float w, h;
    const char* preset;
    const char* orientation;
  };
  // Given sides override a preset only as a pair: "a4" with just a width of 100 stays 595 by 842.
  // Preset names are case-sensitive, so "A4" falls back to a custom 400 by 300. An unknown
  // orientation such as "sideways" gives way to the preset's default, and landscape swaps the
  // sides, which a square does not show.
  const Case cases[] = {
      {{{"sizePreset", "a4"}}, 595, 842, "a4", "portrait"},
      {{{"sizePreset", "a4"}, {"orientation", "landscape"}}, 842, 595, "a4", "landscape"},
      {{{"sizePreset", "16:9"}}, 960, 540, "16:9", "landscape"},
      {{{"sizePreset", "16:9"}, {"orientation", "portrait"}}, 540, 960, "16:9", "portrait"},
      {{{"sizePreset", "1:1"}, {"orientation", "landscape"}}, 600, 600, "1:1", "landscape"},
      {{{"sizePreset", "a4"}, {"width", 100}, {"height", 50}}, 100, 50, "a4", "portrait"},
      {{{"sizePreset", "a4"}, {"width", 100}}, 595, 842, "a4", "portrait"},
      {{{"sizePreset", "A4"}}, 400, 300, "custom", "portrait"},
      {{{"sizePreset", "a4"}, {"orientation", "sideways"}}, 595, 842, "a4", "portrait"},
  };
  for (const auto& c : cases) {
    Board b;
    const json out = b.insert(c.props);
    // The json number is compared by value, so it does not matter whether it is held as an integer
    // or a float.
    EXPECT_EQ(out["width"], c.w) << c.props.dump();
    EXPECT_EQ(out["height"], c.h) << c.props.dump();
    EXPECT_EQ(out["sizePreset"], c.preset) << c.props.dump();
    EXPECT_EQ(out["orientation"], c.orientation) << c.props.dump();
  }
}

// Opacity is read from integers alone: 150 is cut to 100, while 55.5, 50.0, -5 and "50" are
// ignored and leave the default of 30. A fill colour without an opacity brings its own alpha,
// which is 100 percent for six digits.
TEST(FrameFactory, StyleKeysWrittenBack) {
  struct Case {
    json props;
    json expect;  // the written keys that must hold
  };
  // Colours are read as one hexadecimal number, so "#abc" is 0x000ABC and not a doubled shorthand.
  // Eight digits end in alpha: 0x80 is 128 / 255, about 50 percent. Ten digits do not parse and
  // leave the default. A stroke of "none" means width 0 unless a width is given too, and a width
  // of 0 is written back as the colour "none". The title colour knows no "none" and is written
  // without its alpha.
  const Case cases[] = {
      {{{"fillColor", "none"}}, {{"fillColor", "none"}, {"fillOpacity", 0}}},
      {{{"strokeColor", "NONE"}}, {{"strokeColor", "none"}, {"strokeWidth", 0.0}, {"strokeOpacity", 0}}},
      {{{"strokeColor", "None"}, {"strokeWidth", 3}}, {{"strokeColor", "none"}, {"strokeWidth", 3.0}}},
      {{{"fillOpacity", 150}}, {{"fillOpacity", 100}}},
      {{{"fillOpacity", 55.5}}, {{"fillOpacity", 30}}},
      {{{"fillOpacity", 50.0}}, {{"fillOpacity", 30}}},
      {{{"fillOpacity", -5}}, {{"fillOpacity", 30}}},
      {{{"fillOpacity", "50"}}, {{"fillOpacity", 30}}},
      {{{"fillColor", "#abc"}}, {{"fillColor", "#000ABC"}, {"fillOpacity", 100}}},
      {{{"fillColor", "##ff0000"}}, {{"fillColor", "#FF0000"}}},
      {{{"fillColor", "ff000080"}}, {{"fillColor", "#FF0000"}, {"fillOpacity", 50}}},
      {{{"fillColor", "ff00008000"}}, {{"fillColor", "#FAFAFA"}}},
      {{{"fillColor", "#00ff00"}, {"fillOpacity", 40}}, {{"fillColor", "#00FF00"}, {"fillOpacity", 40}}},
      {{{"strokeStyle", "Dashed"}}, {{"strokeStyle", "solid"}}},
      {{{"strokeStyle", "dotted"}}, {{"strokeStyle", "dotted"}}},
      {{{"strokeWidth", -4}}, {{"strokeWidth", 0.0}, {"strokeColor", "none"}}},
      {{{"titleColor", "#11223380"}}, {{"titleColor", "#112233"}}},
      {{{"titleColor", "none"}}, {{"titleColor", "#666666"}}},
      {{{"titleFillColor", "#123456"}}, {{"titleFillColor", "#123456"}, {"titleFillOpacity", 100}}},
  };
  for (const auto& c : cases) {
    Board b;
    const json out = b.insert(c.props);
    // Compares the listed keys alone, so each case can stay with the rule it is about.
    for (const auto& [key, value] : c.expect.items()) EXPECT_EQ(out[key], value) << c.props.dump() << " " << key;
  }
}

TEST(FrameStyle, ColourHelpers) {
  // Channels are limited to 0..1 before scaling: 1.2 gives FF and -0.1 gives 00. 0.5 * 255 = 127.5
  // rounds up to 128, which is 80.
  EXPECT_EQ(plugin_frame::color_to_hex(Color{1.2f, -0.1f, 0.5f, 1}), "#FF0080");
  EXPECT_TRUE(plugin_frame::is_none_str("nOnE"));
  // Case does not matter but blanks do: the text is not trimmed.
  EXPECT_FALSE(plugin_frame::is_none_str("none "));
  const json n = "NONE";
  EXPECT_TRUE(plugin_frame::is_none_color_value(&n));
  // A null pointer stands for an absent key, which is not the same as "none".
  EXPECT_FALSE(plugin_frame::is_none_color_value(nullptr));
  // A leading plus sign is accepted, and the short number 0xff fills just the lowest channel,
  // blue.
  EXPECT_EQ(plugin_frame::parse_frame_color(std::optional<std::string_view>("+ff")), (Color{0, 0, 1, 1}));
  // Nothing is left after the "#", so there is no number to read.
  EXPECT_EQ(plugin_frame::parse_frame_color(std::optional<std::string_view>("#")), std::nullopt);
  EXPECT_EQ(plugin_frame::parse_frame_color(std::optional<std::string_view>("12345678g")), std::nullopt);
  // 55.5 percent is rounded, not cut off.
  EXPECT_EQ(plugin_frame::opacity_percent(0.555f), 56);
}

TEST(FrameFactory, TitleLinesZIndexAndExistingTransform) {
  Board b;
  (void)b.world.insert(b.frame, core::Transform{5, 5, 3, 2, 1.0f, 0});
  const json out = b.insert({{"title", "Top\nBottom"}, {"x", 10}, {"y", 20}, {"zIndex", 7}});
  // A transform read first (the document's "transform") places the frame, not its x and y.
  EXPECT_EQ(*b.world.get<core::Transform>(b.frame), (core::Transform{5, 5, 3, 2, 1.0f, 0}));
  // The counterpart without an earlier transform: here x and y do place the frame, with scale 1
  // and no rotation.
  Board fresh;
  (void)fresh.insert({{"title", "Top"}, {"x", 10}, {"y", 20}});
  EXPECT_EQ(*fresh.world.get<core::Transform>(fresh.frame), (core::Transform{10, 20, 1, 1, 0, 0}));
  // The line break splits the title into two blocks, even though the title box is set to a single
  // line.
  EXPECT_EQ(b.title_content().blocks.size(), 2u);
  // A frame's z comes from its kind, never from the map: every client stacks it alike.
  EXPECT_EQ(*b.world.get<core::ZIndex>(b.frame), (core::ZIndex{-1000, core::kBackLayer}));
  EXPECT_FALSE(out.contains("zIndex"));
}

TEST(FrameFactory, SecondInsertKeepsAValidTitle) {
  Board b;
  b.insert({{"title", "A"}});
  const core::Entity first = b.title();
  b.insert({{"title", "B"}});
  // The same entity must be reused; a second one would leave the first behind as a title without
  // an owner.
  EXPECT_EQ(b.title(), first);
  std::size_t titles = 0;
  // Counts the links in the whole world, as a leftover title could not be found through the frame.
  b.world.view<plugin_frame::FrameTitleLink>().each([&](core::Entity, plugin_frame::FrameTitleLink&) { ++titles; });
  EXPECT_EQ(titles, 1u);
}

// A peer's place and sides past the element bounds are clamped to them, read or set.
TEST(FrameFactory, PlacesAndSidesPastTheBoundsAreClamped) {
  // The place is limited by the largest coordinate and the box by half the largest side, since it
  // is centred.
  constexpr float c = core::kMaxWorldCoordinate, half = core::kMaxElementSide / 2;
  // These numbers still fit a float, so they are clamped and not dropped. The height -5 becomes
  // the smallest side, 1, and so a box from -0.5 to 0.5.
  const json hostile{{"x", 3e38}, {"y", -2e7}, {"width", 1e38}, {"height", -5}};
  Board read;
  read.insert(hostile);
  const auto& t = *read.world.get<core::Transform>(read.frame);
  EXPECT_EQ(std::pair(t.x, t.y), std::pair(c, -c));
  EXPECT_EQ(read.box(), (core::BoundingBox{-half, -0.5f, half, 0.5f}));
  // The update path has to apply the same limits as the first read.
  Board set;
  set.insert({{"title", "Plan"}});
  ASSERT_TRUE(plugin_frame::frame_set_from_json(set.world, set.frame, hostile));
  const auto& moved = *set.world.get<core::Transform>(set.frame);
  EXPECT_EQ(std::pair(moved.x, moved.y), std::pair(c, -c));
  EXPECT_EQ(set.box(), (core::BoundingBox{-half, -0.5f, half, 0.5f}));
  // 1e39 is too large for a float and counts as absent: x falls back to 0 and the width to 400.
  // The valid height of 200 is kept, so without a preset each side gets its default by itself.
  Board past_f32;
  past_f32.insert({{"x", 1e39}, {"width", 1e39}, {"height", 200}});
  EXPECT_EQ(past_f32.world.get<core::Transform>(past_f32.frame)->x, 0.0f);
  EXPECT_EQ(past_f32.box(), (core::BoundingBox{-200, -100, 200, 100}));
}

TEST(FrameFactory, SetUpdatesInPlaceAndKeepsWhatIsAbsent) {
  Board b;
  b.insert({{"title", "Plan"}, {"notes", "keep"}, {"sizePreset", "a4"}});
  const core::Entity t = b.title();
  // Names neither title nor notes nor preset. The new sides, 200 by 100, replace the a4 size
  // without changing the stored preset name.
  ASSERT_TRUE(plugin_frame::frame_set_from_json(b.world, b.frame,
                                                {{"x", 50}, {"y", 60}, {"width", 200}, {"height", 100},
                                                 {"fillColor", "#FF0000"}, {"titleFillColor", "#00FF00"}}));
  const json out = *plugin_frame::frame_component_to_json(b.world, b.frame);
  EXPECT_EQ(out["title"], "Plan");  // absent title and notes stay
  EXPECT_EQ(out["notes"], "keep");
  EXPECT_EQ(out["sizePreset"], "a4");
  EXPECT_EQ(out["x"], 50.0);
  EXPECT_EQ(out["width"], 200.0);
  EXPECT_EQ(out["fillColor"], "#FF0000");
  // Index 1 is the top right corner, half of 200 by 100 from the centre, so the border was rebuilt
  // along with the size.
  EXPECT_EQ(b.world.get<PolylineGeometry>(b.frame)->points[1], (std::pair{100.0f, -50.0f}));
  // The title is updated in place and not spawned again, so links to it stay valid.
  EXPECT_EQ(b.title(), t);
  EXPECT_EQ(plugin_text::text_style_at(b.title_content().blocks, 0).bg_color, (plugin_text::Colour{0, 1, 0, 1}));

  // An update that holds nothing but a title has to reach the text box as well as the frame.
  ASSERT_TRUE(plugin_frame::frame_set_from_json(b.world, b.frame, {{"title", "Renamed"}}));
  EXPECT_EQ(plugin_text::blocks_to_plain_text(b.title_content().blocks), "Renamed");
}

TEST(FrameFactory, SetWhileTitleIsEditedRecoloursButKeepsTheWords) {
  Board b;
  b.insert({{"title", "Plan"}});
  // Stands in for a user who is typing in the title when an update arrives.
  b.world.get_mut<TextBoxContent>(b.title())->is_editing = true;
  ASSERT_TRUE(plugin_frame::frame_set_from_json(b.world, b.frame, {{"title", "Remote"}, {"titleColor", "#FF0000"}}));
  // The title is kept twice, in the frame and in the text box. During editing the text box keeps
  // its words, so typing is not overwritten, while its colour changes and the frame already stores
  // "Remote".
  EXPECT_EQ(plugin_text::blocks_to_plain_text(b.title_content().blocks), "Plan");
  EXPECT_EQ(b.title_content().color, (plugin_text::Colour{1, 0, 0, 1}));
  EXPECT_EQ(b.f().title, "Remote");
}

TEST(FrameFactory, SetRespawnsADeadTitle) {
  Board b;
  b.insert({{"title", "Plan"}});
  const core::Entity old = b.title();
  (void)b.world.world_despawn(old);
  // Sends the title the frame already has, so the respawn must come from the dead link and not
  // from a changed text.
  ASSERT_TRUE(plugin_frame::frame_set_from_json(b.world, b.frame, {{"title", "Plan"}}));
  EXPECT_NE(b.title(), old);
  // Checks the new link itself, not just that the entity differs from the old one.
  EXPECT_TRUE(plugin_frame::is_title_of(b.world, b.frame, b.title()));
}

// Replaying a remote removal must never fail, and leaves the frame whole.
TEST(FrameFactory, RemoteRemoveIsHandledOnEveryApply) {
  Board b;
  b.insert({{"title", "Plan"}});
  const auto factory = plugin_frame::make_frame_factory();
  EXPECT_TRUE(factory->remove(b.world, b.frame));
  // The second call meets the same frame again and must report success just like the first.
  EXPECT_TRUE(factory->remove(b.world, b.frame));
  EXPECT_TRUE(plugin_frame::is_frame_entity(b.world, b.frame));
  EXPECT_EQ(factory->component_key(), "frame");
  EXPECT_EQ(factory->element_type(), "frame");
  // For a frame the element form and the component form are the same json.
  EXPECT_EQ(factory->to_element_json(b.world, b.frame), factory->to_json(b.world, b.frame));
}

TEST(FrameFactory, ErrorsNameTheComponent) {
  // The frame's handle now points to a dead entity, so the insert fails at its first component,
  // the transform.
  Board b;
  (void)b.world.world_despawn(b.frame);
  const auto r = plugin_frame::frame_insert_from_json(b.world, b.frame, json::object());
  // Must be fatal, because reading error() from a successful result is not allowed.
  ASSERT_FALSE(r);
  // Compares just the beginning, as the text goes on with the entity's value, which the test does
  // not fix.
  EXPECT_TRUE(r.error().text.starts_with("Failed to insert transform: EntityNotFound(")) << r.error().text;
  // For a dead entity the writer returns no value instead of an empty object.
  EXPECT_EQ(plugin_frame::frame_component_to_json(b.world, b.frame), std::nullopt);
}

TEST(FrameFactory, WriterReadsTheDrawnFillAndBorder) {
  Board b;
  b.insert(json::object());
  *b.world.get_mut<plugin_shape_element::Fill>(b.frame) = plugin_shape_element::Fill::solid({0, 0, 1, 0.5f});
  // Changes the drawn components directly, past the frame's own update. The writer must therefore
  // take the fill and stroke width from them: alpha 0.5 comes out as 50 and the thickness 5 as the
  // stroke width.
  b.world.get_mut<PolylineGeometry>(b.frame)->thickness = 5;
  const json out = *plugin_frame::frame_component_to_json(b.world, b.frame);
  EXPECT_EQ(out["fillColor"], "#0000FF");
  EXPECT_EQ(out["fillOpacity"], 50);
  EXPECT_EQ(out["strokeWidth"], 5.0);
}

}  // namespace
