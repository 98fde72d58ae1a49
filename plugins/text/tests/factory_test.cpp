// The free text element's component: flat element JSON into the world and back.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/text/factory.hpp"
#include "text_box_world.hpp"
#include "text_fixtures.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_text;
using namespace tarvel::plugin_text::testing;
using nlohmann::json;

class TextFactory : public ::testing::Test {
 protected:
  // Reads the JSON into a fresh entity. A failed read is reported without stopping the test, and
  // the entity is returned either way.
  core::Entity read(const json& j) {
    const core::Entity e = box.world.spawn_empty_entity();
    EXPECT_TRUE(text_content_from_json(box.world, e, j));
    return e;
  }
  const TextBoxContent& content(core::Entity e) { return box.content(e); }
  core::BoundingBox bounds(core::Entity e) { return *box.world.get<core::BoundingBox>(e); }
  TextBoxWorld box;
};

TEST_F(TextFactory, TheTypeAloneGivesTheDefaultBox) {
  const core::Entity e = read(json{{"type", "text.content"}});
  const TextBoxContent& c = content(e);
  EXPECT_EQ(c.box_width, 200);
  EXPECT_EQ(c.base_font_size, 16);
  EXPECT_EQ(c.font_id, "roboto");
  EXPECT_EQ(c.padding, 8);
  EXPECT_EQ(c.blocks, std::vector<TextBlock>{para("")});
  EXPECT_TRUE(c.needs_layout);
  EXPECT_EQ(*box.world.get<core::Transform>(e), (core::Transform{0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(*box.world.get<core::ZIndex>(e), (core::ZIndex{2, core::kNormalLayer}));
  EXPECT_EQ(box.world.get<core::EntityType>(e)->name, "text");
  EXPECT_TRUE(box.world.has<core::ElementMarker>(e));
  EXPECT_TRUE(box.world.has<TextBoxLinks>(e));
  const auto b = bounds(e);
  EXPECT_EQ(b.min_x, 0);
  EXPECT_EQ(b.max_x, 200);
  // Before any layout the height is an estimate: padding above and below plus one line, 2 * 8 +
  // 1.2 * 16 = 35.2.
  EXPECT_FLOAT_EQ(b.max_y, 2 * 8 + 1.2f * 16 * 1);
}

TEST_F(TextFactory, ThreeLinesOfTextGiveThreeParagraphsAndTheirHeight) {
  const core::Entity e = read(json{{"type", "text.content"}, {"text", "a\nb\nc"}, {"x", 5}, {"y", -7}});
  EXPECT_EQ(content(e).blocks, (std::vector<TextBlock>{para("a"), para("b"), para("c")}));
  // The same estimate with three lines: 16 + 57.6 = 73.6.
  EXPECT_FLOAT_EQ(bounds(e).max_y, 16 + 1.2f * 16 * 3);
  EXPECT_EQ(box.world.get<core::Transform>(e)->x, 5);
  EXPECT_EQ(box.world.get<core::Transform>(e)->y, -7);
}

TEST_F(TextFactory, AutoFitBoundsAreReadOnlyWithAutoFit) {
  // Without autoFit the given minimum of 12 is ignored and the default of 8 stays.
  EXPECT_EQ(content(read(json{{"minFontSize", 12}, {"maxFontSize", 40}})).min_font_size, 8);
  const TextBoxContent& fit = content(read(json{{"autoFit", true}, {"minFontSize", 12}, {"maxFontSize", 40}}));
  EXPECT_EQ(fit.auto_fit, AutoFitMode::ShrinkToFit);
  EXPECT_EQ(fit.min_font_size, 12);
  EXPECT_EQ(fit.max_font_size, 40);
}

TEST_F(TextFactory, TheSourceOfTheTextIsBlocksThenSpansThenText) {
  // A block without a type is read as a paragraph.
  EXPECT_EQ(content(read(json::parse(R"({"blocks": [{"text": "b"}], "spans": [{"text": "s"}], "text": "t"})"))).blocks,
            std::vector<TextBlock>{para("b")});
  // A value of the wrong type counts as missing, so the string under "blocks" lets the spans
  // through.
  EXPECT_EQ(content(read(json::parse(R"({"blocks": "no", "spans": [{"text": "s"}], "text": "t"})"))).blocks,
            std::vector<TextBlock>{para("s")});
  // An empty array is a valid source, unlike a wrong type: it wins over "text" and leaves the box
  // with no blocks.
  EXPECT_TRUE(content(read(json::parse(R"({"spans": [], "text": "t"})"))).blocks.empty());
  EXPECT_EQ(content(read(json::parse(R"({"spans": 1, "text": "t"})"))).blocks, std::vector<TextBlock>{para("t")});
}

TEST_F(TextFactory, WritingAndReadingBackKeepsEveryField) {
  // The fractions here are exact in binary, so they survive float storage and can be compared with
  // ==. Optional values such as lineHeight and minFontSize must stay clear of their defaults, or
  // the writer would leave them out and the comparison would fail.
  const json full = json::parse(R"({
    "type": "text.content", "x": 12.5, "y": -3.25, "width": 320, "height": 90, "fontSize": 24,
    "fontId": "inter", "padding": 4, "color": "#FF8000", "fillColor": [0.5, 0.25, 1, 0.75],
    "alignment": "center", "verticalAlign": "bottom", "textRotation": 0.5, "autoFit": true,
    "minFontSize": 10, "maxFontSize": 80, "lineHeight": 1.5, "resizeMode": "fixedFont", "centered": true,
    "blocks": [{"type": "paragraph", "spans": [{"text": "hi", "bold": true}]},
               {"type": "bulletList", "items": [{"spans": [{"text": "x"}], "indentLevel": 2}]}],
    "zIndex": 7})");
  const core::Entity e = read(full);
  const auto written = text_entity_to_json(box.world, e);
  ASSERT_TRUE(written);
  // nlohmann compares numbers by value, so an integer 320 here equals a written 320.0.
  EXPECT_EQ(*written, full);

  const core::Entity again = read(*written);
  // Comparing whole components also covers fields that the JSON does not show.
  TextBoxContent a = content(e), b = content(again);
  EXPECT_EQ(a, b);

  // Values within 0.001 of their default come back as the default; the text colour's alpha as 1.
  const core::Entity plain_box = read(json{{"lineHeight", 1.2004}, {"autoFit", true}, {"minFontSize", 8.0005}});
  // 1.2004 and 8.0005 are 0.0004 and 0.0005 off their defaults. autoFit has to be on, since
  // otherwise the minimum size would not be read and its absence would prove nothing.
  const auto defaults = text_entity_to_json(box.world, plain_box);
  EXPECT_FALSE(defaults->contains("lineHeight"));
  EXPECT_FALSE(defaults->contains("minFontSize"));
  EXPECT_FALSE(defaults->contains("blocks") && (*defaults)["blocks"].empty());
  EXPECT_EQ((*defaults)["color"], "#191919");
}

// The board's first element stands at z 0; read back, it must stay there, not
// take the reader's default 2 (an undo of a text edit moved it up the stack).
TEST_F(TextFactory, AZeroZIndexIsWrittenAndReadBackAsZero) {
  const core::Entity e = read(json{{"zIndex", 0}, {"text", "first"}});
  ASSERT_EQ(box.world.get<core::ZIndex>(e)->z, 0);
  const auto written = text_entity_to_json(box.world, e);
  ASSERT_TRUE(written);
  // A missing key yields null here, so it fails as a mismatch instead of throwing.
  EXPECT_EQ(written->value("zIndex", json()), 0);
  // Written back to the same entity, as an undo does; an absent zIndex would end up as 2.
  ASSERT_TRUE(text_content_set_from_json(box.world, e, *written));
  EXPECT_EQ(box.world.get<core::ZIndex>(e)->z, 0);
}

TEST_F(TextFactory, ReReadingACentredBoxKeepsItsGeometry) {
  const core::Entity e = read(json{{"width", 120}, {"height", 60}, {"centered", true}});
  // The middle of the 120 by 60 box. The second read must keep this point along with the size.
  box.content(e).center = {60, 30};
  // This JSON has no "centered" key, yet the box stays centred: a box that is already centred
  // ignores the incoming size and takes just the text.
  ASSERT_TRUE(text_content_from_json(box.world, e, json{{"width", 500}, {"height", 10}, {"text", "x"}}));
  const TextBoxContent& c = content(e);
  EXPECT_EQ(c.box_width, 120);
  EXPECT_EQ(c.box_height, 60);
  EXPECT_TRUE(c.centered);
  EXPECT_EQ(c.center, (BoxPoint{60, 30}));
  EXPECT_EQ(c.blocks, std::vector<TextBlock>{para("x")});
}

TEST_F(TextFactory, SettingABoxBeingEditedKeepsItsCaretAndLaysItOutFirst) {
  const core::Entity e = read(json{{"text", "hello"}});
  box.content(e).is_editing = true;
  // Bytes 1 to 4 of "hello" are selected. Both offsets also exist in the longer text, so they can
  // be kept unchanged.
  box.content(e).anchor = {1, true};
  box.content(e).caret = {4, true};
  ASSERT_TRUE(text_content_set_from_json(box.world, e, json{{"text", "hello world"}, {"x", 40}, {"y", 9}}));
  const TextBoxContent& c = content(e);
  EXPECT_TRUE(c.is_editing);
  EXPECT_EQ(c.caret.offset, 4u);
  EXPECT_EQ(c.anchor.offset, 1u);
  // Marks that the text was swapped under a live caret; together with needs_layout it shows that
  // the old layout no longer fits.
  EXPECT_TRUE(c.content_replaced);
  EXPECT_TRUE(c.needs_layout);
  EXPECT_EQ(box.world.get<core::Transform>(e)->x, 40);
  // The JSON has no zIndex, so the default of 2 applies.
  EXPECT_EQ(*box.world.get<core::ZIndex>(e), (core::ZIndex{2, core::kNormalLayer}));
}

TEST_F(TextFactory, SettingTheTextOfAShapeLeavesTheShapesGeometryAlone) {
  // The shape's components go in after the read, because reading creates the text box's own bounds
  // and would overwrite the 999 used here to detect a change.
  const core::Entity e = read(json{{"text", "a"}});
  (void)box.world.insert(e, plugin_shape_element::Geometry{});
  (void)box.world.insert(e, core::BoundingBox{0, 0, 999, 999});
  ASSERT_TRUE(text_content_set_from_json(box.world, e, json{{"text", "b"}, {"x", 40}}));
  EXPECT_EQ(box.world.get<core::BoundingBox>(e)->max_x, 999);
  // The x of 40 is ignored, since the position belongs to the shape.
  EXPECT_EQ(box.world.get<core::Transform>(e)->x, 0);
  // A shape's text does not count as a free text element, so this gives nothing, while
  // text_entity_to_json still writes it.
  EXPECT_FALSE(text_element_json(box.world, e));
  EXPECT_TRUE(text_entity_to_json(box.world, e));
}

TEST_F(TextFactory, AnInsertionIntoADespawnedEntityReturnsTheWorldsError) {
  const core::Entity e = box.world.spawn_empty_entity();
  // The handle e is kept after the despawn, so both calls below work on an entity that no longer
  // exists.
  ASSERT_TRUE(box.world.world_despawn(e));
  const auto r = text_content_from_json(box.world, e, json{{"text", "x"}});
  ASSERT_FALSE(r);
  // The world's own error has to reach the caller unchanged.
  EXPECT_EQ(r.error(), core::ApplyError::parse_error("entity not found"));
  EXPECT_FALSE(text_content_set_from_json(box.world, e, json{{"text", "x"}}));
}

TEST_F(TextFactory, ReReadingALaidOutBoxRemovesItsChildrenWithTheirOwnChildren) {
  const core::Entity e = read(json{{"text", "hello"}});
  ASSERT_TRUE(box.sync(e));
  // A copy, because reading again resets the links and the old run entities are still needed for
  // the checks.
  const auto runs = box.links(e).runs;
  ASSERT_FALSE(runs.empty());
  // Hung below a run rather than below the box, so removing just the direct children would leave
  // it alive.
  const core::Entity grandchild = box.world.spawn_empty_entity();
  (void)box.world.insert(grandchild, core::Parent{runs.front()});
  ASSERT_TRUE(text_content_from_json(box.world, e, json{{"text", "bye"}}));
  for (const core::Entity r : runs) EXPECT_FALSE(box.world.alive(r));
  EXPECT_FALSE(box.world.alive(grandchild));  // no orphan left behind
  EXPECT_TRUE(box.world.alive(e));
  // Stale links would point at despawned entities, so they must be back to their initial state.
  EXPECT_EQ(box.links(e), TextBoxLinks{});
}

TEST_F(TextFactory, AChangedContentIsLaidOutAgainUnlessItsLayoutIsCurrent) {
  (void)box.world.resources().insert(box.fonts);
  const core::Entity e = read(json{{"text", "hello"}});
  // Gives the box a layout and run entities that match its text.
  ASSERT_TRUE(box.sync(e));
  const auto runs = box.links(e).runs;
  // Nothing has changed since the sync, so the call must keep both the layout and its runs.
  text_content_changed(box.world, e);  // still current
  EXPECT_TRUE(box.world.alive(runs.front()));
  EXPECT_TRUE(content(e).layout);

  // Writing to the component directly leaves the old layout in place; the call below compares,
  // finds it outdated, drops it with its runs and asks for a new one.
  box.content(e).blocks = {para("other")};
  text_content_changed(box.world, e);
  EXPECT_FALSE(box.world.alive(runs.front()));
  EXPECT_FALSE(content(e).layout);
  EXPECT_TRUE(content(e).needs_layout);
  // The component must also be flagged as changed, so that code watching for changes notices it.
  EXPECT_TRUE(box.changed<TextBoxContent>(e));
}

TEST(TextContentFactory, DeclaresTheElement) {
  const auto f = make_text_content_factory();
  EXPECT_EQ(f->component_key(), "text.content");
  EXPECT_EQ(f->element_type(), "text");
  // The factory returns the mode as a plain byte, hence the cast of the enum.
  EXPECT_EQ(f->storage_mode(), static_cast<std::uint8_t>(core::StorageMode::crdt_text));
  EXPECT_EQ(f->apply_order(), 10);
  EXPECT_EQ(f->element_component_keys(), (std::vector<std::string_view>{"text.content"}));
  // Integers on purpose: normalize_json has to turn them into floats, both as plain keys and
  // inside the position array.
  json j{{"x", 1}, {"y", 2}, {"position", {3, 4}}};
  f->normalize_json(j, 0, 0);
  EXPECT_TRUE(j["x"].is_number_float());
  EXPECT_TRUE(j["position"][0].is_number_float());
}

}  // namespace
