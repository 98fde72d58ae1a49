// The "pdf.page" component: reading its JSON leniently, writing it back, the page switch
// patch, removal, and the plugin's entries in a plugin set.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/entity_type.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/world_bounds.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/register.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_pdf::PdfPageSource;

// Gives each test its own world holding one empty entity, plus a page factory to read into it.
// Members are initialised in declaration order, so world has to stay above page, whose initialiser
// spawns from it.
struct PageBoard {
  core::World world;
  std::unique_ptr<core::ComponentFactory> factory = plugin_pdf::make_pdf_page_factory();
  core::Entity page = world.spawn_empty_entity();

  // Reads into the board's own page unless another entity is passed. The result goes back
  // unchecked so that a test can assert a failure as well as a success.
  core::ApplyResult read(const json& j, std::optional<core::Entity> into = std::nullopt) {
    return factory->insert_from_json(world, into.value_or(page), j);
  }
  // Dereferences the component without a check, as transform() does, so call it after a read that
  // succeeded. A test of a failed read asks world.has instead.
  const PdfPageSource& source() const { return *world.get<PdfPageSource>(page); }
  const core::Transform& transform() const { return *world.get<core::Transform>(page); }
};

// A minimal readable page with the given keys laid over it. update() replaces keys that are
// already there, so passing svgUrl swaps the URL rather than adding a second one; extra has to be
// a JSON object, or update() throws.
json page_json(json extra = json::object()) {
  json j{{"type", "pdf.page"}, {"svgUrl", "https://cdn/p0.svg"}};
  j.update(extra);
  return j;
}

TEST(PdfPage, AnObjectWithOnlyTheUrlTakesEveryDefault) {
  PageBoard b;
  ASSERT_TRUE(b.read(page_json()));
  PdfPageSource want;
  want.svg_url = "https://cdn/p0.svg";
  EXPECT_EQ(b.source(), want);
  EXPECT_EQ(b.transform(), core::Transform{});
  EXPECT_EQ(*b.world.get<core::ZIndex>(b.page), (core::ZIndex{0, core::kNormalLayer}));
  // The box is centred on the entity's origin, so each edge is half a default side: 595.5 / 2 =
  // 297.75 and 842.25 / 2 = 421.125.
  EXPECT_EQ(*b.world.get<core::BoundingBox>(b.page), (core::BoundingBox{-297.75f, -421.125f, 297.75f, 421.125f}));
  EXPECT_EQ(b.world.get<core::EntityType>(b.page)->name, "pdf");
  EXPECT_TRUE(b.world.has<core::ElementMarker>(b.page));
}

// Each case starts from a default source with the page's URL and applies only the edits it
// expects, so a key that leaks into another field fails the whole-struct comparison.
TEST(PdfPage, KeysOfTheWrongKindTakeTheirDefaults) {
  using Edit = void (*)(PdfPageSource&);
  struct Case {
    json object;
    Edit want;  // from the defaults with the page's URL
    std::pair<float, float> position;
    std::pair<float, float> scale;
  };
  const Edit same = [](PdfPageSource&) {};
  // The rows show how a bad value is replaced. A numeric svgUrl falls through to svg_url; sides of
  // 0 and -20 become 1, while a side that is text takes the default; a count of 2.0 is a float and
  // so no integer, and an index of -1 is refused. A one-element position [10] still counts as a
  // position: its y is 0 and the x and y keys are ignored, whereas the text "here" lets them
  // through as (5, 6). A scale of [2] fills its missing half with 1.
  const std::vector<Case> cases{
      {{{"svgUrl", 4}, {"svg_url", "https://cdn/p0.svg"}}, same, {0, 0}, {1, 1}},
      {page_json({{"width", 0}, {"height", -20}}), [](PdfPageSource& p) { p.width = p.height = 1; }, {0, 0}, {1, 1}},
      {page_json({{"width", "wide"}, {"pageCount", 2.0}, {"pageIndex", -1}}), same, {0, 0}, {1, 1}},
      {page_json({{"pageCount", 0}, {"pageIndex", 4294967297u}}),
       [](PdfPageSource& p) {
         // Zero is a valid count here; it is not raised to 1 as a side of zero is.
         p.page_count = 0;
         // 4294967297 is 2^32 + 1, so the low half is 1.
         p.page_index = 1;  // the low 32 bits
       },
       {0, 0}, {1, 1}},
      {page_json({{"doc_id", "D"}, {"docId", 7}, {"source_object_key", "k"}, {"sourceName", "a.pdf"},
                  {"source_name", "b.pdf"}, {"urlTemplate", 3}, {"url_template", "u"}}),
       [](PdfPageSource& p) {
         // docId holds a number, so the snake-case spelling supplies the value. When both
         // spellings hold text, as with the source name, the camel-case one wins. url_template is
         // not read as an alias: the expected template stays at its default although "u" is given.
         p.doc_id = "D";
         p.source_object_key = "k";
         p.source_name = "a.pdf";
       },
       {0, 0}, {1, 1}},
      {page_json({{"position", {10}}, {"x", 5}, {"y", 6}, {"scale", {2}}}), same, {10, 0}, {2, 1}},
      {page_json({{"position", "here"}, {"x", 5}, {"y", 6}, {"scale", "big"}}), same, {5, 6}, {1, 1}},
  };
  for (const Case& c : cases) {
    PageBoard b;
    ASSERT_TRUE(b.read(c.object)) << c.object;
    PdfPageSource want;
    want.svg_url = "https://cdn/p0.svg";
    c.want(want);
    EXPECT_EQ(b.source(), want) << c.object;
    EXPECT_EQ(std::pair(b.transform().x, b.transform().y), c.position) << c.object;
    EXPECT_EQ(std::pair(b.transform().scale_x, b.transform().scale_y), c.scale) << c.object;
  }
  // An empty URL is a URL.
  PageBoard empty;
  // Only a missing or non-text URL makes a read fail; an empty string passes and is stored as it
  // is.
  ASSERT_TRUE(empty.read(page_json({{"svgUrl", ""}})));
  EXPECT_EQ(empty.source().svg_url, "");
}

// A peer's sides, place and scale past the element bounds are clamped to them; a side past an f32
// is no number.
TEST(PdfPage, SidesPlacesAndScalesPastTheBoundsAreClamped) {
  constexpr float side = core::kMaxElementSide, c = core::kMaxWorldCoordinate, s = core::kMaxElementScale;
  struct Case {
    json extra;
    std::pair<float, float> sides;
    std::pair<float, float> position;
    std::pair<float, float> scale;
  };
  // The limit between clamping and defaulting is the f32 range, about 3.4e38: a width of 1e38 fits
  // and is clamped to the largest side, while 1e39 does not fit and takes the default width. Each
  // number is judged alone, so position [-1e39, 4e30] gives 0 for x and the bound for y. Clamping
  // keeps the sign, so a scale of -1e30 becomes -s and a mirrored page stays mirrored. The width
  // 99999 lies within the bound and passes unchanged.
  const std::vector<Case> cases{
      {{{"width", 1e38}, {"height", 3e5}}, {side, side}, {0, 0}, {1, 1}},
      {{{"width", 1e39}, {"height", 1e300}}, {plugin_pdf::kDefaultPageWidth, plugin_pdf::kDefaultPageHeight}, {0, 0}, {1, 1}},
      {{{"x", 3e38}, {"y", -2e7}}, {plugin_pdf::kDefaultPageWidth, plugin_pdf::kDefaultPageHeight}, {c, -c}, {1, 1}},
      {{{"position", {-1e39, 4e30}}}, {plugin_pdf::kDefaultPageWidth, plugin_pdf::kDefaultPageHeight}, {0, c}, {1, 1}},
      {{{"scale", {1e30, -1e39}}}, {plugin_pdf::kDefaultPageWidth, plugin_pdf::kDefaultPageHeight}, {0, 0}, {s, 1}},
      {{{"scale", {-1e30, 0.5}}, {"width", 99999}}, {99999, plugin_pdf::kDefaultPageHeight}, {0, 0}, {-s, 0.5f}},
  };
  for (const Case& k : cases) {
    PageBoard b;
    ASSERT_TRUE(b.read(page_json(k.extra))) << k.extra;
    EXPECT_EQ(std::pair(b.source().width, b.source().height), k.sides) << k.extra;
    // The box must be built from the sides after clamping, not from the raw JSON, or it would
    // disagree with the stored source.
    const auto& box = *b.world.get<core::BoundingBox>(b.page);
    EXPECT_EQ(std::pair(box.width(), box.height()), k.sides) << k.extra;
    EXPECT_EQ(std::pair(b.transform().x, b.transform().y), k.position) << k.extra;
    EXPECT_EQ(std::pair(b.transform().scale_x, b.transform().scale_y), k.scale) << k.extra;
  }
}

// The URL is checked before anything is inserted, so a refused read leaves neither a source nor a
// transform behind. The inputs cover an absent key, both spellings with the wrong kind, and JSON
// that is not an object at all.
TEST(PdfPage, WithoutAUrlNothingIsRead) {
  for (const json& j : {json{{"type", "pdf.page"}}, json{{"svgUrl", nullptr}, {"svg_url", 3}}, json("https://cdn/p0.svg"),
                        json::array({"svgUrl"})}) {
    PageBoard b;
    const auto r = b.read(j);
    ASSERT_FALSE(r) << j;
    EXPECT_EQ(r.error(), core::ApplyError::parse_error("Missing svgUrl"));
    EXPECT_FALSE(b.world.has<PdfPageSource>(b.page));
    EXPECT_FALSE(b.world.has<core::Transform>(b.page));
  }
  // With a good URL but a despawned entity the failure comes from the world instead, at the
  // transform insert. Only the start of the message is compared, up to the parenthesis.
  PageBoard gone;
  const core::Entity dead = gone.world.spawn_empty_entity();
  ASSERT_TRUE(gone.world.world_despawn(dead));
  const auto r = gone.read(page_json(), dead);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("Failed to insert transform: EntityNotFound(")) << r.error().text;
}

// Reading over an entity that already has components: its transform beats the x and y in the JSON
// and its type name is kept, but the zIndex is still applied. Having a Parent is what keeps the
// element marker off; a page without one gets it.
TEST(PdfPage, AReadKeepsAnExistingPlaceAndAGroupedPageStaysUnmarked) {
  PageBoard b;
  (void)b.world.insert(b.page, core::Transform{40, 50, 1, 1, 0});
  const core::Entity group = b.world.spawn_empty_entity();
  (void)b.world.insert(b.page, core::Parent{group});
  (void)b.world.insert(b.page, core::EntityType{"kept"});
  ASSERT_TRUE(b.read(page_json({{"x", 1}, {"y", 2}, {"zIndex", -3}})));
  EXPECT_EQ(b.transform().x, 40);
  EXPECT_EQ(b.transform().y, 50);
  EXPECT_FALSE(b.world.has<core::ElementMarker>(b.page));
  EXPECT_EQ(b.world.get<core::EntityType>(b.page)->name, "kept");
  EXPECT_EQ(b.world.get<core::ZIndex>(b.page)->z, -3);
}

TEST(PdfPage, WritesBackWhatItReads) {
  PageBoard b;
  ASSERT_TRUE(b.read(page_json({{"x", 12.5}, {"y", -4}})));
  const json plain = *b.factory->to_json(b.world, b.page);
  // Rotation, scale and zIndex are left out while they hold their defaults, so this comparison
  // also proves their absence.
  EXPECT_EQ(plain, (json{{"type", "pdf.page"}, {"docId", ""}, {"pageIndex", 0}, {"pageCount", 1},
                         {"svgUrl", "https://cdn/p0.svg"}, {"urlTemplate", ""}, {"sourceObjectKey", ""},
                         {"sourceName", ""}, {"width", 595.5}, {"height", 842.25}, {"x", 12.5}, {"y", -4.0}}))
      << plain;
  // JSON equality treats 1 and 1.0 as equal, so the comparison above cannot tell the number kinds
  // apart; they are checked here.
  EXPECT_TRUE(plain.at("width").is_number_float());
  EXPECT_TRUE(plain.at("pageIndex").is_number_integer());

  const json full = page_json({{"docId", "D"}, {"pageIndex", 3}, {"pageCount", 9}, {"urlTemplate", "u/{n}"},
                               {"sourceObjectKey", "boards/B/x.pdf"}, {"sourceName", "x.pdf"}, {"width", 300},
                               {"height", 400}, {"x", 1}, {"y", 2}, {"rotation", 0.5}, {"scale", {2, 3}}, {"zIndex", 7}});
  PageBoard c;
  ASSERT_TRUE(c.read(full));
  const json written = *c.factory->to_json(c.world, c.page);
  EXPECT_EQ(written.at("rotation"), 0.5);
  EXPECT_EQ(written.at("scale"), json::array({2.0, 3.0}));
  EXPECT_EQ(written.at("zIndex"), 7);
  // Reading the output into a fresh board and writing it again must give the same JSON, so
  // repeated saves do not drift.
  PageBoard again;
  ASSERT_TRUE(again.read(written));
  EXPECT_EQ(again.source(), c.source());
  EXPECT_EQ(again.transform(), c.transform());
  EXPECT_EQ(*again.factory->to_json(again.world, again.page), written);
  EXPECT_EQ(c.factory->to_element_json(c.world, c.page), written);

  // A transform alone does not make a page: without a PdfPageSource both writers return nothing.
  const core::Entity other = b.world.spawn_empty_entity();
  (void)b.world.insert(other, core::Transform{});
  EXPECT_FALSE(b.factory->to_json(b.world, other));
  EXPECT_FALSE(plugin_pdf::pdf_page_element_props(b.world, other));
}

TEST(PdfPage, APageSwitchTouchesOnlyPagesAndOnlyIndexAndUrl) {
  PageBoard b;
  ASSERT_TRUE(b.read(page_json({{"pageCount", 5}, {"urlTemplate", "u/{n}"}})));
  const core::Entity shape = b.world.spawn_empty_entity();
  // The shape has no source, and the patch must skip it rather than give it one.
  const core::Entity both[] = {b.page, shape};
  plugin_pdf::pdf_page_apply_props(b.world, both, {{"pageIndex", 3}});
  EXPECT_EQ(b.source().page_index, 3u);
  EXPECT_EQ(b.source().svg_url, "https://cdn/p0.svg");
  EXPECT_FALSE(b.world.has<PdfPageSource>(shape));
  // Values of the wrong kind do not count as a change: after a numeric URL, a negative index and a
  // null URL, the index is still 3.
  plugin_pdf::pdf_page_apply_props(b.world, both, {{"svgUrl", 4}});
  plugin_pdf::pdf_page_apply_props(b.world, both, {{"pageIndex", -1}, {"svgUrl", nullptr}});
  EXPECT_EQ(b.source().page_index, 3u);
  plugin_pdf::pdf_page_apply_props(b.world, both, {{"pageIndex", 1}, {"svgUrl", "u/1"}});
  EXPECT_EQ(b.source().page_index, 1u);
  EXPECT_EQ(b.source().svg_url, "u/1");
  EXPECT_EQ(b.source().page_count, 5u);
  // The properties sit under a "pdf" key and, unlike the component JSON, carry no type or place.
  EXPECT_EQ(plugin_pdf::pdf_page_element_props(b.world, b.page),
            (json{{"pdf",
                   {{"docId", ""}, {"pageIndex", 1}, {"pageCount", 5}, {"svgUrl", "u/1"}, {"urlTemplate", "u/{n}"},
                    {"sourceObjectKey", ""}, {"sourceName", ""}, {"width", 595.5}, {"height", 842.25}}}}));
}

TEST(PdfPage, RemovalLeavesOnlyTheType) {
  PageBoard b;
  ASSERT_TRUE(b.read(page_json()));
  ASSERT_TRUE(b.factory->remove(b.world, b.page));
  EXPECT_FALSE(b.world.has<PdfPageSource>(b.page));
  EXPECT_FALSE(b.world.has<core::Transform>(b.page));
  EXPECT_FALSE(b.world.has<core::BoundingBox>(b.page));
  EXPECT_FALSE(b.world.has<core::ZIndex>(b.page));
  EXPECT_FALSE(b.world.has<core::ElementMarker>(b.page));
  EXPECT_TRUE(b.world.has<core::EntityType>(b.page));
  // Removing again from an entity already stripped still succeeds, so callers need not check
  // first.
  EXPECT_TRUE(b.factory->remove(b.world, b.page));
}

TEST(PdfPlugin, RegistersTheFactoryTheBehaviourAndTheTool) {
  scene::PluginSet set = scene::plugin_set_new();
  plugin_pdf::register_pdf(set, scene::Tools::with);
  const core::ComponentFactory* factory = set.components.lookup("pdf.page");
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->element_type(), "pdf");
  EXPECT_EQ(factory->element_component_keys(), (std::vector<std::string_view>{"pdf.page"}));
  EXPECT_EQ(factory->storage_mode(), static_cast<std::uint8_t>(core::StorageMode::field_lww));
  EXPECT_TRUE(factory->has_z_index());
  ASSERT_EQ(set.tools.size(), 1u);
  EXPECT_EQ(set.tools[0]->id(), "pdf");

  core::World world;
  // Of the two entities only the first is read as a page; the empty one is the counterexample for
  // ownership, capabilities and behaviour.
  const core::Entity page = world.spawn_empty_entity();
  const core::Entity shape = world.spawn_empty_entity();
  ASSERT_TRUE(factory->insert_from_json(world, page, page_json()));
  const scene::PluginDescriptor* pdf = scene::plugin_by_id(set.plugins, "pdf");
  ASSERT_NE(pdf, nullptr);
  EXPECT_TRUE(pdf->owns_entity(world, page));
  EXPECT_FALSE(pdf->owns_entity(world, shape));
  EXPECT_EQ(pdf->capabilities(world, page), (std::vector<std::string>{"pdf"}));
  EXPECT_TRUE(pdf->capabilities(world, shape).empty());
  // The claim goes by key, not by value: "x" is no index, yet the plugin takes the patch. Sorting
  // out bad values is left to pdf_page_apply_props.
  EXPECT_TRUE(pdf->handles_props(world, {}, {{"pageIndex", "x"}}));
  EXPECT_TRUE(pdf->handles_props(world, {}, {{"svgUrl", 1}}));
  EXPECT_FALSE(pdf->handles_props(world, {}, {{"fill", "red"}}));

  const core::ElementBehavior* behavior = core::find_element_behavior(set.element_behaviors, world, page);
  ASSERT_NE(behavior, nullptr);
  EXPECT_EQ(behavior->component_keys(0), (std::vector<std::string_view>{"pdf.page"}));
  EXPECT_FALSE(behavior->keeps_aspect_ratio());
  EXPECT_FALSE(behavior->resizes_box());
  EXPECT_FALSE(behavior->has_text());
  EXPECT_EQ(core::find_element_behavior(set.element_behaviors, world, shape), nullptr);
}

}  // namespace
